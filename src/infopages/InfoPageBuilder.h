#pragma once

#include "InfoPageData.h"
#include "PWInfoPage.h"

#include <QString>

namespace tunelo {

// The HTML of each information page, built from its template and the song's data. Everything
// taken from the data reaches the page escaped for where it stands; the page controller loads
// the result with WebSnippets::resourceBaseURL() as base and remembers the page number itself.
class InfoPageBuilder {
public:
    // The biography is cut after this many UTF-16 code units unless the whole one is asked for.
    static constexpr qsizetype shortBiographyLength = 1500;
    // Tags shown on the artist and track pages: at most this many, and no more than fit in...
    static constexpr int tagCountLimit = 10;
    // ... this many characters of tag names altogether.
    static constexpr int tagLengthLimit = 65;
    static constexpr int similarArtistLimit = 8;
    // The images page shows this many more images at each build.
    static constexpr int imagesPerStep = 5;

    static QString errorPage(const QString &message);
    static QString startPage();
    static QString busyPage();
    static QString artistPage(const InfoPageData &data, bool wholeBiography, bool animate);
    static QString albumPage(const InfoPageData &data);
    static QString trackPage(const InfoPageData &data);
    // Shows the first `imageIndex` + 5 images; the caller then adds 5 to its index.
    static QString imagesPage(const InfoPageData &data, int imageIndex);
    // Videos, Blogs, News or Reviews; any other page gives empty text.
    static QString feedPage(const InfoPageData &data, PWInfoPage page);

    // Familiarity and hotness as the whole percentage the bars show: "0.555" gives 56; text that
    // does not begin with a number gives 0.
    static int percentage(const QString &decimal);
    // The tags the artist and track pages show, by the limits above.
    static QStringList shownTags(const ArrayPtr &tags);
    // The biography as the artist page shows it, short (cut, with "Read more...") or whole.
    static QString biography(const QString &bio, bool wholeBiography);
};

} // namespace tunelo
