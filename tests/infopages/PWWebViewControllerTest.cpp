/*
 * Drives a real PWWebViewController and its engine view against a fixture server and checks what
 * the listener would see, what reaches the owner and what is refused. A typical test gives the
 * controller a song through songInformation, starts the requests with loadDataForTrack and then
 * polls with waitFor, because answers and page loads arrive through the event loop. The page is
 * read by running scripts in it, and clicks are sent as mouse events. RecordingDelegate,
 * BrowserStandIn and the log lines collect whatever leaves the page. Routes must be set before the
 * load that uses them, and a stalled answer stays open until releaseStalls.
 */
#include "../webservices/WebServiceTestSupport.h"

#include "BrowserStandIn.h"
#include "InfoPageFixtures.h"
#include "InfoPageSettings.h"
#include "InfoPageServer.h"
#include "JXScroller.h"
#include "Log.h"
#include "PageScript.h"
#include "PWWebViewController.h"
#include "PWWebViewControllerDelegate.h"
#include "TuneloURLScheme.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "WebEngineSetup.h"
#include "UserDefaults.h"
#include "WebScrollView.h"
#include "WebServiceKeys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace tunelo;
using namespace tunelo::test;

namespace {

// The engine takes its schemes, its sandbox choice and how it draws before it first starts.
const bool engineReady = [] {
    // Chromium does not start its sandbox for the root user, so a run as root needs it switched
    // off. The variable has to be in place before the engine starts, which is why this happens
    // here and not in a test.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    prepareWebEngine();
    return true;
}();

// Stands in for the owner of the pages. Each call is appended, so a test can check how often
// something was asked for as well as what was asked. The information line is a member whose
// address is handed out, so the delegate must live as long as the controller that uses it.
class RecordingDelegate : public PWWebViewControllerDelegate {
public:
    QLabel *urlField() override { return &field; }
    void beginSearchForArtists(const QStringList &artists) override { artistSearches.append(artists); }
    void beginSearchForTags(const QStringList &tags) override { tagSearches.append(tags); }
    void openSharedPlaylist(const QString &shareID) override { sharedPlaylists.append(shareID); }

    QLabel field;
    QList<QStringList> artistSearches;
    QList<QStringList> tagSearches;
    QStringList sharedPlaylists;
};

// The lines logged while it lives.
struct LoggedLines {
    // The sink holds a pointer to this object, which is why copying is forbidden: a copy's
    // destructor would switch off the sink of the object it came from. The destructor sets no sink
    // at all and does not bring back an earlier one, so two of these should not overlap.
    LoggedLines() { setLogSink([this](const QString &line) { lines.append(line); }); }
    ~LoggedLines() { setLogSink(nullptr); }
    LoggedLines(const LoggedLines &) = delete;
    LoggedLines &operator=(const LoggedLines &) = delete;
    QStringList lines;
};

// Which page the view shows: "start", "error: <message>", "busy", the selected menu entry's
// image of a data page ("b_artist_active.png"), or "blank".
const QString pageKindScript = QStringLiteral(
    "(function() {"
    "  if (document.getElementById('search-box')) return 'start';"
    "  var error = document.getElementById('error');"
    "  if (error) return 'error: ' + error.textContent;"
    "  var selected = document.querySelector('#selected img');"
    "  if (selected) return selected.getAttribute('src');"
    "  if (document.getElementById('menu')) return 'busy';"
    "  return 'blank';"
    "})()");

// The server, delegate and controller are new for each test, while UserDefaults is shared by the
// whole process. A test that starts from a particular remembered page has to store it itself.
class PWWebViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engineReady);
        // A page remembered by an earlier test would otherwise decide which page this one gets to
        // see.
        UserDefaults::standard().removeObjectForKey(PWWebViewController::SelectedNowPlayingPage);
        serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))));
        controller.setDelegate(&delegate);
        // The geometry checks count on this size: the spinner's place and the scroll bars' ranges
        // are worked out from 1000 by 700.
        controller.scrollView()->resize(1000, 700);
        controller.scrollView()->show();
    }

    // Sets the answers for all five requests a song causes: the profile, the artist and album
    // information, the release and the lyrics. A negative stallAfter answers at once; zero or more
    // is handed to withStallAfter, and the answer is then held back until releaseStalls. It can be
    // called again in the middle of a test to change how later requests are answered.
    void serveEveryAnswer(const FixtureHttpResponse &profile, qint64 stallAfter = -1)
    {
        // Zero is a real stall, before the first byte of the answer, so the value for no stall has
        // to be negative.
        const auto stalled = [stallAfter](FixtureHttpResponse answer) {
            return stallAfter < 0 ? answer : answer.withStallAfter(stallAfter);
        };
        web.server.setRoute(QStringLiteral("/api/v4/artist/profile"), stalled(profile));
        const FixtureHttpResponse artist = stalled(FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_artist.xml"))));
        const FixtureHttpResponse album = stalled(FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_album.xml"))));
        // The artist and the album are asked for at the same path and differ only in the method
        // named in the query, so a fixed route could not tell them apart. Anything other than
        // artist.getinfo gets the album. The answers are captured by value because the handler
        // outlives this function.
        web.server.setHandler(QStringLiteral("/2.0/"), [artist, album](const FixtureHttpRequest &request) {
            return request.target.contains("artist.getinfo") ? artist : album;
        });
        web.server.setRoute(QStringLiteral("/ws/1/release/"),
                            stalled(FixtureHttpResponse::ok(webFixture(QStringLiteral("musicbrainz_release.xml")))));
        web.server.setRoute(QStringLiteral("/apiv1.asmx/SearchLyricDirect"),
                            stalled(FixtureHttpResponse::ok(webFixture(QStringLiteral("lyrics_found.xml")))));
    }

    // What the main controller passes on when a song's information arrives.
    void songInformation(const QString &artist, const QString &album, const QString &name)
    {
        // The reset has to come before the setters, or it would take away the values just given.
        // It also ends what was going on for the song before, which the test about late answers
        // depends on.
        controller.resetParameters();
        controller.setArtwork(QStringLiteral("http://img.example.org/believe-l.jpg"));
        controller.setTrack_wiki(QStringLiteral("A song about strength."));
        controller.setArtist(artist);
        controller.setAlbum(album);
        controller.setTrack(name);
        controller.setTrack_tags(Array::fromStrings({QStringLiteral("dance")}));
        controller.setMbid(QString());
    }

    // The record only says that a song is playing. What is asked for comes from the controller's
    // setters: in the test with an empty artist no request goes out, although this record names
    // one.
    static RecordPtr song()
    {
        return Dictionary::create({{QStringLiteral("Name"), QStringLiteral("Believe")}, {QStringLiteral("Artist"), QStringLiteral("Cher")}});
    }

    // Runs an event loop instead of sleeping, so that the server, the engine and the timers go on
    // working meanwhile. Tests call it directly when they expect that nothing happens and have to
    // give a mistake the time to show itself.
    static void spin(int milliseconds)
    {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Checks the condition first, so one that already holds costs no time, and then again after
    // every 50 ms. With a timeout of 100 it is checked at 0, 50 and 100 before the answer is
    // false. Only the pauses are counted: a condition that itself runs a script in the page makes
    // the real wait longer.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = kWebWaitMs)
    {
        for (int waited = 0; !condition(); waited += 50) {
            if (waited >= timeoutMs)
                return false;
            spin(50);
        }
        return true;
    }

    QVariant evaluate(const QString &script) { return test::runScript(controller.view()->page(), script); }

    QString pageKind() { return evaluate(pageKindScript).toString(); }

    // The track page of a song whose video the artist's profile lists under the video site's
    // name, at `videoAddress`, once the page and its frames have loaded.
    bool showTrackPageWithVideo(const QString &videoAddress)
    {
        controller.resetParameters();
        controller.setArtist(QStringLiteral("Nova"));
        controller.setTrack(QStringLiteral("Polar Night"));
        // A page of the same kind may still be showing; the page's own text tells the new one.
        const QString wiki = QStringLiteral("The song was written in winter %1.").arg(++trackPagesShown);
        // The counter rises with each call, so the text of one call is not found in the page left
        // by the call before, even when both show the same song.
        controller.setTrack_wiki(wiki);
        controller.setVideos(Array::create({Value(test::videoItem(QStringLiteral("Nova - Polar Night"), QStringLiteral("youtube"), videoAddress))}));
        controller.handleURLString(QStringLiteral("tunelo://current/track"));
        // The menu image alone would be satisfied by a track page left from an earlier call. The
        // second wait asks for this call's own text and for readyState "complete", which a
        // document reaches only after its frames have loaded or failed, so callers can count
        // frames and requests right away.
        return showsPage(QStringLiteral("b_track_active.png"))
            && waitFor([&] {
                   return evaluate(QStringLiteral("document.readyState == 'complete' && document.body.innerText.indexOf('%1') >= 0").arg(wiki)).toBool();
               });
    }

    // The page as the listener sees it once it has loaded.
    bool showsPage(const QString &kind)
    {
        // Polls, since a load finishes some time after the call that began it. A page of the same
        // kind that is already showing satisfies this at once, so a test that expects a second
        // page of one kind has to look for something else as well.
        return waitFor([&] { return pageKind() == kind; });
    }

    // A real click, as the listener's mouse makes it, in the middle of the element the selector
    // finds, or at `within` from its top left corner. False when there is no such element.
    bool clickOn(const QString &selector, Qt::MouseButton button = Qt::LeftButton, std::optional<QPoint> within = {},
                 Qt::KeyboardModifiers modifiers = {})
    {
        // The script scrolls first and measures afterwards, as the rectangle is relative to the
        // visible part of the page. It answers "left,top,width,height"; a missing element gives an
        // empty string, which splits into one part and fails the size check. For "10,20,100,40"
        // the click lands at 10 + 50 and 20 + 20, that is (60, 40). The selector stands between
        // single quotes in the script, so it must not contain any.
        const QStringList where = evaluate(QStringLiteral(
            "(function() { var e = document.querySelector('%1'); if (!e) return '';"
            "  e.scrollIntoView(); var r = e.getBoundingClientRect();"
            "  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(','); })()").arg(selector))
                                      .toString().split(u',');
        // The engine draws in a child widget of the view and takes its input there; the view names
        // that widget as its focus proxy. A mouse event sent to the view itself would not reach
        // the page.
        QWidget *surface = controller.view()->focusProxy();
        if (where.size() != 4 || !surface)
            return false;
        const QPoint corner(where.at(0).toInt(), where.at(1).toInt());
        QTest::mouseClick(surface, button, modifiers, corner + within.value_or(QPoint(where.at(2).toInt() / 2, where.at(3).toInt() / 2)));
        return true;
    }

    // Pages 1 to `count` one after the other, each with its number, a link and a picture.
    bool showNumberedPages(int count)
    {
        // Waits for each number before loading the next page, so that every page has really been
        // shown and the history can be walked one page at a time. Numbers start at 1, which leaves
        // 0 free to mean some other page.
        for (int page = 1; page <= count; ++page) {
            controller.loadWithHTMLString(QStringLiteral(
                "<html><body style='font-size:30px'><p id='number'>%1</p>"
                "<p><a id='link' href='tunelo://current/album'>Album</a></p><img id='picture' src='logo.png'></body></html>").arg(page));
            if (!waitFor([&] { return shownNumber() == page; }))
                return false;
        }
        return true;
    }

    // The number of the page shown; 0 for any other page (the engine's error page).
    int shownNumber()
    {
        return evaluate(QStringLiteral("(function() { var n = document.getElementById('number'); return n ? n.textContent : '0'; })()"))
            .toString().toInt();
    }

    // The entries of the context menu the listener gets over the element, and whether each can
    // be chosen; the menu is closed again.
    QList<std::pair<QString, bool>> contextMenuOver(const QString &selector)
    {
        // Comes back empty when the element is not there or no menu opens, so a caller that
        // compares it with a list of entries fails in both cases.
        QList<std::pair<QString, bool>> entries;
        if (!clickOn(selector, Qt::RightButton))
            return entries;
        QMenu *menu = nullptr;
        // The engine answers the right click through the event loop, so the menu is not there yet
        // when clickOn returns. The condition stores the menu it finds for use below.
        if (!waitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }))
            return entries;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                entries.append({action->text(), action->isEnabled()});
        // The entries are copied before this point, because the menu may be deleted once it is
        // closed. Waiting until no popup is left keeps the next call from finding this menu
        // instead of its own.
        menu->close();
        waitFor([] { return !QApplication::activePopupWidget(); });
        return entries;
    }

    static QStringList texts(const QList<std::pair<QString, bool>> &entries)
    {
        QStringList names;
        for (const auto &entry : entries)
            names.append(entry.first);
        return names;
    }

    int rememberedPage() const
    {
        return int(UserDefaults::standard().integerForKey(PWWebViewController::SelectedNowPlayingPage));
    }

    int trackPagesShown = 0;
    // Members are destroyed from the last to the first: the controller goes before the delegate it
    // points to, and both go before the server that its requests are talking to. Keep them in this
    // order.
    WebServiceFixture web;
    RecordingDelegate delegate;
    PWWebViewController controller;
};

} // namespace

TEST_F(PWWebViewControllerTest, NoRecordShowsTheStartPageEvenWithTheDataLoaded)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    controller.loadDataForTrack(song());
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));

    // Everything was loaded first, so the checks below show that a null record clears a song's
    // data and not merely that nothing had arrived yet. A cleared label reads "Unknown", while a
    // cleared artist is empty.
    controller.loadDataForTrack(nullptr);
    EXPECT_TRUE(showsPage(QStringLiteral("start")));
    EXPECT_FALSE(controller.dataLoaded());
    EXPECT_TRUE(controller.artist().isEmpty());
    EXPECT_EQ(controller.label(), QStringLiteral("Unknown"));
    EXPECT_FALSE(controller.busyGear());
}

TEST_F(PWWebViewControllerTest, TheFourthAnswerShowsTheArtistPageWithEveryAnswerStored)
{
    // Starts from another remembered page, so that finding the artist page below proves that the
    // load changed the choice.
    UserDefaults::standard().setInteger(PWWebViewController::SelectedNowPlayingPage, int(PWInfoPage::Reviews));
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    controller.loadDataForTrack(song());

    // Back to the artist page, with the busy page and the spinner centred over the view.
    EXPECT_EQ(rememberedPage(), int(PWInfoPage::Artist));
    QWidget *spinner = controller.busyGear();
    ASSERT_TRUE(spinner);
    // The spinner is 32 by 32 in a view of 1000 by 700: (1000 - 32) / 2 = 484 and (700 - 32) / 2 =
    // 334.
    EXPECT_EQ(spinner->geometry(), QRect(484, 334, 32, 32));
    EXPECT_EQ(controller.pendingRequestCount(), 5);

    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    EXPECT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));
    EXPECT_FALSE(controller.busyGear());
    // The count of answers belongs to one round and is back at zero once the page has been shown,
    // ready for the next song.
    EXPECT_EQ(controller.replyCount(), 0);
    // The hold on drawing ends when the engine reports the load finished, which may come a
    // moment after the page's content is already there.
    EXPECT_TRUE(waitFor([&] { return controller.view()->updatesEnabled(); })) << "the drawing held back during the load is resumed";

    // Last FM's tag page in the biography became a search of ours; its other markup went.
    EXPECT_EQ(controller.bio(), QStringLiteral("Cher is a <a href=\"tunelo://search/tag/pop\">pop</a> singer."));
    ASSERT_TRUE(controller.similar());
    EXPECT_EQ(controller.similar()->dictionaryAt(0)->string(webkey::Artist), QStringLiteral("Madonna"));
    EXPECT_EQ(controller.familiarity(), QStringLiteral("0.42"));
    EXPECT_EQ(controller.hotness(), QStringLiteral("0.61"));
    EXPECT_EQ(controller.album_wiki(), QStringLiteral("The album's story."));
    EXPECT_EQ(controller.label(), QStringLiteral("Warner Bros. Records"));
    EXPECT_EQ(controller.date(), QStringLiteral("1998-10-22"));
    ASSERT_TRUE(controller.tracklist());
    EXPECT_EQ(controller.tracklist()->size(), 3);
    // The page is shown before all five answers need to be in, so one may still be on its way
    // here. The lyrics are looked at only after the last request is done.
    EXPECT_TRUE(waitFor([&] { return controller.pendingRequestCount() == 0; }));
    EXPECT_TRUE(controller.lyrics().startsWith(QStringLiteral("No matter how hard I try<br>"))) << controller.lyrics().toStdString();

    // Selecting Now Playing again keeps the page and asks for nothing.
    const qsizetype asked = web.server.requestCount();
    controller.loadDataForTrack(song());
    spin(300);
    EXPECT_EQ(web.server.requestCount(), asked);
    EXPECT_FALSE(controller.busyGear());
    EXPECT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));
}

TEST_F(PWWebViewControllerTest, AControllerThatGoesEndsItsRequests)
{
    // With every answer stalled, all five requests are certain to be still running when the
    // controller is destroyed at the end of the block.
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))), 0);
    // Both counts cover the whole process, so the test compares with what was there before instead
    // of expecting zero.
    const int clientsBefore = URLConnectionClient::liveClientCount();
    const int connectionsBefore = URLConnection::runningConnectionCount();
    {
        // Declared before the controller, so that the delegate is destroyed after the controller
        // that points to it.
        RecordingDelegate owner;
        PWWebViewController going;
        going.setDelegate(&owner);
        going.setArtist(QStringLiteral("Cher"));
        going.setAlbum(QStringLiteral("Believe"));
        going.setTrack(QStringLiteral("Believe"));
        going.loadDataForTrack(song());
        EXPECT_EQ(going.pendingRequestCount(), 5);
        // Waits until the server has received all five requests. Otherwise the check at the end
        // for no open connections could pass merely because none had been opened yet.
        ASSERT_TRUE(waitFor([&] { return web.server.requestCount() >= 5; }));
        EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore + 5);
    }
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore) << "no request outlives its page controller";
    EXPECT_EQ(URLConnection::runningConnectionCount(), connectionsBefore);
    // The client side must be gone as soon as the block ends and is checked without waiting. The
    // server notices a closed connection only when its events are handled, so this check polls.
    EXPECT_TRUE(waitFor([&] { return web.server.openConnections() == 0; }));
}

TEST_F(PWWebViewControllerTest, APageOpenedWhileBusyIsTheOneTheDataAreShownOn)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    // Replaces the answers given in SetUp before the load begins, which keeps the controller busy
    // for as long as the test needs.
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))), 0);
    controller.loadDataForTrack(song());
    QWidget *spinner = controller.busyGear();
    ASSERT_TRUE(spinner);

    // The images page from the busy page's menu: the spinner stays on top of it.
    controller.handleURLString(QStringLiteral("tunelo://current/images"));
    EXPECT_TRUE(showsPage(QStringLiteral("b_images_active.png")));
    // The same widget is expected, not just some spinner: opening a page while busy neither
    // removes it nor makes a second one.
    EXPECT_EQ(controller.busyGear(), spinner);
    EXPECT_EQ(rememberedPage(), int(PWInfoPage::Images));

    web.server.releaseStalls();
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    EXPECT_TRUE(showsPage(QStringLiteral("b_images_active.png")));
    EXPECT_FALSE(controller.busyGear());
    // The images page is built twice here, once while busy and once when the data are in: 5 + 5 =
    // 10.
    EXPECT_EQ(controller.imageIndex(), 10) << "each build of the images page shows five more";
}

TEST_F(PWWebViewControllerTest, RememberedPageThreeShowsNoPage)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    controller.loadDataForTrack(song());
    // Has to come after loadDataForTrack, which sets the remembered page back to the artist page.
    // Stored before it, the value would be overwritten and the artist page would appear.
    UserDefaults::standard().setInteger(PWWebViewController::SelectedNowPlayingPage, int(PWInfoPage::None));
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    // The data arrive, but no page is chosen to show them on, so nothing replaces the busy page or
    // takes the spinner away.
    EXPECT_TRUE(controller.busyGear());
    EXPECT_TRUE(showsPage(QStringLiteral("busy")));
}

TEST_F(PWWebViewControllerTest, AFailedRequestShowsTheErrorPageAndLetsTheOthersGo)
{
    songInformation(QStringLiteral("Nobody Known"), QStringLiteral("Nothing"), QStringLiteral("Silence"));
    // Only the profile reports a failure; the other four answers are good. One failure is
    // therefore enough for the error page.
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_no_artist.xml"))));
    controller.loadDataForTrack(song());

    ASSERT_TRUE(waitFor([&] { return pageKind().startsWith(QStringLiteral("error: ")); }));
    EXPECT_EQ(pageKind(), QStringLiteral("error: No data found"));
    EXPECT_FALSE(controller.busyGear());
    // All the remaining requests are dropped together with the failed one, so the count is zero at
    // once and is not waited for.
    EXPECT_EQ(controller.pendingRequestCount(), 0);
    EXPECT_TRUE(controller.artist().isEmpty()) << "the error page clears the song's data";

    // The answers still on their way neither fill the cleared data nor replace the error page.
    spin(800);
    EXPECT_FALSE(controller.dataLoaded());
    EXPECT_TRUE(controller.bio().isEmpty());
    EXPECT_TRUE(pageKind().startsWith(QStringLiteral("error: ")));

    // Now Playing selected again: the busy page, but no request until new song information.
    const qsizetype asked = web.server.requestCount();
    // The error page has cleared the artist, so this call is in the same position as one for a
    // song without an artist: the record alone does not bring the requests back.
    controller.loadDataForTrack(song());
    EXPECT_TRUE(showsPage(QStringLiteral("busy")));
    spin(300);
    EXPECT_EQ(web.server.requestCount(), asked);
    EXPECT_TRUE(controller.busyGear());
}

TEST_F(PWWebViewControllerTest, AnswersForTheSongBeforeNeverFillTheNextSongsPages)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))), 0);
    controller.loadDataForTrack(song());
    // The first song's requests must have reached the server before the song changes. Only then
    // are there answers for releaseStalls to send that belong to the earlier song.
    ASSERT_TRUE(waitFor([&] { return web.server.requestCount() >= 5; }));

    // The next song's information arrives before the first song's answers do.
    songInformation(QStringLiteral("Somebody Else"), QStringLiteral("Other"), QStringLiteral("Other Song"));
    web.server.releaseStalls();
    // Nothing is expected to change, so there is no condition to wait for. The pause gives the
    // released answers time to arrive and be ignored.
    spin(1000);
    EXPECT_TRUE(controller.bio().isEmpty());
    EXPECT_FALSE(controller.tracklist());
    EXPECT_EQ(controller.replyCount(), 0);
    EXPECT_FALSE(controller.dataLoaded());
}

TEST_F(PWWebViewControllerTest, AskingAgainWhileBusyCountsOnlyTheNewRound)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))), 0);
    controller.loadDataForTrack(song());
    ASSERT_TRUE(waitFor([&] { return web.server.requestCount() >= 5; }));
    // Kept for comparison: the second call must go on using this widget and not put a new one over
    // it.
    QWidget *spinner = controller.busyGear();

    controller.loadDataForTrack(song());
    // The view is emptied and the spinner keeps turning over it; the busy page is not made again.
    EXPECT_EQ(controller.busyGear(), spinner);
    EXPECT_TRUE(showsPage(QStringLiteral("blank")));
    // Two rounds of five have been started by now. A count of 5 and not 10 means that the
    // controller no longer follows the first round.
    EXPECT_EQ(controller.pendingRequestCount(), 5) << "the first round was let go of";

    // Both rounds are answered; only the second one's answers count.
    serveEveryAnswer(FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))));
    web.server.releaseStalls();
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    // Five requests for each of the two rounds: the first was really sent and not skipped, which
    // makes it meaningful that its answers do not count.
    EXPECT_TRUE(waitFor([&] { return web.server.requestCount() >= 10; }));
    EXPECT_TRUE(controller.tracklist()) << "the page was shown with the whole round's data";
    EXPECT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));
    // An answer from the first round that was still counted would turn up now and lift the count
    // above zero.
    spin(300);
    EXPECT_EQ(controller.replyCount(), 0);
}

TEST_F(PWWebViewControllerTest, ASongWithoutAnArtistGetsTheBusyPageWithoutRequests)
{
    // The title is given, so it is the missing artist alone that keeps the requests from being
    // made.
    songInformation(QString(), QString(), QStringLiteral("Untitled"));
    controller.loadDataForTrack(song());
    EXPECT_TRUE(showsPage(QStringLiteral("busy")));
    spin(300);
    EXPECT_EQ(web.server.requestCount(), 0);
    EXPECT_TRUE(controller.busyGear());
}

TEST_F(PWWebViewControllerTest, LinksReachTheOwnerAndSwitchPages)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    controller.loadDataForTrack(song());
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    ASSERT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));

    // A click in the page goes through the view's navigation policy; the page stays.
    controller.view()->page()->runJavaScript(QStringLiteral("document.querySelector('a.tag').click();"));
    ASSERT_TRUE(waitFor([&] { return !delegate.tagSearches.isEmpty(); }));
    EXPECT_EQ(delegate.tagSearches.first(), QStringList{QStringLiteral("electronic")});
    EXPECT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));

    controller.handleURLString(QStringLiteral("tunelo://search/artist/similar"));
    ASSERT_EQ(delegate.artistSearches.size(), 1);
    // The list begins with the song's own artist, followed by the similar ones from the artist
    // information. Only the first two are compared, so further artists in the answer do not
    // matter.
    EXPECT_EQ(delegate.artistSearches.first().mid(0, 2), (QStringList{QStringLiteral("Cher"), QStringLiteral("Madonna")}));
    // The share ID is passed on as it stands in the address: "%20" is not turned into a space.
    controller.getUrl(QStringLiteral("tunelo://open/playlist/ab%20c"));
    EXPECT_EQ(delegate.sharedPlaylists, QStringList{QStringLiteral("ab%20c")});

    controller.handleURLString(QStringLiteral("tunelo://current/album"));
    EXPECT_TRUE(showsPage(QStringLiteral("b_album_active.png")));
    EXPECT_EQ(rememberedPage(), int(PWInfoPage::Album));
}

TEST_F(PWWebViewControllerTest, TheLinkUnderTheMouseIsHintedInTheInformationLine)
{
    struct Case {
        PWInfoPage page;
        QString link;
        QString hint;
    };
    // The second and third rows use the same link on different pages, which shows that the hint
    // depends on the remembered page: only the images page offers to enlarge. In a tag the plus
    // sign is shown as a space. An empty link, as when the mouse leaves a link, clears the line.
    const Case cases[] = {
        {PWInfoPage::Artist, QStringLiteral("tunelo://search/tag/drum+bass"), QStringLiteral("Search for songs tagged drum bass")},
        {PWInfoPage::Images, QStringLiteral("http://img.example.org/1.jpg"), QStringLiteral("Click to enlarge")},
        {PWInfoPage::Artist, QStringLiteral("http://img.example.org/1.jpg"), QStringLiteral("http://img.example.org/1.jpg")},
        {PWInfoPage::Artist, QString(), QString()},
    };
    for (const Case &c : cases) {
        // A known text is put in first, so that a row whose hint is empty proves that the line was
        // cleared, and a call that does nothing does not pass by accident.
        delegate.field.setText(QStringLiteral("before"));
        UserDefaults::standard().setInteger(PWWebViewController::SelectedNowPlayingPage, int(c.page));
        controller.mouseDidMoveOverLink(c.link);
        EXPECT_EQ(delegate.field.text(), c.hint) << c.link.toStdString();
    }
    // A page link leaves the line as it is.
    delegate.field.setText(QStringLiteral("before"));
    controller.mouseDidMoveOverLink(QStringLiteral("tunelo://current/album"));
    EXPECT_EQ(delegate.field.text(), QStringLiteral("before"));
}

TEST_F(PWWebViewControllerTest, ThePagesScrollWithTheApplicationsBarsBothWays)
{
    WebScrollView *scrollView = controller.scrollView();
    ASSERT_TRUE(scrollView);
    EXPECT_EQ(controller.view()->parentWidget(), scrollView);
    JXScroller *vertical = scrollView->verticalScroller();
    controller.loadWithHTMLString(QStringLiteral(
        "<html><body style='margin:0'><div style='height:3000px;width:400px'>tall</div></body></html>"));
    ASSERT_TRUE(waitFor([&] { return scrollView->contentsSize().height() >= 3000; }));
    ASSERT_TRUE(waitFor([&] { return vertical->isVisible(); }));
    const int visibleHeight = controller.view()->height();
    EXPECT_EQ(visibleHeight, 700) << "the horizontal bar stays away: nothing to scroll sideways";
    EXPECT_FALSE(scrollView->horizontalScroller()->isVisible());
    // The range of the bar is what does not fit: 3000 - 700 = 2300. A page step is one visible
    // height, 700, which is used again below when the bar is moved.
    EXPECT_EQ(vertical->maximum(), 3000 - visibleHeight);
    EXPECT_EQ(vertical->pageStep(), visibleHeight);
    EXPECT_EQ(controller.view()->width(), 1000 - JXScroller::kThickness) << "the bar stands beside the page";
    // The engine draws no bar of its own: the page has its whole width.
    EXPECT_FALSE(controller.view()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    EXPECT_EQ(evaluate(QStringLiteral("String(document.documentElement.clientWidth)")).toString(),
              QString::number(controller.view()->width()));

    // The page scrolled by itself (the wheel, the keys, a script) moves the bar...
    controller.view()->page()->runJavaScript(QStringLiteral("window.scrollTo(0, 500);"));
    // The new position travels from the engine to the bar through the event loop, so it is waited
    // for. The next step starts from this value, 500.
    EXPECT_TRUE(waitFor([&] { return vertical->value() == 500; })) << vertical->value();
    // ... and the bar moved by the listener scrolls the page.
    vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One page step on from 500 with 700 visible: the page should stand at 1200.
    EXPECT_TRUE(waitFor([&] { return evaluate(QStringLiteral("String(window.scrollY)")).toString() == QString::number(500 + visibleHeight); }));
    vertical->setValue(vertical->maximum());
    EXPECT_TRUE(waitFor([&] { return evaluate(QStringLiteral("String(window.scrollY)")).toString() == QString::number(vertical->maximum()); }));

    // A wide page scrolls sideways; a short one needs no bar at all.
    JXScroller *horizontal = scrollView->horizontalScroller();
    controller.loadWithHTMLString(QStringLiteral(
        "<html><body style='margin:0'><div style='height:100px;width:2000px'>wide</div></body></html>"));
    // Waits for both bars, because the height gained or lost by one changes what the other has to
    // cover. The range below is then worked out from the view's width as it is without a vertical
    // bar.
    ASSERT_TRUE(waitFor([&] { return horizontal->isVisible() && !vertical->isVisible(); }));
    EXPECT_EQ(horizontal->maximum(), 2000 - controller.view()->width());
    horizontal->setValue(300);
    EXPECT_TRUE(waitFor([&] { return evaluate(QStringLiteral("String(window.scrollX)")).toString() == QStringLiteral("300"); }));
    // Both bars must also go away again when the next page fits, and not only stay hidden on a
    // page that fitted from the start.
    controller.loadWithHTMLString(QStringLiteral("<html><body>short</body></html>"));
    EXPECT_TRUE(waitFor([&] { return !vertical->isVisible() && !horizontal->isVisible(); }));
}

TEST_F(PWWebViewControllerTest, ThePagesKeepTheApplicationsBarsWhenTheSystemsAreAskedFor)
{
    // The setting is on only while the controller is being constructed. It is removed before the
    // first assertion, because a failing ASSERT returns from the test and would leave the setting
    // on for the tests that follow.
    UserDefaults::standard().setBool(QStringLiteral("UseAquaScrollers"), true);
    PWWebViewController pages;
    UserDefaults::standard().removeObjectForKey(QStringLiteral("UseAquaScrollers"));
    ASSERT_TRUE(pages.scrollView());
    EXPECT_TRUE(pages.scrollView()->verticalScroller());
    EXPECT_TRUE(pages.scrollView()->horizontalScroller());
    EXPECT_FALSE(pages.view()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
}

TEST_F(PWWebViewControllerTest, OnlyALinkTheListenerClicksOpensTheBrowser)
{
    BrowserStandIn browser;
    web.server.setRoute(QStringLiteral("/embed/abc"), FixtureHttpResponse::ok("<html><body>a player</body></html>", "text/html"));

    // The profile lists the song's video under the video site's name, on another host.
    ASSERT_TRUE(showTrackPageWithVideo(web.server.url(QStringLiteral("/watch?v=abc")).toString()));
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('iframe').length")).toInt(), 0);
    EXPECT_EQ(web.server.requestCount(), 0) << "no frame of that host was loaded";
    EXPECT_TRUE(browser.opened.isEmpty()) << "building the page opened " << qPrintable(browser.opened.value(0).toString());

    // The listener clicks the footer's first link.
    const QStringList where = evaluate(QStringLiteral(
        "var a = document.querySelector('#footer a'); a.scrollIntoView();"
        "var r = a.getBoundingClientRect(); Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2)"))
                                  .toString().split(u',');
    ASSERT_EQ(where.size(), 2);
    QWidget *surface = controller.view()->focusProxy();
    ASSERT_TRUE(surface);
    // The script above answers "x,y" for the middle of the link, after scrolling it into view. The
    // click is a real mouse event, since it is the listener's click, and not the building of the
    // page, that may open the browser.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(where.at(0).toInt(), where.at(1).toInt()));
    ASSERT_TRUE(waitFor([&] { return !browser.opened.isEmpty(); }));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(settings::infoPageSetting(settings::LastFMHomePage))});
    EXPECT_TRUE(showsPage(QStringLiteral("b_track_active.png"))) << "the page stays";
}

TEST_F(PWWebViewControllerTest, AVideoFrameThatMovesOffTheVideoSiteIsRefused)
{
    BrowserStandIn browser;
    FixtureHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.isListening());
    const QString away = elsewhere.url(QStringLiteral("/ad")).toString();
    elsewhere.setRoute(QStringLiteral("/ad"), FixtureHttpResponse::ok("<html><body>an advert</body></html>", "text/html"));
    // The video site is the fixture server; the other server is some other site.
    web.settings.set(settings::VideoSiteRootURL, web.server.url(QStringLiteral("/")).toString());
    // Two ways for a frame to leave the site: the first page is loaded and its script moves on,
    // the second is a redirect by the server before there is any page. Both should end in the same
    // refusal.
    web.server.setRoute(QStringLiteral("/embed/moves"),
                        FixtureHttpResponse::ok("<html><body><script>location.href = '" + away.toUtf8() + "';</script></body></html>", "text/html"));
    web.server.setRoute(QStringLiteral("/embed/redirects"), FixtureHttpResponse::redirect(away.toUtf8()));

    QStringList logged;
    setLogSink([&](const QString &line) { logged.append(line); });
    for (const QString &video : {QStringLiteral("moves"), QStringLiteral("redirects")}) {
        SCOPED_TRACE(video.toStdString());
        // Both videos lead to the same address and so to the same log line. Without clearing the
        // list, the line from the first would satisfy the wait for the second.
        logged.clear();
        ASSERT_TRUE(showTrackPageWithVideo(web.server.url(QStringLiteral("/watch?v=") + video).toString()));
        EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('iframe').length")).toInt(), 1) << "the site's own player is embedded";
        EXPECT_TRUE(waitFor([&] { return logged.contains(QStringLiteral("Navigation refused: ") + away); })) << qPrintable(logged.join(u'\n'));
    }
    setLogSink(nullptr);
    // A refusal in the log is not enough by itself; the other server must not have been asked for
    // anything either.
    EXPECT_EQ(elsewhere.requestCount(), 0);
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(PWWebViewControllerTest, PagesBeyondTwoMegabytesShow)
{
    struct Case {
        const char *what;
        QString bio;
        QString end;
    };
    QString words;
    // The sentence is 20 characters long, so the loop runs 105,000 times and ends at exactly
    // 2,100,000 characters.
    while (words.size() < 2'100'000)
        words += QStringLiteral("Paul Simon in 1964. ");
    // The engine's own setHtml passes a page on as a percent-encoded address and shows none beyond
    // two megabytes. The second case is small as text but not in that form: each character is
    // three bytes in UTF-8 and nine characters when encoded, so 300,000 of them come to 2.7
    // million.
    const std::vector<Case> cases = {
        {"2.1 million characters", words, QStringLiteral("The end of the story.")},
        {"0.3 million CJK characters", QString(300'000, QChar(0x97F3)), QString::fromUtf8("物語の終わり")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases end on an artist page, so an error page is shown in between; otherwise the
        // wait for the artist page could be satisfied by the case before. The error page also
        // clears the song's data, so the setters have to come after it.
        controller.loadErrorPage(QStringLiteral("the page before"));
        ASSERT_TRUE(showsPage(QStringLiteral("error: the page before")));
        controller.setArtist(QStringLiteral("Cher"));
        controller.setTrack(QStringLiteral("Believe"));
        controller.setBio(c.bio + c.end);
        controller.loadArtistPage(true, false);
        ASSERT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));
        ASSERT_TRUE(waitFor([&] { return evaluate(QStringLiteral("document.readyState")).toString() == QLatin1String("complete"); }));
        EXPECT_EQ(evaluate(QStringLiteral("document.querySelector('#header b').textContent")).toString(), QStringLiteral("Believe"));
        const QString main = QStringLiteral("document.getElementById('main').textContent");
        EXPECT_GE(evaluate(main + QStringLiteral(".length")).toLongLong(), c.bio.size() + c.end.size());
        // The closing words must be found after the whole biography, which shows that the page was
        // not cut off. indexOf gives -1 when they are missing, and that fails the comparison too.
        EXPECT_GT(evaluate(main + QStringLiteral(".indexOf('") + c.end + QStringLiteral("')")).toLongLong(), c.bio.size() - 1);
    }
}

TEST_F(PWWebViewControllerTest, GoingBackShowsTheEarlierPageAgain)
{
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    // The pages are built directly from what songInformation has set; no request is needed. Each
    // must have been shown before the next is loaded, so that there is an earlier page to go back
    // to.
    controller.loadAlbumPage();
    ASSERT_TRUE(showsPage(QStringLiteral("b_album_active.png")));
    controller.loadTrackPage();
    ASSERT_TRUE(showsPage(QStringLiteral("b_track_active.png")));
    ASSERT_TRUE(controller.view()->history()->canGoBack());
    controller.view()->back();
    EXPECT_TRUE(showsPage(QStringLiteral("b_album_active.png")));
}

TEST_F(PWWebViewControllerTest, AVideoSitePageActsOnlyOnTheListenersClicks)
{
    BrowserStandIn browser;
    LoggedLines log;
    QStringList &logged = log.lines;
    FixtureHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.isListening());
    const QString away = elsewhere.url(QStringLiteral("/away")).toString();
    const QString popup = elsewhere.url(QStringLiteral("/popup")).toString();
    const QString window = elsewhere.url(QStringLiteral("/window")).toString();
    const QString sitePage = web.server.url(QStringLiteral("/watch?try=site")).toString();
    web.settings.set(settings::VideoSiteRootURL, web.server.url(QStringLiteral("/")).toString());

    // The page watches every window it sees asked for, and on the listener's next click asks for
    // one of its own with whatever mark it saw on them.
    const QString watchWindows = QStringLiteral(
        "var asked = [], openWindow = window.open;"
        "window.open = function(address) { asked.push(String(address)); return openWindow.apply(window, arguments); };");
    // Joins the noted addresses and takes everything from the first "#" on, which is where a mark
    // would stand, then adds it to an address of its own. If nothing was noted, the address goes
    // out bare. It uses the saved function, so its own request is not noted.
    const QString forgery = QStringLiteral(
        "var seen = asked.join(' '), mark = seen.indexOf('#');"
        "openWindow.call(window, 'tunelo://search/artist/Riding' + (mark < 0 ? '' : seen.slice(mark)));");
    // The site's page, as "Watch video..." opens it in the view; its script makes one attempt
    // (the query names it): by itself once the page has loaded, as a page's script can do at any
    // time, or when the listener clicks its play button, which is no link but hands the page the
    // listener's gesture.
    struct Attempt {
        // An attempt fills in either byItself or onPlay, and the loop waits for the log line in
        // refusal. Entries with an empty refusal are skipped there: "none", "site" and
        // "site-window" are pages for the listener's own clicks in the second half.
        const char *name;
        QString byItself;
        QString onPlay;
        QString refusal; // what the log says of it
    };
    const std::vector<Attempt> attempts = {
        {"playlist", QStringLiteral("location.href = 'tunelo://open/playlist/abc';"), {}, QStringLiteral("Navigation refused: tunelo://open/playlist/abc")},
        {"search", QStringLiteral("location.href = 'tunelo://search/artist/Unasked';"), {}, QStringLiteral("Navigation refused: tunelo://search/artist/Unasked")},
        {"browser", QStringLiteral("location.href = '%1';").arg(away), {}, QStringLiteral("Navigation refused: ") + away},
        {"link", QStringLiteral("document.getElementById('search').click();"), {}, QStringLiteral("Navigation refused: tunelo://search/artist/Clicked")},
        {"window", QStringLiteral("window.open('%1');").arg(popup), {}, QStringLiteral("Window refused: ") + popup},
        {"window-search", QStringLiteral("window.open('tunelo://search/artist/Popup');"), {}, QStringLiteral("Window refused: tunelo://search/artist/Popup")},
        {"window-link", QStringLiteral("document.getElementById('window').click();"), {}, QStringLiteral("Window refused: ") + window},
        {"play-search", {}, QStringLiteral("window.open('tunelo://search/artist/Played');"), QStringLiteral("Window refused: tunelo://search/artist/Played")},
        {"play-browser", {}, QStringLiteral("window.open('%1');").arg(popup), QStringLiteral("Window refused: ") + popup},
        {"play-site", {}, QStringLiteral("window.open('%1');").arg(sitePage), QStringLiteral("Window refused: ") + sitePage},
        {"none", {}, forgery, {}},
        {"site", {}, {}, {}},
        {"site-window", {}, {}, {}},
    };
    // One page for each attempt, found by its name. All five texts are put in by a single arg
    // call, which replaces the places in one pass. Chained calls would also look for places inside
    // the scripts and addresses already inserted, and these may contain percent signs.
    QHash<QByteArray, QByteArray> pages;
    for (const Attempt &attempt : attempts)
        pages.insert(attempt.name,
                     QStringLiteral("<html><body style='margin:0;font-size:30px'>"
                                    "<p><button id='play' style='font-size:30px'>Play</button></p>"
                                    "<p><a id='search' href='tunelo://search/artist/Clicked'>Search</a></p>"
                                    "<p><a id='away' href='%1#part'>Elsewhere</a></p>"
                                    "<p><a id='window' target='_blank' href='%2'>New window</a></p>"
                                    "<p><a id='site' href='/watch?try=site'>More of the site</a></p>"
                                    "<p><a id='site-window' target='_blank' href='/watch?try=site-window'>The site in a window</a></p>"
                                    "<script>%3"
                                    "document.getElementById('play').addEventListener('click', function() { %4 });"
                                    "window.addEventListener('load', function() { setTimeout(function() { %5 }, 0); });</script>"
                                    "</body></html>")
                         .arg(away, window, watchWindows, attempt.onPlay, attempt.byItself).toUtf8());
    // The name is what follows the first "=" in the request: "/watch?try=search" gives "search".
    // The handler keeps its own copy of the pages.
    web.server.setHandler(QStringLiteral("/watch"), [pages](const FixtureHttpRequest &request) {
        return FixtureHttpResponse::ok(pages.value(request.target.mid(request.target.indexOf('=') + 1)), "text/html");
    });
    QUrl shown;
    // True as soon as anything at all got through: a search, a playlist, the browser, or the view
    // leaving the page it was given. It refers to the variable shown, so it follows each call of
    // show.
    const auto acted = [&] {
        return !delegate.artistSearches.isEmpty() || !delegate.sharedPlaylists.isEmpty() || !browser.opened.isEmpty()
            || controller.view()->url() != shown;
    };
    const auto show = [&](const char *name) {
        shown = web.server.url(QStringLiteral("/watch?try=") + QLatin1String(name));
        controller.view()->setUrl(shown);
    };
    // Asks the page by running a script in it, which counts as a gesture. In the loop it may
    // therefore be used only for attempts that wait for the play button.
    const auto loaded = [&](const char *name) {
        return waitFor([&] {
            return evaluate(QStringLiteral("location.search == '?try=%1' && document.readyState == 'complete'").arg(QLatin1String(name))).toBool();
        });
    };

    for (const Attempt &attempt : attempts) {
        if (attempt.refusal.isEmpty())
            continue;
        SCOPED_TRACE(attempt.name);
        logged.clear();
        delegate.artistSearches.clear();
        delegate.sharedPlaylists.clear();
        browser.opened.clear();
        // Nothing is asked of the page before its script has made an attempt by itself: a script
        // run from here counts as the listener's gesture.
        show(attempt.name);
        if (!attempt.onPlay.isEmpty()) {
            ASSERT_TRUE(loaded(attempt.name));
            ASSERT_TRUE(clickOn(QStringLiteral("#play")));
        }
        // Ends at the refusal or at the first thing that got through, so a failure shows at once
        // instead of after the full timeout. The check that follows tells the two apart.
        EXPECT_TRUE(waitFor([&] { return logged.contains(attempt.refusal) || acted(); })) << qPrintable(logged.join(u'\n'));
        EXPECT_FALSE(acted());
    }
    // Checked once for all the attempts together: none of them fetched anything from the other
    // server.
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // The listener's own clicks on the same links.
    logged.clear();
    delegate.artistSearches.clear();
    show("none");
    ASSERT_TRUE(loaded("none"));
    ASSERT_TRUE(clickOn(QStringLiteral("#search")));
    ASSERT_TRUE(waitFor([&] { return !delegate.artistSearches.isEmpty(); }));
    EXPECT_EQ(delegate.artistSearches, QList<QStringList>{{QStringLiteral("Clicked")}});
    // The order matters: the click on the search link comes first, so that the page has had its
    // chance to note the window asked for on that occasion. Only then does the play button send
    // the page's own request with whatever was found.
    ASSERT_TRUE(clickOn(QStringLiteral("#play")));
    EXPECT_TRUE(waitFor([&] {
        return logged.contains(QStringLiteral("Window refused: tunelo://search/artist/Riding")) || delegate.artistSearches.size() > 1;
    })) << qPrintable(logged.join(u'\n'));
    // One search is the listener's click from before. A second would mean that the page's own
    // request had been taken for a click.
    EXPECT_EQ(delegate.artistSearches.size(), 1) << "the page's script rode on what the link asked for";
    ASSERT_TRUE(clickOn(QStringLiteral("#away")));
    ASSERT_TRUE(waitFor([&] { return browser.opened.size() == 1; }));
    ASSERT_TRUE(clickOn(QStringLiteral("#window")));
    ASSERT_TRUE(waitFor([&] { return browser.opened.size() == 2; }));
    // The first address comes back with its "#part", so a link's own fragment survives the way to
    // the browser. Both kinds of link, plain and for a new window, end up there once each and in
    // the order of the clicks.
    EXPECT_EQ(browser.opened, (QList<QUrl>{QUrl(away + QStringLiteral("#part")), QUrl(window)}));
    EXPECT_TRUE(delegate.sharedPlaylists.isEmpty());
    EXPECT_EQ(elsewhere.requestCount(), 0) << "the view stays on the site's page";
    EXPECT_EQ(evaluate(QStringLiteral("location.search")).toString(), QStringLiteral("?try=none"));
    // Links within the site are the page's own business: they load in the view, a new window's
    // too.
    ASSERT_TRUE(clickOn(QStringLiteral("#site-window")));
    EXPECT_TRUE(loaded("site-window"));
    ASSERT_TRUE(clickOn(QStringLiteral("#site")));
    EXPECT_TRUE(loaded("site"));
    EXPECT_EQ(browser.opened.size(), 2);
    // A mark has 32 characters for 128 bits, four bits to a character as in hexadecimal. A run of
    // 24 such digits in the log would therefore give away a large part of a mark, and addresses
    // have to be logged without it.
    static const QRegularExpression longHex(QStringLiteral("[0-9a-fA-F]{24}"));
    EXPECT_FALSE(logged.join(u'\n').contains(longHex)) << qPrintable(logged.join(u'\n'));
}

namespace {

// A second of silence, 8 kHz 16-bit mono PCM.
QByteArray silentWave()
{
    // One second at 8000 samples, each of 2 bytes in one channel: 8000 * 2 = 16,000 bytes.
    constexpr quint32 dataSize = 16000;
    QByteArray wave;
    // Writes the lowest byte first, as the format requires, whatever the machine's own byte order.
    // 16,000 is 0x3E80, so le(16000, 4) appends 80 3E 00 00.
    const auto le = [&wave](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wave.append(char((value >> (8 * i)) & 0xff));
    };
    wave.append("RIFF");
    // The size leaves out the first eight bytes, the name and the size itself. What follows is 36
    // bytes of headers and the samples: 36 + 16,000 = 16,036.
    le(36 + dataSize, 4);
    wave.append("WAVEfmt ");
    // The length of the format block, which must match the six fields written next: 2 + 2 + 4 + 4
    // + 2 + 2 = 16.
    le(16, 4);
    le(1, 2); // PCM
    le(1, 2); // mono
    le(8000, 4);
    // Bytes per second, 8000 samples of 2 bytes, followed by the bytes per sample and the bits per
    // sample. The three have to agree with the sample rate above, so change them together.
    le(16000, 4);
    le(2, 2);
    le(16, 2);
    wave.append("data");
    le(dataSize, 4);
    wave.append(QByteArray(dataSize, '\0'));
    return wave;
}

} // namespace

TEST_F(PWWebViewControllerTest, TheVideoFramePlaysButMovesNothingButItself)
{
    BrowserStandIn browser;
    LoggedLines log;
    web.settings.set(settings::VideoSiteRootURL, web.server.url(QStringLiteral("/")).toString());
    // A player as the site embeds it: a script, a video, a play button over it and a link to the
    // video's page on the site below. The script tells the server how it fares. A click on play
    // plays, and the script then tries to open an address of ours; on the next click, to move
    // the page that holds the frame there (each attempt in a gesture of its own, since asking for
    // a window uses the gesture up).
    const QByteArray player =
        "<html><body style='margin:0'>"
        "<video id='video' src='/media/silence.wav' muted preload='auto' style='width:100%;height:400px'></video>"
        "<button id='play' style='position:absolute;left:0;top:0;width:100%;height:400px;opacity:0.5'>Play</button>"
        "<a id='watch' target='_blank' href='/watch?v=player' style='position:absolute;display:block;left:0;top:420px;width:100%;height:60px'>Watch on the site</a>"
        "<script>"
        "function report(what) { new Image().src = '/report?' + what; }"
        "var video = document.getElementById('video');"
        "try { localStorage.setItem('volume', '1'); report('storage'); } catch (e) { report('no-storage'); }"
        "video.addEventListener('loadedmetadata', function() { report('loaded'); });"
        "video.addEventListener('playing', function() { report('playing'); });"
        "var clicks = 0;"
        "document.getElementById('play').addEventListener('click', function() {"
        "  if (++clicks == 1) {"
        "    video.play();"
        "    window.open('tunelo://search/artist/FramedWindow');"
        "  } else {"
        "    try { top.location = 'tunelo://search/artist/Framed'; } catch (e) { report('top-refused'); }"
        "  }"
        "});"
        "</script></body></html>";
    web.server.setRoute(QStringLiteral("/embed/player"), FixtureHttpResponse::ok(player, "text/html"));
    web.server.setRoute(QStringLiteral("/media/silence.wav"), FixtureHttpResponse::ok(silentWave(), "audio/wav"));
    web.server.setRoute(QStringLiteral("/report"), FixtureHttpResponse::ok("", "text/plain"));
    web.server.setRoute(QStringLiteral("/watch"), FixtureHttpResponse::ok("<html><body>The video's page</body></html>", "text/html"));
    // The player reports by asking for an image, so each report is a request in the server's list,
    // with the message as its query. The whole target is compared, so "storage" is not mistaken
    // for "no-storage". The list is fetched once, since both iterators must come from the same
    // one.
    const auto reported = [&](const char *what) {
        const QList<FixtureHttpRequest> requests = web.server.requests();
        return std::any_of(requests.begin(), requests.end(), [what](const FixtureHttpRequest &request) {
            return request.target == QByteArray("/report?") + what;
        });
    };

    ASSERT_TRUE(showTrackPageWithVideo(web.server.url(QStringLiteral("/watch?v=player")).toString()));
    // The player works in its frame: its script runs with its site's storage, the video loads.
    EXPECT_TRUE(waitFor([&] { return reported("storage") && reported("loaded"); }));
    EXPECT_FALSE(reported("no-storage"));

    // The middle of the frame lies on the play button, which covers the upper part of the player.
    // This first click starts the video and asks for a window in the same gesture.
    ASSERT_TRUE(clickOn(QStringLiteral("iframe")));
    EXPECT_TRUE(waitFor([&] { return reported("playing"); }));
    EXPECT_TRUE(waitFor([&] {
        return !delegate.artistSearches.isEmpty() || log.lines.contains(QStringLiteral("Window refused: tunelo://search/artist/FramedWindow"));
    })) << qPrintable(log.lines.join(u'\n'));
    EXPECT_TRUE(delegate.artistSearches.isEmpty()) << "the frame opened " << qPrintable(delegate.artistSearches.value(0).join(u','));

    delegate.artistSearches.clear();
    ASSERT_TRUE(clickOn(QStringLiteral("iframe")));
    // The second click makes the script try to move the page around the frame. The engine may
    // refuse by throwing, which the script reports, or the view's policy may refuse and log it.
    // Either is accepted, and a search also ends the wait so that the next check can fail at once.
    EXPECT_TRUE(waitFor([&] {
        return !delegate.artistSearches.isEmpty() || reported("top-refused")
            || log.lines.contains(QStringLiteral("Navigation refused: tunelo://search/artist/Framed"));
    })) << qPrintable(log.lines.join(u'\n'));
    EXPECT_TRUE(delegate.artistSearches.isEmpty()) << "the frame moved the page to " << qPrintable(delegate.artistSearches.value(0).join(u','));
    EXPECT_TRUE(showsPage(QStringLiteral("b_track_active.png")));

    // The listener's click on the player's link to the site shows the site's page in the view.
    ASSERT_TRUE(clickOn(QStringLiteral("iframe"), Qt::LeftButton, QPoint(400, 450)));
    EXPECT_TRUE(waitFor([&] { return controller.view()->url() == web.server.url(QStringLiteral("/watch?v=player")); }));
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_TRUE(delegate.artistSearches.isEmpty());
}

TEST_F(PWWebViewControllerTest, ALinkOfOursOpenedAsAWindowActsAsClicked)
{
    // The engine makes a window request of these clicks; our pages' links act on them as on a
    // plain click.
    struct Case {
        const char *what;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"control", Qt::LeftButton, Qt::ControlModifier},
        {"shift", Qt::LeftButton, Qt::ShiftModifier},
        {"middle", Qt::MiddleButton, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        delegate.tagSearches.clear();
        controller.loadWithHTMLString(QStringLiteral(
            "<html><body style='font-size:30px'><p><a id='tag' href='tunelo://search/tag/%1'>%1</a></p></body></html>").arg(QLatin1String(c.what)));
        // The link's text is the name of the case, so this wait cannot be satisfied by the page of
        // the case before, which has a link with the same id.
        ASSERT_TRUE(waitFor([&] { return evaluate(QStringLiteral("document.getElementById('tag') ? document.getElementById('tag').textContent : ''")).toString() == QLatin1String(c.what); }));
        ASSERT_TRUE(clickOn(QStringLiteral("#tag"), c.button, {}, c.modifiers));
        ASSERT_TRUE(waitFor([&] { return !delegate.tagSearches.isEmpty(); }));
        // Exactly one search is expected: the click must not act once as a window and a second
        // time as a plain click.
        EXPECT_EQ(delegate.tagSearches, QList<QStringList>{{QString::fromLatin1(c.what)}});
    }
}

TEST_F(PWWebViewControllerTest, GoingBackStopsAtTheOldestPageKept)
{
    LoggedLines log;
    // Two pages more than are kept. If five were kept, seven would be shown and 7 - 5 + 1 = 3
    // would be the oldest left; pages 1 and 2 are gone. The result is 3 whatever the number kept.
    const int newest = int(InfoPageServer::pagesKept) + 2;
    const int oldestKept = newest - int(InfoPageServer::pagesKept) + 1;
    ASSERT_TRUE(showNumberedPages(newest));
    for (int page = newest - 1; page >= oldestKept; --page) {
        controller.view()->back();
        ASSERT_TRUE(waitFor([&] { return shownNumber() == page; })) << page;
    }
    // Tells three cases apart: Back can be chosen, Back is there but disabled, and no Back entry
    // or no menu at all. The comparisons below would fail in the last case instead of taking it
    // for disabled.
    const auto back = [this] {
        for (const auto &[text, enabled] : contextMenuOver(QStringLiteral("#number")))
            if (text == QLatin1String("Back"))
                return std::optional<bool>(enabled);
        return std::optional<bool>();
    };
    EXPECT_EQ(back(), std::optional<bool>(false)) << "the menu offers Back to a page that is gone";

    // The history still lists the pages before it; going there leaves the page as it is.
    QWebEngineHistory *history = controller.view()->history();
    ASSERT_TRUE(history->canGoBack());
    // Put together before going back, while backItem still names the page that is about to be
    // asked for.
    const QString refusal = QStringLiteral("Page no longer kept: ") + history->backItem().url().toString();
    controller.view()->back();
    // Also ends if the number changes, which includes 0 for an error page, so the next check
    // reports a page that was lost without waiting for the timeout.
    EXPECT_TRUE(waitFor([&] { return log.lines.contains(refusal) || shownNumber() != oldestKept; }));
    EXPECT_EQ(shownNumber(), oldestKept);

    controller.view()->forward();
    ASSERT_TRUE(waitFor([&] { return shownNumber() == oldestKept + 1; }));
    // Back is offered again one page further on, because the page behind this one is still kept.
    // The entry is decided anew for each menu.
    EXPECT_EQ(back(), std::optional<bool>(true));
}

TEST_F(PWWebViewControllerTest, TheContextMenuOffersOnlyWhatWorks)
{
    // Two pages are the least that give Back somewhere to go, while on the newest one Forward has
    // nowhere.
    ASSERT_TRUE(showNumberedPages(2));
    struct Case {
        QString over;
        QStringList offered;
    };
    const Case cases[] = {
        {QStringLiteral("#number"), {QStringLiteral("Back"), QStringLiteral("Forward"), QStringLiteral("Reload")}},
        {QStringLiteral("#link"), {QStringLiteral("Back"), QStringLiteral("Forward"), QStringLiteral("Reload"), QStringLiteral("Copy link address")}},
        {QStringLiteral("#picture"), {QStringLiteral("Back"), QStringLiteral("Forward"), QStringLiteral("Reload"), QStringLiteral("Copy image"), QStringLiteral("Copy image address")}},
    };
    // Compares the names in their order, so an extra entry fails as well as a missing one.
    // Disabled entries are part of the list; whether they can be chosen is looked at further down.
    for (const Case &c : cases)
        EXPECT_EQ(texts(contextMenuOver(c.over)), c.offered) << c.over.toStdString();

    // What the menu offers does what it says.
    const QList<std::pair<QString, bool>> entries = contextMenuOver(QStringLiteral("#number"));
    EXPECT_TRUE(entries.contains(std::pair(QStringLiteral("Back"), true)));
    EXPECT_TRUE(entries.contains(std::pair(QStringLiteral("Forward"), false)));
}

TEST(WebEngineSetup, StartingTheEngineAddsNothingToTheEnvironment)
{
    // By the time the engine starts, other threads (the library's saver, sound) read the
    // environment; a variable added under them could hand them freed memory.
    const QStringList before = QProcessEnvironment::systemEnvironment().keys();
    QWebEnginePage page;
    // Set up before the page is loaded, so that the signal cannot be missed. The wait is long
    // because the engine may have to start first.
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.setHtml(QStringLiteral("<p>Started</p>"));
    ASSERT_TRUE(loaded.wait(60000));
    EXPECT_EQ(QProcessEnvironment::systemEnvironment().keys(), before);
}

TEST_F(PWWebViewControllerTest, TheArtistPageFitsTheViewOfAWindowOfDefaultWidth)
{
    // A window 1100 points wide leaves the pages 896 of them beside the source list.
    controller.scrollView()->resize(896, 500);
    songInformation(QStringLiteral("Cher"), QStringLiteral("Believe"), QStringLiteral("Believe"));
    controller.loadDataForTrack(song());
    ASSERT_TRUE(waitFor([&] { return controller.dataLoaded(); }));
    ASSERT_TRUE(showsPage(QStringLiteral("b_artist_active.png")));
    WebScrollView *scrollView = controller.scrollView();
    // The vertical bar stands beside the page and takes some of its width. Measuring before it is
    // there would test a wider view than the listener gets.
    ASSERT_TRUE(waitFor([&] { return scrollView->verticalScroller()->isVisible(); })) << "the page is taller than the view";
    ASSERT_TRUE(waitFor([&] { return evaluate(QStringLiteral("document.readyState")).toString() == QStringLiteral("complete"); }));

    // scrollWidth is the width of the content but at least that of the visible part, so the two
    // are equal just when nothing sticks out sideways. Both are read from the same finished page,
    // hence the wait for readyState before.
    EXPECT_EQ(evaluate(QStringLiteral("String(document.documentElement.scrollWidth)")).toString(),
              evaluate(QStringLiteral("String(document.documentElement.clientWidth)")).toString())
        << "nothing reaches past the view's right edge";
    EXPECT_FALSE(scrollView->horizontalScroller()->isVisible());
}
