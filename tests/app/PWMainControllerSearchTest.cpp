/*
 * Drives the real main window through song searches, the What's Hot and Recommended lists and
 * changes of network state, and checks what reaches the server, the stored library and the
 * widgets. The fixture points the service address at a local HTTP server, replaces the
 * reachability source with one the test sets by hand, and answers alerts from a script. A test
 * first sets its routes and, if needed, writes a library file, then opens the window, then acts
 * and waits on the event loop. User defaults, the response cache and the library file outlive a
 * single fixture, so set-up and tear-down reset them around each test.
 */
#include "PWMainController.h"

#include "ChildNode.h"
#include "FixtureHttpServer.h"
#include "JXNetwork.h"
#include "LibraryTypes.h"
#include "ManualReachabilitySource.h"
#include "PWDataManager.h"
#include "PWPlaylistDownloader.h"
#include "PWSourceListController.h"
#include "PostedEventProbe.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "SystemSleep.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"

#include "PWSegmentedControl.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tunelo;
using namespace tunelo::test;

namespace {

// Upper limit for one wait, not a delay: qWaitFor returns as soon as its condition holds, so the
// full time is spent only when a test is about to fail.
constexpr int kWaitMs = 15000;

// These paths serve twice: as the routes the fixture server answers and as the expected values
// when a test looks at the path of a request.
const QString kArtistSearch = QStringLiteral("/api/v4/artist/search");
const QString kSimilarSearch = QStringLiteral("/api/v4/artist/similar");
const QString kTopHot = QStringLiteral("/api/v4/artist/top_hottt");
const QString kNoSongs = QStringLiteral("No songs found. Please check your spelling or try another search.");

// Gives 32 hex digits. The application files songs under the first 16 of them, so lookups in its
// dictionaries use songID(...).left(16).
QString songID(const QString &artist, const QString &title)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((artist + title).toUtf8(), QCryptographicHash::Md5).toHex());
}

// A discovery answer: each artist with the songs of the given titles.
QByteArray discoveryAnswer(const QList<std::pair<QString, QStringList>> &artists)
{
    // Status code 0 marks success; the failing answers in the tests are written out by hand
    // instead of being built here.
    QByteArray xml = "<response><status><code>0</code><message>Success</message></status><artists>";
    for (const auto &[artist, titles] : artists) {
        // Names are escaped because a plain "&", as in "Simon & Garfunkel", would make the XML
        // malformed. An artist with no titles still gets its element, with an empty song list
        // inside.
        xml += "<artist><name>" + artist.toHtmlEscaped().toUtf8() + "</name><hotttnesss>0.5</hotttnesss><audio>";
        // Each song lasts 200 seconds, which the expected totals rely on: two songs make 400
        // seconds, shown as 06:40.
        for (const QString &title : titles)
            xml += "<audio><title>" + title.toHtmlEscaped().toUtf8() + "</title><url>http://songs.example.org/"
                   + QUrl::toPercentEncoding(title) + ".mp3</url><artist>" + artist.toHtmlEscaped().toUtf8()
                   + "</artist><length>200</length><id>" + songID(artist, title).toLatin1() + "</id></audio>";
        xml += "</audio></artist>";
    }
    return xml + "</artists></response>";
}

FixtureHttpResponse xmlAnswer(const QByteArray &xml)
{
    return FixtureHttpResponse::ok(xml, "text/xml");
}

QStringList titlesOf(const NodePtr &group)
{
    // A null group gives an empty list, so a missing source list group shows up as a failed
    // comparison and not as a crash.
    QStringList titles;
    if (group)
        for (const NodePtr &child : group->children())
            titles << child->nodeTitle();
    return titles;
}

QStringList searchNames(PWDataManager *manager)
{
    // Keeps the stored order, in which the newest search comes first.
    QStringList names;
    for (const Value &value : *manager->searches())
        names << value.toDictionary()->string(key::Name);
    return names;
}

// The main window against a fixture server for The Echo Nest, with a network that says what the
// test tells it and alerts answered by script.
class SearchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes the whole folder around the library file, so the window starts without searches
        // or songs unless the test calls writeLibrary afterwards.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        // The cache belongs to the process, not to a window. An answer left from an earlier test
        // could otherwise take the place of a request that this test counts.
        URLConnection::removeAllCachedResponses();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(settings::EchoNestBaseURL, server.url(QStringLiteral("/")).toString());
        defaults.setString(settings::EchoNestAPIKey, QStringLiteral("ECHOKEY"));
        // Segment 0 is the artist search. Tests that never click the control depend on it, since
        // the chosen segment is kept in the defaults.
        defaults.setInteger(QStringLiteral("CurrentSearchType"), 0);
    }

    void TearDown() override
    {
        // The controller is null here if the test has already closed its window. Otherwise pending
        // saves are finished first, so that no write is still running when the next test clears
        // the library folder.
        if (controller)
            controller->dataManager()->waitForPendingSaves();
        // Closes the window while the server, the network source and the presenter still exist.
        controller.reset();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.removeObjectForKey(settings::EchoNestBaseURL);
        defaults.removeObjectForKey(settings::EchoNestAPIKey);
        defaults.removeObjectForKey(QStringLiteral("CurrentSearchType"));
        URLConnection::removeAllCachedResponses();
    }

    // A library with these recent searches (the first is the newest) and songs, written before
    // the window opens.
    static void writeLibrary(const QStringList &searches, const QList<RecordPtr> &songs = {})
    {
        // A separate data manager that lives only for this call; the window later reads the result
        // from the file, as it would after a restart.
        PWDataManager writer(QStringLiteral("TableView"), [] {});
        // Each added search goes on top, so the list is walked backwards: for {"Fifth", ...,
        // "Oldest"}, "Oldest" is added first and "Fifth" last, which leaves "Fifth" at index 0.
        for (auto it = searches.rbegin(); it != searches.rend(); ++it)
            writer.addPlaylistWithTitle(*it, Array::create(), PWSearchArtist);
        // The library is keyed by song ID, so each record passed in needs its ID field set.
        for (const RecordPtr &song : songs)
            writer.library()->set(song->string(key::ID), song);
        // Saving may still be under way when saveLibrary returns. Waiting for it makes sure that a
        // window opened next finds the complete file.
        writer.saveLibrary();
        writer.waitForPendingSaves();
    }

    void openWindow()
    {
        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        controller->window();
        // The watcher's first report (no verdict yet) has its turn before the test speaks.
        ASSERT_TRUE(test::mainThreadWorkHasRun());
    }

    // This and the following accessors go through the controller, so they may be used only between
    // openWindow and the reset of the controller.
    PWSourceListController *sourceList() const { return controller->sourceList(); }
    PWDataManager *dataManager() const { return controller->dataManager(); }
    NodePtr recentGroup() const { return sourceList()->contents().value(PWSourceRecentSearches); }
    // Returns null if the category holds something other than a ChildNode. Callers use the result
    // directly, so they must ask only for single entries such as What's Hot, not for groups.
    ChildNodePtr entry(int category) const
    {
        return std::dynamic_pointer_cast<ChildNode>(sourceList()->contents().value(category));
    }
    // isHidden reports the widget's own state. isVisible would also be false whenever the window
    // around it is not on screen.
    bool spinnerTurns() const { return !controller->loader()->isHidden(); }

    // Replaces whatever the field holds and presses Return, so the search starts through the
    // field's own key handling and not through a direct call to the controller.
    void search(const QString &text)
    {
        controller->searchField()->setText(text);
        QTest::keyClick(controller->searchField(), Qt::Key_Return);
    }
    // Waits for an exact count, so it cannot detect a search that pushes out an old one: the size
    // stays at five then. On a time-out the ASSERT leaves only this helper, and the calling test
    // goes on with the failure recorded.
    void waitForSearches(qsizetype count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dataManager()->searches()->size() == count; }, kWaitMs))
            << "searches: " << searchNames(dataManager()).join(QStringLiteral(" | ")).toStdString();
    }
    // The main loop must turn meanwhile: it is where the requests are sent from.
    bool waitForRequests(qsizetype count)
    {
        // Counts requests since the last clearRequests and accepts more than asked for. A test
        // that needs an exact number has to check it separately.
        return QTest::qWaitFor([&] { return server.requestCount() >= count; }, kWaitMs);
    }
    void waitForAlerts(size_t count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->alerts.size() >= count; }, kWaitMs));
    }

    // The values of one parameter of the only request the server has seen.
    QStringList onlyRequestValues(const QString &parameter) const
    {
        // Works on one snapshot of the request list. With no request the size check fails and an
        // empty list comes back, which avoids calling first() on an empty list.
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? QStringList() : queryValues(requests.first().target, parameter);
    }
    // As the service reads them: "+" is a blank there.
    static QStringList queryValues(const QByteArray &target, const QString &parameter)
    {
        // QUrlQuery leaves "+" as it is, so the blanks are put in before the query is decoded; a
        // real plus sign sent as %2B is still encoded then and survives. Repeated parameters keep
        // their order: "name=&name=Viz+Ziroz" gives an empty string and then "Viz Ziroz".
        QString query = QString::fromLatin1(target);
        query.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrlQuery(QUrl(query)).allQueryItemValues(parameter, QUrl::FullyDecoded);
    }

    // Members are destroyed in reverse order, so the controller must stay last: should it still
    // exist at that point, it goes before the server, network and presenter it works with.
    FixtureHttpServer server;
    ScopedManualReachability network;
    ScopedScriptedPresenter presenter;
    std::unique_ptr<PWMainController> controller;
};

} // namespace

TEST_F(SearchWindowTest, ASearchBecomesTheNewestRecentSearchAndFillsTheTable)
{
    server.setRoute(kArtistSearch, xmlAnswer(discoveryAnswer({{QStringLiteral("Viz Ziroz"),
                                                                {QStringLiteral("First Light"), QStringLiteral("Dusk")}}})));
    openWindow();
    // A song plays from the second recent search: after the new search it is the third.
    controller->setSnapshot(Dictionary::create({{key::SourceType, PWSourceRecentSearches}, {key::PlaylistIndex, 1}}));

    search(QStringLiteral("Viz Ziroz"));
    // Checked before any wait: the downloader and the spinner have to be there as soon as the key
    // press has been handled.
    EXPECT_TRUE(controller->playlistDownloader());
    EXPECT_TRUE(spinnerTurns());
    waitForSearches(1);

    // The parameter appears twice, first empty and then with the artist. The comparison covers
    // both the number of values and their order.
    EXPECT_EQ(onlyRequestValues(QStringLiteral("name")), QStringList({QString(), QStringLiteral("Viz Ziroz")}));
    EXPECT_FALSE(controller->playlistDownloader()) << "the finished search is let go";
    EXPECT_FALSE(spinnerTurns());

    // Index 0 is the newest search. The same search is then looked up in the source list, because
    // the stored list and the visible group have to agree.
    const DictionaryPtr stored = dataManager()->searches()->dictionaryAt(0);
    EXPECT_EQ(stored->string(key::Name), QStringLiteral("Viz Ziroz"));
    EXPECT_EQ(stored->integer(key::Kind), PWSearchArtist);
    ASSERT_EQ(recentGroup()->childCount(), 1);
    const NodePtr node = recentGroup()->children().first();
    EXPECT_EQ(node->nodeTitle(), QStringLiteral("Viz Ziroz"));
    EXPECT_EQ(node->urlString(), QStringLiteral("artist"));

    // The table shows the new search.
    EXPECT_EQ(dataManager()->currentSourceType(), PWSourceRecentSearches);
    EXPECT_EQ(dataManager()->currentPlaylistIndex(), 0);
    ASSERT_EQ(dataManager()->items()->size(), 2);
    EXPECT_EQ(dataManager()->items()->dictionaryAt(0)->string(key::Artist), QStringLiteral("Viz Ziroz"));
    EXPECT_EQ(controller->urlField()->text(), QStringLiteral("2 tracks, total time 06:40"));
    EXPECT_EQ(controller->snapshot()->integer(key::PlaylistIndex), 2);
}

TEST_F(SearchWindowTest, EachSearchModeAsksForItsKindOfSongs)
{
    // One row per search: the segment to click, the text to type, then what is expected in the
    // field, in the request and in the new source list entry. "values" holds all values of the
    // parameter, in order.
    struct Case {
        const char *what;
        int segment;
        QString text;
        QString placeholder;
        QString path;
        QString parameter;
        QStringList values;
        QString title;
        QString nodeID;
    };
    // Tags are split at a comma followed by a blank. " indie,pop , dub" therefore becomes "
    // indie,pop " and "dub", and joining these with ", " gives the typed text back as the title.
    // With six tags the sixth is missing from both the request and the title.
    const std::vector<Case> cases = {
        {"artist", 0, QStringLiteral("Simon & Garfunkel"), QStringLiteral("Artist"), kArtistSearch,
         QStringLiteral("name"), {QString(), QStringLiteral("Simon & Garfunkel")}, QStringLiteral("Simon & Garfunkel"),
         QStringLiteral("artist")},
        {"similar artists: the whole text is one name, commas and all", 2, QStringLiteral("Viz, Ziroz"),
         QStringLiteral("Artist"), kSimilarSearch, QStringLiteral("name"), {QString(), QStringLiteral("Viz, Ziroz")},
         QStringLiteral("Viz, Ziroz"), QStringLiteral("artistradio")},
        {"six tags: the first five ask and make the title", 1, QStringLiteral("a, b, c, d, e, f"),
         QStringLiteral("Tag(s)"), kArtistSearch, QStringLiteral("description"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")},
         QStringLiteral("a, b, c, d, e"), QStringLiteral("tag")},
        {"a comma without a blank does not split, outer blanks stay", 1, QStringLiteral(" indie,pop , dub"),
         QStringLiteral("Tag(s)"), kArtistSearch, QStringLiteral("description"),
         {QStringLiteral(" indie,pop "), QStringLiteral("dub")}, QStringLiteral(" indie,pop , dub"), QStringLiteral("tag")},
    };
    // All modes get the same answer, so differences between the cases come from the request and
    // the stored entry alone. Artist and tag searches even share a path and differ only in the
    // parameter.
    const QByteArray answer = discoveryAnswer({{QStringLiteral("Someone"), {QStringLiteral("Song")}}});
    server.setRoute(kArtistSearch, xmlAnswer(answer));
    server.setRoute(kSimilarSearch, xmlAnswer(answer));
    openWindow();
    QMainWindow *window = controller->window();
    auto *searchType = window->findChild<PWSegmentedControl *>(QStringLiteral("searchTypeControl"));
    ASSERT_TRUE(searchType);
    // Adds up the widths of the segments to the left and then half of the wanted one. With widths
    // of 50, 60 and 70, segment 2 is clicked at x = 110 + 35 = 145.
    const auto segmentCentre = [searchType](int segment) {
        double x = 0;
        for (int earlier = 0; earlier < segment; ++earlier)
            x += searchType->widthForSegment(earlier);
        return QPoint(int(x + searchType->widthForSegment(segment) / 2), searchType->height() / 2);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The window stays open across the cases, so earlier requests are dropped to let the check
        // for exactly one request hold in each of them.
        server.clearRequests();
        // The count grows by one per case only while fewer than five searches are stored. The four
        // cases here stay within that; a sixth search would make the wait for before + 1 time out.
        const qsizetype before = dataManager()->searches()->size();
        QTest::mouseClick(searchType, Qt::LeftButton, {}, segmentCentre(c.segment));
        EXPECT_EQ(UserDefaults::standard().integerForKey(QStringLiteral("CurrentSearchType")), c.segment);
        EXPECT_EQ(controller->searchField()->placeholderText(), c.placeholder);

        search(c.text);
        waitForSearches(before + 1);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(QString::fromLatin1(requests.first().path()), c.path);
        EXPECT_EQ(queryValues(requests.first().target, c.parameter), c.values);
        EXPECT_EQ(recentGroup()->children().first()->nodeTitle(), c.title);
        EXPECT_EQ(recentGroup()->children().first()->urlString(), c.nodeID);
    }
}

TEST_F(SearchWindowTest, AnEmptyFieldStartsNothing)
{
    openWindow();
    search(QString());
    // Requests are sent from the event loop, so it has to run for a moment. Without this wait a
    // count of zero would prove nothing.
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(controller->playlistDownloader());
    EXPECT_FALSE(spinnerTurns());
}

TEST_F(SearchWindowTest, ASixthSearchDropsTheOldestWithItsEntryAndColumnLayout)
{
    // Fills the list to its limit of five, newest first, so that the next search has to push one
    // out.
    writeLibrary({QStringLiteral("Fifth"), QStringLiteral("Fourth"), QStringLiteral("Third"), QStringLiteral("Second"),
                  QStringLiteral("Oldest")});
    server.setRoute(kArtistSearch, xmlAnswer(discoveryAnswer({{QStringLiteral("New"), {QStringLiteral("One")}}})));
    openWindow();
    const DictionaryPtr oldest = dataManager()->searches()->dictionaryAt(4);
    ASSERT_EQ(oldest->string(key::Name), QStringLiteral("Oldest"));
    // A column layout is stored in the user defaults under a key made from the search's ID. Both
    // keys are worked out now, because the oldest search can no longer be looked up once it has
    // been dropped.
    const QString oldestLayout = PWDataManager::columnLayoutKey(QString::number(oldest->integer(key::ID)));
    const QString keptLayout =
        PWDataManager::columnLayoutKey(QString::number(dataManager()->searches()->dictionaryAt(3)->integer(key::ID)));
    // The two texts differ so that each layout can be recognised. The second one is the control:
    // dropping a search must not touch the layout of one that stays.
    UserDefaults::standard().setObject(oldestLayout, QByteArray("columns of the oldest"));
    UserDefaults::standard().setObject(keptLayout, QByteArray("columns of the second"));

    search(QStringLiteral("New"));
    // The number of searches is five before and after, so waitForSearches would return at once.
    // The new title at the top is the sign that the answer has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recentGroup()->children().first()->nodeTitle() == QStringLiteral("New"); },
                                kWaitMs));

    const QStringList expected = {QStringLiteral("New"), QStringLiteral("Fifth"), QStringLiteral("Fourth"),
                                  QStringLiteral("Third"), QStringLiteral("Second")};
    EXPECT_EQ(searchNames(dataManager()), expected);
    EXPECT_EQ(titlesOf(recentGroup()), expected);
    // The new search may be given the oldest one's freed number within the same second, and
    // then keeps a layout of its own under it: what goes is the oldest one's layout.
    EXPECT_NE(UserDefaults::standard().objectForKey(oldestLayout).toByteArray(), QByteArray("columns of the oldest"));
    EXPECT_TRUE(UserDefaults::standard().storedKeys().contains(keptLayout));
    ASSERT_EQ(dataManager()->items()->size(), 1);
    EXPECT_EQ(dataManager()->items()->dictionaryAt(0)->string(key::Name), QStringLiteral("One"));
    // TearDown does not know this key, so the test removes it itself to keep it out of later
    // tests.
    UserDefaults::standard().removeObjectForKey(keptLayout);

    // The file holds the same five.
    dataManager()->waitForPendingSaves();
    // The window is closed and a fresh data manager loads the file, so the comparison covers what
    // was written and not what the window had in memory.
    controller.reset();
    PWDataManager reader(QStringLiteral("TableView"), [] {});
    EXPECT_EQ(searchNames(&reader), expected);
}

TEST_F(SearchWindowTest, AFailedSearchShowsItsMessageAndChangesNoList)
{
    // Pairs an answer of the server with the alert text it has to produce.
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
        QString alert;
    };
    // A successful status without artists gets the application's own text, while a non-zero status
    // passes the service's message on. An HTTP error and a body that is no XML both end in the
    // same general message.
    const std::vector<Case> cases = {
        {"no artists", xmlAnswer("<response><status><code>0</code><message>Success</message></status><artists/></response>"),
         kNoSongs},
        {"the service's own message",
         xmlAnswer("<response><status><code>1</code><message>Invalid API key - 'ECHOKEY'</message></status></response>"),
         QStringLiteral("Invalid API key - 'ECHOKEY'")},
        {"a server error", FixtureHttpResponse::error(500), QStringLiteral("No server response")},
        {"garbage", FixtureHttpResponse::ok(FixtureHttpServer::garbage(300)), QStringLiteral("No server response")},
    };
    // One stored search serves as a witness: after each failure both lists must still hold exactly
    // this entry.
    writeLibrary({QStringLiteral("Kept")});
    openWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With the earlier alerts gone, waitForAlerts(1) waits for this case's alert and front()
        // refers to it.
        presenter->alerts.clear();
        // The same text is searched for in each case, so a cached answer could otherwise hide the
        // new route.
        URLConnection::removeAllCachedResponses();
        server.setRoute(kArtistSearch, c.answer);
        // Queued before the search starts, because the alert comes up while the test is waiting
        // and needs its answer by then.
        presenter->answerNextAlert(AlertFirstButtonReturn);
        search(QStringLiteral("Nobody"));
        waitForAlerts(1);
        EXPECT_EQ(presenter->alerts.front().messageText, c.alert);
        EXPECT_EQ(presenter->alerts.front().buttonTitles, QStringList({QStringLiteral("OK")}));
        EXPECT_FALSE(controller->playlistDownloader());
        EXPECT_FALSE(spinnerTurns());
        EXPECT_EQ(searchNames(dataManager()), QStringList({QStringLiteral("Kept")}));
        EXPECT_EQ(titlesOf(recentGroup()), QStringList({QStringLiteral("Kept")}));
    }

    // Artists without songs are an answer, not a failure: an empty recent search.
    server.setRoute(kArtistSearch, xmlAnswer(discoveryAnswer({{QStringLiteral("Quiet"), {}}})));
    search(QStringLiteral("Quiet"));
    waitForSearches(2);
    EXPECT_EQ(titlesOf(recentGroup()), QStringList({QStringLiteral("Quiet"), QStringLiteral("Kept")}));
    EXPECT_TRUE(dataManager()->items()->isEmpty());
    EXPECT_EQ(controller->urlField()->text(), QStringLiteral("0 tracks, total time 00:00"));
}

TEST_F(SearchWindowTest, TwoSearchesInQuickSuccessionBothEndUpTheLaterAnswerOnTop)
{
    // The first search's answer waits until the second one has been stored.
    server.setHandler(kArtistSearch, [](const FixtureHttpRequest &request) {
        // Both searches use the same path, so one handler serves them and tells them apart by the
        // name in the request.
        const bool slow = request.target.contains("name=Slow");
        const FixtureHttpResponse answer =
            xmlAnswer(discoveryAnswer({{slow ? QStringLiteral("Slow") : QStringLiteral("Fast"), {QStringLiteral("Song")}}}));
        // A stall after 0 bytes holds back the whole answer until releaseStalls is called.
        return slow ? answer.withStallAfter(0) : answer;
    });
    openWindow();
    search(QStringLiteral("Slow"));
    // Makes sure the first request has reached the server before the second search starts, so that
    // the two really overlap.
    ASSERT_TRUE(waitForRequests(1));
    search(QStringLiteral("Fast"));
    waitForSearches(1);
    EXPECT_EQ(searchNames(dataManager()), QStringList({QStringLiteral("Fast")}));
    EXPECT_FALSE(spinnerTurns()) << "the first request to finish stops the one spinner";

    server.releaseStalls();
    waitForSearches(2);
    // The order follows the arrival of the answers, not the start of the searches: "Slow" was
    // started first but is stored last, so it ends up on top and in the table.
    EXPECT_EQ(searchNames(dataManager()), QStringList({QStringLiteral("Slow"), QStringLiteral("Fast")}));
    EXPECT_EQ(titlesOf(recentGroup()), QStringList({QStringLiteral("Slow"), QStringLiteral("Fast")}));
    EXPECT_EQ(dataManager()->items()->dictionaryAt(0)->string(key::Artist), QStringLiteral("Slow"));
    EXPECT_FALSE(controller->playlistDownloader());
}

TEST_F(SearchWindowTest, AWindowThatGoesEndsEveryDiscoveryRequestItStarted)
{
    // Nothing answers: a search replaced by a newer one, the newer one and What's Hot are all
    // in flight when the window goes.
    const FixtureHttpResponse silent =
        xmlAnswer(discoveryAnswer({{QStringLiteral("Late"), {QStringLiteral("Song")}}})).withStallAfter(0);
    server.setRoute(kArtistSearch, silent);
    server.setRoute(kTopHot, silent);
    // Both counters cover the whole process, so the test compares with their values from before
    // the window opened instead of with zero.
    const int clientsBefore = URLConnectionClient::liveClientCount();
    const int connectionsBefore = URLConnection::runningConnectionCount();
    openWindow();
    // Flags of 0 count as connected, which starts the What's Hot request. With no favourites there
    // is none for Recommended, so the two searches bring the total to three.
    network->setFlags(0);
    search(QStringLiteral("Early"));
    search(QStringLiteral("Late"));
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore + 3);

    controller->dataManager()->waitForPendingSaves();
    // Destroying the controller has to cancel all three requests at once; the two counters are
    // therefore checked without a wait.
    controller.reset();
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore) << "no request outlives the window";
    EXPECT_EQ(URLConnection::runningConnectionCount(), connectionsBefore);
    // The server learns of the closed connections a little later, so this check needs a wait. The
    // answers never came, and cancelling must not be reported to the user as a failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(SearchWindowTest, TheFirstConnectionFillsWhatsHotAndAnEmptyRecommended)
{
    const QByteArray hot = discoveryAnswer({{QStringLiteral("Hot"), {QStringLiteral("One"), QStringLiteral("Two")}}});
    // Holding the answer back makes the state in between visible: the request is out, the spinner
    // turns and the entry is still disabled.
    server.setRoute(kTopHot, xmlAnswer(hot).withStallAfter(0));
    openWindow();
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0) << "nothing is asked before the network says it is there";
    EXPECT_FALSE(entry(PWSourceTopHot)->isEnabled());
    EXPECT_FALSE(entry(PWSourceRecommended)->isEnabled());

    network->setFlags(0);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(QString::fromLatin1(server.requests().first().path()), kTopHot);
    EXPECT_TRUE(controller->connectedToInternet());
    // No favourites: Recommended is there at once, without a request.
    EXPECT_TRUE(entry(PWSourceRecommended)->isEnabled());
    EXPECT_FALSE(entry(PWSourceTopHot)->isEnabled());
    EXPECT_TRUE(spinnerTurns());

    server.releaseStalls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(PWSourceTopHot)->isEnabled(); }, kWaitMs));
    EXPECT_FALSE(spinnerTurns());
    const DictionaryPtr tophot = dataManager()->tophot();
    // Songs are stored under the first 16 digits of their ID, hence the shortened key in the next
    // check.
    EXPECT_EQ(tophot->size(), 2);
    EXPECT_TRUE(tophot->contains(songID(QStringLiteral("Hot"), QStringLiteral("One")).left(16)));
    // Still a single request after both entries are enabled, which confirms that the empty
    // Recommended list asked for nothing.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(dataManager()->searches()->isEmpty()) << "What's Hot is no recent search";
}

TEST_F(SearchWindowTest, RecommendedAsksForTheFavouritesArtistsAndALossDisablesBothLists)
{
    // The favourite mark is what brings this song's artist into the request for Recommended. Its
    // ID has 16 characters, like the shortened IDs under which the application files songs.
    writeLibrary({}, {Record::create({{key::ID, QStringLiteral("aaaaaaaaaaaaaaaa")},
                                      {key::Artist, QStringLiteral("Loved")},
                                      {key::Name, QStringLiteral("Song")},
                                      {key::Favorite, true}})});
    server.setRoute(kTopHot, xmlAnswer(discoveryAnswer({{QStringLiteral("Hot"), {QStringLiteral("One")}}})));
    server.setRoute(kSimilarSearch, xmlAnswer(discoveryAnswer({{QStringLiteral("Like Loved"), {QStringLiteral("A")}}})));
    openWindow();

    network->setFlags(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(PWSourceRecommended)->isEnabled() && entry(PWSourceTopHot)->isEnabled(); },
                                kWaitMs));
    // The two lists are requested independently and may reach the server in either order, so the
    // paths are sorted before they are compared.
    QStringList paths;
    for (const FixtureHttpRequest &request : server.requests())
        paths << QString::fromLatin1(request.path());
    paths.sort();
    EXPECT_EQ(paths, QStringList({kSimilarSearch, kTopHot}));
    for (const FixtureHttpRequest &request : server.requests())
        if (request.path() == kSimilarSearch.toLatin1()) {
            // Compared in its encoded form, where %5E stands for "^": the only favourite's artist
            // is sent as "Loved^1.00".
            EXPECT_TRUE(request.target.contains("&name=Loved%5E1.00")) << request.target.toStdString();
        }
    const DictionaryPtr recommended = dataManager()->recommended();
    // Holding this pointer keeps the record alive until the end of the test. A new record can then
    // not take its address, which makes the later comparison of pointers meaningful.
    const RecordPtr first = recommended->dictionary(songID(QStringLiteral("Like Loved"), QStringLiteral("A")).left(16));
    ASSERT_TRUE(first);

    // Offline: both lists stay in memory but cannot be chosen.
    network->setFlags(reachability::ConnectionRequired);
    // No wait comes before these checks, so the report has to be handled within setFlags.
    EXPECT_FALSE(controller->connectedToInternet());
    EXPECT_FALSE(entry(PWSourceTopHot)->isEnabled());
    EXPECT_FALSE(entry(PWSourceRecommended)->isEnabled());
    EXPECT_EQ(dataManager()->recommended()->size(), 1);

    // Back online: asked again, and what was there stays (the very record).
    server.clearRequests();
    URLConnection::removeAllCachedResponses();
    // A second flag value that counts as connected, besides the 0 used above.
    network->setFlags(reachability::Reachable);
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(PWSourceRecommended)->isEnabled() && entry(PWSourceTopHot)->isEnabled(); },
                                kWaitMs));
    // Compares addresses, not contents: a refresh that replaced the record with an equal one would
    // fail here.
    EXPECT_EQ(dataManager()->recommended()->dictionary(first->string(key::ID)).get(), first.get());
    EXPECT_TRUE(controller->connectedToInternet());
}

TEST_F(SearchWindowTest, AFailedListRequestShowsItsMessageAndLeavesTheEntryDisabled)
{
    server.setRoute(kTopHot, FixtureHttpResponse::error(503));
    openWindow();
    // The answer is queued before the network report, since that report starts the request whose
    // failure raises the alert.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    network->setFlags(0);
    waitForAlerts(1);
    EXPECT_EQ(presenter->alerts.front().messageText, QStringLiteral("No server response"));
    EXPECT_FALSE(entry(PWSourceTopHot)->isEnabled());
    EXPECT_FALSE(spinnerTurns());

    // The next connected report tries again.
    server.setRoute(kTopHot, xmlAnswer(discoveryAnswer({{QStringLiteral("Hot"), {QStringLiteral("One")}}})));
    // The flags are the same as before. A repeated report is enough to start a new attempt; no
    // loss of connection is needed in between.
    network->setFlags(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry(PWSourceTopHot)->isEnabled(); }, kWaitMs));
}

TEST_F(SearchWindowTest, NetworkReportsWhileTheMachineSleepsAreIgnored)
{
    openWindow();
    // Starts from a known offline state, so that a report wrongly accepted during sleep would show
    // as a change to connected.
    network->setFlags(reachability::ConnectionRequired);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->connectedToInternet(); }, kWaitMs));

    workspaceNotificationCenter().postNotification(WorkspaceWillSleepNotification);
    EXPECT_TRUE(controller->network()->isSleeping());
    network->setFlags(0);
    // Gives a request the chance to be sent from the event loop, so that the count of zero below
    // means something.
    QTest::qWait(50);
    EXPECT_FALSE(controller->connectedToInternet());
    EXPECT_EQ(server.requestCount(), 0);

    // Waking asks nothing; the next report counts.
    workspaceNotificationCenter().postNotification(WorkspaceDidWakeNotification);
    EXPECT_FALSE(controller->connectedToInternet());
    // The route is set only now because this is the first point at which a request is expected.
    server.setRoute(kTopHot, xmlAnswer(discoveryAnswer({{QStringLiteral("Hot"), {QStringLiteral("One")}}})));
    // Repeats the very flags that were ignored during sleep; this time they connect at once and
    // What's Hot is requested.
    network->setFlags(0);
    EXPECT_TRUE(controller->connectedToInternet());
    ASSERT_TRUE(waitForRequests(1));
}
