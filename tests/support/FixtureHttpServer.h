#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tunelo::test {

// Header fields in the order they were sent, names as written.
using HttpFields = QList<QPair<QByteArray, QByteArray>>;

// A request as the fixture server read it off the wire.
struct FixtureHttpRequest {
    QByteArray method;
    QByteArray target;  // path and query, exactly as sent
    QByteArray version; // "HTTP/1.1"
    HttpFields headers;
    QByteArray body; // read by Content-Length

    QByteArray path() const; // the target without its query
    bool hasHeader(const QByteArray &name) const;
    // The first field of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// An answer, and the ways the server misbehaves while giving it. Build one with ok(), error()
// or redirect() and adjust it with the with...() copies:
//   server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(bytes).withThrottle(64 * 1024));
struct FixtureHttpResponse {
    int status = 200;
    QByteArray body;
    HttpFields headers; // sent after the fields the server writes itself
    // false: no Content-Length field; the body ends when the server closes the connection.
    bool contentLength = true;
    // A 200 answer to a GET with "Range: bytes=..." becomes 206 (or 416); false serves it whole.
    bool ranges = true;
    qint64 bytesPerSecond = 0; // 0: as fast as the socket takes the bytes
    qint64 resetAfter = -1;    // >= 0: the connection is reset (RST) after that many body bytes
    qint64 stallAfter = -1;    // >= 0: after that many body bytes, silence until releaseStalls()
                               // (at the body's end: the close waits for it)
    // >= 0: the body is that many bytes made as they are sent, never held: `body` first, then
    // `generatedFiller` over and over (see generated()).
    qint64 generatedSize = -1;
    QByteArray generatedFiller;

    static FixtureHttpResponse ok(const QByteArray &body,
                                  const QByteArray &contentType = QByteArrayLiteral("application/octet-stream"));
    // The status with a small HTML page as the body, like a real server's error page.
    static FixtureHttpResponse error(int status);
    // A 3xx with that Location (an absolute URL of any scheme, or a path).
    static FixtureHttpResponse redirect(const QByteArray &location, int status = 302);
    // A body of `size` bytes that the server makes as it sends them, so that an answer of any
    // size costs the test no memory: `head`, then `filler` repeated, cut at `size`.
    static FixtureHttpResponse generated(qint64 size, const QByteArray &head = {},
                                         const QByteArray &filler = QByteArrayLiteral(" "),
                                         const QByteArray &contentType = QByteArrayLiteral("application/octet-stream"));

    FixtureHttpResponse withHeader(const QByteArray &name, const QByteArray &value) const;
    FixtureHttpResponse withThrottle(qint64 bytesPerSecond) const;
    FixtureHttpResponse withResetAfter(qint64 bodyBytes) const;
    FixtureHttpResponse withStallAfter(qint64 bodyBytes) const;
    FixtureHttpResponse withoutContentLength() const;
    FixtureHttpResponse withoutRanges() const;
};

// An HTTP/1.1 server on 127.0.0.1 and a free port, answering from threads of its own (one per
// connection), so a test may block its main thread on a synchronous fetch or spin its own event
// loop meanwhile. Every answer closes its connection (no keep-alive). Paths without a route get
// 404. The destructor ends every connection still open.
//
// Routes and handlers may be changed at any time from any thread. Handlers run on the server's
// connection threads: whatever they touch must be safe to touch from there.
class FixtureHttpServer {
public:
    enum class Scheme { Http, Https };
    using Handler = std::function<FixtureHttpResponse(const FixtureHttpRequest &request)>;

    // Https makes a fresh self-signed certificate for 127.0.0.1, which a client with the normal
    // certificate checks must refuse (and ignores SIGPIPE in the process, as OpenSSL's writes to
    // a vanished client raise it). When no certificate or no port can be had, isListening() is
    // false and errorString() says why.
    explicit FixtureHttpServer(Scheme scheme = Scheme::Http);
    ~FixtureHttpServer();
    FixtureHttpServer(const FixtureHttpServer &) = delete;
    FixtureHttpServer &operator=(const FixtureHttpServer &) = delete;

    bool isListening() const;
    QString errorString() const;
    quint16 port() const;
    // "http://127.0.0.1:port" (or https) followed by the path, which may carry a query.
    QUrl url(const QString &pathAndQuery) const;

    // A target with a query matches exactly; otherwise the request's path is looked up.
    void setRoute(const QString &target, const FixtureHttpResponse &response);
    void setHandler(const QString &target, Handler handler);
    void removeRoute(const QString &target);
    // from -> from/hop1 -> ... -> location: `hops` redirect answers in all.
    void addRedirectChain(const QString &from, int hops, const QByteArray &location, int status = 302);

    // Lets every connection accepted before this call send the rest of its body, whether it
    // has reached its stall yet or not; later connections stall as their route says.
    void releaseStalls();

    QList<FixtureHttpRequest> requests() const;
    qsizetype requestCount() const;
    // Waits until at least `count` requests have been read in full.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000) const;
    void clearRequests();

    // The body bytes written to clients so far, over every connection: lets a test see that a
    // client stopped a large answer early.
    qint64 bodyBytesSent() const;

    // Connections accepted and not yet closed by either side: lets a test see that a client
    // really let go of its socket.
    int openConnections() const;
    bool waitForOpenConnections(int count, int timeoutMs = 5000) const;

    // The PEM certificate of the Https server, for a client that is meant to trust it.
    QByteArray certificatePem() const;

    // Deterministic bytes without structure: a garbage body, or a body in which any slice is
    // recognisable (a range test sees the wrong offset at once).
    static QByteArray garbage(qint64 size, quint32 seed = 1);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace tunelo::test
