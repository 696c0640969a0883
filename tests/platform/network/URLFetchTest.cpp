#include "URLFetch.h"

#include "FixtureHttpServer.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;

namespace {

// Generous: only a broken connection ever waits this long.
constexpr int kWaitMs = 20000;

quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// Starts a fetch and waits for its one outcome.
std::optional<URLFetch::Result> fetch(const URLRequest &request)
{
    std::optional<URLFetch::Result> outcome;
    int calls = 0;
    const auto running = URLFetch::start(request, [&](const URLFetch::Result &result) {
        outcome = result;
        ++calls;
    });
    EXPECT_FALSE(outcome) << "nothing is handed over before start() has returned";
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, kWaitMs));
    QTest::qWait(0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(running->isRunning());
    return outcome;
}

} // namespace

TEST(URLFetch, HandsOverTheWholeAnswerOrTheError)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/playlists/getplaylist.php"), FixtureHttpResponse::ok("YnBsaXN0MDA=", "text/plain"));
    server.setRoute(QStringLiteral("/stall"), FixtureHttpResponse::ok("0123456789").withStallAfter(4));

    const auto ok = fetch(URLRequest(server.url(QStringLiteral("/playlists/getplaylist.php?id=345")),
                                     URLRequestCachePolicy::ReturnCacheDataElseLoad));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok());
    EXPECT_EQ(ok->data, QByteArray("YnBsaXN0MDA="));
    ASSERT_TRUE(ok->response);
    EXPECT_EQ(ok->response->statusCode, 200);
    EXPECT_EQ(server.requests().first().target, QByteArray("/playlists/getplaylist.php?id=345"));

    // An error status is an answer like any other.
    const auto missing = fetch(URLRequest(server.url(QStringLiteral("/none"))));
    ASSERT_TRUE(missing && missing->response);
    EXPECT_TRUE(missing->ok());
    EXPECT_EQ(missing->response->statusCode, 404);

    const auto stalled = fetch(
        URLRequest(server.url(QStringLiteral("/stall")), URLRequestCachePolicy::UseProtocolCachePolicy, 0.3));
    ASSERT_TRUE(stalled);
    ASSERT_FALSE(stalled->ok());
    EXPECT_EQ(stalled->error->code, URLErrorTimedOut);
    EXPECT_TRUE(stalled->response) << "the head had arrived";
    server.releaseStalls();

    const auto refused = fetch(URLRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()))));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->ok());
    EXPECT_EQ(refused->error->code, URLErrorCannotConnectToHost);
    EXPECT_FALSE(refused->response);

    // Not a web address at all: a failure all the same, and no less after start() has returned.
    const auto unsupported = fetch(URLRequest(QUrl(QStringLiteral("file:///etc/passwd"))));
    ASSERT_TRUE(unsupported);
    ASSERT_FALSE(unsupported->ok());
    EXPECT_EQ(unsupported->error->code, URLErrorUnsupportedURL);
    EXPECT_FALSE(unsupported->error->localizedDescription.isEmpty());
}

TEST(URLFetch, EndsWhenItsOwnerLetsGoOrReplacesIt)
{
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/slow"), FixtureHttpResponse::ok(QByteArray(1000, 'x')).withStallAfter(10));
    server.setRoute(QStringLiteral("/fast"), FixtureHttpResponse::ok("fast"));

    QStringList handed;
    std::shared_ptr<URLFetch> owned = URLFetch::start(URLRequest(server.url(QStringLiteral("/slow"))),
                                                      [&](const URLFetch::Result &) { handed << QStringLiteral("slow"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 1; }, kWaitMs));

    // The newer one takes its place; the older one's connection closes and it never answers.
    owned = URLFetch::start(URLRequest(server.url(QStringLiteral("/fast"))), [&](const URLFetch::Result &result) {
        handed << QString::fromLatin1(result.data);
    });
    server.releaseStalls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handed.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    QTest::qWait(0);
    EXPECT_EQ(handed, QStringList{QStringLiteral("fast")});

    // Let go of while the server holds the answer back: nothing reaches the handler.
    server.clearRequests();
    owned = URLFetch::start(URLRequest(server.url(QStringLiteral("/slow"))),
                            [&](const URLFetch::Result &) { handed << QStringLiteral("late"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    const int clients = URLConnectionClient::liveClientCount();
    owned.reset();
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clients - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs))
        << "the request ended with its owner";
    server.releaseStalls();
    QTest::qWait(0);
    EXPECT_EQ(handed, QStringList{QStringLiteral("fast")});
}
