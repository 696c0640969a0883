/*
 * Checks how the links of the info pages are understood: which address starts which action, which
 * navigations load in place, go to the browser, act in the application or are refused, and which
 * hint a link gives. A recording target takes the place of the application; handleURLString and
 * followNavigation call it, and the calls are compared as text. decideNavigation only returns a
 * decision and needs no target. Log lines are caught too, since an unknown address or a refused
 * navigation shows only there.
 */
#include "InfoPageSettings.h"
#include "Log.h"
#include "TuneloLinks.h"
#include "UserDefaults.h"
#include "WebSnippets.h"
#include "WebServiceKeys.h"

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

// Writes down every effect a link has, one line each.
class RecordingTarget : public TuneloLinkTarget {
public:
    // Order matters: tests join the lines with commas, so a missing, extra or swapped call changes
    // the text.
    QStringList calls;
    QString playingArtist = QStringLiteral("Nova");
    ArrayPtr similarArtists;
    ArrayPtr artistTags = Array::fromStrings({QStringLiteral("dream pop"), QStringLiteral("indie")});
    ArrayPtr songTags = Array::fromStrings({QStringLiteral("ambient")});

    void loadArtistPage(bool wholeBiography, bool animate) override
    {
        // The two flags are printed as 0 or 1, so a whole biography without animation reads
        // "artist 1 0".
        calls.append(QStringLiteral("artist %1 %2").arg(wholeBiography).arg(animate));
    }
    void loadAlbumPage() override { calls.append(QStringLiteral("album")); }
    void loadTrackPage() override { calls.append(QStringLiteral("track")); }
    // Recorded apart from the page load, so a test can tell opening the images page from asking
    // for more images, which must not reset the index.
    void resetImageIndex() override { calls.append(QStringLiteral("reset images")); }
    void loadImagesPage() override { calls.append(QStringLiteral("images")); }
    // A feed is written as the number of its enum value, so renumbering PWInfoPage changes the
    // expected texts below.
    void loadFeedPage(PWInfoPage page) override { calls.append(QStringLiteral("feed %1").arg(int(page))); }
    QString artist() const override { return playingArtist; }
    ArrayPtr similar() const override { return similarArtists; }
    ArrayPtr tags() const override { return artistTags; }
    ArrayPtr trackTags() const override { return songTags; }
    void beginSearchForArtists(const QStringList &artists) override
    {
        // The bars keep the names apart, and the brackets make a search with an empty list
        // visible.
        calls.append(QStringLiteral("artists [") + artists.join(QStringLiteral("|")) + QLatin1Char(']'));
    }
    void beginSearchForTags(const QStringList &tags) override
    {
        calls.append(QStringLiteral("tags [") + tags.join(QStringLiteral("|")) + QLatin1Char(']'));
    }
    void openSharedPlaylist(const QString &shareID) override { calls.append(QStringLiteral("playlist ") + shareID); }
    void openInBrowser(const QUrl &address) override { calls.append(QStringLiteral("browser ") + address.toString(QUrl::FullyEncoded)); }
};

class TuneloLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds a pointer to this fixture, so TearDown has to take it out before the
        // fixture is gone.
        setLogSink([this](const QString &line) { logged.append(line); });
    }
    void TearDown() override { setLogSink(nullptr); }

    // Clears the earlier calls first, so the answer holds only what this one address caused. The
    // log is not cleared here; a test that counts its lines does that itself.
    QStringList dispatch(const QString &address)
    {
        target.calls.clear();
        TuneloLinks::handleURLString(target, address);
        return target.calls;
    }

    RecordingTarget target;
    QStringList logged;
};

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST_F(TuneloLinksTest, DispatchesEveryAddressOfTheTable)
{
    // Ten similar artists, S0 to S9; the combined search puts the playing artist in front of them.
    target.similarArtists = Array::create();
    for (int i = 0; i < 10; ++i)
        target.similarArtists->append(Dictionary::create({{webkey::Artist, QStringLiteral("S%1").arg(i)}}));
    // For an artist, percent codes are decoded first and then each plus becomes a blank: A+%2B+B
    // gives A+++B, then A and B with three blanks between them. A tag keeps its plus, so drum+bass
    // stays. Only the last path component counts, so a/b searches for b, while the encoded slash
    // of AC%2FDC survives. The playlist id is passed on undecoded.
    const std::pair<const char *, const char *> cases[] = {
        {"tunelo://current/artist", "artist 0 0"},
        {"tunelo://current/artist/more", "artist 1 0"},
        {"tunelo://current/artist/less", "artist 0 0"},
        {"tunelo://current/album", "album"},
        {"tunelo://current/track", "track"},
        {"tunelo://current/images", "reset images,images"},
        {"tunelo://current/images/more", "images"},
        {"tunelo://current/videos", "feed 5"},
        {"tunelo://current/blogs", "feed 6"},
        {"tunelo://current/news", "feed 7"},
        {"tunelo://current/reviews", "feed 8"},
        {"tunelo://search/tag/hip%20hop", "tags [hip hop]"},
        {"tunelo://search/tag/drum+bass", "tags [drum+bass]"},
        {"tunelo://search/tag/AC%2FDC", "tags [AC/DC]"},
        {"tunelo://search/tag/a/b", "tags [b]"},
        {"tunelo://search/tag/rock/", "tags [rock]"},
        {"tunelo://search/artist/similar", "artists [Nova|S0|S1|S2|S3|S4|S5|S6|S7|S8|S9]"},
        {"tunelo://search/artist/alltags", "tags [dream pop|indie]"},
        {"tunelo://search/artist/Los+Ni%C3%B1os", "artists [Los Niños]"},
        {"tunelo://search/artist/A+%2B+B", "artists [A   B]"},
        {"tunelo://search/artist/AC%2FDC", "artists [AC/DC]"},
        {"tunelo://search/song/alltags", "tags [ambient]"},
        {"tunelo://open/playlist/ab%20c", "playlist ab%20c"},
        {"tunelo://open/playlist/42", "playlist 42"},
    };
    for (const auto &[address, expected] : cases)
        EXPECT_EQ(dispatch(s(address)).join(u','), s(expected)) << address;
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(TuneloLinksTest, CombinedSearchesFallBackToWhatThereIs)
{
    // Without a list of similar artists the playing artist is searched for alone.
    target.similarArtists = nullptr;
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/artist/similar")), QStringList{QStringLiteral("artists [Nova]")});
    // Empty song tags fall back to the artist's tags. When both lists are null, the search still
    // starts, with no tags.
    target.songTags = Array::create();
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/song/alltags")), QStringList{QStringLiteral("tags [dream pop|indie]")});
    target.songTags = nullptr;
    target.artistTags = nullptr;
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/song/alltags")), QStringList{QStringLiteral("tags []")});
}

TEST_F(TuneloLinksTest, UnknownEmptyAndUndecodableAddressesOnlyLog)
{
    // Each address must cause no call and exactly one log line. +++ turns into three blanks, which
    // count as nothing to search for, and %C3 is only the first half of a two-byte character.
    const char *addresses[] = {
        "tunelo://current/Artist",     // letter case counts
        "tunelo://current/artist/",    // exact text only
        "TUNELO://current/album",
        "tunelo://current/lyrics",
        "tunelo://open/playlist/",     // no share id
        "tunelo://search/artist/",     // the start page's form sent empty
        "tunelo://search/artist/+++",  // blanks only
        "tunelo://search/tag/",
        "tunelo://search/tag/%FF%FE",  // not UTF-8
        "tunelo://search/artist/%C3",
        "http://example.com/",
        "",
    };
    for (const char *address : addresses) {
        logged.clear();
        EXPECT_EQ(dispatch(s(address)), QStringList()) << address;
        EXPECT_EQ(logged.size(), 1) << address;
    }
    logged.clear();
    dispatch(QStringLiteral("tunelo://current/lyrics"));
    EXPECT_EQ(logged, QStringList{QStringLiteral("Unknown URL event: tunelo://current/lyrics")});
}

TEST_F(TuneloLinksTest, NavigationPolicy)
{
    using Kind = TuneloLinks::Navigation::Kind;
    using Cause = TuneloLinks::Cause;
    const QString ownPage = WebSnippets::resourceAddress(QStringLiteral("page-3.html"));
    const std::tuple<QString, Cause, Kind> cases[] = {
        // Our pages and the video site load in place, however the navigation came about.
        {ownPage, Cause::Other, Kind::LoadInPlace},
        {ownPage, Cause::PageLink, Kind::LoadInPlace},
        {QStringLiteral("about:blank"), Cause::Other, Kind::LoadInPlace},
        {QStringLiteral("http://www.youtube.com/embed/abc"), Cause::Other, Kind::LoadInPlace},
        {QStringLiteral("https://www.youtube.com/embed/abc"), Cause::Other, Kind::LoadInPlace},
        {QStringLiteral("http://www.youtube.com/watch?v=abc"), Cause::PageLink, Kind::LoadInPlace},
        // The web goes to the browser only from a link of the page itself.
        {QStringLiteral("http://blog.example/post"), Cause::PageLink, Kind::OpenInBrowser},
        {QStringLiteral("https://blog.example/post"), Cause::PageLink, Kind::OpenInBrowser},
        {QStringLiteral("http://www.youtube.com.evil.example/"), Cause::PageLink, Kind::OpenInBrowser},
        {QStringLiteral("http://blog.example/post"), Cause::Other, Kind::Refuse},
        {QStringLiteral("https://www.youtube.com.evil.example/embed/x"), Cause::Other, Kind::Refuse},
        {QStringLiteral("http://blog.example/post"), Cause::PageForm, Kind::Refuse},
        // Application addresses act only when chosen in the page.
        {QStringLiteral("tunelo://current/album"), Cause::PageLink, Kind::Dispatch},
        {QStringLiteral("tunelo://search/artist/"), Cause::PageForm, Kind::Dispatch},
        {QStringLiteral("tunelo://search/artist/Nova"), Cause::Other, Kind::Refuse},
        // Nothing else, whoever asks: other schemes, and addresses that are no longer ours.
        {QStringLiteral("javascript:alert(1)"), Cause::PageLink, Kind::Refuse},
        {QStringLiteral("smb://host/share"), Cause::PageLink, Kind::Refuse},
        {QStringLiteral("data:text/html;charset=UTF-8,%3Chtml%3E"), Cause::Other, Kind::Refuse},
        {QStringLiteral("file:///etc/passwd"), Cause::Other, Kind::Refuse},
        {QStringLiteral("qrc:/pages/bg.png"), Cause::Other, Kind::Refuse},
    };
    for (const auto &[address, cause, kind] : cases) {
        logged.clear();
        const TuneloLinks::Navigation navigation = TuneloLinks::decideNavigation(address, cause);
        EXPECT_EQ(navigation.kind, kind) << qPrintable(address) << " cause " << int(cause);
        EXPECT_EQ(navigation.address, address);
        // A refusal writes one line, the other decisions write none.
        EXPECT_EQ(logged.size(), kind == Kind::Refuse ? 1 : 0) << qPrintable(address);
    }
    logged.clear();
    TuneloLinks::decideNavigation(QStringLiteral("http://ads.example/frame"), Cause::Other);
    EXPECT_EQ(logged, QStringList{QStringLiteral("Navigation refused: http://ads.example/frame")});
    logged.clear();
    TuneloLinks::decideNavigation(QStringLiteral("data:text/html,") + QString(3'000'000, u'x'), Cause::Other);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_LT(logged.first().size(), 400) << "a huge address is logged by its start";
}

TEST_F(TuneloLinksTest, FormSubmissionAppendsTheFirstValue)
{
    using Cause = TuneloLinks::Cause;
    // The value is what stands between the first and the second equals sign, so Artist=a=b gives
    // a. Without an equals sign, or with an empty body, nothing is appended. The value goes into
    // the address still encoded; decoding waits until the address is dispatched.
    const std::pair<const char *, const char *> bodies[] = {
        {"Artist=Los+Ni%C3%B1os", "tunelo://search/artist/Los+Ni%C3%B1os"},
        {"Artist=a=b", "tunelo://search/artist/a"},
        {"Artist=", "tunelo://search/artist/"},
        {"nothing", "tunelo://search/artist/"},
        {"", "tunelo://search/artist/"},
    };
    for (const auto &[body, address] : bodies)
        EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("tunelo://search/artist/"), Cause::PageForm, QByteArray(body)).address,
                  s(address)) << body;
    // A body counts only for a form.
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("tunelo://search/artist/"), Cause::PageLink, "Artist=x").address,
              QStringLiteral("tunelo://search/artist/"));

    // The whole road: the form's search for "Los Niños".
    target.calls.clear();
    // False tells the caller not to load the address: it was handled by starting the search.
    EXPECT_FALSE(TuneloLinks::followNavigation(target, QStringLiteral("tunelo://search/artist/"), Cause::PageForm, "Artist=Los+Ni%C3%B1os"));
    EXPECT_EQ(target.calls, QStringList{s("artists [Los Niños]")});
}

TEST_F(TuneloLinksTest, FollowNavigationActsOnTheDecision)
{
    using Cause = TuneloLinks::Cause;
    // The flag is the expected return value: true lets the page load, false ends the navigation,
    // whether another effect took its place or it was refused. The last text is the one call
    // expected on the target, or empty for none.
    const std::tuple<QString, Cause, bool, const char *> cases[] = {
        {WebSnippets::resourceAddress(QStringLiteral("page-1.html")), Cause::Other, true, ""},
        {QStringLiteral("http://blog.example/post?a=1"), Cause::PageLink, false, "browser http://blog.example/post?a=1"},
        {QStringLiteral("http://video.example/embed/1"), Cause::Other, false, ""},
        {QStringLiteral("javascript:alert(1)"), Cause::PageLink, false, ""},
        {QStringLiteral("tunelo://current/track"), Cause::PageLink, false, "track"},
        {QStringLiteral("tunelo://current/track"), Cause::Other, false, ""},
    };
    for (const auto &[address, cause, loads, effect] : cases) {
        target.calls.clear();
        EXPECT_EQ(TuneloLinks::followNavigation(target, address, cause), loads) << qPrintable(address);
        EXPECT_EQ(target.calls.join(u','), s(effect)) << qPrintable(address);
    }
}

TEST_F(TuneloLinksTest, VideoSiteIsASetting)
{
    using Kind = TuneloLinks::Navigation::Kind;
    // The new root takes the place of the default one. The default site is then an ordinary web
    // address: refused when it loads by itself, opened in the browser when a link asks for it.
    UserDefaults::standard().setObject(settings::VideoSiteRootURL, QStringLiteral("http://videos.example/"));
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("http://videos.example/embed/1"), TuneloLinks::Cause::Other).kind,
              Kind::LoadInPlace);
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("http://www.youtube.com/embed/1"), TuneloLinks::Cause::Other).kind,
              Kind::Refuse);
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("http://www.youtube.com/embed/1"), TuneloLinks::Cause::PageLink).kind,
              Kind::OpenInBrowser);
    // The defaults are shared by the whole process; a root left behind would make NavigationPolicy
    // fail if it ran later.
    UserDefaults::standard().removeObjectForKey(settings::VideoSiteRootURL);
}

TEST_F(TuneloLinksTest, HintsForTheLinkUnderTheMouse)
{
    // An empty address gives an empty hint, which is not the same as nullopt, no hint. The page
    // counts too: the same picture address reads "Click to enlarge" on the images page and is
    // shown as it stands on the artist page. A tag's plus appears as a blank in the hint, although
    // the search keeps it, and %FF, which cannot be decoded, is shown raw.
    const std::tuple<const char *, PWInfoPage, std::optional<QString>> cases[] = {
        {"", PWInfoPage::Artist, QString()},
        {"tunelo://search/artist/similar", PWInfoPage::Artist, QStringLiteral("Search for songs by artists like these")},
        {"tunelo://search/artist/alltags", PWInfoPage::Artist, QStringLiteral("Search for songs with all of these tags")},
        {"tunelo://search/song/alltags", PWInfoPage::Track, QStringLiteral("Search for songs with all of these tags")},
        {"tunelo://search/artist/Los+Ni%C3%B1os", PWInfoPage::Artist, s("Search for songs by Los Niños")},
        {"tunelo://search/tag/drum+bass", PWInfoPage::Artist, QStringLiteral("Search for songs tagged drum bass")},
        {"tunelo://search/tag/hip%20hop", PWInfoPage::Track, QStringLiteral("Search for songs tagged hip hop")},
        {"tunelo://search/tag/%FF", PWInfoPage::Track, QStringLiteral("Search for songs tagged %FF")},
        {"http://img.example/1.jpg", PWInfoPage::Images, QStringLiteral("Click to enlarge")},
        {"http://img.example/1.jpg", PWInfoPage::Artist, QStringLiteral("http://img.example/1.jpg")},
        {"https://img.example/1.jpg", PWInfoPage::Artist, std::nullopt},
        {"tunelo://current/album", PWInfoPage::Artist, std::nullopt},
        {"tunelo://open/playlist/12", PWInfoPage::Artist, std::nullopt},
        {"tunelo-page://pages/bg.png", PWInfoPage::Artist, std::nullopt},
    };
    for (const auto &[address, page, hint] : cases)
        EXPECT_EQ(TuneloLinks::hintForLink(s(address), page), hint) << address;
}

TEST(TuneloLinkParts, LastPathComponentAndDecoding)
{
    // Trailing slashes are skipped, so an address without an argument gives the word before it,
    // here artist. An empty search must therefore be caught separately, or it would look for an
    // artist called "artist"; the test of addresses that only log covers that.
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("tunelo://search/artist/")), QStringLiteral("artist"));
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("tunelo://search/tag/a/b//")), QStringLiteral("b"));
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(TuneloLinks::decoded(QStringLiteral("Ni%C3%B1os%2F%25")), s("Niños/%"));
    EXPECT_EQ(TuneloLinks::decoded(s("Niños")), s("Niños"));
    // %C3 opens a two-byte character, but %28 is no continuation byte, so the text is not UTF-8
    // and the answer is nullopt instead of a text with replacement characters.
    EXPECT_EQ(TuneloLinks::decoded(QStringLiteral("%C3%28")), std::nullopt);
}
