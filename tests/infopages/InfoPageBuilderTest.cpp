/*
 * Builds the information pages from fixture data and checks the HTML as text, by searching for
 * exact pieces of markup or counting them. A builder returns a whole page for the data it is
 * given, so a test changes a field, builds again and compares. The first tests hold rules shared
 * by several pages (placeholders, styles, menus), the next ones the helpers that cut, round and
 * limit values, and then come the pages one by one. The last two feed in hostile text and
 * placeholder words, which must come out as plain text. The expected markup is written out
 * literally, so a change in a template or builder has to be repeated here.
 */
#include "InfoPageBuilder.h"
#include "InfoPageFixtures.h"
#include "PWSongInfoDownloader.h"
#include "WebSnippets.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tunelo;
using test::fullData;
using test::strings;

namespace {

qsizetype occurrences(const QString &page, const QString &text)
{
    return page.count(text);
}

// GoogleTest messages are written to a standard stream, which takes a std::string but not a
// QString.
std::string show(const QString &text)
{
    return text.toStdString();
}

// The placeholders each template carries; none may survive its builder.
const QStringList placeholders = {
    QStringLiteral("%style"), QStringLiteral("%error"), QStringLiteral("%input"), QStringLiteral("%notice"),
    QStringLiteral("%track"), QStringLiteral("%artist"), QStringLiteral("%familiarity"), QStringLiteral("%hotness"),
    QStringLiteral("%animate"), QStringLiteral("%bio"), QStringLiteral("%image"), QStringLiteral("%tags"),
    QStringLiteral("%similar"), QStringLiteral("%links"), QStringLiteral("%footer"), QStringLiteral("%title"),
    QStringLiteral("%type"), QStringLiteral("%date"), QStringLiteral("%label"), QStringLiteral("%content"),
    QStringLiteral("%tracklist"), QStringLiteral("%video"), QStringLiteral("%lyrics"), QStringLiteral("%subtitle"),
    QStringLiteral("%menu"), QStringLiteral("%header"),
};

QStringList leftPlaceholders(const QString &page)
{
    QStringList left;
    // The expression takes all the letters after the percent sign as one word, so a leftover
    // "%tracklist" is not reported as "%track". Static, so that it is compiled once for all pages.
    static const QRegularExpression word(QStringLiteral("%[a-z]+\\b"));
    for (auto match = word.globalMatch(page); match.hasNext();) {
        const QString found = match.next().captured();
        // Other words after a percent sign may belong to the page, so only the known placeholders
        // count.
        if (placeholders.contains(found))
            left.append(found);
    }
    return left;
}

QString repeated(QChar c, qsizetype count)
{
    return QString(count, c);
}

} // namespace

TEST(InfoPageBuilder, EveryPlaceholderIsFilledWithFullAndWithEmptyData)
{
    // Empty data matters as much as full data: a builder that leaves a section out must still
    // replace its placeholder with nothing.
    for (const InfoPageData &data : {fullData(), InfoPageData{}}) {
        const QList<std::pair<const char *, QString>> pages = {
            {"error", InfoPageBuilder::errorPage(QStringLiteral("x"))},
            {"start", InfoPageBuilder::startPage()},
            {"busy", InfoPageBuilder::busyPage()},
            {"artist", InfoPageBuilder::artistPage(data, false, true)},
            {"album", InfoPageBuilder::albumPage(data)},
            {"track", InfoPageBuilder::trackPage(data)},
            {"images", InfoPageBuilder::imagesPage(data, 0)},
            {"videos", InfoPageBuilder::feedPage(data, PWInfoPage::Videos)},
            {"blogs", InfoPageBuilder::feedPage(data, PWInfoPage::Blogs)},
            {"news", InfoPageBuilder::feedPage(data, PWInfoPage::News)},
            {"reviews", InfoPageBuilder::feedPage(data, PWInfoPage::Reviews)},
        };
        for (const auto &[name, page] : pages) {
            EXPECT_FALSE(page.isEmpty()) << name;
            // Comparing with an empty list, instead of testing for emptiness, makes a failure
            // print the placeholders that were left.
            EXPECT_EQ(leftPlaceholders(page), QStringList()) << name;
            // The closing tag shows that the template arrived to its end.
            EXPECT_TRUE(page.contains(QLatin1String("</html>"))) << name;
        }
    }
    // A page that is not a feed gives an empty string, not a page with an empty list.
    EXPECT_TRUE(InfoPageBuilder::feedPage(fullData(), PWInfoPage::Artist).isEmpty());
    EXPECT_TRUE(InfoPageBuilder::feedPage(fullData(), PWInfoPage::None).isEmpty());
}

TEST(InfoPageBuilder, StylesGoToTheirPages)
{
    const QString blue = WebSnippets::blueStyle();
    const QString gray = WebSnippets::grayStyle();
    // Every text contains the empty string, so an empty style would let the checks below pass
    // without proving anything.
    ASSERT_TRUE(blue.startsWith(QLatin1String("<style")));
    ASSERT_TRUE(gray.startsWith(QLatin1String("<style")));
    EXPECT_TRUE(InfoPageBuilder::errorPage({}).contains(blue));
    EXPECT_TRUE(InfoPageBuilder::startPage().contains(blue));
    EXPECT_TRUE(InfoPageBuilder::busyPage().contains(gray));
    EXPECT_TRUE(InfoPageBuilder::albumPage(fullData()).contains(gray));
    EXPECT_FALSE(InfoPageBuilder::albumPage(fullData()).contains(blue));
}

TEST(InfoPageBuilder, MenusMarkThePageShown)
{
    const InfoPageData data = fullData();
    const QList<std::pair<QString, QString>> pages = {
        {QStringLiteral("artist"), InfoPageBuilder::artistPage(data, false, false)},
        {QStringLiteral("album"), InfoPageBuilder::albumPage(data)},
        {QStringLiteral("track"), InfoPageBuilder::trackPage(data)},
        {QStringLiteral("images"), InfoPageBuilder::imagesPage(data, 0)},
        {QStringLiteral("videos"), InfoPageBuilder::feedPage(data, PWInfoPage::Videos)},
        {QStringLiteral("reviews"), InfoPageBuilder::feedPage(data, PWInfoPage::Reviews)},
    };
    // All eight menu entries, although only six pages are built above: "blogs" and "news" must be
    // linked from each of them too.
    const QStringList names = {QStringLiteral("artist"), QStringLiteral("album"), QStringLiteral("track"),
                               QStringLiteral("images"), QStringLiteral("videos"), QStringLiteral("blogs"),
                               QStringLiteral("news"), QStringLiteral("reviews")};
    for (const auto &[shown, page] : pages) {
        // A count of one, since a mere search would miss a second entry marked as selected.
        EXPECT_EQ(occurrences(page, QStringLiteral("id=\"selected\"")), 1) << show(shown);
        EXPECT_TRUE(page.contains(QStringLiteral("<div id=\"selected\"><img src=\"b_") + shown + QStringLiteral("_active.png\" class=\"go-left\""))) << show(shown);
        for (const QString &name : names) {
            const QString link = QStringLiteral("href=\"tunelo://current/") + name + QLatin1Char('"');
            // The page shown has no link to itself, while every other page is linked exactly once.
            EXPECT_EQ(occurrences(page, link), name == shown ? 0 : 1) << show(shown) << " " << show(name);
        }
    }
    // The busy page: eight empty links and nothing selected.
    const QString busy = InfoPageBuilder::busyPage();
    EXPECT_FALSE(busy.contains(QLatin1String("id=\"selected\"")));
    for (const QString &name : names)
        EXPECT_TRUE(busy.contains(QStringLiteral("<a id=\"") + name + QStringLiteral("\" href=\"tunelo://current/") + name + QStringLiteral("\"></a>")));
}

TEST(InfoPageBuilder, BiographyIsCutAtItsLimitWithoutBreakingMarkup)
{
    const QString readMore = QStringLiteral("...<div class=\"readmore\"><a href=\"tunelo://current/artist/more\">Read more...</a></div>");
    // The limit counts as inside: 1500 characters come back unchanged, without the link to the
    // rest.
    const QString exact = repeated(u'x', 1500);
    EXPECT_EQ(InfoPageBuilder::biography(exact, false), exact);

    // One character more is enough for the cut.
    const QString longer = repeated(u'x', 1501);
    EXPECT_EQ(InfoPageBuilder::biography(longer, false), repeated(u'x', 1500) + readMore);

    // The cut falls in the middle of a linked name: the link is completed.
    const QString link = QStringLiteral("<a href=\"tunelo://search/artist/Aurora\">Aurora</a> and more text <a href=\"tunelo://search/artist/B\">B</a>");
    // The position after "Au". With 1500 less this number of x characters in front, the cut falls
    // between "Au" and "rora".
    const qsizetype insideName = link.indexOf(QLatin1String("Aurora</a>")) + 2;
    const QString inLink = repeated(u'x', 1500 - insideName) + link;
    // Proves the padding before it is relied on; if the link text is edited and the sum goes
    // wrong, the test stops here.
    ASSERT_EQ(inLink.mid(1500, 4), QStringLiteral("rora"));
    // The completion ends at the first end tag. The second link stands in the text for this
    // reason: going on to its end tag would bring in " and more text" as well.
    EXPECT_EQ(InfoPageBuilder::biography(inLink, false),
              inLink.left(1500) + QStringLiteral("rora</a>") + readMore);

    // The cut falls right before "</a>": only the end tag is added.
    const QString beforeEnd = repeated(u'x', 1500 - link.indexOf(QLatin1String("</a>"))) + link;
    ASSERT_EQ(beforeEnd.mid(1500, 4), QStringLiteral("</a>"));
    EXPECT_EQ(InfoPageBuilder::biography(beforeEnd, false), beforeEnd.left(1500) + QStringLiteral("</a>") + readMore);

    // The cut falls inside a line break's tag: the piece of the tag is dropped.
    const QString inBreak = repeated(u'x', 1498) + QStringLiteral("<br>tail <a href=\"tunelo://search/artist/B\">B</a>");
    // The "<br>" starts at 1498, so the cut leaves "<b", which is dropped together with all that
    // follows. No link is open at this point, so the "</a>" further on must not be fetched.
    EXPECT_EQ(InfoPageBuilder::biography(inBreak, false), repeated(u'x', 1498) + readMore);

    // The cut falls inside a link's end tag: the piece goes and the link is closed.
    const QString inEndTag = repeated(u'x', 1500 - link.indexOf(QLatin1String("</a>")) - 2) + link;
    // The end tag starts at 1498 here, and the cut leaves "</" before it and "a>" after it.
    ASSERT_EQ(inEndTag.mid(1500, 2), QStringLiteral("a>"));
    // The half tag is taken off first (1498 characters stay) and a whole one is added; adding it
    // straight away would give "</</a>".
    EXPECT_EQ(InfoPageBuilder::biography(inEndTag, false), inEndTag.left(1498) + QStringLiteral("</a>") + readMore);

    // The whole biography always ends with "Read less...", short or long.
    for (const QString &bio : {QStringLiteral("Short."), longer})
        EXPECT_EQ(InfoPageBuilder::biography(bio, true),
                  bio + QStringLiteral("<div class=\"readmore\"><a href=\"tunelo://current/artist/less\">Read less...</a></div>"));
    // Without a biography there is no link to more of it either.
    EXPECT_EQ(InfoPageBuilder::biography(QString(), false), QString());
}

TEST(InfoPageBuilder, PercentagesRoundHalvesAwayFromZero)
{
    // The number at the start of the text counts: a blank before it is skipped, "0.42abc" gives
    // 42, and text without a number gives 0, as does "nan". 0.995 makes 99.5 and rounds up to 100,
    // while 0.004 makes 0.4 and rounds down. 1e20 is held at 1000000000, because a double beyond
    // the range of int has no defined conversion to it.
    const std::pair<const char *, int> cases[] = {
        {"0.555", 56}, {"0.5", 50}, {"", 0}, {"unknown", 0}, {"1", 100}, {"0.004", 0}, {"0.995", 100},
        {" .25", 25}, {"0.42abc", 42}, {"1e-2", 1}, {"nan", 0}, {"1e20", 1000000000},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(InfoPageBuilder::percentage(QString::fromLatin1(text)), expected) << text;
}

TEST(InfoPageBuilder, TagsStopAtTenOrAtSixtyFiveCharacters)
{
    // Eleven tags of five characters each: left() shortens "tag10x" to "tag10". Together they have
    // 55 characters, under the limit of 65, so only the limit of ten can cut the list.
    QStringList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(QStringLiteral("tag%1x").arg(i, 1, 10).left(5));
    EXPECT_EQ(InfoPageBuilder::shownTags(strings(eleven)), eleven.mid(0, 10));

    const QString thirty = repeated(u'a', 30);
    // 30 + 30 + 10 makes 70 characters, over 65, so the third tag is left out.
    EXPECT_EQ(InfoPageBuilder::shownTags(strings({thirty, thirty, repeated(u'b', 10)})), (QStringList{thirty, thirty}));
    EXPECT_EQ(InfoPageBuilder::shownTags(strings({thirty, thirty, repeated(u'b', 5)})).size(), 3); // exactly 65
    // The list ends at the first tag that does not fit. "short" would fit by itself but is not
    // tried, so a first tag that is too long leaves nothing.
    EXPECT_EQ(InfoPageBuilder::shownTags(strings({repeated(u'c', 66), QStringLiteral("short")})), QStringList());
    // A missing array counts as an empty one.
    EXPECT_EQ(InfoPageBuilder::shownTags(nullptr), QStringList());
}

TEST(InfoPageBuilder, ArtistPageWithFullData)
{
    InfoPageData data = fullData();
    // Eleven tags, "taga" to "tagk", with 44 characters in all: the last one must fall to the
    // limit of ten.
    QStringList tags;
    for (int i = 0; i < 11; ++i)
        tags.append(QStringLiteral("tag") + QChar(u'a' + i));
    data.tags = strings(tags);
    data.similar = Array::create();
    // Nine similar artists, numbered from 0, for the eight places on the page.
    for (int i = 0; i < 9; ++i)
        data.similar->append(Dictionary::create({{webkey::Artist, QStringLiteral("Similar %1").arg(i)},
                                                 {webkey::URL, QStringLiteral("http://img.example/%1.jpg").arg(i)}}));
    const QString page = InfoPageBuilder::artistPage(data, false, true);

    EXPECT_TRUE(page.contains(QLatin1String(" Now playing <b>Polar Night</b> by ")));
    EXPECT_TRUE(page.contains(QLatin1String("<span class=\"title\">Nova</span>")));
    EXPECT_TRUE(page.contains(data.bio));
    EXPECT_TRUE(page.contains(QLatin1String("url(http://img.example/nova1.jpg) center;")));
    // Either way of looking up the element is accepted; what matters is the value, already a whole
    // percentage.
    EXPECT_TRUE(page.contains(QLatin1String("($('element1'), 56,")) || page.contains(QLatin1String("('element1'), 56,")));
    EXPECT_TRUE(page.contains(QLatin1String("'element2'), 50,")));
    // The last argument of artistPage() comes out as this option, once for each of the two
    // elements; the test with empty data passes false and finds "animate: false" twice.
    EXPECT_EQ(occurrences(page, QStringLiteral("animate: true")), 2);
    // The bracket right after the class keeps the link to all tags out of the count, since that
    // one has a style attribute there.
    EXPECT_EQ(occurrences(page, QStringLiteral("class=\"tag\">")), 10);
    EXPECT_TRUE(page.contains(QLatin1String("<a href=\"tunelo://search/tag/taga\" class=\"tag\">taga</a>")));
    EXPECT_FALSE(page.contains(QLatin1String(">tagk<")));
    EXPECT_TRUE(page.contains(QLatin1String("href=\"tunelo://search/artist/alltags\" class=\"tag\" style=\"background-color:#7e8d95;\"><img src=\"w_loupe.png\" align=\"middle\" style=\"margin-top:-7px;padding-right:5px;\"")));
    EXPECT_EQ(occurrences(page, QStringLiteral("class=\"similarart\"")), 8);
    // "Similar%200" is "Similar 0" encoded for an address: %20 for the blank, followed by the
    // digit 0. The visible name keeps its blank.
    EXPECT_TRUE(page.contains(QLatin1String("<a href=\"tunelo://search/artist/Similar%200\"><div class=\"similarart\" style=\"background: url(http://img.example/0.jpg) center;\"><div class=\"similarartglow\"></div><div class=\"similarartshadow\"></div><div class=\"similarname\">Similar 0</div></div></a>")));
    // "Similar 7" is the eighth and last one shown.
    EXPECT_FALSE(page.contains(QLatin1String("Similar 8")));
    // Only the links that have an address, in one paragraph.
    EXPECT_TRUE(page.contains(QLatin1String("<p><a href=\"http://nova.example/\" style=\"margin-right:15px;\">Official</a> ")));
    // The paragraph closes right after this link, so nothing may follow it, not even an empty
    // entry.
    EXPECT_TRUE(page.contains(QLatin1String("<a href=\"http://www.last.fm/music/Nova\" style=\"margin-right:15px;\">Last FM</a> </p>")));
    EXPECT_FALSE(page.contains(QLatin1String(">AOL<")));
    EXPECT_TRUE(page.contains(QLatin1String("Source: <a href=\"http://www.last.fm/\">Last FM</a>, <a href=\"http://the.echonest.com/\">The Echo Nest</a>")));
    EXPECT_TRUE(page.contains(QLatin1String("<a href=\"tunelo://search/artist/similar\">")));
}

TEST(InfoPageBuilder, ArtistPageWithEmptyData)
{
    const QString page = InfoPageBuilder::artistPage(InfoPageData{}, false, false);
    // Without a picture the page falls back to one from its own resources, never to an empty
    // address.
    EXPECT_TRUE(page.contains(QStringLiteral("url(") + WebSnippets::resourceAddress(QStringLiteral("no-photo.png")) + QStringLiteral(") center;")));
    // A missing value is read like any text without a number and gives 0.
    EXPECT_TRUE(page.contains(QLatin1String("('element1'), 0,")));
    EXPECT_EQ(occurrences(page, QStringLiteral("animate: false")), 2);
    EXPECT_FALSE(page.contains(QLatin1String("class=\"tag\"")));
    // The link to all tags goes away together with the tags, so it does not stand there alone.
    EXPECT_FALSE(page.contains(QLatin1String("alltags")));
    // The quote after the name limits the search to class attributes; a style rule of that name
    // would not be counted.
    EXPECT_FALSE(page.contains(QLatin1String("similarart\"")));
    EXPECT_FALSE(page.contains(QLatin1String("margin-right:15px")));
}

TEST(InfoPageBuilder, AlbumPageListsTracksWithClockTimes)
{
    const QString page = InfoPageBuilder::albumPage(fullData());
    EXPECT_TRUE(page.contains(QLatin1String("<h1>Northern Lights</h1>")));
    EXPECT_TRUE(page.contains(QLatin1String("<h2>Nova</h2>")));
    EXPECT_TRUE(page.contains(QLatin1String("Type: <b>Album</b>")));
    EXPECT_TRUE(page.contains(QLatin1String("Released: <b>2010-11-15</b>")));
    EXPECT_TRUE(page.contains(QLatin1String("Label: <b>Polar Records</b>")));
    EXPECT_TRUE(page.contains(QStringLiteral("The album was recorded in Tromsø.")));
    EXPECT_TRUE(page.contains(QLatin1String("url(http://img.example/cover.jpg) center;")));
    // Rows are numbered from 1, and minutes and seconds have two digits each, so a time under a
    // minute starts with "00:" as in the next row.
    EXPECT_TRUE(page.contains(QLatin1String("<div id=\"track-row\"><div class=\"index\">1</div><div class=\"title\">Polar Night</div><div class=\"duration\">03:35</div></div>")));
    EXPECT_TRUE(page.contains(QLatin1String("<div class=\"index\">2</div><div class=\"title\">Short</div><div class=\"duration\">00:59</div>")));
    EXPECT_TRUE(page.contains(QLatin1String("Source: <a href=\"http://www.last.fm/\">Last FM</a>, <a href=\"http://musicbrainz.org/\">MusicBrainz</a>")));

    // No cover from the web: the song information names its no-cover image, which the page shows
    // from its own resources; before any information there is no cover at all.
    InfoPageData noCover = fullData();
    const QString noCoverStyle = QStringLiteral("url(") + WebSnippets::resourceAddress(QStringLiteral("no-cover-big.png")) + QStringLiteral(") center;");
    // An address that a page must not load is treated like the known location of the no-cover
    // image: both give the picture from the resources.
    for (const QString &artwork : {PWSongInfoDownloader::noCoverImageLocation(), QStringLiteral("javascript:alert(1)")}) {
        noCover.artwork = artwork;
        EXPECT_TRUE(InfoPageBuilder::albumPage(noCover).contains(noCoverStyle)) << qPrintable(artwork);
    }
    // No address at all is a third case and stays apart from the fallback: the style keeps an
    // empty url().
    noCover.artwork.clear();
    EXPECT_TRUE(InfoPageBuilder::albumPage(noCover).contains(QLatin1String("url() center;")));

    InfoPageData odd;
    // One track has no duration, the other no name and a duration that is no number. Both must
    // keep their row and show 00:00.
    odd.tracklist = Array::create({Value(Dictionary::create({{webkey::Name, QStringLiteral("No time")}})),
                                   Value(Dictionary::create({{webkey::Duration, QStringLiteral("abc")}}))});
    const QString oddPage = InfoPageBuilder::albumPage(odd);
    EXPECT_EQ(occurrences(oddPage, QStringLiteral("<div class=\"duration\">00:00</div>")), 2);
    // Without a track list there is not a single row.
    EXPECT_FALSE(InfoPageBuilder::albumPage(InfoPageData{}).contains(QLatin1String("track-row\">")));
}

TEST(InfoPageBuilder, TrackPageContentByWhatWasFound)
{
    InfoPageData data = fullData();
    QString page = InfoPageBuilder::trackPage(data);
    // Lyrics: the wiki as it reads, then the lyrics under the song's name.
    EXPECT_TRUE(page.contains(QLatin1String("The song was written in winter.")));
    // With lyrics on the page the wiki stands without this frame; once they are cleared below, the
    // same wiki text gets it.
    EXPECT_FALSE(page.contains(QLatin1String("<div id=\"album-content\">")));
    EXPECT_TRUE(page.contains(QLatin1String("<h2 style=\"text-align:center;\">&quot;Polar Night&quot;</h2><div id=\"lyrics\">First line<br>Second line</div>")));
    EXPECT_TRUE(page.contains(QLatin1String("<h1>&quot;Polar Night&quot;</h1>")));
    EXPECT_TRUE(page.contains(QLatin1String("<h2>by Nova</h2>")));
    EXPECT_TRUE(page.contains(QLatin1String("Source: <a href=\"http://www.last.fm/\">Last FM</a>, <a href=\"http://www.chartlyrics.com/\">Chart Lyrics</a>")));

    // From here on the same data loses one field after the other, and the page is built again each
    // time; the video stays to the end.
    data.lyrics.clear();
    page = InfoPageBuilder::trackPage(data);
    EXPECT_TRUE(page.contains(QLatin1String("<div id=\"album-content\">The song was written in winter.</div>")));
    EXPECT_FALSE(page.contains(QLatin1String("id=\"lyrics\"")));

    // A video but neither wiki nor lyrics: the video and the notice.
    data.track_wiki.clear();
    page = InfoPageBuilder::trackPage(data);
    // The watch address of the video has become its embed address. The sandbox list does not allow
    // top navigation, so the framed player cannot lead the page itself elsewhere.
    EXPECT_TRUE(page.contains(QLatin1String("<iframe title=\"\" width=\"814\" height=\"490\" src=\"http://www.youtube.com/embed/abc123\" frameborder=\"0\" sandbox=\"allow-scripts allow-same-origin allow-presentation allow-popups\" allowfullscreen></iframe>")));
    EXPECT_TRUE(page.contains(QLatin1String("<div class=\"title\">Sorry!</div><div class=\"summary\">We couldn't find any wiki, video or lyrics for this song.</div>")));
}

TEST(InfoPageBuilder, TrackPageVideoIsTheSongsOwnOnTheVideoSite)
{
    struct Case {
        const char *track;
        const char *title;
        const char *site;
        const char *address;
        const char *frame; // the frame's source; empty: no frame
    };
    const Case cases[] = {
        {"Polar Night", "NOVA - POLAR NIGHT", "youtube", "http://www.youtube.com/watch?v=v1", "http://www.youtube.com/embed/v1"},
        {"Polar Night", "Nova - Polar Night", "youtube", "https://www.youtube.com/watch?v=v1", "https://www.youtube.com/embed/v1"},
        {"Polar Night", "Nova - Polar Night", "vimeo", "http://www.youtube.com/watch?v=v1", ""},
        {"Polar Night", "Nova - Polar Night", "YouTube", "http://www.youtube.com/watch?v=v1", ""},
        {"Polar Night", "Nova - Another", "youtube", "http://www.youtube.com/watch?v=v1", ""},
        {"", "Nova - Polar Night", "youtube", "http://www.youtube.com/watch?v=v1", ""},
        // Listed under the video site's name, but on some other host: never embedded.
        {"Polar Night", "Nova - Polar Night", "youtube", "http://videos.example/watch?v=v1", ""},
        {"Polar Night", "Nova - Polar Night", "youtube", "http://www.youtube.com.evil.example/watch?v=v1", ""},
        {"Polar Night", "Nova - Polar Night", "youtube", "http://www.youtube.com@evil.example/watch?v=v1", ""},
        {"Polar Night", "Nova - Polar Night", "youtube", "//www.youtube.com/watch?v=v1", ""},
    };
    for (const Case &c : cases) {
        InfoPageData data;
        // Only the song and its video are filled in, so nothing else can decide about the frame.
        data.track = QString::fromUtf8(c.track);
        data.videos = Array::create({Value(test::videoItem(QString::fromUtf8(c.title), QString::fromUtf8(c.site),
                                                           QString::fromUtf8(c.address)))});
        const QString page = InfoPageBuilder::trackPage(data);
        static const QRegularExpression frame(QStringLiteral("<iframe [^>]*src=\"([^\"]*)\""));
        // captured(1) is empty when nothing matches, so one comparison serves the rows with a
        // frame and those without.
        EXPECT_EQ(frame.match(page).captured(1), QString::fromUtf8(c.frame)) << c.title << " " << c.site << " " << c.address;
    }
}

TEST(InfoPageBuilder, TrackPageTagsAreTheSongsOrElseTheArtists)
{
    InfoPageData data = fullData();
    QString page = InfoPageBuilder::trackPage(data);
    EXPECT_TRUE(page.contains(QLatin1String(">ambient</a>")));
    // The song's tags replace those of the artist; the two lists are not joined.
    EXPECT_FALSE(page.contains(QLatin1String(">norwegian</a>")));
    EXPECT_TRUE(page.contains(QLatin1String("href=\"tunelo://search/song/alltags\" class=\"tag\" style=\"background-color:#7e8d95;\"><img src=\"w_loupe.png\" align=\"middle\" style=\"margin-top:-5px;padding-right:5px;\"")));

    // An empty list counts like a missing one and lets the artist's tags through.
    data.track_tags = Array::create();
    page = InfoPageBuilder::trackPage(data);
    // The blank is encoded in the address and kept in the visible text.
    EXPECT_TRUE(page.contains(QLatin1String("<a href=\"tunelo://search/tag/dream%20pop\" class=\"tag\">dream pop</a>")));

    // The song's list is still empty, so now neither source has tags, and the link to all of them
    // must go too.
    data.tags = nullptr;
    EXPECT_FALSE(InfoPageBuilder::trackPage(data).contains(QLatin1String("alltags")));
}

TEST(InfoPageBuilder, ImagesPageShowsFiveMoreAtEachBuild)
{
    InfoPageData data;
    data.artist = QStringLiteral("Nova");
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QStringLiteral("http://img.example/%1.jpg").arg(i));
    data.images = strings(twelve);

    const QString showMore = QStringLiteral("<div id=\"images-readmore\"><a href=\"tunelo://current/images/more\">Show more...</a></div>");
    // Index, images shown, and whether more can be asked for. A page starts at the first image and
    // runs to index + 5, so earlier ones stay in view: index 5 shows 1 to 10. Index 10 would reach
    // 15 but stops at the 12 there are, and the link disappears.
    const std::tuple<int, int, bool> builds[] = {{0, 5, true}, {5, 10, true}, {10, 12, false}};
    for (const auto &[index, shown, more] : builds) {
        const QString page = InfoPageBuilder::imagesPage(data, index);
        EXPECT_EQ(occurrences(page, QStringLiteral("rel=\"thumbnail\"")), shown) << index;
        EXPECT_TRUE(page.contains(QStringLiteral("<h2>Showing 1 - %1 of 12 images</h2>").arg(shown))) << index;
        EXPECT_EQ(page.contains(showMore), more) << index;
    }
    EXPECT_TRUE(InfoPageBuilder::imagesPage(data, 0).contains(QLatin1String(
        "<a href=\"http://img.example/1.jpg\" rel=\"thumbnail\"><img src=\"http://img.example/1.jpg\" style=\"max-width:250px;max-height:250px;border-style:none;padding:5px;\"")));

    // Exactly five images fill the first page, and with none left the link must not appear.
    data.images = strings(twelve.mid(0, 5));
    const QString five = InfoPageBuilder::imagesPage(data, 0);
    EXPECT_EQ(occurrences(five, QStringLiteral("rel=\"thumbnail\"")), 5);
    EXPECT_FALSE(five.contains(QLatin1String("Show more")));

    data.images = nullptr;
    const QString none = InfoPageBuilder::imagesPage(data, 0);
    EXPECT_TRUE(none.contains(QLatin1String("<div class=\"summary\">We couldn't find any images for Nova.</div>")));
    // The heading stays empty, instead of counting "1 - 0 of 0".
    EXPECT_TRUE(none.contains(QLatin1String("<h2></h2>")));
    EXPECT_TRUE(none.contains(QLatin1String("<h1>Nova</h1>")));
}

TEST(InfoPageBuilder, FeedPages)
{
    InfoPageData data;
    data.artist = QStringLiteral("Nova");
    const QString noVideos = InfoPageBuilder::feedPage(data, PWInfoPage::Videos);
    EXPECT_TRUE(noVideos.contains(QLatin1String("<h1>Videos for Nova</h1>")));
    // The notice uses the page's title as it stands, with its capital letter.
    EXPECT_TRUE(noVideos.contains(QLatin1String("We couldn't find any Videos for Nova.")));

    // The first video has no thumbnail and an oddly written site name, and the second has a
    // thumbnail: each of the two ways is taken once.
    data.videos = Array::create({Value(test::videoItem(QStringLiteral("Live"), QStringLiteral("youTUBE tv"), QStringLiteral("http://v.example/1"))),
                                 Value(test::videoItem(QStringLiteral("Clip"), QStringLiteral("vimeo"), QStringLiteral("http://v.example/2"),
                                                       QStringLiteral("http://img.example/t.jpg")))});
    const QString videos = InfoPageBuilder::feedPage(data, PWInfoPage::Videos);
    EXPECT_TRUE(videos.contains(QLatin1String("<div class=\"video\" style=\"background: url(no-video-thumbnail.png) center left no-repeat;\">")));
    EXPECT_TRUE(videos.contains(QLatin1String("style=\"background: url(http://img.example/t.jpg) center left no-repeat;\"")));
    // Every word of the site's name gets a capital and the rest becomes small: "youTUBE tv" is
    // shown as "Youtube Tv".
    EXPECT_TRUE(videos.contains(QLatin1String("Found on Youtube Tv")));
    EXPECT_TRUE(videos.contains(QLatin1String("<div class=\"readmore\" style=\"text-align:left;\"><a href=\"http://v.example/1\">Watch video...</a></div>")));

    data.blogs = Array::create({Value(test::feedItem(QStringLiteral("Post"), QStringLiteral("http://blog.example/p")))});
    const QString blogs = InfoPageBuilder::feedPage(data, PWInfoPage::Blogs);
    // The date and the summary are not given above; they are defaults of feedItem().
    EXPECT_TRUE(blogs.contains(QLatin1String("<div id=\"feed\"><div class=\"date\">2011-03-01</div><div class=\"title\">Post</div><div class=\"summary\">A summary.</div><div class=\"readmore\"><a href=\"http://blog.example/p\">Read more...</a></div></div>")));
    EXPECT_TRUE(blogs.contains(QLatin1String("Source: <a href=\"http://the.echonest.com/\">The Echo Nest</a>")));
    // The feed menu: the template's four, then the last four with this page selected.
    EXPECT_TRUE(blogs.contains(QLatin1String("<a id=\"videos\" href=\"tunelo://current/videos\"></a><div id=\"selected\"><img src=\"b_blogs_active.png\" class=\"go-left\" alt=\"\"></div><a id=\"news\" href=\"tunelo://current/news\"></a><a id=\"reviews\" href=\"tunelo://current/reviews\"></a>")));
}

TEST(InfoPageBuilder, StartAndErrorPages)
{
    const QString start = InfoPageBuilder::startPage();
    EXPECT_TRUE(start.contains(QLatin1String("<div id=\"notice\"><br></div>")));
    EXPECT_TRUE(start.contains(QLatin1String("<input type=\"text\" name=\"Artist\" value=\"What artist do you want to play next?\" id=\"search-field\">")));
    EXPECT_TRUE(start.contains(QLatin1String("<form name=\"search\" action=\"tunelo://search/artist/\" method=\"post\">")));
    EXPECT_TRUE(InfoPageBuilder::errorPage(QStringLiteral("No data found")).contains(QLatin1String("<div id=\"error\">No data found</div>")));
}

TEST(InfoPageBuilder, OutsideTextNeverBecomesMarkup)
{
    // Closes a quoted attribute and its tag, then opens a script, so it would take effect both
    // inside an attribute and between tags.
    const QString attack = QStringLiteral("\"><script>alert(1)</script>'");
    // The apostrophe is expected unchanged. Outside text therefore belongs between tags or in
    // attributes with double quotes, not in ones with single quotes.
    const QString escaped = QStringLiteral("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;'");
    InfoPageData data = fullData();
    data.artist = attack;
    data.track = attack + QStringLiteral(" Polar Night");
    data.album = attack;
    data.label = data.date = data.type = attack;
    data.lyrics = attack;
    data.tags = strings({attack});
    data.track_tags = strings({attack});
    // This address tries to end the url(), the style rule and the style element one after the
    // other.
    data.similar = Array::create({Value(Dictionary::create({{webkey::Artist, attack}, {webkey::URL, QStringLiteral("x);}</style><script>")}}))});
    // The first link has a scheme that must not be followed; the second is a web address, but its
    // quote would end the attribute and start another.
    data.links = Array::create({Value(Dictionary::create({{webkey::Official, QStringLiteral("javascript:alert(1)")},
                                                          {webkey::MySpace, QStringLiteral("http://a.example/\"onclick=\"x")}}))});
    // Two ways to do harm: the first image has a script for an address, while the second is an
    // http address whose bracket and braces would end the url() and begin a style rule.
    data.images = strings({QStringLiteral("javascript:alert(1)"), QStringLiteral("http://img.example/a.jpg) no-repeat; } x-evil {")});
    // The title equals the song's name and the site is the expected one, so the address alone must
    // keep this video from being embedded, although it even holds a "watch?v=" part.
    data.videos = Array::create({Value(test::videoItem(data.track, QStringLiteral("youtube"), QStringLiteral("javascript:alert(1)//watch?v=1"),
                                                       QStringLiteral("javascript:alert(1)")))});
    data.blogs = Array::create({Value(test::feedItem(attack, QStringLiteral("data:text/html,<script>"), attack))});
    data.tracklist = Array::create({Value(Dictionary::create({{webkey::Name, attack}, {webkey::Duration, attack}}))});

    const QList<std::pair<const char *, QString>> pages = {
        {"artist", InfoPageBuilder::artistPage(data, true, false)},
        {"album", InfoPageBuilder::albumPage(data)},
        {"track", InfoPageBuilder::trackPage(data)},
        {"images", InfoPageBuilder::imagesPage(data, 0)},
        {"videos", InfoPageBuilder::feedPage(data, PWInfoPage::Videos)},
        {"blogs", InfoPageBuilder::feedPage(data, PWInfoPage::Blogs)},
        {"error", InfoPageBuilder::errorPage(attack)},
    };
    for (const auto &[name, page] : pages) {
        // The searches use pieces of the hostile values, not a bare "<script>", which a template
        // may contain for its own purposes.
        EXPECT_FALSE(page.contains(QLatin1String("<script>alert"))) << name;
        EXPECT_FALSE(page.contains(QLatin1String("javascript:"))) << name;
        EXPECT_FALSE(page.contains(QLatin1String("data:text"))) << name;
        EXPECT_FALSE(page.contains(QLatin1String("\"onclick"))) << name;
        EXPECT_FALSE(page.contains(QLatin1String("</style><script>"))) << name;
        EXPECT_FALSE(page.contains(QLatin1String("x-evil {"))) << name;
    }
    const QString artist = InfoPageBuilder::artistPage(data, false, false);
    EXPECT_TRUE(artist.contains(QStringLiteral("<span class=\"title\">") + escaped + QStringLiteral("</span>")));
    // The hostile first image gives the placeholder picture; the second is kept inside its url().
    EXPECT_TRUE(artist.contains(QStringLiteral("url(") + WebSnippets::resourceAddress(QStringLiteral("no-photo.png")) + QStringLiteral(") center;")));
    // The refused address is left out of the count as well, so the heading agrees with what is
    // shown.
    EXPECT_TRUE(InfoPageBuilder::imagesPage(data, 0).contains(QLatin1String("Showing 1 - 1 of 1 images")));
    // Without a usable address the whole link is left out, not just its target.
    EXPECT_EQ(occurrences(InfoPageBuilder::feedPage(data, PWInfoPage::Blogs), QStringLiteral("Read more...")), 0);
}

TEST(InfoPageBuilder, PlaceholderWordsInOutsideTextStayText)
{
    InfoPageData data = fullData();
    // Replacing the placeholders one after another over the whole page would find these words in
    // the biography just inserted and fill them in. Inserted text must not be searched again.
    data.bio = QStringLiteral("Their motto: %image and %similar.");
    // A second pass would turn this name into the artist's, and the page would say that "Nova" is
    // playing.
    data.track = QStringLiteral("%artist");
    const QString page = InfoPageBuilder::artistPage(data, false, false);
    EXPECT_TRUE(page.contains(QLatin1String("Their motto: %image and %similar.")));
    EXPECT_TRUE(page.contains(QLatin1String("Now playing <b>%artist</b> by")));
}
