#include "InfoPageSettings.h"
#include "Log.h"
#include "TuneloLinks.h"
#include "UserDefaults.h"
#include "WebServiceKeys.h"

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

// Writes down every effect a link has, one line each.
class RecordingTarget : public TuneloLinkTarget {
public:
    QStringList calls;
    QString playingArtist = QStringLiteral("Nova");
    ArrayPtr similarArtists;
    ArrayPtr artistTags = Array::fromStrings({QStringLiteral("dream pop"), QStringLiteral("indie")});
    ArrayPtr songTags = Array::fromStrings({QStringLiteral("ambient")});

    void loadArtistPage(bool wholeBiography, bool animate) override
    {
        calls.append(QStringLiteral("artist %1 %2").arg(wholeBiography).arg(animate));
    }
    void loadAlbumPage() override { calls.append(QStringLiteral("album")); }
    void loadTrackPage() override { calls.append(QStringLiteral("track")); }
    void resetImageIndex() override { calls.append(QStringLiteral("reset images")); }
    void loadImagesPage() override { calls.append(QStringLiteral("images")); }
    void loadFeedPage(PWInfoPage page) override { calls.append(QStringLiteral("feed %1").arg(int(page))); }
    QString artist() const override { return playingArtist; }
    ArrayPtr similar() const override { return similarArtists; }
    ArrayPtr tags() const override { return artistTags; }
    ArrayPtr trackTags() const override { return songTags; }
    void beginSearchForArtists(const QStringList &artists) override
    {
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
        setLogSink([this](const QString &line) { logged.append(line); });
    }
    void TearDown() override { setLogSink(nullptr); }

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
    target.similarArtists = Array::create();
    for (int i = 0; i < 10; ++i)
        target.similarArtists->append(Dictionary::create({{webkey::Artist, QStringLiteral("S%1").arg(i)}}));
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
    target.similarArtists = nullptr;
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/artist/similar")), QStringList{QStringLiteral("artists [Nova]")});
    target.songTags = Array::create();
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/song/alltags")), QStringList{QStringLiteral("tags [dream pop|indie]")});
    target.songTags = nullptr;
    target.artistTags = nullptr;
    EXPECT_EQ(dispatch(QStringLiteral("tunelo://search/song/alltags")), QStringList{QStringLiteral("tags []")});
}

TEST_F(TuneloLinksTest, UnknownEmptyAndUndecodableAddressesOnlyLog)
{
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
    const std::tuple<const char *, Kind, const char *> cases[] = {
        {"qrc:/pages/", Kind::LoadInPlace, "qrc:/pages/"},
        {"data:text/html;charset=UTF-8,%3Chtml%3E", Kind::LoadInPlace, "data:text/html;charset=UTF-8,%3Chtml%3E"},
        {"file:///usr/share/tunelo/page.html", Kind::LoadInPlace, "file:///usr/share/tunelo/page.html"},
        {"about:blank", Kind::LoadInPlace, "about:blank"},
        {"http://www.youtube.com/embed/abc", Kind::LoadInPlace, "http://www.youtube.com/embed/abc"},
        {"https://www.youtube.com/embed/abc", Kind::LoadInPlace, "https://www.youtube.com/embed/abc"},
        {"http://www.youtube.com.evil.example/", Kind::OpenInBrowser, "http://www.youtube.com.evil.example/"},
        {"http://blog.example/post", Kind::OpenInBrowser, "http://blog.example/post"},
        {"https://blog.example/post", Kind::OpenInBrowser, "https://blog.example/post"},
        {"javascript:alert(1)", Kind::Refuse, "javascript:alert(1)"},
        {"data:image/png;base64,AAAA", Kind::Refuse, "data:image/png;base64,AAAA"},
        {"smb://host/share", Kind::Refuse, "smb://host/share"},
        {"tunelo://current/album", Kind::Dispatch, "tunelo://current/album"},
    };
    for (const auto &[address, kind, result] : cases) {
        const TuneloLinks::Navigation navigation = TuneloLinks::decideNavigation(s(address));
        EXPECT_EQ(navigation.kind, kind) << address;
        EXPECT_EQ(navigation.address, s(result)) << address;
    }
}

TEST_F(TuneloLinksTest, FormSubmissionAppendsTheFirstValue)
{
    const std::pair<const char *, const char *> bodies[] = {
        {"Artist=Los+Ni%C3%B1os", "tunelo://search/artist/Los+Ni%C3%B1os"},
        {"Artist=a=b", "tunelo://search/artist/a"},
        {"Artist=", "tunelo://search/artist/"},
        {"nothing", "tunelo://search/artist/"},
        {"", "tunelo://search/artist/"},
    };
    for (const auto &[body, address] : bodies)
        EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("tunelo://search/artist/"), true, QByteArray(body)).address,
                  s(address)) << body;
    // A body counts only for a submitted form.
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("tunelo://search/artist/"), false, "Artist=x").address,
              QStringLiteral("tunelo://search/artist/"));

    // The whole road: the form's search for "Los Niños".
    target.calls.clear();
    EXPECT_FALSE(TuneloLinks::followNavigation(target, QStringLiteral("tunelo://search/artist/"), true, "Artist=Los+Ni%C3%B1os"));
    EXPECT_EQ(target.calls, QStringList{s("artists [Los Niños]")});
}

TEST_F(TuneloLinksTest, FollowNavigationActsOnTheDecision)
{
    const std::tuple<const char *, bool, const char *> cases[] = {
        {"qrc:/pages/", true, ""},
        {"http://blog.example/post?a=1", false, "browser http://blog.example/post?a=1"},
        {"javascript:alert(1)", false, ""},
        {"tunelo://current/track", false, "track"},
    };
    for (const auto &[address, loads, effect] : cases) {
        target.calls.clear();
        EXPECT_EQ(TuneloLinks::followNavigation(target, s(address)), loads) << address;
        EXPECT_EQ(target.calls.join(u','), s(effect)) << address;
    }
}

TEST_F(TuneloLinksTest, VideoSiteIsASetting)
{
    UserDefaults::standard().setObject(settings::VideoSiteRootURL, QStringLiteral("http://videos.example/"));
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("http://videos.example/embed/1")).kind,
              TuneloLinks::Navigation::Kind::LoadInPlace);
    EXPECT_EQ(TuneloLinks::decideNavigation(QStringLiteral("http://www.youtube.com/embed/1")).kind,
              TuneloLinks::Navigation::Kind::OpenInBrowser);
    UserDefaults::standard().removeObjectForKey(settings::VideoSiteRootURL);
}

TEST_F(TuneloLinksTest, HintsForTheLinkUnderTheMouse)
{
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
        {"qrc:/pages/bg.png", PWInfoPage::Artist, std::nullopt},
    };
    for (const auto &[address, page, hint] : cases)
        EXPECT_EQ(TuneloLinks::hintForLink(s(address), page), hint) << address;
}

TEST(TuneloLinkParts, LastPathComponentAndDecoding)
{
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("tunelo://search/artist/")), QStringLiteral("artist"));
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("tunelo://search/tag/a/b//")), QStringLiteral("b"));
    EXPECT_EQ(TuneloLinks::lastPathComponent(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(TuneloLinks::decoded(QStringLiteral("Ni%C3%B1os%2F%25")), s("Niños/%"));
    EXPECT_EQ(TuneloLinks::decoded(s("Niños")), s("Niños"));
    EXPECT_EQ(TuneloLinks::decoded(QStringLiteral("%C3%28")), std::nullopt);
}
