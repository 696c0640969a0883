/*
 * Runs a whole main window, or a whole application delegate, against a fixture HTTP server and
 * checks what reaches the information pages in the embedded web view. The fixture empties the
 * library directory and installs canned answers; the tests then drive the pages through their
 * controller, or through addresses opened with the application. Results are read back by running
 * script in the page or by looking at the requests the server recorded. Page loads and replies
 * arrive through the event loop, so they are checked with a polling wait.
 */
#include "../webservices/WebServiceTestSupport.h"

#include "AppDelegate.h"
#include "PageScript.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "PWSourceListController.h"
#include "PWWebViewController.h"
#include "ScriptedModalPresenter.h"
#include "TuneloURLScheme.h"
#include "WebEngineSetup.h"
#include "UserDefaults.h"
#include "WebScrollView.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tunelo;
using namespace tunelo::test;
using tunelo::test::ScopedScriptedPresenter;

namespace {

// Every main window of this program embeds the web engine, which takes its schemes, its sandbox
// choice and how it draws before the application object exists.
const bool engineReady = [] {
    // The engine's Chromium does not start as root with its sandbox on. The variable must be in
    // the environment before the engine is prepared, and it is set for uid 0 alone.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    prepareWebEngine();
    return true;
}();

// Turns a nested event loop for 50 ms between checks, so that timers, replies and page loads go on
// while the test waits. The condition is asked before the time limit, so one that already holds
// returns at once. With timeoutMs 120 it is asked at 0, 50, 100 and 150, and then the wait gives
// up. Time spent inside the condition itself is not counted.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = kWebWaitMs)
{
    for (int waited = 0; !condition(); waited += 50) {
        if (waited >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The answer is always turned into text, so a script's boolean is compared with "true" and not
// with a bool.
QString evaluate(QWebEngineView *view, const QString &script)
{
    return test::runScript(view->page(), script).toString();
}

class InformationViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engineReady);
        // Must come before a controller is made, so that no songs saved by an earlier test are
        // found.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        web.server.setRoute(QStringLiteral("/api/v4/artist/profile"), FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))));
        // One path serves two kinds of answer: a target containing "artist.getinfo" gets the
        // artist fixture, and any other target that comes here gets the album one.
        web.server.setHandler(QStringLiteral("/2.0/"), [](const FixtureHttpRequest &request) {
            return FixtureHttpResponse::ok(webFixture(request.target.contains("artist.getinfo") ? QStringLiteral("lastfm_artist.xml")
                                                                                                : QStringLiteral("lastfm_album.xml")));
        });
        web.server.setRoute(QStringLiteral("/ws/1/release/"), FixtureHttpResponse::ok(webFixture(QStringLiteral("musicbrainz_release.xml"))));
        web.server.setRoute(QStringLiteral("/apiv1.asmx/SearchLyricDirect"), FixtureHttpResponse::ok(webFixture(QStringLiteral("lyrics_found.xml"))));
    }

    // A member of the fixture, so the server outlives the controllers and delegates, which are
    // locals of the test bodies.
    WebServiceFixture web;
};

} // namespace

TEST_F(InformationViewTest, NowPlayingShowsTheInformationPagesInThePane)
{
    PWMainController controller(QStringLiteral("MainWindow"), [] {});
    QMainWindow *window = controller.window();
    window->resize(1280, 800);
    window->show();
    PWWebViewController *pages = controller.webController();
    ASSERT_TRUE(pages);
    QWebEngineView *view = pages->view();
    ASSERT_TRUE(pages->scrollView());
    EXPECT_EQ(view->parentWidget(), pages->scrollView()) << "the pages have their own scroll bars beside them";
    EXPECT_EQ(pages->scrollView()->parentWidget(), controller.placeHolderView()) << "Now Playing is selected at start";
    EXPECT_EQ(controller.informationView(), pages->scrollView());
    // The search box stands for a page that has finished building; nothing is pushed into the page
    // before it is there.
    ASSERT_TRUE(waitFor([&] { return evaluate(view, QStringLiteral("!!document.getElementById('search-box')")) == QStringLiteral("true"); }));

    // Offline, the source list has the error page shown.
    controller.loadErrorPage(QStringLiteral("This computer’s Internet connection appears to be offline."));
    // The script gives an empty string until the element exists, which keeps the wait going.
    ASSERT_TRUE(waitFor([&] { return evaluate(view, QStringLiteral("document.getElementById('error') ? 'shown' : ''")) == QStringLiteral("shown"); }));

    // A playing song's information, as the song-information answer brings it.
    pages->resetParameters();
    // The setters stand between the reset and the load. The dictionary carries just the song's
    // name; artist, album and artwork come from these calls.
    pages->setArtwork(QStringLiteral("http://img.example.org/believe-l.jpg"));
    pages->setArtist(QStringLiteral("Cher"));
    pages->setAlbum(QStringLiteral("Believe"));
    pages->setTrack(QStringLiteral("Believe"));
    pages->loadDataForTrack(Dictionary::create({{QStringLiteral("Name"), QStringLiteral("Believe")}}));
    ASSERT_TRUE(waitFor([&] { return pages->dataLoaded(); }));
    // dataLoaded() is the controller's word; this asks the page itself whether an image has been
    // put into the selected part.
    ASSERT_TRUE(waitFor([&] {
        return evaluate(view, QStringLiteral("document.querySelector('#selected img') ? 'artist' : ''")) == QStringLiteral("artist");
    }));

    // The hint for the link under the mouse goes to the window's information line, and a
    // search link starts the window's search.
    pages->mouseDidMoveOverLink(QStringLiteral("tunelo://search/artist/Madonna"));
    EXPECT_EQ(controller.urlField()->text(), QStringLiteral("Search for songs by Madonna"));
    // The same address as above, now followed: hovering wrote a hint, handling it must leave a
    // playlist downloader behind.
    pages->handleURLString(QStringLiteral("tunelo://search/artist/Madonna"));
    ASSERT_TRUE(controller.playlistDownloader());
    EXPECT_TRUE(waitFor([&] { return web.server.requestCount() >= 1; }));

    window->close();
    // The next SetUp removes the library directory, so saves still under way are finished first.
    controller.dataManager()->waitForPendingSaves();
}

TEST_F(InformationViewTest, AddressesOpenedWithTheApplicationReachTheInformationPages)
{
    ScopedScriptedPresenter presenter;
    // Queued before launching, so that the next dialog is accepted without waiting for a person.
    presenter->answerNextDialog([](QDialog &) { return int(QDialog::Accepted); });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.mainController());
    PWMainController &controller = *delegate.mainController();

    // Made before the addresses are opened, so that the message about the playlist is caught.
    LogCapture log;
    // The fixture server knows no search; the window says so.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    // Neither address is a file to import, whatever the letter case of its scheme: nothing is
    // added to the library. The sharing service (the fixture server) has no such playlist:
    // logged, nothing added.
    const qsizetype songsBefore = controller.dataManager()->library()->size();
    delegate.applicationOpenFiles({QStringLiteral("TUNELO://open/playlist/ab%20c"), QStringLiteral("tunelo://search/artist/Los+Ni%C3%B1os")});
    EXPECT_EQ(controller.dataManager()->library()->size(), songsBefore);
    ASSERT_TRUE(controller.playlistDownloader());
    EXPECT_TRUE(waitFor([&] { return log.anyContains(QStringLiteral("Shared playlist ab%20c not opened")); }));
    // One request for each of the two addresses is waited for before the list of targets is read.
    EXPECT_TRUE(waitFor([&] { return web.server.requestCount() >= 2; }));
    QList<QByteArray> targets;
    for (const auto &request : web.server.requests())
        targets << request.target;
    // The log above names the identifier as the address wrote it, ab%20c, while the service is
    // asked for ab+c: the space is decoded and then encoded again as a plus.
    EXPECT_TRUE(targets.contains(QByteArray("/playlists/getplaylist.php?id=ab+c"))) << targets.join(' ').toStdString();
    // Looks for the plain letters around the space and the ñ, so the check does not depend on how
    // those two are encoded.
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [](const QByteArray &target) { return target.contains("Los") && target.contains("Ni"); }))
        << targets.join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !presenter->alerts.empty(); }));
    controller.dataManager()->waitForPendingSaves();
}
