/*
 * Makes the sample data for the page builder tests: small helpers wrap one feed entry, one video
 * or a list of texts in the dictionary and array types, and fullData() uses them to fill a whole
 * InfoPageData. Tests take the result and overwrite single fields. Many expected strings repeat
 * these values literally, so they can't be changed here alone.
 */
#pragma once

#include "InfoPageData.h"
#include "WebServiceKeys.h"

// Page data as a song with everything found would have it, and the hostile variants the
// escaping tests feed through the builders.
namespace tunelo::test {

// The summary and the date have fixed values, so a test that cares only about title and address
// can leave them out.
inline DictionaryPtr feedItem(const QString &title, const QString &url, const QString &summary = QStringLiteral("A summary."))
{
    return Dictionary::create({{webkey::Title, title}, {webkey::URL, url}, {webkey::Summary, summary},
                               {webkey::Date, QStringLiteral("2011-03-01")}});
}

inline DictionaryPtr videoItem(const QString &title, const QString &site, const QString &url, const QString &image = {})
{
    return Dictionary::create({{webkey::Title, title}, {webkey::Site, site}, {webkey::URL, url},
                               {webkey::Image, image}, {webkey::Date, QStringLiteral("2011-02-02")}});
}

inline ArrayPtr strings(const QStringList &list)
{
    return Array::fromStrings(list);
}

// Creates new arrays and dictionaries at each call, so a test can change what it gets without
// affecting another test.
inline InfoPageData fullData()
{
    InfoPageData data;
    data.artist = QStringLiteral("Nova");
    data.album = QStringLiteral("Northern Lights");
    data.track = QStringLiteral("Polar Night");
    data.bio = QStringLiteral("Nova is a band from Oslo. They toured with "
                              "<a href=\"tunelo://search/artist/Aurora\">Aurora</a>.<br>Their sound is "
                              "<a href=\"tunelo://search/tag/dream%20pop\">dream pop</a>.");
    // 55.5 percent, a value that shows whether halves are rounded up; the artist page must say 56.
    data.familiarity = QStringLiteral("0.555");
    data.hotness = QStringLiteral("0.5");
    data.lyrics = QStringLiteral("First line<br>Second line");
    // Shares no tag with the artist's list below, so a test can tell from one tag which list a
    // page used.
    data.track_tags = strings({QStringLiteral("ambient"), QStringLiteral("night")});
    data.tags = strings({QStringLiteral("dream pop"), QStringLiteral("norwegian"), QStringLiteral("indie")});
    data.similar = Array::create({
        Value(Dictionary::create({{webkey::Artist, QStringLiteral("Aurora")}, {webkey::URL, QStringLiteral("http://img.example/aurora.jpg")}})),
        Value(Dictionary::create({{webkey::Artist, QStringLiteral("Sigur Ros")}, {webkey::URL, QStringLiteral("http://img.example/sr.jpg")}})),
    });
    data.blogs = Array::create({Value(feedItem(QStringLiteral("A blog post"), QStringLiteral("http://blog.example/1")))});
    data.news = Array::create({Value(feedItem(QStringLiteral("Nova tour"), QStringLiteral("http://news.example/1")))});
    data.reviews = Array::create({Value(feedItem(QStringLiteral("Review"), QStringLiteral("http://reviews.example/1")))});
    // The video matching the track comes second, so a page that simply took the first one would
    // fail.
    data.videos = Array::create({
        Value(videoItem(QStringLiteral("Nova - Live"), QStringLiteral("vimeo"), QStringLiteral("http://vimeo.example/1"))),
        Value(videoItem(QStringLiteral("Nova - Polar Night (official)"), QStringLiteral("youtube"),
                        QStringLiteral("http://www.youtube.com/watch?v=abc123"), QStringLiteral("http://img.example/thumb.jpg"))),
    });
    data.images = strings({QStringLiteral("http://img.example/nova1.jpg"), QStringLiteral("http://img.example/nova2.jpg")});
    // The last link is listed but has an empty address, for the case where it must be left out.
    data.links = Array::create({Value(Dictionary::create({
        {webkey::Official, QStringLiteral("http://nova.example/")},
        {webkey::LastFM, QStringLiteral("http://www.last.fm/music/Nova")},
        {webkey::AOL, QStringLiteral("")},
    }))});
    // Milliseconds as text; the first is one short of 216 seconds, which tells cutting (03:35)
    // from rounding (03:36).
    data.tracklist = Array::create({
        Value(Dictionary::create({{webkey::Name, QStringLiteral("Polar Night")}, {webkey::Duration, QStringLiteral("215999")}})),
        Value(Dictionary::create({{webkey::Name, QStringLiteral("Short")}, {webkey::Duration, QStringLiteral("59000")}})),
    });
    data.track_wiki = QStringLiteral("The song was written in winter.");
    data.album_wiki = QStringLiteral("The album was recorded in Tromsø.");
    data.artwork = QStringLiteral("http://img.example/cover.jpg");
    data.label = QStringLiteral("Polar Records");
    data.date = QStringLiteral("2010-11-15");
    data.type = QStringLiteral("Album");
    return data;
}

} // namespace tunelo::test
