/*
 * Sends real requests to servers on the local machine and checks which callbacks a URLConnection
 * makes, in what order, and with what data and error codes. A test usually sets a route on a
 * FixtureHttpServer and calls load(), which starts the request with a Recorder as delegate, turns
 * the event loop until the recorder has ended, and returns it for inspection. Tests that must act
 * in mid-flight use startRecording() and do their own waiting. The network manager and its disk
 * cache outlive a single test, so the tests that depend on cached entries empty the cache at their
 * start and again towards their end.
 */
#include "URLConnection.h"
#include "URLFetch.h"

#include "FixtureHttpServer.h"

#include <QAbstractNetworkCache>
#include <QNetworkDiskCache>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;

namespace {

// Generous: only a broken connection ever waits this long.
constexpr int kWaitMs = 20000;

// Writes down every callback in order, and may act inside one.
class Recorder : public URLConnectionDelegate {
public:
    // Holds the kinds of callback in order, with a run of data callbacks written as one entry.
    // Tests can so compare it with a fixed list however the body was split on its way.
    QStringList events;
    std::optional<URLResponse> response;
    QByteArray data;
    std::optional<URLError> error;
    // Counts each data callback, unlike `events`. A body that came in three chunks gives one
    // "data" entry and a count of 3.
    int dataEvents = 0;
    // Set by the finish and by the failure alike, since waiting loops need to stop for both. Which
    // of the two it was is told by `events` and `error`.
    bool ended = false;
    // May be left empty. When set, it runs inside the data callback, so it can cancel the
    // connection or drop references while the connection is still delivering.
    std::function<void(URLConnection *)> onData;

    void connectionDidReceiveResponse(URLConnection *, const URLResponse &r) override
    {
        events.append(QStringLiteral("response"));
        response = r;
    }
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &bytes) override
    {
        // Compares with the last entry rather than searching the list: data that came again after
        // another event would get an entry of its own and show up as a wrong order.
        if (events.isEmpty() || events.last() != QLatin1String("data"))
            events.append(QStringLiteral("data"));
        data.append(bytes);
        ++dataEvents;
        // Called last, so that the hook and whoever waits on the counters see the current chunk as
        // already recorded.
        if (onData)
            onData(connection);
    }
    void connectionDidFinishLoading(URLConnection *) override
    {
        events.append(QStringLiteral("finish"));
        ended = true;
    }
    // Leaves `response` and `data` as they are, so a test can check how much had arrived before
    // the failure.
    void connectionDidFailWithError(URLConnection *, const URLError &e) override
    {
        events.append(QStringLiteral("fail"));
        error = e;
        ended = true;
    }
};

// Holds a reference to the connection as well as to the recorder, so a test decides for itself
// when its reference to the connection goes.
struct Started {
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<URLConnection> connection;
    // A copy taken as start() returns. It stays as it was while the recorder's own list grows, and
    // an entry in it would mean a callback made from within start().
    QStringList eventsWhenStartReturned;
};

Started startRecording(const URLRequest &request)
{
    auto recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::start(request, recorder);
    // The event list is copied here, before the event loop has had a turn since start(). The local
    // references end with the function, which leaves the returned value holding the test's only
    // reference to the connection.
    return {recorder, connection, recorder->events};
}

// Runs a request to its end and answers the recorder.
std::shared_ptr<Recorder> load(const URLRequest &request)
{
    // Keeping `started` in a local holds the connection throughout the wait below.
    const Started started = startRecording(request);
    EXPECT_TRUE(started.eventsWhenStartReturned.isEmpty());
    // A wait that runs out is recorded as a test failure, but the recorder is still returned.
    // Callers that look into `response` or `error` therefore assert that it is set where an empty
    // one is conceivable.
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.recorder->ended; }, kWaitMs));
    return started.recorder;
}

// The default time-out of 10 seconds is half of kWaitMs, so a stalled request ends with its own
// error before the test's wait gives up.
std::shared_ptr<Recorder> load(const QUrl &url, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
                               double timeout = 10.0)
{
    return load(URLRequest(url, policy, timeout));
}

// A port on which nothing listens: taken, then given back.
quint16 closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), as a closed server no longer reports one. listen()
    // without a port number lets the system choose a free one.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Fits a body of any number of chunks, because the recorder merges them, but not an empty body,
// which brings no data callback.
const QStringList kAnswered = {QStringLiteral("response"), QStringLiteral("data"), QStringLiteral("finish")};

} // namespace

TEST(URLConnection, DeliversTheResponseThenTheDataThenTheEnd)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
    // 96 KiB at 256 KiB per second takes about 0.4 seconds: long enough to arrive in pieces, short
    // enough not to slow the test down.
    const QByteArray body = FixtureHttpServer::garbage(96 * 1024);
    server.setRoute(QStringLiteral("/answer"), FixtureHttpResponse::ok(body, "text/xml; charset=\"utf-8\"")
                                                   .withHeader("X-Service", "discovery")
                                                   .withThrottle(256 * 1024));
    const auto recorder = load(server.url(QStringLiteral("/answer")));
    EXPECT_EQ(recorder->events, kAnswered);
    EXPECT_GT(recorder->dataEvents, 1); // throttled: the body comes in several chunks
    EXPECT_EQ(recorder->data, body);
    ASSERT_TRUE(recorder->response);
    EXPECT_EQ(recorder->response->statusCode, 200);
    EXPECT_EQ(recorder->response->expectedContentLength, body.size());
    // The one Content-Type header is split in two: the bare type here, and the charset without its
    // quotes below.
    EXPECT_EQ(recorder->response->mimeType, QStringLiteral("text/xml"));
    EXPECT_EQ(recorder->response->textEncodingName, QStringLiteral("utf-8"));
    // Asked for in lower case although the server sends "X-Service": header names are matched
    // without regard to case.
    EXPECT_EQ(recorder->response->valueForHTTPHeaderField("x-service"), QByteArray("discovery"));
    EXPECT_EQ(recorder->response->url, server.url(QStringLiteral("/answer")));
    // Asserted, because first() on the next line needs a request to be there.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.requests().first().header("User-Agent").startsWith("Tunelo"));
}

TEST(URLConnection, AnHttpErrorStatusIsAnAnswerNotAFailure)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/gone"), FixtureHttpResponse::error(410));
    server.setRoute(QStringLiteral("/broken"), FixtureHttpResponse::error(500));
    server.setRoute(QStringLiteral("/denied"), FixtureHttpResponse::error(403));
    // "/nothing-here" has no route set, so its 404 is the server's own answer; the other three
    // statuses come from the routes above.
    for (const auto &[path, status] : std::vector<std::pair<QString, int>>{
             {QStringLiteral("/nothing-here"), 404}, {QStringLiteral("/gone"), 410},
             {QStringLiteral("/broken"), 500}, {QStringLiteral("/denied"), 403}}) {
        const auto recorder = load(server.url(path));
        EXPECT_EQ(recorder->events, kAnswered) << path.toStdString();
        ASSERT_TRUE(recorder->response);
        EXPECT_EQ(recorder->response->statusCode, status);
        // The body of an error page is handed over like that of any other answer.
        EXPECT_FALSE(recorder->data.isEmpty());
    }
}

TEST(URLConnection, AnswersWithoutALengthOrWithAnEmptyBody)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    // With no Content-Length the closing of the connection marks the end of the body, so a close
    // has to count as a finish here and not as a lost connection.
    server.setRoute(QStringLiteral("/streamed"), FixtureHttpResponse::ok("until the server closes").withoutContentLength());
    server.setRoute(QStringLiteral("/empty"), FixtureHttpResponse::ok(QByteArray()));

    const auto streamed = load(server.url(QStringLiteral("/streamed")));
    EXPECT_EQ(streamed->events, kAnswered);
    // -1 stands for a length the server did not announce, as distinct from the 0 of an announced
    // empty body further down.
    EXPECT_EQ(streamed->response->expectedContentLength, -1);
    EXPECT_EQ(streamed->data, QByteArray("until the server closes"));

    const auto empty = load(server.url(QStringLiteral("/empty")));
    // An empty body goes straight from the response to the finish; a delegate must not count on a
    // data callback before the end.
    EXPECT_EQ(empty->events, (QStringList{QStringLiteral("response"), QStringLiteral("finish")}));
    EXPECT_EQ(empty->response->expectedContentLength, 0);
}

TEST(URLConnection, FailsWhenTheConnectionBreaksOrStalls)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray body = FixtureHttpServer::garbage(64 * 1024);
    // Both routes announce 65536 bytes and deliver the first 1000. One then breaks the connection
    // and the other keeps it open in silence, so the two failures differ only in how the rest goes
    // missing.
    server.setRoute(QStringLiteral("/reset"), FixtureHttpResponse::ok(body).withResetAfter(1000));
    server.setRoute(QStringLiteral("/stall"), FixtureHttpResponse::ok(body).withStallAfter(1000));

    const auto reset = load(server.url(QStringLiteral("/reset")));
    EXPECT_EQ(reset->events, (QStringList{QStringLiteral("response"), QStringLiteral("data"), QStringLiteral("fail")}));
    ASSERT_TRUE(reset->error);
    EXPECT_EQ(reset->error->code, URLErrorNetworkConnectionLost);
    EXPECT_FALSE(reset->error->localizedDescription.isEmpty());

    // The time-out counts from the last progress: headers and a first kilobyte, then silence.
    const auto stalled = load(server.url(QStringLiteral("/stall")), URLRequestCachePolicy::UseProtocolCachePolicy, 0.5);
    EXPECT_EQ(stalled->events, (QStringList{QStringLiteral("response"), QStringLiteral("data"), QStringLiteral("fail")}));
    // What arrived before the silence had already been delivered and is not taken back by the
    // failure.
    EXPECT_EQ(stalled->data, body.left(1000));
    ASSERT_TRUE(stalled->error);
    EXPECT_EQ(stalled->error->code, URLErrorTimedOut);
    EXPECT_EQ(stalled->error->localizedDescription, QStringLiteral("The request timed out."));
    server.releaseStalls();
}

TEST(URLConnection, TimesOutWhenTheServerNeverAnswers)
{
    QTcpServer silent; // accepts and says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    // The server's socket accepts the connection, so connecting succeeds and it is the wait for an
    // answer that has to run out after 0.3 seconds.
    const auto recorder = load(url, URLRequestCachePolicy::UseProtocolCachePolicy, 0.3);
    EXPECT_EQ(recorder->events, QStringList{QStringLiteral("fail")});
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, URLErrorTimedOut);
    // The error carries the requested address, which is the one place to learn it from when no
    // response came.
    EXPECT_EQ(recorder->error->failingURL, url);
    // The connection it was waiting on is closed, not kept half open.
    QTcpSocket *peer = silent.nextPendingConnection();
    // The event loop turned during load(), so the accepted connection is already queued. The
    // socket belongs to `silent` and must not be deleted here.
    ASSERT_TRUE(peer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
}

// The manager is shared by every download, page and search: a request that times out must end
// alone. A slow download running beside a stalled request goes on to its end.
TEST(URLConnection, ATimeOutEndsOnlyItsOwnRequest)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray song = FixtureHttpServer::garbage(100 * 1024);
    // 100 KiB at 20 KiB per second lasts about five seconds, ten times the stalled request's
    // time-out, which leaves ample room for the stall to end while the download is still running.
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(song).withThrottle(20 * 1024));
    server.setRoute(QStringLiteral("/stall"), FixtureHttpResponse::ok(FixtureHttpServer::garbage(4096)).withStallAfter(0));

    // Started first, so that the download is under way on the shared manager when the other
    // request times out.
    const Started healthy = startRecording(URLRequest(server.url(QStringLiteral("/song.mp3"))));
    const Started stalled =
        startRecording(URLRequest(server.url(QStringLiteral("/stall")), URLRequestCachePolicy::UseProtocolCachePolicy, 0.5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.recorder->ended; }, kWaitMs));
    ASSERT_TRUE(stalled.recorder->error);
    EXPECT_EQ(stalled.recorder->error->code, URLErrorTimedOut);
    // Without this check the test could pass on a download that had finished before the time-out,
    // and would then prove nothing about the two running side by side.
    EXPECT_FALSE(healthy.recorder->ended) << "the download takes about five seconds";
    EXPECT_TRUE(server.waitForOpenConnections(1)) << "the stalled connection is closed, the download's kept";

    ASSERT_TRUE(QTest::qWaitFor([&] { return healthy.recorder->ended; }, kWaitMs));
    EXPECT_EQ(healthy.recorder->events, kAnswered);
    EXPECT_FALSE(healthy.recorder->error);
    // Comparing all the bytes shows that the other request's end neither cut the download short
    // nor left a gap in it.
    EXPECT_EQ(healthy.recorder->data, song);
    server.releaseStalls();
}

// Answers larger than a twentieth of the cache stay out of it, whether the server announced
// their length or not; smaller ones are kept either way, but for songs, which never are.
TEST(URLConnection, CacheKeepsOnlyAnswersWithinItsLimit)
{
    // Entries left from earlier runs would otherwise make metaData() valid for reasons that have
    // nothing to do with these answers.
    URLConnection::removeAllCachedResponses();
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    const auto *cache = qobject_cast<QNetworkDiskCache *>(URLConnection::networkAccessManager().cache());
    ASSERT_TRUE(cache);
    // Taken from the cache itself, so the cases follow its configured size: a maximum of 100 MiB,
    // for example, would put the limit at 5 MiB.
    const qint64 limit = cache->maximumCacheSize() / 20;
    struct Case {
        const char *path;
        qint64 size;
        bool announced;
        bool kept;
        URLAnswerKind kind = URLAnswerKind::WebServiceAnswer;
    };
    // The first five cases are web service answers in spite of the ".mp3" in some paths: the
    // request's kind decides, not the name. "/small-song.mp3" has the same 2048 bytes as
    // "/small.xml" and differs in its kind, which alone keeps it out. An answer of exactly the
    // limit is still kept.
    const std::vector<Case> cases = {
        {"/small.xml", 2048, true, true},
        {"/small-unannounced.xml", 2048, false, true},
        {"/at-limit.mp3", limit, false, true},
        {"/song.mp3", limit + 1024 * 1024, true, false},
        {"/song-unannounced.mp3", limit + 1024 * 1024, false, false},
        {"/small-song.mp3", 2048, true, false, URLAnswerKind::SongDownload},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Every case sends the same Last-Modified header, so the cases differ in size,
        // announcement and kind but not in what HTTP says about caching.
        FixtureHttpResponse response = FixtureHttpResponse::ok(FixtureHttpServer::garbage(c.size))
                                           .withHeader("Last-Modified", "Tue, 13 Oct 2009 20:26:57 GMT");
        if (!c.announced)
            response = response.withoutContentLength();
        server.setRoute(QString::fromUtf8(c.path), response);
        const QUrl url = server.url(QString::fromUtf8(c.path));
        const auto answer = load(URLRequest(url, c.kind));
        EXPECT_EQ(answer->events, kAnswered);
        EXPECT_EQ(answer->data.size(), c.size) << "caching or not, the whole answer arrives";
        // metaData() answers with an invalid value when the cache has no entry for the address, so
        // its validity tells whether the answer was kept.
        EXPECT_EQ(URLConnection::networkAccessManager().cache()->metaData(url).isValid(), c.kept);
    }
    URLConnection::removeAllCachedResponses();
}

TEST(URLConnection, NoConnectionIsReportedOnlyAfterStartReturned)
{
    struct Case {
        QUrl url;
        int code;
    };
    const std::vector<Case> cases = {
        {QUrl(QStringLiteral("http://127.0.0.1:%1/refused").arg(closedPort())), URLErrorCannotConnectToHost},
        {QUrl(QStringLiteral("ftp://127.0.0.1/file")), URLErrorUnsupportedURL},
        {QUrl(QStringLiteral("file:///etc/passwd")), URLErrorUnsupportedURL},
        {QUrl(QStringLiteral("http:///no-host")), URLErrorBadURL},
        {QUrl(), URLErrorUnsupportedURL},
    };
    for (const Case &c : cases) {
        const auto recorder = load(c.url); // load() checks that start() returned before any event
        EXPECT_EQ(recorder->events, QStringList{QStringLiteral("fail")}) << c.url.toString().toStdString();
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code, c.code) << c.url.toString().toStdString();
        EXPECT_FALSE(recorder->error->localizedDescription.isEmpty());
    }
}

TEST(URLConnection, ReturnCacheDataElseLoadUsesTheCacheWhateverItsAge)
{
    URLConnection::removeAllCachedResponses();
    // Held by pointer so that the test can shut the server down halfway and carry on without it.
    auto server = std::make_unique<FixtureHttpServer>();
    ASSERT_TRUE(server->isListening());
    // Stale at once: HTTP's own rules would never answer from this entry.
    server->setRoute(QStringLiteral("/artist.xml"), FixtureHttpResponse::ok("<first/>", "text/xml")
                                                        .withHeader("Cache-Control", "max-age=0")
                                                        .withHeader("Last-Modified", "Tue, 13 Oct 2009 20:26:57 GMT"));
    const QUrl url = server->url(QStringLiteral("/artist.xml"));
    constexpr auto cacheElseLoad = URLRequestCachePolicy::ReturnCacheDataElseLoad;

    EXPECT_EQ(load(url, cacheElseLoad)->data, QByteArray("<first/>")); // nothing cached: loads
    EXPECT_EQ(server->requestCount(), 1);

    // The route now gives a different body, so from here on the data shows whether an answer came
    // from the cache or from the server.
    server->setRoute(QStringLiteral("/artist.xml"), FixtureHttpResponse::ok("<second/>", "text/xml"));
    const auto cached = load(url, cacheElseLoad);
    EXPECT_EQ(cached->events, kAnswered);
    EXPECT_EQ(cached->data, QByteArray("<first/>"));
    EXPECT_EQ(cached->response->statusCode, 200);
    EXPECT_EQ(cached->response->mimeType, QStringLiteral("text/xml"));
    // Still the one request from the first load: the cached answer did not even ask the server
    // whether it had changed.
    EXPECT_EQ(server->requestCount(), 1);

    // The other policies go to the server.
    EXPECT_EQ(load(url, URLRequestCachePolicy::ReloadIgnoringCache)->data, QByteArray("<second/>"));
    EXPECT_EQ(load(url)->data, QByteArray("<second/>"));
    // One request from the first load, one from the reload and one from the default policy; the
    // cached load in between added none.
    EXPECT_EQ(server->requestCount(), 3);

    // With the server gone, the cache still answers.
    server.reset();
    const auto offline = load(url, cacheElseLoad);
    EXPECT_EQ(offline->events, kAnswered);
    // The reload replaced the stored "<first/>", so ignoring the cache when reading does not keep
    // the new answer from being written to it.
    EXPECT_EQ(offline->data, QByteArray("<second/>"));

    URLConnection::removeAllCachedResponses();
    // With both the cache and the server gone the same request fails, which confirms that the
    // answer before it could only have come from the cache.
    EXPECT_EQ(load(url, cacheElseLoad)->events, QStringList{QStringLiteral("fail")});
}

TEST(URLConnection, CancelStopsEveryCallback)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    // 512 KiB at 128 KiB per second takes about four seconds, so a cancel at the first chunk falls
    // well before the end.
    server.setRoute(QStringLiteral("/song.mp3"),
                    FixtureHttpResponse::ok(FixtureHttpServer::garbage(512 * 1024)).withThrottle(128 * 1024));

    // Inside a callback, dropping the last reference at the same time.
    {
        Started started = startRecording(URLRequest(server.url(QStringLiteral("/song.mp3"))));
        std::shared_ptr<URLConnection> held = started.connection;
        // Leaves `held` as the test's only reference, so that resetting it in the hook really
        // gives the connection up.
        started.connection.reset();
        started.recorder->onData = [&held](URLConnection *connection) {
            EXPECT_EQ(connection, held.get());
            connection->cancel();
            // From here the test no longer owns the connection, yet the callback has still to
            // return into it. The connection has to survive until then by its own means.
            held.reset();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.recorder->dataEvents > 0; }, kWaitMs));
        EXPECT_TRUE(server.waitForOpenConnections(0));
        // At this rate some 38 KiB more would arrive in 300 ms, so a connection that had gone on
        // delivering would show it in the counts below.
        QTest::qWait(300);
        EXPECT_EQ(started.recorder->events, (QStringList{QStringLiteral("response"), QStringLiteral("data")}));
        EXPECT_EQ(started.recorder->dataEvents, 1);
    }
    // Before the request went out: nothing is sent at all.
    server.clearRequests();
    {
        const Started started = startRecording(URLRequest(server.url(QStringLiteral("/song.mp3"))));
        // The event loop has not turned since start(), so the request is still waiting to be sent
        // and can be withdrawn entirely.
        started.connection->cancel();
        EXPECT_FALSE(started.connection->isRunning());
        QTest::qWait(300);
        // A cancel is silent: it brings neither a finish nor a failure, so whoever cancels must
        // not wait for an end.
        EXPECT_TRUE(started.recorder->events.isEmpty());
        EXPECT_EQ(server.requestCount(), 0);
    }
}

TEST(URLConnection, HoldsItsDelegateUntilTheEndOnly)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/a"), FixtureHttpResponse::ok("a"));
    auto recorder = std::make_shared<Recorder>();
    // A weak reference lets the test see when the recorder goes without keeping it alive.
    const std::weak_ptr<Recorder> watch = recorder;
    // Neither the delegate nor the connection is kept by the caller.
    URLConnection::start(URLRequest(server.url(QStringLiteral("/a"))), std::move(recorder));
    // The caller's reference was moved away and the returned connection dropped, so a recorder
    // that is still there is being held by the running request.
    ASSERT_FALSE(watch.expired());
    bool answered = false;
    // The temporary from lock() ends with this statement and adds no lasting reference. The flag
    // lives outside the recorder because the recorder may be gone by the time the flag is read.
    watch.lock()->onData = [&answered](URLConnection *) { answered = true; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWaitMs));
    // Waits rather than checks at once, because the flag is set in the data callback, before the
    // finish that lets the delegate go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }, kWaitMs));
}

TEST(URLConnection, FollowsOnlySafeRedirects)
{
    FixtureHttpServer server;
    FixtureHttpServer secure(FixtureHttpServer::Scheme::Https);
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/final"), FixtureHttpResponse::ok("arrived"));
    // A chain of three hops is within the limit and one of twenty is beyond it; both lead to the
    // same page, so the number of hops is all that sets them apart.
    server.addRedirectChain(QStringLiteral("/three"), 3, server.url(QStringLiteral("/final")).toEncoded());
    server.addRedirectChain(QStringLiteral("/endless"), 20, server.url(QStringLiteral("/final")).toEncoded());
    server.setRoute(QStringLiteral("/to-ftp"), FixtureHttpResponse::redirect("ftp://127.0.0.1/file"));
    server.setRoute(QStringLiteral("/to-file"), FixtureHttpResponse::redirect("file:///etc/passwd"));

    const auto followed = load(server.url(QStringLiteral("/three")));
    EXPECT_EQ(followed->events, kAnswered);
    EXPECT_EQ(followed->data, QByteArray("arrived"));
    // The response names the address finally reached, not the one asked for.
    EXPECT_EQ(followed->response->url, server.url(QStringLiteral("/final")));

    const auto endless = load(server.url(QStringLiteral("/endless")));
    // No response callback is made for the redirects on the way, so a delegate sees just the
    // failure.
    EXPECT_EQ(endless->events, QStringList{QStringLiteral("fail")});
    EXPECT_EQ(endless->error->code, URLErrorHTTPTooManyRedirects);

    // A redirect gives the same error as a direct request for such an address, so following one
    // opens no scheme that could not be asked for directly.
    for (const QString &path : {QStringLiteral("/to-ftp"), QStringLiteral("/to-file")}) {
        const auto refused = load(server.url(path));
        EXPECT_EQ(refused->events, QStringList{QStringLiteral("fail")}) << path.toStdString();
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(refused->error->code, URLErrorUnsupportedURL) << path.toStdString();
    }

    // http to https is followed, and then the certificate is checked as usual.
    if (!secure.isListening())
        GTEST_SKIP() << secure.errorString().toStdString();
    secure.setRoute(QStringLiteral("/secret"), FixtureHttpResponse::ok("secret"));
    server.setRoute(QStringLiteral("/upgrade"), FixtureHttpResponse::redirect(secure.url(QStringLiteral("/secret")).toEncoded()));
    // Comes last in the test, because the skip above returns from it: the plain HTTP checks have
    // run by then, even where the HTTPS server cannot start.
    const auto upgraded = load(server.url(QStringLiteral("/upgrade")));
    EXPECT_EQ(upgraded->events, QStringList{QStringLiteral("fail")});
    ASSERT_TRUE(upgraded->error);
    // This error also proves that the redirect was followed: a refused one would have ended with
    // URLErrorUnsupportedURL, and an accepted certificate with the data.
    EXPECT_EQ(upgraded->error->code, URLErrorServerCertificateUntrusted);
    EXPECT_TRUE(upgraded->data.isEmpty());
}

TEST(URLConnection, RefusesAnUntrustedCertificate)
{
    FixtureHttpServer secure(FixtureHttpServer::Scheme::Https);
    if (!secure.isListening())
        GTEST_SKIP() << secure.errorString().toStdString();
    secure.setRoute(QStringLiteral("/secret"), FixtureHttpResponse::ok("secret"));
    const auto recorder = load(secure.url(QStringLiteral("/secret")));
    EXPECT_EQ(recorder->events, QStringList{QStringLiteral("fail")});
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, URLErrorServerCertificateUntrusted);
    EXPECT_EQ(secure.requestCount(), 0); // no request was sent over the refused connection
}

TEST(URLConnection, PostsTheFormBodyAndHeaders)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/playlists/addplaylist.php"), FixtureHttpResponse::ok("OK 345 summer-mix", "text/plain"));
    URLRequest request(server.url(QStringLiteral("/playlists/addplaylist.php")));
    request.method = "POST";
    // Set first in lower case and then again in the usual spelling. The names count as the same
    // header, so the later value has to win rather than be sent beside the earlier one.
    request.setValueForHTTPHeaderField("text/plain", "content-type");
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type"); // replaces
    // The "+" and "=" in the last field would change if the body were encoded again on its way; it
    // has to reach the server byte for byte.
    request.body = "user=viz&name=Summer&data=YnBsaXN0+MDA=";
    const auto recorder = load(request);
    EXPECT_EQ(recorder->events, kAnswered);
    EXPECT_EQ(recorder->data, QByteArray("OK 345 summer-mix"));
    ASSERT_EQ(server.requestCount(), 1);
    const auto sent = server.requests().first();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.body, request.body);
    EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

// A server that sends a byte now and then is never silent for long: only the deadline for the
// whole answer ends it, for a fetch as for any other connection.
TEST(URLConnection, TheDeadlineEndsAnAnswerThatKeepsTrickling)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray body(40, 'b');
    // 40 bytes at 4 bytes per second leave pauses well below the time-out of one second, so the
    // silence rule does not end this request.
    server.setRoute(QStringLiteral("/trickle.xml"), FixtureHttpResponse::ok(body, "text/xml").withThrottle(4)); // 10 s
    URLRequest request(server.url(QStringLiteral("/trickle.xml")));
    request.timeoutInterval = 1.0;
    // Counts from the start whatever progress is made. At 2 seconds about 8 of the 40 bytes have
    // arrived.
    request.deadlineInterval = 2.0;

    QElapsedTimer clock;
    clock.start();
    const auto recorder = load(request);
    // An end after one second would mean that the time-out for silence had struck and not the
    // deadline.
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(recorder->events, (QStringList{QStringLiteral("response"), QStringLiteral("data"), QStringLiteral("fail")}));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, URLErrorTimedOut);
    // Deadline and silence give the same code and the same text; a delegate cannot tell them apart
    // from the error.
    EXPECT_EQ(recorder->error->localizedDescription, QStringLiteral("The request timed out."));
    EXPECT_GT(recorder->data.size(), 2) << "bytes kept coming: no silence";
    EXPECT_LT(recorder->data.size(), body.size());

    clock.restart();
    std::optional<URLFetch::Result> fetched;
    // The fetch is kept in a local for the length of the wait, and its result is copied out
    // because the callback is given a reference.
    const auto fetch = URLFetch::start(request, [&](const URLFetch::Result &result) { fetched = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.has_value(); }, 20000));
    EXPECT_GE(clock.elapsed(), 2000);
    ASSERT_FALSE(fetched->ok());
    EXPECT_EQ(fetched->error->code, URLErrorTimedOut);
    // The headers had arrived before the deadline, and a failed fetch still hands them over beside
    // its error.
    EXPECT_TRUE(fetched->response);
    EXPECT_TRUE(server.waitForOpenConnections(0)) << "both trickles were cut off";
}

// The limit holds as the bytes arrive: an announced length past it is refused before a byte is
// taken, an unannounced one at the byte that passes it, and the server is never drained.
TEST(URLConnection, AnAnswerLargerThanItsLimitFailsAsItArrives)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    // 600 MiB, made as it is sent instead of being held in memory, so the test needs little room
    // whatever the size.
    constexpr qint64 kHuge = 600LL * 1024 * 1024;
    const qint64 limit = URLRequest().maximumContentLength;
    ASSERT_GT(limit, 0) << "a request that names no kind is bounded too";
    // A limit of less than a quarter of the body, 150 MiB, is what gives the check on the bytes
    // sent below its meaning.
    ASSERT_LT(limit, kHuge / 4);
    server.setRoute(QStringLiteral("/huge.xml"), FixtureHttpResponse::generated(kHuge, "<response>", " ", "text/xml"));
    server.setRoute(QStringLiteral("/huge-unannounced.xml"),
                    FixtureHttpResponse::generated(kHuge, "<response>", " ", "text/xml").withoutContentLength());
    for (const QString &path : {QStringLiteral("/huge.xml"), QStringLiteral("/huge-unannounced.xml")}) {
        SCOPED_TRACE(path.toStdString());
        const bool announced = path == QLatin1String("/huge.xml");
        // The server's counter runs on over both paths, so each is judged by the difference.
        const qint64 sentBefore = server.bodyBytesSent();
        const auto recorder = load(server.url(path));
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code, URLErrorDataLengthExceedsMaximum);
        EXPECT_TRUE(recorder->error->localizedDescription.contains(QStringLiteral("too large")))
            << recorder->error->localizedDescription.toStdString();
        // An announced length is refused from the headers, before the response callback. Without
        // one the excess shows only after the response and a good part of the data have been
        // delivered.
        EXPECT_EQ(recorder->events, announced ? QStringList{QStringLiteral("fail")}
                                              : (QStringList{QStringLiteral("response"), QStringLiteral("data"),
                                                             QStringLiteral("fail")}));
        EXPECT_LE(recorder->data.size(), limit);
        EXPECT_TRUE(server.waitForOpenConnections(0));
        // Compared with a quarter of the body and not with the limit, because the server may have
        // put more on its way than the connection took before it closed.
        EXPECT_LT(server.bodyBytesSent() - sentBefore, kHuge / 4) << "the answer was never taken whole";
    }

    // At the limit an answer is whole; one byte more is not.
    const QByteArray body = FixtureHttpServer::garbage(64 * 1024);
    server.setRoute(QStringLiteral("/small"), FixtureHttpResponse::ok(body));
    server.setRoute(QStringLiteral("/small-unannounced"), FixtureHttpResponse::ok(body).withoutContentLength());
    for (const QString &path : {QStringLiteral("/small"), QStringLiteral("/small-unannounced")}) {
        // 65536 allows the body exactly and 65535 is one byte short, so a comparison that is off
        // by one fails in one of the two rounds.
        for (const qint64 allowed : {body.size(), body.size() - 1}) {
            SCOPED_TRACE(path.toStdString() + " within " + std::to_string(allowed));
            URLRequest request(server.url(path));
            request.maximumContentLength = allowed;
            const auto recorder = load(request);
            if (allowed == body.size()) {
                EXPECT_EQ(recorder->events, kAnswered);
                EXPECT_EQ(recorder->data, body);
            } else {
                ASSERT_TRUE(recorder->error);
                // The order of events is not checked here, as it depends on whether the length was
                // announced.
                EXPECT_EQ(recorder->error->code, URLErrorDataLengthExceedsMaximum);
            }
        }
    }
}

// A cached redirect would stand for the address ever after (the requests that take cached data
// whatever its age never look further): redirects stay out of the cache, and one an earlier run
// kept there is dropped and followed afresh.
TEST(URLConnection, ARedirectIsFollowedWhateverTheCacheHolds)
{
    URLConnection::removeAllCachedResponses();
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/final.xml"), FixtureHttpResponse::ok("<arrived/>", "text/xml"));
    const QByteArray final = server.url(QStringLiteral("/final.xml")).toEncoded();
    for (const int status : {301, 302, 307, 308})
        server.setRoute(QStringLiteral("/moved-%1.xml").arg(status),
                        FixtureHttpResponse::redirect(final, status).withHeader("Cache-Control", "max-age=86400"));
    server.setRoute(QStringLiteral("/kept.xml"), FixtureHttpResponse::redirect(final));

    const auto *cache = qobject_cast<QNetworkDiskCache *>(URLConnection::networkAccessManager().cache());
    ASSERT_TRUE(cache);
    // What an earlier run may have left: a redirect kept for an address.
    {
        // A second cache object on the same directory writes the entry in Qt's own format. It
        // bypasses the connection's cache, which is meant to turn a redirect away.
        QNetworkDiskCache earlier;
        earlier.setCacheDirectory(cache->cacheDirectory());
        QNetworkCacheMetaData kept;
        kept.setUrl(server.url(QStringLiteral("/kept.xml")));
        kept.setSaveToDisk(true);
        kept.setRawHeaders({{"Location", final}, {"Content-Type", "text/html"}});
        kept.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 302},
                            {QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("Found")}});
        // prepare() gives no device when it will not store the entry. The entry counts once
        // insert() is called with the device, which then belongs to the cache.
        QIODevice *device = earlier.prepare(kept);
        ASSERT_TRUE(device);
        device->write("<p>Moved</p>");
        earlier.insert(device);
    }
    // Makes sure that the planted entry is visible through the shared manager; otherwise the
    // "/kept.xml" rounds would pass without testing anything.
    ASSERT_TRUE(URLConnection::networkAccessManager().cache()->metaData(server.url(QStringLiteral("/kept.xml"))).isValid());

    QStringList paths = {QStringLiteral("/kept.xml")};
    for (const int status : {301, 302, 307, 308})
        paths << QStringLiteral("/moved-%1.xml").arg(status);
    for (const auto policy : {URLRequestCachePolicy::ReturnCacheDataElseLoad, URLRequestCachePolicy::UseProtocolCachePolicy}) {
        for (const QString &path : paths) {
            // The first attempt could leave the redirect in the cache and the second would then be
            // answered from it, so both have to reach the server.
            for (int attempt = 1; attempt <= 2; ++attempt) {
                SCOPED_TRACE(path.toStdString() + " attempt " + std::to_string(attempt) + " policy "
                             + std::to_string(int(policy)));
                // Makes the first recorded request below that of this attempt.
                server.clearRequests();
                const auto recorder = load(URLRequest(server.url(path), URLAnswerKind::WebServiceAnswer, policy));
                EXPECT_EQ(recorder->events, kAnswered);
                ASSERT_TRUE(recorder->response);
                EXPECT_EQ(recorder->response->statusCode, 200);
                EXPECT_EQ(recorder->data, QByteArray("<arrived/>"));
                EXPECT_EQ(recorder->response->url, server.url(QStringLiteral("/final.xml")));
                // Looks at the first request alone, because the page behind the redirect may
                // itself come from the cache: under ReturnCacheDataElseLoad the redirect can be
                // the one request that reaches the server.
                EXPECT_TRUE(!server.requests().isEmpty() && server.requests().first().path() == path.toUtf8())
                    << "the redirect is asked for again";
            }
        }
    }
    URLConnection::removeAllCachedResponses();
}
