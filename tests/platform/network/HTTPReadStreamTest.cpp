/*
 * Runs an HTTP read stream against a small web server on the loopback interface, after first
 * checking that server by itself. The server tests go through a plain blocking socket, so status,
 * headers, body bytes and the way the connection ends are seen without an HTTP library in between.
 * The stream tests follow one order: create, optionally configure, open, set a client callback,
 * then call runOnce() repeatedly until an end or error event arrives. Nothing is delivered unless
 * some thread keeps calling runOnce(), so the loops here carry a time limit that turns a hang into
 * a failed check.
 */
#include "HTTPReadStream.h"

#include "FixtureHttpServer.h"

#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace tunelo;
using namespace tunelo::test;

namespace {

using Event = HTTPReadStream::Event;

// ---- a client that sees the wire exactly: what the server sends and how the connection ends ---

enum class Ending { Closed, Reset, Quiet };

// One response cut at its first blank line: the status line and headers are in head, the bytes
// after it in body. The ending stays Quiet until split() sets it.
struct RawReply {
    QByteArray head;
    QByteArray body;
    Ending ending = Ending::Quiet;

    // The second word of the status line: "HTTP/1.1 206 Partial Content" gives 206. A reply
    // without a second word gives 0, so an empty reply never looks like a success.
    int status() const { return head.split(' ').value(1).toInt(); }
    // Relies on header() returning a null array when no line matches.
    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
    QByteArray header(const QByteArray &name) const
    {
        // Splitting at the line feed leaves a carriage return on the line; the trimmed() calls
        // below remove it.
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// A blocking IPv4 socket to the loopback address, open from construction to destruction. Tests
// hold one directly when they must send or read in several steps over the same connection.
class RawConnection {
public:
    explicit RawConnection(quint16 port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is not reported here; it shows when send() returns false.
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_socket); }

    // A partial write counts as failure too, since the number of bytes sent must equal the whole
    // size.
    bool send(const QByteArray &bytes) { return m_connected && ::send(m_socket, bytes.constData(), size_t(bytes.size()), 0) == bytes.size(); }

    // Reads until the server closes or resets the connection, or sends nothing for quietMs.
    Ending readInto(QByteArray &received, int quietMs = 3000)
    {
        char chunk[8192];
        for (;;) {
            pollfd descriptor{m_socket, POLLIN, 0};
            // The limit applies to each wait and starts anew after each chunk, so a slow but
            // steady body may take much longer than quietMs in total. A poll error also ends the
            // reading as Quiet.
            if (::poll(&descriptor, 1, quietMs) <= 0)
                return Ending::Quiet;
            const ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
            // Zero bytes from a readable stream socket means that the peer closed in an orderly
            // way. A reset shows up as an error instead, which is how the two endings are told
            // apart.
            if (count == 0)
                return Ending::Closed;
            if (count < 0)
                return errno == ECONNRESET ? Ending::Reset : Ending::Quiet;
            // Bytes are added to what the caller already holds, so a second call with the same
            // array continues the reply where the first one stopped.
            received.append(chunk, count);
        }
    }

private:
    int m_socket;
    bool m_connected = false;
};

// Without a blank line everything counts as head and the body is empty.
RawReply split(const QByteArray &received, Ending ending)
{
    RawReply reply;
    const qsizetype end = received.indexOf("\r\n\r\n");
    reply.head = end < 0 ? received : received.left(end);
    // Skips the four bytes of the separator itself, so the body starts right at its first byte.
    reply.body = end < 0 ? QByteArray() : received.mid(end + 4);
    reply.ending = ending;
    return reply;
}

// One GET on a fresh connection, read until the connection ends. Each extra header must bring its
// own line ending, because the blank line that closes the request follows directly. A server that
// kept the connection open would cost the full quiet time and give Quiet rather than Closed.
RawReply fetchRaw(const FixtureHttpServer &server, const QByteArray &target, const QByteArray &extraHeaders = {})
{
    RawConnection connection(server.port());
    connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    QByteArray received;
    const Ending ending = connection.readInto(received);
    return split(received, ending);
}

// ---- the stream driven to its end, the way the streamer thread drives it ----

struct Drained {
    QByteArray body;
    QList<Event> events;
    // The largest count that a single read() returned, for the checks that reads stay within the
    // size asked for.
    qint64 largestRead = 0;
    bool finished = false; // an end or an error arrived before the time limit
};

// Installs a client that makes one read per event and runs the stream until its end, an error or
// the time limit. One read may leave bytes buffered, so a complete body also shows that the stream
// keeps announcing what is left. The limit is checked between slices, so a call can overrun it by
// about one slice.
Drained drain(HTTPReadStream &stream, qint64 readSize = 2048, int limitMs = 20000)
{
    Drained result;
    stream.setClient([&](HTTPReadStream &source, Event event) {
        result.events.append(event);
        // The end and the error both finish the run, and no read is made for them. Which one it
        // was can be told from the last entry in events.
        if (event != Event::HasBytesAvailable) {
            result.finished = true;
            return;
        }
        char buffer[65536];
        // Capped by the local buffer as well, so a larger readSize cannot write past it.
        const qint64 count = source.read(buffer, std::min<qint64>(readSize, sizeof buffer));
        // read() can return -1, and append() would take a negative length as a request to search
        // for a terminating zero in the buffer.
        if (count > 0)
            result.body.append(buffer, count);
        result.largestRead = std::max(result.largestRead, count);
    });
    QElapsedTimer clock;
    clock.start();
    // Also stops when runOnce() returns false, which means that the stream is no longer scheduled.
    // In that case finished may still be false.
    while (!result.finished && clock.elapsed() < limitMs && stream.runOnce(0.25)) {
    }
    // The callback refers to the local result, so it must be taken off before this function
    // returns; the caller may go on running the stream.
    stream.setClient(nullptr);
    return result;
}

// Creates and opens a stream with automatic redirection and the inactivity timeout left as they
// are. Fatal assertions cannot be used in a function that returns a value, so a failure is
// recorded here and the caller must check for null before going on.
std::unique_ptr<HTTPReadStream> openStream(const QUrl &url, const HTTPReadStream::RequestHeaders &headers = {})
{
    QString error;
    auto stream = HTTPReadStream::create(url, headers, &error);
    EXPECT_NE(stream, nullptr) << error.toStdString();
    if (stream) {
        EXPECT_TRUE(stream->open());
    }
    return stream;
}

QString path(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

// ============================================================================ the fixture server

TEST(FixtureHttpServer, ByteRangesFollowHttpRules)
{
    // Checks the range arithmetic on a file of 1000 bytes, whose last valid index is 999. The
    // stream tests further down depend on these answers.
    FixtureHttpServer server;
    ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
    const QByteArray file = FixtureHttpServer::garbage(1000);
    server.setRoute(path("/file"), FixtureHttpResponse::ok(file));

    struct Case {
        const char *range;
        int status;
        const char *contentRange; // nullptr: none expected
        // The slice of the file expected as body; length is also the expected Content-Length.
        qint64 first;
        qint64 length;
    };
    // A suffix range counts from the end: -50 starts at 1000 - 50 = 950, and -5000 is cut to the
    // whole file. An end past the file is cut to 999, so 900-5000 gives 100 bytes. A start of 1000
    // lies beyond the last byte and gives 416, where Content-Range names just the size.
    const Case cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=-50", 206, "bytes 950-999/1000", 950, 50},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        // the streamer's form: the end is the file length, one past the last byte
        {"bytes=900-1000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=999-1000", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=1000-1000", 416, "bytes */1000", 0, 0},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        // not understood: the whole file, as HTTP allows
        {"bytes=50-10", 200, nullptr, 0, 1000},
        {"items=0-9", 200, nullptr, 0, 1000},
        {"bytes=0-9,20-29", 200, nullptr, 0, 1000},
        {"bytes=x-9", 200, nullptr, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        const RawReply reply = fetchRaw(server, "/file", QByteArray("Range: ") + c.range + "\r\n");
        EXPECT_EQ(reply.status(), c.status);
        // A missing header comes back as a null array, which compares equal to the empty one used
        // for the rows without a Content-Range.
        EXPECT_EQ(reply.header("Content-Range"), c.contentRange ? QByteArray(c.contentRange) : QByteArray());
        EXPECT_EQ(reply.header("Content-Length").toLongLong(), c.length);
        EXPECT_EQ(reply.body, file.mid(c.first, c.length));
        // The request does not ask for the connection to be closed, so this pins down that the
        // server closes it by itself after one answer.
        EXPECT_EQ(reply.ending, Ending::Closed);
    }

    const RawReply plain = fetchRaw(server, "/file");
    EXPECT_EQ(plain.status(), 200);
    EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(plain.body, file);

    // With ranges switched off the same kind of request gets status 200 and the whole file, which
    // a client must be able to tell from a 206.
    server.setRoute(path("/whole"), FixtureHttpResponse::ok(file).withoutRanges());
    const RawReply ignored = fetchRaw(server, "/whole", "Range: bytes=0-9\r\n");
    EXPECT_EQ(ignored.status(), 200);
    EXPECT_EQ(ignored.body, file);
}

// The server announces 200000 bytes, sends 70000 and then resets. The stream's own reset test
// relies on both the exact cut and the reset.
TEST(FixtureHttpServer, ResetSendsExactlyTheBytesBeforeItThenRst)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(200000);
    server.setRoute(path("/reset"), FixtureHttpResponse::ok(file).withResetAfter(70000));
    const RawReply reply = fetchRaw(server, "/reset");
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.header("Content-Length"), "200000"); // the client knows the body was cut
    EXPECT_EQ(reply.body, file.left(70000));
    // Reset is reported when recv() fails with ECONNRESET; an orderly close after 70000 bytes
    // would give Closed and fail here.
    EXPECT_EQ(reply.ending, Ending::Reset);
}

// Keeps one connection across the stall, which fetchRaw() could not do because it ends its
// connection when it returns.
TEST(FixtureHttpServer, StallHoldsTheBodyUntilReleased)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(50000);
    server.setRoute(path("/stall"), FixtureHttpResponse::ok(file).withStallAfter(1000));
    RawConnection connection(server.port());
    connection.send("GET /stall HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    // A shorter wait than the default, because silence is the expected result and the full wait
    // would be spent each time.
    EXPECT_EQ(connection.readInto(received, 300), Ending::Quiet);
    EXPECT_EQ(split(received, Ending::Quiet).body, file.left(1000));

    server.releaseStalls();
    // Continues with the same array, so the 1000 bytes from before the stall and the 49000 after
    // it form one body.
    const Ending ending = connection.readInto(received);
    const RawReply reply = split(received, ending);
    EXPECT_EQ(reply.body, file);
    EXPECT_EQ(reply.ending, Ending::Closed);
}

// With no length announced, the close is the sole sign that the body is complete, so the ending
// matters as much as the bytes.
TEST(FixtureHttpServer, BodyWithoutContentLengthEndsWithTheConnection)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(30000);
    server.setRoute(path("/open-ended"), FixtureHttpResponse::ok(file).withoutContentLength());
    const RawReply reply = fetchRaw(server, "/open-ended");
    EXPECT_EQ(reply.status(), 200);
    EXPECT_FALSE(reply.hasHeader("Content-Length"));
    EXPECT_EQ(reply.body, file);
    EXPECT_EQ(reply.ending, Ending::Closed);
}

TEST(FixtureHttpServer, ThrottleSpreadsTheBodyOverTime)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(40000);
    server.setRoute(path("/slow"), FixtureHttpResponse::ok(file).withThrottle(80000));
    QElapsedTimer clock;
    clock.start();
    const RawReply reply = fetchRaw(server, "/slow");
    // 0.5 s at that rate; only a generous lower bound is asserted
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(reply.body, file);
    EXPECT_EQ(reply.ending, Ending::Closed);
}

// A path without a route gives 404 and an error route gives its own status; both carry an HTML
// body whose size matches Content-Length.
TEST(FixtureHttpServer, ErrorAnswersAreHtmlPages)
{
    FixtureHttpServer server;
    server.setRoute(path("/broken"), FixtureHttpResponse::error(500));
    server.setRoute(path("/garbage"), FixtureHttpResponse::ok(FixtureHttpServer::garbage(5000, 7), "audio/mpeg"));
    struct Case {
        const char *target;
        int status;
    };
    for (const Case c : {Case{"/nowhere", 404}, Case{"/broken", 500}}) {
        SCOPED_TRACE(c.target);
        const RawReply reply = fetchRaw(server, c.target);
        EXPECT_EQ(reply.status(), c.status);
        EXPECT_TRUE(reply.header("Content-Type").startsWith("text/html"));
        EXPECT_TRUE(reply.body.contains("<html>"));
        EXPECT_EQ(reply.header("Content-Length").toLongLong(), reply.body.size());
    }
    const RawReply garbage = fetchRaw(server, "/garbage");
    EXPECT_EQ(garbage.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(garbage.body, FixtureHttpServer::garbage(5000, 7));
    // The same arguments must give the same bytes, since tests call garbage() again to get the
    // expected body, while another second argument must give other bytes.
    EXPECT_NE(FixtureHttpServer::garbage(5000, 7), FixtureHttpServer::garbage(5000, 8));
}

// Covers what the stream tests lean on when they look at the server's side: recorded method,
// target, headers and body, and how a route is picked for a target with a query.
TEST(FixtureHttpServer, RecordsRequestsAndAnswersThroughHandlers)
{
    FixtureHttpServer server;
    // Sends the request back as method, target and body joined by spaces, so one comparison covers
    // all three.
    server.setHandler(path("/echo"), [](const FixtureHttpRequest &request) {
        return FixtureHttpResponse::ok(request.method + ' ' + request.target + ' ' + request.body, "text/plain")
            .withHeader("X-Seen-Agent", request.header("user-agent"));
    });
    RawConnection connection(server.port());
    // Content-Length 7 covers "a=1" (3 bytes) sent here and "&b=2" (4 bytes) sent after the pause.
    connection.send("POST /echo?artist=A%20B&n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: FixtureTest\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1");
    // the rest of the body later: the server must wait for all Content-Length bytes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection.send("&b=2");
    QByteArray received;
    // split() takes the array by reference and runs after readInto() has filled it, so it sees the
    // whole reply whichever argument is evaluated first.
    const RawReply reply = split(received, connection.readInto(received));
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body, "POST /echo?artist=A%20B&n=1 a=1&b=2");
    EXPECT_EQ(reply.header("X-Seen-Agent"), "FixtureTest");

    ASSERT_EQ(server.requestCount(), 1);
    const FixtureHttpRequest seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/echo?artist=A%20B&n=1");
    EXPECT_EQ(seen.path(), "/echo");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    // Asked for in capitals although the request spelled it "Content-Type": lookup of header names
    // ignores case.
    EXPECT_EQ(seen.header("CONTENT-TYPE"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "a=1&b=2");
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0);

    // a target with a query of its own route wins over the bare path's
    server.setRoute(path("/echo?exact"), FixtureHttpResponse::ok("exact"));
    EXPECT_EQ(fetchRaw(server, "/echo?exact").body, "exact");
    // This target has no route of its own and falls back to the handler of "/echo". The GET has no
    // body, hence the space at the end of the expected text.
    EXPECT_EQ(fetchRaw(server, "/echo?other").body, "GET /echo?other ");
}

// Follows the chain by hand, one raw request per hop, so the addresses in between can be seen.
TEST(FixtureHttpServer, RedirectChainLeadsHopByHopToTheTarget)
{
    FixtureHttpServer server;
    server.setRoute(path("/target"), FixtureHttpResponse::ok("arrived"));
    // A count of 3 means three redirects: "/start", "/start/hop1" and "/start/hop2", with the last
    // one pointing at the target.
    server.addRedirectChain(path("/start"), 3, server.url(path("/target")).toEncoded(), 301);

    RawReply reply = fetchRaw(server, "/start");
    QList<QByteArray> visited{"/start"};
    // The bound of 10 visits keeps a chain that never ends from hanging the test.
    while (reply.status() == 301 && visited.size() < 10) {
        const QUrl next(QString::fromLatin1(reply.header("Location")));
        visited.append(next.path().toLatin1());
        reply = fetchRaw(server, visited.last());
    }
    EXPECT_EQ(visited, (QList<QByteArray>{"/start", "/start/hop1", "/start/hop2", "/target"}));
    EXPECT_EQ(reply.body, "arrived");

    // Without a status argument the chain answers 302, and the Location is passed on as given even
    // when its scheme is not HTTP.
    server.addRedirectChain(path("/away"), 1, "ftp://127.0.0.1/file");
    const RawReply away = fetchRaw(server, "/away");
    EXPECT_EQ(away.status(), 302);
    EXPECT_EQ(away.header("Location"), "ftp://127.0.0.1/file");
}

// Fetches the same page twice, once with the system's trust and once trusting the server's own
// certificate. The difference in outcome shows that the certificate itself is good and that trust
// in it decides.
TEST(FixtureHttpServer, HttpsIsServedToClientsThatTrustItsCertificate)
{
    FixtureHttpServer server(FixtureHttpServer::Scheme::Https);
    // A server that cannot listen over TLS makes this a skipped test, not a failed one.
    if (!server.isListening())
        GTEST_SKIP() << server.errorString().toStdString();
    server.setRoute(path("/secure"), FixtureHttpResponse::ok("secret"));
    EXPECT_EQ(server.url(path("/secure")).scheme(), QStringLiteral("https"));

    // Qt's TLS socket, blocking on this thread, with and without the certificate as its trust
    struct Outcome {
        bool encrypted = false;
        QList<QSslError::SslError> errors;
        QByteArray received;
    };
    auto fetch = [&](bool trust) {
        Outcome outcome;
        QSslSocket socket;
        if (trust) {
            QSslConfiguration configuration = socket.sslConfiguration();
            // Replaces the whole list of authorities, so the fixture's certificate is the one
            // thing this socket trusts.
            configuration.setCaCertificates(QSslCertificate::fromData(server.certificatePem()));
            socket.setSslConfiguration(configuration);
        }
        // The handler records the errors but does not tell the socket to ignore them, so the
        // handshake still fails. It is connected before the connection starts so that no error is
        // missed.
        QObject::connect(&socket, &QSslSocket::sslErrors, [&](const QList<QSslError> &errors) {
            for (const QSslError &error : errors)
                outcome.errors.append(error.error());
        });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        outcome.encrypted = socket.waitForEncrypted(10000);
        if (!outcome.encrypted)
            return outcome;
        socket.write("GET /secure HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Ends when the server closes or nothing comes for 5 s.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            outcome.received += socket.readAll();
        // Picks up bytes that arrived together with the close, after which the loop is not entered
        // again.
        outcome.received += socket.readAll();
        return outcome;
    };
    const Outcome untrusted = fetch(false);
    EXPECT_FALSE(untrusted.encrypted);
    EXPECT_TRUE(untrusted.errors.contains(QSslError::SelfSignedCertificate));

    const Outcome trusted = fetch(true);
    EXPECT_TRUE(trusted.encrypted);
    EXPECT_TRUE(trusted.errors.isEmpty()) << "the certificate names 127.0.0.1";
    const RawReply reply = split(trusted.received, Ending::Closed);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body, "secret");
}

// ============================================================================ the read stream

TEST(HTTPReadStream, CreationRefusesAnythingButHttpAndHttps)
{
    const char *refused[] = {
        "ftp://example.com/song.mp3", "file:///etc/passwd", "tunelo://play", "mailto:someone@example.com",
        "song.mp3",                   "",                   "http://",       "gopher://example.com/1",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_EQ(HTTPReadStream::create(QUrl(QString::fromLatin1(text)), {}, &error), nullptr);
        EXPECT_FALSE(error.isEmpty());
    }
    // QUrl turns the scheme into lower case, so the capital form must be accepted as well. These
    // calls also use the defaults for headers and error.
    for (const char *text : {"http://example.com/a.mp3", "HTTPS://example.com/a.mp3"})
        EXPECT_NE(HTTPReadStream::create(QUrl(QString::fromLatin1(text))), nullptr) << text;

    // a header value must not smuggle a second header into the request
    QString error;
    // The line break inside the value would end the Range line and start another header, so
    // creation must refuse the value instead of sending it.
    EXPECT_EQ(HTTPReadStream::create(QUrl(QStringLiteral("http://example.com/")),
                                     {{"Range", "bytes=0-1\r\nX-Injected: 1"}}, &error),
              nullptr);
    EXPECT_FALSE(error.isEmpty());
}

// Follows one plain download from before open() to after its end, checking what each state
// answers.
TEST(HTTPReadStream, GetDeliversTheBodyInReadsOfAtMost2048Bytes)
{
    FixtureHttpServer server;
    // Not a multiple of 2048: 48 full reads give 98304 bytes and leave 1703, so a short read has
    // to be handled too.
    const QByteArray file = FixtureHttpServer::garbage(100007);
    server.setRoute(path("/song.mp3"), FixtureHttpResponse::ok(file, "audio/mpeg").withHeader("X-Extra", "yes"));

    QString error;
    auto stream = HTTPReadStream::create(server.url(path("/song.mp3")), {}, &error);
    ASSERT_NE(stream, nullptr) << error.toStdString();
    EXPECT_FALSE(stream->runOnce(0.01)) << "nothing is scheduled before open()";
    // A read of zero bytes works as a probe of the state: -1 before opening, 0 once the end is
    // reached, and -1 again after an error or close.
    EXPECT_EQ(stream->read(nullptr, 0), -1);
    ASSERT_TRUE(stream->open());
    // A stream opens once; the second call is refused, and the request count further down shows
    // that it sent nothing.
    EXPECT_FALSE(stream->open());

    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.body, file);
    EXPECT_LE(drained.largestRead, 2048);
    ASSERT_FALSE(drained.events.isEmpty());
    EXPECT_EQ(drained.events.count(Event::EndEncountered), 1);
    // The end comes once and after all data events. With an event for data following it, a client
    // that stopped at the end would lose bytes.
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(drained.events.count(Event::ErrorOccurred), 0);
    EXPECT_TRUE(stream->errorString().isEmpty());

    EXPECT_TRUE(stream->hasResponseHeaders());
    EXPECT_EQ(stream->statusCode(), 200);
    const HTTPHeaderFields headers = stream->responseHeaders();
    for (const char *name : {"Content-Length", "content-length", "CONTENT-LENGTH"})
        EXPECT_EQ(headers.value(QString::fromLatin1(name)), QStringLiteral("100007")) << name;
    EXPECT_EQ(headers.value(QStringLiteral("x-extra")), QStringLiteral("yes"));
    EXPECT_EQ(headers.toMap().value(QStringLiteral("Content-Type")), QStringLiteral("audio/mpeg"));
    EXPECT_FALSE(headers.contains(QStringLiteral("Location")));

    // once at its end the stream stays scheduled, with nothing more to say, until it is closed
    EXPECT_TRUE(stream->runOnce(0.01));
    EXPECT_EQ(stream->read(nullptr, 0), 0);

    ASSERT_EQ(server.requestCount(), 1);
    const FixtureHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.target, "/song.mp3");
    EXPECT_FALSE(request.hasHeader("Range"));
}

// Asks for the tail of a file as a seek would. From offset 123456 there are 300000 - 123456 =
// 176544 bytes left.
TEST(HTTPReadStream, RangeRequestGives206AndTheBytesFromTheOffset)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(300000);
    server.setRoute(path("/song.mp3"), FixtureHttpResponse::ok(file));
    // the streamer's header: from the seek offset to the file length itself
    auto stream = openStream(server.url(path("/song.mp3")), {{"Range", "bytes=123456-300000"}});
    ASSERT_NE(stream, nullptr);

    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(stream->statusCode(), 206);
    // The server answers with the last byte's index, 299999, although the request named 300000.
    EXPECT_EQ(stream->responseHeaders().value(QStringLiteral("Content-Range")),
              QStringLiteral("bytes 123456-299999/300000"));
    EXPECT_EQ(drained.body, file.mid(123456));
    ASSERT_EQ(server.requestCount(), 1);
    // The header must reach the server unchanged, with no correction of its end value.
    EXPECT_EQ(server.requests().first().header("Range"), "bytes=123456-300000");
}

// Mixes absolute and relative targets and the statuses 301 and 307. A client sees a single
// response and no event that reveals the hops.
TEST(HTTPReadStream, RedirectChainIsFollowedToTheFinalResponse)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(10000);
    server.setRoute(path("/final.mp3"), FixtureHttpResponse::ok(file).withHeader("X-Final", "1"));
    server.addRedirectChain(path("/moved"), 2, server.url(path("/middle")).toEncoded(), 301);
    server.setRoute(path("/middle"), FixtureHttpResponse::redirect("/final.mp3", 307)); // a relative Location

    auto stream = openStream(server.url(path("/moved")));
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(drained.body, file) << "no redirect page may leak into the body";
    EXPECT_EQ(stream->statusCode(), 200);
    // the headers are the final response's, not a mix with the redirects'
    EXPECT_EQ(stream->responseHeaders().value(QStringLiteral("X-Final")), QStringLiteral("1"));
    EXPECT_FALSE(stream->responseHeaders().contains(QStringLiteral("Location")));
    EXPECT_EQ(stream->responseHeaders().value(QStringLiteral("Content-Length")), QStringLiteral("10000"));

    QList<QByteArray> targets;
    for (const FixtureHttpRequest &request : server.requests())
        targets.append(request.target);
    // Two hops from the chain, the relative redirect and the file itself make four requests, in
    // this order.
    EXPECT_EQ(targets, (QList<QByteArray>{"/moved", "/moved/hop1", "/middle", "/final.mp3"}));
}

// A redirect that leaves HTTP and a loop must both end in an error, with nothing delivered as
// body.
TEST(HTTPReadStream, RedirectsElsewhereThanHttpOrEndlessOnesFail)
{
    FixtureHttpServer server;
    const QByteArray port = QByteArray::number(server.port());
    server.setRoute(path("/loop"), FixtureHttpResponse::redirect("/loop"));
    struct Case {
        const char *name;
        // Left empty for the loop row, which uses the route set up above; the other rows get a
        // route of their own.
        QByteArray location;
    };
    const Case cases[] = {
        {"ftp", "ftp://127.0.0.1:" + port + "/song.mp3"},
        {"file", "file:///etc/passwd"},
        {"tunelo", "tunelo://play"},
        {"loop", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded requests of earlier rows would otherwise be part of the count checked at
        // the end of the loop row.
        server.clearRequests();
        QString target = path("/loop");
        if (!c.location.isEmpty()) {
            target = QStringLiteral("/to-") + QString::fromLatin1(c.name);
            server.setRoute(target, FixtureHttpResponse::redirect(c.location));
        }
        auto stream = openStream(server.url(target));
        ASSERT_NE(stream, nullptr);
        const Drained drained = drain(*stream);
        ASSERT_FALSE(drained.events.isEmpty());
        EXPECT_EQ(drained.events.last(), Event::ErrorOccurred);
        EXPECT_TRUE(drained.body.isEmpty());
        EXPECT_FALSE(stream->errorString().isEmpty());
        EXPECT_EQ(stream->read(nullptr, 0), -1);
        if (c.location.isEmpty()) {
            // The first request is not a redirect, so a limit of n redirects allows n + 1 requests
            // before the stream gives up.
            EXPECT_EQ(server.requestCount(), HTTPReadStream::kMaximumRedirects + 1);
        }
    }
}

// With redirection off, the 302 is delivered like any other response: it ends normally, and the
// caller reads Location itself.
TEST(HTTPReadStream, WithoutAutomaticRedirectionTheRedirectIsTheResponse)
{
    FixtureHttpServer server;
    server.setRoute(path("/moved"), FixtureHttpResponse::redirect("/elsewhere", 302));
    // Created directly and not through openStream(), because the setting has to be made before
    // open().
    auto stream = HTTPReadStream::create(server.url(path("/moved")));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->setAutomaticRedirection(false));
    ASSERT_TRUE(stream->open());
    EXPECT_FALSE(stream->setAutomaticRedirection(true)) << "too late once the request is out";

    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(stream->statusCode(), 302);
    EXPECT_EQ(stream->responseHeaders().value(QStringLiteral("location")), QStringLiteral("/elsewhere"));
    EXPECT_EQ(server.requestCount(), 1);
}

// Data that came in before the reset must be handed over before the error is reported. A client
// can therefore play or keep those 30000 bytes.
TEST(HTTPReadStream, ResetMidBodyIsAnErrorAfterTheBytesBeforeIt)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(100000);
    server.setRoute(path("/reset"), FixtureHttpResponse::ok(file).withResetAfter(30000));
    auto stream = openStream(server.url(path("/reset")));
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    ASSERT_TRUE(drained.finished);
    EXPECT_EQ(drained.events.last(), Event::ErrorOccurred);
    EXPECT_EQ(drained.events.count(Event::ErrorOccurred), 1);
    EXPECT_EQ(drained.events.count(Event::EndEncountered), 0);
    EXPECT_EQ(drained.body, file.left(30000)) << "the bytes before the reset still reach the reader";
    EXPECT_FALSE(stream->errorString().isEmpty());
    // Once the error is out, the stream has nothing left to give and reading answers -1, not 0, so
    // a cut body cannot be mistaken for a complete one.
    EXPECT_EQ(stream->read(nullptr, 0), -1);
    EXPECT_FALSE(stream->hasBytesAvailable());
}

// Silence from the server is neither an end nor an error: runOnce() returns after its slice and
// the stream can be run again later.
TEST(HTTPReadStream, StalledServerGivesNoEventWithinASlice)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(20000);
    server.setRoute(path("/stall"), FixtureHttpResponse::ok(file).withStallAfter(4096));
    auto stream = openStream(server.url(path("/stall")));
    ASSERT_NE(stream, nullptr);

    QByteArray body;
    int events = 0;
    stream->setClient([&](HTTPReadStream &source, Event event) {
        ++events;
        // A fatal assertion in a lambda leaves just the lambda, so the body is checked again after
        // the loop.
        ASSERT_EQ(event, Event::HasBytesAvailable);
        char buffer[2048];
        body.append(buffer, source.read(buffer, sizeof buffer));
    });
    QElapsedTimer clock;
    clock.start();
    // Runs until the bytes before the stall have all been read, so that the next slice starts with
    // an empty buffer and a quiet server.
    while (body.size() < 4096 && clock.elapsed() < 10000)
        stream->runOnce(0.25);
    ASSERT_EQ(body, file.left(4096));
    EXPECT_TRUE(stream->hasResponseHeaders()) << "the headers came before the stall";
    EXPECT_EQ(stream->statusCode(), 200);

    events = 0;
    clock.restart();
    // True although nothing happened: the stream is still scheduled and may deliver later.
    EXPECT_TRUE(stream->runOnce(0.25));
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(events, 0);
    // The slice is 250 ms; 200 leaves room for coarse timers and still shows that the call waited
    // instead of returning at once. The upper bound is wide so that a busy machine does not fail
    // the test.
    EXPECT_GE(waited, 200);
    EXPECT_LT(waited, 5000);

    server.releaseStalls();
    stream->setClient(nullptr);
    const Drained rest = drain(*stream);
    // The first 4096 bytes and the remaining 15904 must join without a gap or a repeat across the
    // change of client.
    EXPECT_EQ(body + rest.body, file);
    EXPECT_EQ(rest.events.last(), Event::EndEncountered);
}

// The headers arrive but no byte of the body does, so the timeout has to cover a response that has
// already begun.
TEST(HTTPReadStream, GivesUpOnAServerThatSendsNothing)
{
    FixtureHttpServer server;
    server.setRoute(path("/silent"), FixtureHttpResponse::ok(FixtureHttpServer::garbage(1000)).withStallAfter(0));
    auto stream = HTTPReadStream::create(server.url(path("/silent")));
    ASSERT_NE(stream, nullptr);
    // Set before open() and short, so the error comes well within the 10 s that drain() is given.
    stream->setInactivityTimeout(0.5);
    ASSERT_TRUE(stream->open());
    const Drained drained = drain(*stream, 2048, 10000);
    ASSERT_TRUE(drained.finished);
    EXPECT_EQ(drained.events, QList<Event>{Event::ErrorOccurred});
    EXPECT_FALSE(stream->errorString().isEmpty());
    // The status received before the silence stays readable, so a status of 200 alone does not
    // mean success.
    EXPECT_EQ(stream->statusCode(), 200);
}

TEST(HTTPReadStream, UnreachableServerIsAnError)
{
    QUrl url;
    {
        // The server lives just long enough to supply a port; once it is destroyed at the end of
        // this block, a connection to that port is refused.
        FixtureHttpServer server; // gone again: nobody listens on its port any more
        url = server.url(path("/song.mp3"));
    }
    auto stream = openStream(url);
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events, QList<Event>{Event::ErrorOccurred});
    EXPECT_FALSE(stream->errorString().isEmpty());
    EXPECT_FALSE(stream->hasResponseHeaders());
    // Zero is the status while no response has been received.
    EXPECT_EQ(stream->statusCode(), 0);
}

// A 404 or 500 ends with EndEncountered and its HTML page arrives as body. A client has to look at
// statusCode() before it treats the bytes as audio.
TEST(HTTPReadStream, HttpErrorStatusesArriveAsAResponseWithTheirStatus)
{
    FixtureHttpServer server;
    server.setRoute(path("/broken"), FixtureHttpResponse::error(500));
    for (const auto &[target, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
        SCOPED_TRACE(target);
        auto stream = openStream(server.url(path(target)));
        ASSERT_NE(stream, nullptr);
        const Drained drained = drain(*stream);
        EXPECT_EQ(drained.events.last(), Event::EndEncountered);
        EXPECT_EQ(stream->statusCode(), status);
        EXPECT_TRUE(stream->responseHeaders().value(QStringLiteral("Content-Type")).startsWith(QStringLiteral("text/html")));
        EXPECT_TRUE(drained.body.contains("<html>"));
    }
}

// Here the close by the server is a normal end. Compare the reset test, where the connection also
// stops but an error must follow.
TEST(HTTPReadStream, BodyWithoutContentLengthIsReadToTheEnd)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(77777);
    server.setRoute(path("/radio"), FixtureHttpResponse::ok(file).withoutContentLength());
    auto stream = openStream(server.url(path("/radio")));
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(drained.body, file);
    EXPECT_FALSE(stream->responseHeaders().contains(QStringLiteral("Content-Length")));
}

// 98309 bytes at 196608 per second take about half a second, so the body comes in small portions
// with pauses between them. Such a pause must not be taken for the end.
TEST(HTTPReadStream, ThrottledServerStillDeliversEverything)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(96 * 1024 + 5);
    server.setRoute(path("/slow"), FixtureHttpResponse::ok(file).withThrottle(192 * 1024));
    auto stream = openStream(server.url(path("/slow")));
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events.last(), Event::EndEncountered);
    EXPECT_EQ(drained.body, file);
    EXPECT_LE(drained.largestRead, 2048);
}

TEST(HTTPReadStream, CloseMidTransferLetsGoOfTheConnection)
{
    FixtureHttpServer server;
    // 2 MiB at 256 KiB per second take about 8 s, so the transfer is far from done when the stream
    // is closed after a few events.
    server.setRoute(path("/long"), FixtureHttpResponse::ok(FixtureHttpServer::garbage(2 * 1024 * 1024)).withThrottle(256 * 1024));
    auto stream = openStream(server.url(path("/long")));
    ASSERT_NE(stream, nullptr);
    int events = 0;
    stream->setClient([&](HTTPReadStream &source, Event) {
        ++events;
        char buffer[2048];
        source.read(buffer, sizeof buffer);
    });
    QElapsedTimer clock;
    clock.start();
    while (events < 3 && clock.elapsed() < 10000)
        stream->runOnce(0.25);
    ASSERT_GE(events, 3);
    // Makes sure that the server does hold a connection now; otherwise the wait for zero at the
    // end would prove nothing.
    ASSERT_TRUE(server.waitForOpenConnections(1));

    stream->close();
    // Closing twice must be harmless, since an owner may close a stream that has already been
    // closed.
    stream->close();
    events = 0;
    EXPECT_FALSE(stream->runOnce(0.25)) << "a closed stream is no longer scheduled";
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(stream->hasBytesAvailable());
    char buffer[16];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);
    // Bytes received but not yet read are dropped by close(), not kept for a later read.
    EXPECT_EQ(stream->bufferedBytes(), 0);
    EXPECT_TRUE(server.waitForOpenConnections(0)) << "the server still holds a connection";
}

// The callback runs inside runOnce(), so the stream must cope with being closed, or even deleted,
// before that call has returned.
TEST(HTTPReadStream, ClientMayCloseOrDestroyTheStreamFromItsCallback)
{
    FixtureHttpServer server;
    server.setRoute(path("/song"), FixtureHttpResponse::ok(FixtureHttpServer::garbage(500000)));
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "close");
        std::unique_ptr<HTTPReadStream> stream = openStream(server.url(path("/song")));
        ASSERT_NE(stream, nullptr);
        int events = 0;
        // In the destroying case source refers to a deleted object after the reset, so the
        // callback touches nothing more.
        stream->setClient([&](HTTPReadStream &source, Event) {
            ++events;
            char buffer[2048];
            source.read(buffer, sizeof buffer);
            if (destroy)
                stream.reset();
            else
                source.close();
        });
        QElapsedTimer clock;
        clock.start();
        // The pointer is tested first because the callback may have emptied it during the previous
        // slice.
        while (stream && events == 0 && clock.elapsed() < 10000)
            stream->runOnce(0.25);
        // Far more than 2048 bytes are still to come, yet no second event may follow the close or
        // the destruction.
        EXPECT_EQ(events, 1);
        EXPECT_EQ(stream == nullptr, destroy);
        if (stream) {
            EXPECT_FALSE(stream->runOnce(0.05));
        }
        stream.reset();
        EXPECT_TRUE(server.waitForOpenConnections(0));
    }
}

// Nothing here moves the stream to the other thread explicitly; the thread that calls runOnce() is
// the one that gets the events.
TEST(HTTPReadStream, EventsArriveOnTheThreadThatRunsTheStream)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(300000);
    server.setRoute(path("/song"), FixtureHttpResponse::ok(file).withThrottle(1024 * 1024));
    // made and opened on the main thread, run on another, as a streamer might hand it over
    auto stream = openStream(server.url(path("/song")));
    ASSERT_NE(stream, nullptr);

    std::thread::id runner;
    QList<std::thread::id> callers;
    QByteArray body;
    bool ended = false;
    // The shared locals need no lock: the main thread does not touch them until join(), which also
    // makes the values written here visible to it.
    std::thread thread([&] {
        runner = std::this_thread::get_id();
        stream->setClient([&](HTTPReadStream &source, Event event) {
            callers.append(std::this_thread::get_id());
            ended = event != Event::HasBytesAvailable;
            char buffer[2048];
            const qint64 count = source.read(buffer, sizeof buffer);
            if (count > 0)
                body.append(buffer, count);
        });
        QElapsedTimer clock;
        clock.start();
        while (!ended && clock.elapsed() < 20000)
            stream->runOnce(0.25);
        stream->close();
    });
    thread.join();

    EXPECT_TRUE(ended);
    EXPECT_EQ(body, file);
    EXPECT_NE(runner, std::this_thread::get_id());
    // 300000 bytes at no more than 2048 per read need at least 147 data events, so over 100 is
    // certain and shows that many calls were compared, not one or two.
    EXPECT_GT(callers.size(), 100);
    EXPECT_EQ(callers.count(runner), callers.size());
}

// The stream stops taking data when its buffer is full and starts again as the reader makes room,
// so memory use stays bounded whatever the size of the file.
TEST(HTTPReadStream, SlowReaderPausesTheDownloadAtTheBufferLimit)
{
    FixtureHttpServer server;
    const QByteArray file = FixtureHttpServer::garbage(5 * 1024 * 1024);
    server.setRoute(path("/big"), FixtureHttpResponse::ok(file));
    auto stream = openStream(server.url(path("/big")));
    ASSERT_NE(stream, nullptr);
    // curl hands over at most this much per call: the overshoot a full buffer may have
    const qint64 chunk = 16 * 1024;
    // The limit is checked between portions and not within one, so a buffer just under it can
    // still take one whole portion.
    const qint64 ceiling = HTTPReadStream::kBufferLimit + chunk;

    // A reader that does not read: the buffer fills to the limit and stops there.
    QElapsedTimer clock;
    clock.start();
    while (stream->bufferedBytes() < HTTPReadStream::kBufferLimit && clock.elapsed() < 10000)
        stream->runOnce(0.05);
    ASSERT_GE(stream->bufferedBytes(), HTTPReadStream::kBufferLimit);
    // A few more slices while the server still has data to send: a download that had not paused
    // would grow past the ceiling here.
    for (int i = 0; i < 5; ++i)
        stream->runOnce(0.05);
    EXPECT_LE(stream->bufferedBytes(), ceiling);

    // Then 2048 bytes at a time: the download resumes and pauses as room is made, and the
    // whole file comes through intact.
    QByteArray body;
    qint64 highest = 0;
    bool ended = false;
    stream->setClient([&](HTTPReadStream &source, Event event) {
        ended = event == Event::EndEncountered;
        char buffer[2048];
        const qint64 count = source.read(buffer, sizeof buffer);
        if (count > 0)
            body.append(buffer, count);
        // Measured after the read, when the buffer has just shrunk; the peak kept by the stream
        // itself, checked at the end, covers the moments in between.
        highest = std::max(highest, source.bufferedBytes());
    });
    clock.restart();
    while (!ended && clock.elapsed() < 60000)
        stream->runOnce(0.25);
    EXPECT_TRUE(ended);
    // Compared as a plain condition, so a mismatch does not print two arrays of 5 MiB.
    EXPECT_TRUE(body == file);
    EXPECT_LE(highest, ceiling);
    EXPECT_LE(stream->peakBufferedBytes(), ceiling);
}

// The stream is not given the fixture's certificate, so the handshake must fail before any request
// is sent.
TEST(HTTPReadStream, HttpsRefusesAnUntrustedCertificate)
{
    FixtureHttpServer server(FixtureHttpServer::Scheme::Https);
    if (!server.isListening())
        GTEST_SKIP() << server.errorString().toStdString();
    server.setRoute(path("/song"), FixtureHttpResponse::ok("must not arrive"));
    auto stream = openStream(server.url(path("/song")));
    ASSERT_NE(stream, nullptr);
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.events, QList<Event>{Event::ErrorOccurred});
    EXPECT_TRUE(drained.body.isEmpty());
    // The text has to name the certificate, which tells this failure from one where the connection
    // simply did not come about.
    EXPECT_TRUE(stream->errorString().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << stream->errorString().toStdString();
    EXPECT_EQ(server.requestCount(), 0) << "no request may be sent over an untrusted connection";
}
