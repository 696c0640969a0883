#include "InfoPageBuilder.h"

#include "InfoPageSettings.h"
#include "PageMarkup.h"
#include "StringFormat.h"
#include "WebServiceKeys.h"
#include "WebSnippets.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

namespace tunelo {

namespace {

using Values = QHash<QString, QString>;

// The context string is part of the lookup key for translations, so changing it would detach the
// existing ones. Where there is no translation, Qt returns the source text itself.
QString localized(const char *text)
{
    return QCoreApplication::translate("PWWebViewController", text);
}

// Takes plain text and converts it here. Callers must hand over names as they are, because text
// converted beforehand would be converted twice and show its entities to the reader.
QString noticeBox(const QString &message)
{
    return QStringLiteral("<div id=\"feed\"><p></p><div class=\"title\">") % markup::text(localized("Sorry!"))
        % QStringLiteral("</div><div class=\"summary\">") % markup::text(message)
        % QStringLiteral("</div><p></p></div>");
}

enum class Source { LastFM, EchoNest, ChartLyrics, MusicBrainz };

// Lists the sources in the order given, separated by commas. The addresses are read from the page
// settings on each call, while the names shown are fixed words and go in unconverted.
QString footer(std::initializer_list<Source> sources)
{
    QStringList links;
    for (const Source source : sources) {
        QString key;
        QString name;
        switch (source) {
        case Source::LastFM: key = settings::LastFMHomePage; name = QStringLiteral("Last FM"); break;
        case Source::EchoNest: key = settings::EchoNestHomePage; name = QStringLiteral("The Echo Nest"); break;
        case Source::ChartLyrics: key = settings::ChartLyricsHomePage; name = QStringLiteral("Chart Lyrics"); break;
        case Source::MusicBrainz: key = settings::MusicBrainzHomePage; name = QStringLiteral("MusicBrainz"); break;
        }
        links.append(QStringLiteral("<a href=\"") % markup::addressAttribute(settings::infoPageSetting(key))
                     % QStringLiteral("\">") % name % QStringLiteral("</a>"));
    }
    return QStringLiteral("Source: ") + links.join(QStringLiteral(", "));
}

// Counts a null list as empty, which lets the loops below run over a list that was not delivered
// without a separate test.
qsizetype count(const ArrayPtr &list)
{
    return list ? list->size() : 0;
}

// The list itself must not be null; callers get there by keeping the index below count(list). An
// entry that yields no dictionary is replaced by an empty one, so the fields can be read without a
// null test, and the entry still takes its place in the output.
DictionaryPtr recordAt(const ArrayPtr &list, qsizetype index)
{
    DictionaryPtr record = list->dictionaryAt(index);
    return record ? record : Dictionary::create();
}

// Decides where the combined search link of tagLinks leads and how far its icon is shifted.
enum class TagPage { Artist, Track };

// Writes one search link per tag that InfoPageBuilder::shownTags lets through, then one link for
// the combined search. The tag is converted twice from its plain form, once for the address and
// once for the label.
QString tagLinks(const ArrayPtr &tags, TagPage page)
{
    const QStringList shown = InfoPageBuilder::shownTags(tags);
    QString links;
    for (const QString &tag : shown)
        links += QStringLiteral("<a href=\"") % markup::applicationLink(QStringLiteral("tunelo://search/tag/"), tag)
            % QStringLiteral("\" class=\"tag\">") % markup::text(tag) % QStringLiteral("</a>");
    // Without a tag there is nothing to combine, so the combined search link is left out as well.
    if (shown.isEmpty())
        return links;
    const bool artistPage = page == TagPage::Artist;
    links += QStringLiteral("<a href=\"")
        % (artistPage ? QStringLiteral("tunelo://search/artist/alltags") : QStringLiteral("tunelo://search/song/alltags"))
        % QStringLiteral("\" class=\"tag\" style=\"background-color:#7e8d95;\"><img src=\"w_loupe.png\" align=\"middle\" style=\"")
        % (artistPage ? QStringLiteral("margin-top:-7px;padding-right:5px;") : QStringLiteral("margin-top:-5px;padding-right:5px;"))
        % QStringLiteral("\" alt=\"\">combo search</a>");
    return links;
}

// Goes through the records in list order and, inside a record, through the sites in the order
// below. A site name serves both as the key of the address in the record and as the label of the
// link. If no address is usable the result stays empty, without an empty paragraph around it.
QString artistLinks(const ArrayPtr &links)
{
    static const QStringList sites = {webkey::Official, webkey::LastFM, webkey::AOL, webkey::MySpace,
                                      webkey::Amazon, webkey::ITunes, webkey::Musicbrainz};
    QString made;
    for (qsizetype i = 0; i < count(links); ++i) {
        const DictionaryPtr record = recordAt(links, i);
        for (const QString &site : sites) {
            // An address that is not a web address (javascript:, data:, ...) gets no link at all.
            const QString address = markup::addressAttribute(record->string(site));
            if (address.isEmpty())
                continue;
            made += QStringLiteral("<a href=\"") % address % QStringLiteral("\" style=\"margin-right:15px;\">")
                % markup::text(site) % QStringLiteral("</a> ");
        }
    }
    return made.isEmpty() ? made : QStringLiteral("<p>") + made + QStringLiteral("</p>");
}

QString similarTiles(const ArrayPtr &similar)
{
    QString tiles;
    // A list shorter than the limit, or a null one, sets the bound by its own count, so recordAt
    // is not asked for an entry past the end.
    const qsizetype shown = std::min<qsizetype>(count(similar), InfoPageBuilder::similarArtistLimit);
    for (qsizetype i = 0; i < shown; ++i) {
        const DictionaryPtr entry = recordAt(similar, i);
        const QString name = entry->string(webkey::Artist);
        tiles += QStringLiteral("<a href=\"") % markup::applicationLink(QStringLiteral("tunelo://search/artist/"), name)
            % QStringLiteral("\"><div class=\"similarart\" style=\"background: url(")
            % markup::styleURL(entry->string(webkey::URL)) % QStringLiteral(") center;\">")
            % QStringLiteral("<div class=\"similarartglow\"></div><div class=\"similarartshadow\"></div>")
            % QStringLiteral("<div class=\"similarname\">") % markup::text(name) % QStringLiteral("</div></div></a>");
    }
    return tiles;
}

QString trackRows(const ArrayPtr &tracklist)
{
    // Accepts a number with something after it, which a plain conversion of the whole string would
    // reject.
    static const QRegularExpression leadingInteger(QStringLiteral("^\\s*([+-]?\\d+)"));
    QString rows;
    for (qsizetype i = 0; i < count(tracklist); ++i) {
        const DictionaryPtr track = recordAt(tracklist, i);
        const QRegularExpressionMatch match = leadingInteger.match(track->string(webkey::Duration));
        // The duration comes in milliseconds and is cut down to whole seconds: "215999" gives 215,
        // and that is what timeString receives. Text without a leading number, or a number too
        // large for 64 bits, counts as 0.
        const qint64 milliseconds = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        rows += QStringLiteral("<div id=\"track-row\"><div class=\"index\">") % QString::number(i + 1)
            % QStringLiteral("</div><div class=\"title\">") % markup::text(track->string(webkey::Name))
            % QStringLiteral("</div><div class=\"duration\">") % markup::text(timeString(QString::number(milliseconds / 1000)))
            % QStringLiteral("</div></div>");
    }
    return rows;
}

// The video of the song itself, when the artist's profile lists one on the video site.
QString videoBlock(const InfoPageData &data)
{
    // An empty name is contained in every title, so without this test the first video from the
    // site would pass for the song's own.
    if (data.track.isEmpty())
        return {};
    const QString track = data.track.toLower();
    for (qsizetype i = 0; i < count(data.videos); ++i) {
        const DictionaryPtr video = recordAt(data.videos, i);
        // The title is compared without regard to case and need only contain the song name; the
        // site name must match exactly. The first video that passes both tests decides the result,
        // and later ones are not tried.
        if (!video->string(webkey::Title).toLower().contains(track) || video->string(webkey::Site) != QLatin1String("youtube"))
            continue;
        QString address = video->string(webkey::URL);
        // Turns the address of the watch page into that of the player, for example "/watch?v=abc"
        // into "/embed/abc". This has to come before the site test below, so that the string
        // tested is the one that ends up in the frame.
        address.replace(QStringLiteral("/watch?v="), QStringLiteral("/embed/"));
        // Only the video site's own player is embedded: a frame from anywhere else would be some
        // other site's page inside ours.
        const QString source = markup::webAddress(address);
        if (!settings::isVideoSiteAddress(source))
            return {};
        // The player may run its scripts with its site's storage, present and open windows (its
        // link to the site), but not move the page around it: after a click inside it, the engine
        // would let its script send our page to an application address, which the policy takes
        // for one of our links. Scripts and its own origin together do not let it lift the
        // sandbox, since our pages are never of its origin.
        return QStringLiteral("<div id=\"feed\"><div style=\"text-align:center;\"><iframe title=\"\" width=\"814\" height=\"490\" src=\"")
            % markup::text(source)
            % QStringLiteral("\" frameborder=\"0\" sandbox=\"allow-scripts allow-same-origin allow-presentation allow-popups\" "
                             "allowfullscreen></iframe></div></div>");
    }
    return {};
}

// Lowers the whole text first, then raises the first character after white space: "THE daily-news"
// becomes "The Daily-news". A hyphen does not start a new word.
QString capitalizedWords(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// The label and the style are inserted as they are, so they must already be markup. The style
// follows the class attribute directly and therefore needs its own leading space. An address that
// cannot be used as a link leaves out the whole block, not just the anchor.
QString readMoreLink(const QString &address, const QString &label, const QString &style = {})
{
    const QString href = markup::addressAttribute(address);
    if (href.isEmpty())
        return {};
    return QStringLiteral("<div class=\"readmore\"") % style % QStringLiteral("><a href=\"") % href
        % QStringLiteral("\">") % label % QStringLiteral("</a></div>");
}

QString feedItem(const DictionaryPtr &item)
{
    return QStringLiteral("<div id=\"feed\"><div class=\"date\">") % markup::text(item->string(webkey::Date))
        % QStringLiteral("</div><div class=\"title\">") % markup::text(item->string(webkey::Title))
        % QStringLiteral("</div><div class=\"summary\">") % markup::text(item->string(webkey::Summary))
        % QStringLiteral("</div>") % readMoreLink(item->string(webkey::URL), QStringLiteral("Read more..."))
        % QStringLiteral("</div>");
}

QString videoItem(const DictionaryPtr &item)
{
    // The second argument is the picture shown when the item has no usable image of its own.
    const QString thumbnail = markup::styleURL(item->string(webkey::Image), QStringLiteral("no-video-thumbnail.png"));
    return QStringLiteral("<div id=\"feed\"><div class=\"video\" style=\"background: url(") % thumbnail
        % QStringLiteral(") center left no-repeat;\"><div class=\"video-text\"><div class=\"date\">")
        % markup::text(item->string(webkey::Date)) % QStringLiteral("</div><div class=\"title\">")
        % markup::text(item->string(webkey::Title)) % QStringLiteral("</div>Found on ")
        % markup::text(capitalizedWords(item->string(webkey::Site)))
        % readMoreLink(item->string(webkey::URL), QStringLiteral("Watch video..."), QStringLiteral(" style=\"text-align:left;\""))
        % QStringLiteral("</div></div></div>");
}

QString feedMenu(const QString &selected)
{
    static const QStringList names = {QStringLiteral("videos"), QStringLiteral("blogs"), QStringLiteral("news"),
                                      QStringLiteral("reviews")};
    QString menu;
    for (const QString &name : names) {
        if (name == selected)
            menu += QStringLiteral("<div id=\"selected\"><img src=\"b_") % name
                % QStringLiteral("_active.png\" class=\"go-left\" alt=\"\"></div>");
        else
            menu += QStringLiteral("<a id=\"") % name % QStringLiteral("\" href=\"tunelo://current/") % name
                % QStringLiteral("\"></a>");
    }
    return menu;
}

} // namespace

// Reads the number at the start of the text and ignores what follows: "0.734" and "0.734 x" both
// give 73, and text without a number gives 0. The result is not limited to 0 to 100: "2.5" gives
// 250 and "-0.5" gives -50.
int InfoPageBuilder::percentage(const QString &decimal)
{
    static const QRegularExpression leadingNumber(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = leadingNumber.match(decimal);
    if (!match.hasMatch())
        return 0;
    // A value such as "1e400" becomes infinite here and ends as 0 through the test below, while
    // "1e300" stays finite and is clamped. The clamp must come before the cast, because converting
    // a double outside the range of int is undefined.
    const double percent = std::round(match.captured(0).trimmed().toDouble() * 100.0);
    // The bars expect 0 to 100; far larger numbers only need to stay clear of int overflow.
    if (!std::isfinite(percent))
        return 0;
    return int(std::clamp(percent, -1.0e9, 1.0e9));
}

// Returns the leading tags that fit both limits, the number of tags and the sum of their lengths.
// The first tag that goes over the length ends the list, even if a later, shorter one would fit.
// With a length limit of 10 and tags of 4, 5 and 3 characters the sums are 4, 9 and 12, so two are
// shown; a sum equal to the limit still fits.
QStringList InfoPageBuilder::shownTags(const ArrayPtr &tags)
{
    QStringList shown;
    if (!tags)
        return shown;
    qsizetype total = 0;
    for (const QString &tag : tags->toStringList()) {
        if (shown.size() == tagCountLimit)
            break;
        total += tag.size();
        if (total > tagLengthLimit)
            break;
        shown.append(tag);
    }
    return shown;
}

// Expects markup and returns markup. The length is counted over the raw string, tags included, so
// the visible part of a biography with many links is shorter than the limit. The whole biography
// gets a link back to the short one; a text that fits the limit in the short view gets no link.
QString InfoPageBuilder::biography(const QString &bio, bool wholeBiography)
{
    if (wholeBiography)
        return bio + QStringLiteral("<div class=\"readmore\"><a href=\"tunelo://current/artist/less\">Read less...</a></div>");
    if (bio.size() <= shortBiographyLength)
        return bio;

    QString head = bio.left(shortBiographyLength);
    const QString tail = bio.mid(shortBiographyLength);
    qsizetype closing = tail.indexOf(QStringLiteral("</"));
    qsizetype opening = tail.indexOf(QStringLiteral("<a "));
    // A missing tag counts as lying at the end of the tail. If both are missing the two positions
    // are equal, and the second branch below deals with the cut.
    if (closing < 0)
        closing = tail.size();
    if (opening < 0)
        opening = tail.size();
    // Whichever comes first after the cut tells where it fell. If the head ends in an opened link
    // with the text "Rad" and the tail is "iohead</a> are", closing is 6 and opening is 14, so
    // "iohead" and the end tag are added and the link stays whole.
    if (closing < opening) {
        // The cut lies inside a link (its text or its opening tag): finish the link.
        head += tail.left(closing) + QStringLiteral("</a>");
    } else {
        // A cut inside a tag ("<b", "</a") would swallow what follows; drop the piece, and close
        // a link whose end tag was the piece.
        const qsizetype lastOpen = head.lastIndexOf(u'<');
        // A "<" with no ">" after it means that the head ends inside a tag. Without any tag both
        // searches give -1 and nothing is cut.
        if (lastOpen > head.lastIndexOf(u'>'))
            head.truncate(lastOpen);
        // This must follow the truncation. If the head ended in "</", that piece is gone by now,
        // the last link has no end tag left in the head, and one is added here.
        if (head.lastIndexOf(QStringLiteral("<a ")) > head.lastIndexOf(QStringLiteral("</a>")))
            head += QStringLiteral("</a>");
    }
    return head + QStringLiteral("...<div class=\"readmore\"><a href=\"tunelo://current/artist/more\">Read more...</a></div>");
}

// Takes the message as plain text. It shares the blue style with the start page, whereas the other
// pages use the gray one.
QString InfoPageBuilder::errorPage(const QString &message)
{
    return markup::fillTemplate(WebSnippets::errorPage(), {
        {QStringLiteral("style"), WebSnippets::blueStyle()},
        {QStringLiteral("error"), markup::text(message)},
    });
}

QString InfoPageBuilder::startPage()
{
    return markup::fillTemplate(WebSnippets::startPage(), {
        {QStringLiteral("style"), WebSnippets::blueStyle()},
        {QStringLiteral("notice"), QStringLiteral("<br>")},
        {QStringLiteral("input"), markup::text(localized("What artist do you want to play next?"))},
    });
}

QString InfoPageBuilder::busyPage()
{
    return markup::fillTemplate(WebSnippets::busyPage(), {{QStringLiteral("style"), WebSnippets::grayStyle()}});
}

// The biography goes in as markup, cut or whole as wholeBiography says. The two ratings arrive as
// decimal text and are written as whole percentages, and animate reaches the template as the word
// true or false.
QString InfoPageBuilder::artistPage(const InfoPageData &data, bool wholeBiography, bool animate)
{
    // Only the first image is tried. If its address is not usable, the no-photo picture takes its
    // place, even when later images would work.
    const QString firstImage = count(data.images) > 0 ? data.images->value(0).toString() : QString();
    return markup::fillTemplate(WebSnippets::artistPage(), {
        {QStringLiteral("style"), WebSnippets::grayStyle()},
        {QStringLiteral("track"), markup::text(data.track)},
        {QStringLiteral("artist"), markup::text(data.artist)},
        {QStringLiteral("bio"), biography(data.bio, wholeBiography)},
        {QStringLiteral("image"), markup::styleURL(firstImage, WebSnippets::resourceAddress(QStringLiteral("no-photo.png")))},
        {QStringLiteral("footer"), footer({Source::LastFM, Source::EchoNest})},
        {QStringLiteral("links"), artistLinks(data.links)},
        {QStringLiteral("familiarity"), QString::number(percentage(data.familiarity))},
        {QStringLiteral("hotness"), QString::number(percentage(data.hotness))},
        {QStringLiteral("animate"), animate ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("tags"), tagLinks(data.tags, TagPage::Artist)},
        {QStringLiteral("similar"), similarTiles(data.similar)},
    });
}

// The wiki text goes in as markup, the other fields as converted text. The replacement cover is
// offered only if there is an artwork string at all.
QString InfoPageBuilder::albumPage(const InfoPageData &data)
{
    // A cover that is not on the web (the song information's own no-cover image, which lies among
    // the program's resources, or an address no page may load) shows the pages' copy of that image.
    const QString noCover = data.artwork.isEmpty() ? QString() : WebSnippets::resourceAddress(QStringLiteral("no-cover-big.png"));
    return markup::fillTemplate(WebSnippets::albumPage(), {
        {QStringLiteral("style"), WebSnippets::grayStyle()},
        {QStringLiteral("title"), markup::text(data.album)},
        {QStringLiteral("artist"), markup::text(data.artist)},
        {QStringLiteral("content"), data.album_wiki},
        {QStringLiteral("image"), markup::styleURL(data.artwork, noCover)},
        {QStringLiteral("label"), markup::text(data.label)},
        {QStringLiteral("date"), markup::text(data.date)},
        {QStringLiteral("type"), markup::text(data.type)},
        {QStringLiteral("tracklist"), trackRows(data.tracklist)},
        {QStringLiteral("footer"), footer({Source::LastFM, Source::MusicBrainz})},
    });
}

// The text part has three cases. With lyrics, they get their own block under the song's name and
// the wiki text goes in without a wrapper, possibly empty. With a wiki text alone, it is wrapped
// in the album-content block. With neither, a notice fills the place. The video is looked up
// separately and does not affect the choice.
QString InfoPageBuilder::trackPage(const InfoPageData &data)
{
    QString content;
    QString lyrics;
    if (!data.lyrics.isEmpty()) {
        lyrics = QStringLiteral("<h2 style=\"text-align:center;\">&quot;") % markup::text(data.track)
            % QStringLiteral("&quot;</h2><div id=\"lyrics\">") % markup::lines(data.lyrics) % QStringLiteral("</div>");
        content = data.track_wiki;
    } else if (!data.track_wiki.isEmpty()) {
        content = QStringLiteral("<div id=\"album-content\">") % data.track_wiki % QStringLiteral("</div>");
    } else {
        content = noticeBox(localized("We couldn't find any wiki, video or lyrics for this song."));
    }
    // The song's own tags, or the artist's when the song has none; the combined search of this
    // page searches for the same ones.
    const ArrayPtr &tags = count(data.track_tags) > 0 && !data.track_tags->toStringList().isEmpty() ? data.track_tags : data.tags;
    return markup::fillTemplate(WebSnippets::trackPage(), {
        {QStringLiteral("style"), WebSnippets::grayStyle()},
        {QStringLiteral("video"), videoBlock(data)},
        {QStringLiteral("title"), markup::text(data.track)},
        {QStringLiteral("artist"), markup::text(data.artist)},
        {QStringLiteral("content"), content},
        {QStringLiteral("lyrics"), lyrics},
        {QStringLiteral("footer"), footer({Source::LastFM, Source::ChartLyrics})},
        {QStringLiteral("tags"), tagLinks(tags, TagPage::Track)},
    });
}

// Shows the images from the first one up to a step beyond imageIndex, so unfolding more rebuilds
// the page with the earlier images still in it.
QString InfoPageBuilder::imagesPage(const InfoPageData &data, int imageIndex)
{
    // Unusable addresses are dropped before anything is counted, so the limit, the subtitle and
    // the link for more agree on the same number. The addresses kept are already converted for an
    // attribute and must not be converted again below.
    QStringList images;
    for (qsizetype i = 0; i < count(data.images); ++i) {
        const QString address = markup::addressAttribute(data.images->value(i).toString());
        if (!address.isEmpty())
            images.append(address);
    }
    QString content;
    QString subtitle;
    if (images.isEmpty()) {
        content = noticeBox(localized("We couldn't find any images for %1.").arg(data.artist));
    } else {
        // A negative index counts as 0. With a step of 12, an index of 12 and 20 usable images the
        // limit is 24 and 20 are shown; the subtitle reads "Showing 1 - 20 of 20 images" and there
        // is no link for more. Adding in qsizetype keeps a very large index from overflowing int
        // on 64-bit platforms.
        const qsizetype limit = std::max(0, imageIndex) + qsizetype(imagesPerStep);
        const qsizetype shown = std::min(limit, images.size());
        for (qsizetype i = 0; i < shown; ++i)
            content += QStringLiteral("<a href=\"") % images.at(i) % QStringLiteral("\" rel=\"thumbnail\"><img src=\"")
                % images.at(i) % QStringLiteral("\" style=\"max-width:250px;max-height:250px;border-style:none;padding:5px;\" alt=\"\"></a>");
        if (shown < images.size())
            content += QStringLiteral("<div id=\"images-readmore\"><a href=\"tunelo://current/images/more\">Show more...</a></div>");
        subtitle = QStringLiteral("Showing 1 - %1 of %2 images").arg(shown).arg(images.size());
    }
    return markup::fillTemplate(WebSnippets::imagesPage(), {
        {QStringLiteral("style"), WebSnippets::grayStyle()},
        {QStringLiteral("title"), markup::text(data.artist)},
        {QStringLiteral("subtitle"), subtitle},
        {QStringLiteral("content"), content},
        {QStringLiteral("footer"), footer({Source::EchoNest})},
    });
}

// Serves the four feed pages with one template; the switch picks the list, the word for the
// heading and the menu name. For another page the result is an empty string, not an error page.
QString InfoPageBuilder::feedPage(const InfoPageData &data, PWInfoPage page)
{
    ArrayPtr list;
    QString word;
    QString name;
    switch (page) {
    case PWInfoPage::Videos: list = data.videos; word = QStringLiteral("Videos"); name = QStringLiteral("videos"); break;
    case PWInfoPage::Blogs: list = data.blogs; word = QStringLiteral("Blogs"); name = QStringLiteral("blogs"); break;
    case PWInfoPage::News: list = data.news; word = QStringLiteral("News"); name = QStringLiteral("news"); break;
    case PWInfoPage::Reviews: list = data.reviews; word = QStringLiteral("Reviews"); name = QStringLiteral("reviews"); break;
    default: return {};
    }
    // Stays plain text, because it is used twice and converted separately each time: by noticeBox
    // inside the message and by markup::text for the heading.
    const QString header = word + QStringLiteral(" for %1").arg(data.artist);
    QString content;
    // Covers a null list as well as an empty one, so the list can be used directly in the other
    // branch.
    if (count(list) == 0) {
        content = noticeBox(localized("We couldn't find any %1.").arg(header));
    } else {
        for (qsizetype i = 0; i < list->size(); ++i)
            content += page == PWInfoPage::Videos ? videoItem(recordAt(list, i)) : feedItem(recordAt(list, i));
    }
    return markup::fillTemplate(WebSnippets::feedPage(), {
        {QStringLiteral("style"), WebSnippets::grayStyle()},
        {QStringLiteral("menu"), feedMenu(name)},
        {QStringLiteral("header"), markup::text(header)},
        {QStringLiteral("content"), content},
        {QStringLiteral("footer"), footer({Source::EchoNest})},
    });
}

} // namespace tunelo
