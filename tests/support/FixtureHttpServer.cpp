/*
 * Runs a small HTTP/1.1 server on the loopback address whose answers, faults and timing a test
 * controls. The constructor makes a certificate for HTTPS, listens and starts an acceptor thread,
 * which gives each connection a thread of its own. That thread reads one request, records it, asks
 * the matching handler for a response, sends the head and the wanted slice of the body, and
 * closes. Routes, recorded requests and connection counts are shared under one mutex, with a
 * condition variable for the test's waits. A byte written to a pipe at destruction wakes the
 * threads from their socket waits, so that they can be joined.
 */
#include "FixtureHttpServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace tunelo::test {

namespace {

// Checked before each read, so the input can pass it by at most one read buffer.
constexpr qsizetype kMaximumHeadBytes = 64 * 1024;
// Both the length of a throttled sleep and the head start added to the elapsed time when the
// allowance is worked out.
constexpr int kThrottleTickMs = 10;
constexpr int kStallTickMs = 20;
// Limits a single wait for the client, not the request as a whole.
constexpr int kRequestTimeoutMs = 30000;
// The largest piece sent between two looks at the stall, release and throttle state.
constexpr qint64 kSendChunk = 64 * 1024;
constexpr int kResetDrainLimitMs = 2000;

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool allDigits(const QByteArray &text)
{
    // Empty text fails, and so does a sign, which toLongLong() alone would accept.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QPair<QByteArray, QByteArray> field(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Whole also stands for a range that is ignored. Both positions are inclusive and have a meaning
// for Part alone.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable };
    Kind kind = Whole;
    qint64 first = 0;
    qint64 last = 0;
};

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix". A last position at or past the end
// is clamped, so "bytes=a-length" (one past the last byte) reads to the end. Whatever cannot be
// parsed, and lists of ranges, are ignored as HTTP allows: the whole body is sent.
ByteRange parseRange(const QByteArray &value, qint64 length)
{
    const QByteArray text = value.trimmed();
    const QByteArray unit = QByteArrayLiteral("bytes=");
    if (!sameName(text.left(unit.size()), unit))
        return {};
    const QByteArray rangeText = text.mid(unit.size()).trimmed();
    const qsizetype dash = rangeText.indexOf('-');
    if (dash < 0 || rangeText.contains(','))
        return {};
    const QByteArray firstText = rangeText.left(dash).trimmed();
    const QByteArray lastText = rangeText.mid(dash + 1).trimmed();
    if (firstText.isEmpty()) {
        if (!allDigits(lastText))
            return {};
        const qint64 suffix = lastText.toLongLong();
        if (suffix == 0 || length == 0)
            return {ByteRange::Unsatisfiable};
        // Of 1000 bytes, the suffix 200 gives 800 to 999, and the suffix 5000 is clamped to 0 to
        // 999.
        return {ByteRange::Part, std::max<qint64>(0, length - suffix), length - 1};
    }
    if (!allDigits(firstText) || (!lastText.isEmpty() && !allDigits(lastText)))
        return {};
    const qint64 first = firstText.toLongLong();
    qint64 last = lastText.isEmpty() ? length - 1 : lastText.toLongLong();
    // With no last position given, `last` is length - 1, which lies below a `first` past the end.
    // That case has to reach the next test, so it is let through here: of 1000 bytes, "5-2" is
    // ignored while "1000-" is unsatisfiable.
    if (last < first && !lastText.isEmpty())
        return {};
    if (first >= length)
        return {ByteRange::Unsatisfiable};
    last = std::min(last, length - 1);
    return {ByteRange::Part, first, last};
}

// `message` goes in as markup, which lets redirect() pass a link.
QByteArray htmlPage(int status, const QByteArray &message)
{
    const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body><h1>" + title
        + "</h1><p>" + message + "</p></body></html>\n";
}

} // namespace

// ---------------------------------------------------------------------------------------------

QByteArray FixtureHttpRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Tells a missing header from an empty one; header() returns the same for both.
bool FixtureHttpRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &field) { return sameName(field.first, name); });
}

// The first field of that name wins, whatever its letter case.
QByteArray FixtureHttpRequest::header(const QByteArray &name) const
{
    for (const auto &field : headers)
        if (sameName(field.first, name))
            return field.second;
    return {};
}

// ---------------------------------------------------------------------------------------------

FixtureHttpResponse FixtureHttpResponse::ok(const QByteArray &body, const QByteArray &contentType)
{
    FixtureHttpResponse response;
    response.body = body;
    response.headers.append(field(QByteArrayLiteral("Content-Type"), contentType));
    return response;
}

FixtureHttpResponse FixtureHttpResponse::error(int status)
{
    FixtureHttpResponse response;
    response.status = status;
    response.body = htmlPage(status, QByteArrayLiteral("The fixture server has no such answer."));
    response.headers.append(field(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")));
    return response;
}

FixtureHttpResponse FixtureHttpResponse::redirect(const QByteArray &location, int status)
{
    FixtureHttpResponse response;
    response.status = status;
    response.body = htmlPage(status, "Moved to <a href=\"" + location + "\">" + location + "</a>.");
    response.headers.append(field(QByteArrayLiteral("Location"), location));
    response.headers.append(field(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")));
    return response;
}

FixtureHttpResponse FixtureHttpResponse::generated(qint64 size, const QByteArray &head, const QByteArray &filler,
                                                   const QByteArray &contentType)
{
    FixtureHttpResponse response = ok(head, contentType);
    // A negative size would mean that `body` is the whole body, so it is raised to zero. The
    // filler must not be empty either, because its length is a divisor in Prepared::bytes().
    response.generatedSize = std::max<qint64>(0, size);
    response.generatedFiller = filler.isEmpty() ? QByteArrayLiteral(" ") : filler;
    return response;
}

// Like the other methods that start with "with", this changes a copy, so calls can be chained and
// a base response used again. The field is added and replaces none of the same name.
FixtureHttpResponse FixtureHttpResponse::withHeader(const QByteArray &name, const QByteArray &value) const
{
    FixtureHttpResponse copy = *this;
    copy.headers.append(field(name, value));
    return copy;
}

FixtureHttpResponse FixtureHttpResponse::withThrottle(qint64 rate) const
{
    FixtureHttpResponse copy = *this;
    copy.bytesPerSecond = rate;
    return copy;
}

// Zero resets right after the head, and a negative count turns the fault off.
FixtureHttpResponse FixtureHttpResponse::withResetAfter(qint64 bodyBytes) const
{
    FixtureHttpResponse copy = *this;
    copy.resetAfter = bodyBytes;
    return copy;
}

// Counts bytes of the slice being sent, so for a range request it starts at the range's first
// byte. The stall lasts until releaseStalls(), or until the client hangs up.
FixtureHttpResponse FixtureHttpResponse::withStallAfter(qint64 bodyBytes) const
{
    FixtureHttpResponse copy = *this;
    copy.stallAfter = bodyBytes;
    return copy;
}

// The client then learns where the body ends from the close of the connection.
FixtureHttpResponse FixtureHttpResponse::withoutContentLength() const
{
    FixtureHttpResponse copy = *this;
    copy.contentLength = false;
    return copy;
}

// A Range header is then ignored and Accept-Ranges is not sent.
FixtureHttpResponse FixtureHttpResponse::withoutRanges() const
{
    FixtureHttpResponse copy = *this;
    copy.ranges = false;
    return copy;
}

// ---------------------------------------------------------------------------------------------

// Plain C++ threads, sockets and OpenSSL rather than a Qt event loop on a thread of its own: the
// hand-overs inside Qt are invisible to ThreadSanitizer, and the streamer's tests run under it.
struct FixtureHttpServer::Private {
    Scheme scheme = Scheme::Http;
    int listener = -1;
    // Written once, at shutdown; every wait of every server thread watches its reading end.
    int wake[2] = {-1, -1};
    // Set as the last step of listen(), so zero means that the server is not listening.
    quint16 port = 0;
    QString error;
    SSL_CTX *tls = nullptr;
    QByteArray certificatePem;
    std::thread acceptor;

    // Guards the routes, the requests, the connection count and the release count. The port, the
    // certificate and the TLS context are set before the acceptor starts and are read without it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<QByteArray, Handler> routes;
    QList<FixtureHttpRequest> requests;
    int openConnections = 0;
    quint64 releases = 0; // how often releaseStalls() was called
    // Atomic, since connection threads add to it without the mutex.
    std::atomic<qint64> bodyBytesSent{0};

    struct Worker {
        std::thread thread;
        // Shared with the thread, which sets it as its last act, so a join after that does not
        // wait long.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers; // the acceptor's; the destructor's once the acceptor has ended

    ~Private();
    bool listen();
    bool makeCertificate();
    void acceptConnections();
    void serve(int descriptor, quint64 releasesAtAccept);

    // The exact target comes before the bare path: for /a?x=1 a route /a?x=1 wins over /a. The
    // handler is returned as a copy, so it runs outside the lock and may itself change routes.
    Handler handlerFor(const FixtureHttpRequest &request) const
    {
        std::lock_guard lock(mutex);
        auto found = routes.find(request.target);
        if (found == routes.end())
            found = routes.find(request.path());
        return found == routes.end() ? Handler() : found->second;
    }

    void record(const FixtureHttpRequest &request)
    {
        std::lock_guard lock(mutex);
        requests.append(request);
        changed.notify_all();
    }

    void countConnection(int delta)
    {
        std::lock_guard lock(mutex);
        openConnections += delta;
        changed.notify_all();
    }

    // Comparing with the count taken at accept frees the connections that were open at a release,
    // while later ones stall again.
    bool releasedSince(quint64 mark) const
    {
        std::lock_guard lock(mutex);
        return releases != mark;
    }
};

namespace {

// One accepted socket, plain or TLS, non-blocking underneath; every wait also watches the
// server's shutdown pipe, so no server thread outlives the server.
class Wire {
public:
    enum class Ready { Yes, TimedOut, Gone };

    // Takes over the socket and the TLS session; the pipe's end stays the server's.
    Wire(int descriptor, SSL *tls, int wake) : m_socket(descriptor), m_tls(tls), m_wake(wake) {}
    ~Wire()
    {
        // SSL_set_fd() leaves the socket to the caller, so freeing the session does not close it.
        if (m_tls)
            SSL_free(m_tls);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    Ready wait(short events, int timeoutMs)
    {
        // POLLRDHUP reports a client that has closed its sending side, so idle(), which asks for
        // no other event, notices that too.
        pollfd fds[2] = {{m_socket, short(events | POLLRDHUP), 0}, {m_wake, POLLIN, 0}};
        const int count = ::poll(fds, 2, timeoutMs);
        // An interrupted poll counts as a time-out, which for idle() is just a shorter sleep.
        if (count < 0)
            return errno == EINTR ? Ready::TimedOut : Ready::Gone;
        if (fds[1].revents)
            return Ready::Gone;
        if (count == 0)
            return Ready::TimedOut;
        if (fds[0].revents & events)
            return Ready::Yes; // data to read comes before a hang-up behind it
        return Ready::Gone;
    }

    // The socket does not block, so SSL_accept() is repeated until both sides have had their
    // turns. Its error code says whether to wait for reading or for writing.
    bool handshake()
    {
        for (;;) {
            const int result = SSL_accept(m_tls);
            if (result == 1)
                return true;
            if (!waitFor(SSL_get_error(m_tls, result), kRequestTimeoutMs))
                return false;
        }
    }

    // Bytes read; 0 when the client closed; -1 on failure, time-out or shutdown.
    qint64 receive(char *buffer, qint64 size)
    {
        for (;;) {
            if (m_tls) {
                const int count = SSL_read(m_tls, buffer, int(size));
                if (count > 0)
                    return count;
                const int error = SSL_get_error(m_tls, count);
                // The client's TLS close notice, the counterpart of a plain recv() that returns 0.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (!waitFor(error, kRequestTimeoutMs))
                    return -1;
            } else {
                const ssize_t count = ::recv(m_socket, buffer, size_t(size), 0);
                if (count >= 0)
                    return count;
                if ((errno != EAGAIN && errno != EINTR) || wait(POLLIN, kRequestTimeoutMs) != Ready::Yes)
                    return -1;
            }
        }
    }

    // False when the client went away (or the server is shutting down).
    bool sendAll(const char *data, qint64 size)
    {
        // A write may take part of the data, so the loop moves on by what was taken. The waits
        // have no time limit, because a slow reader is allowed; a hang-up or the shutdown pipe
        // ends them.
        while (size > 0) {
            qint64 count = 0;
            if (m_tls) {
                const int written = SSL_write(m_tls, data, int(size));
                if (written <= 0) {
                    if (!waitFor(SSL_get_error(m_tls, written), -1))
                        return false;
                    continue;
                }
                count = written;
            } else {
                // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE. TLS
                // writes cannot pass the flag and rely on makeCertificate() ignoring the signal.
                const ssize_t written = ::send(m_socket, data, size_t(size), MSG_NOSIGNAL);
                if (written < 0) {
                    if ((errno != EAGAIN && errno != EINTR) || wait(POLLOUT, -1) != Ready::Yes)
                        return false;
                    continue;
                }
                count = written;
            }
            data += count;
            size -= count;
        }
        return true;
    }

    // Sleeps; false when the client hung up meanwhile.
    bool idle(int ms) { return wait(0, ms) == Ready::TimedOut; }

    // RST after the client has acknowledged every byte sent: a reset with data still in flight
    // would throw that data away, and the client would see fewer bytes than the fault asked for.
    void reset()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResetDrainLimitMs);
        int unacknowledged = 0;
        // SIOCOUTQ gives the bytes not yet acknowledged. The deadline keeps a client that stops
        // reading from holding the thread.
        while (::ioctl(m_socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0
               && std::chrono::steady_clock::now() < deadline && idle(5)) {
        }
        // Lingering for zero seconds makes close() send an RST instead of a FIN.
        const linger abortive{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_socket);
        // Keeps the destructor from closing a descriptor number that may by then belong to another
        // connection.
        m_socket = -1;
    }

    // FIN after the body, then waits for the client to close its side: closing with unread
    // bytes from the client would turn the FIN into an RST and cut the body's tail off.
    void finish()
    {
        // A single call sends the close notice and does not wait for the client's.
        if (m_tls)
            SSL_shutdown(m_tls);
        ::shutdown(m_socket, SHUT_WR);
        char scratch[4096];
        // What arrives is thrown away. The loop ends when the client closes, on an error, after 30
        // seconds of silence or at shutdown.
        while (receive(scratch, sizeof scratch) > 0) {
        }
    }

private:
    bool waitFor(int tlsError, int timeoutMs)
    {
        if (tlsError == SSL_ERROR_WANT_READ)
            return wait(POLLIN, timeoutMs) == Ready::Yes;
        if (tlsError == SSL_ERROR_WANT_WRITE)
            return wait(POLLOUT, timeoutMs) == Ready::Yes;
        // Other errors are final. OpenSSL's error queue belongs to the thread and SSL_get_error()
        // consults it, so old entries must not stay behind.
        ERR_clear_error();
        return false;
    }

    int m_socket;
    SSL *m_tls;
    int m_wake;
};

// The body to send: a slice [start, start + length) of the response's body, whole or generated.
struct Prepared {
    QByteArray head;
    // Borrowed, so the response has to outlive this object; serve() keeps both as locals.
    const FixtureHttpResponse *response = nullptr;
    qint64 start = 0;
    qint64 length = 0;
    // Off for a 416, which has no body for the faults to act on.
    bool faults = true;

    // Points at `count` body bytes from `offset` within the slice; a generated body is made
    // into `scratch`.
    const char *bytes(qint64 offset, qint64 count, QByteArray &scratch) const
    {
        // Positions count from the start of the whole body, so a range yields the same bytes as
        // that part of a full answer.
        const qint64 at = start + offset;
        if (response->generatedSize < 0)
            return response->body.constData() + at;
        scratch.resize(qsizetype(count));
        const QByteArray &bodyHead = response->body;
        const qint64 period = response->generatedFiller.size();
        // A three-byte filler is repeated 65536 / 3 + 2 = 21847 times, which makes 65541 bytes.
        // Even from phase 2 there are 65539 left, enough for a full chunk. The result is kept for
        // later chunks.
        if (fillers.isEmpty()) // the filler repeated past a chunk, so that a run is one copy
            fillers = response->generatedFiller.repeated(qsizetype(kSendChunk / period + 2));
        for (qint64 i = 0; i < count;) {
            const qint64 position = at + i;
            qint64 run = 0;
            if (position < bodyHead.size()) {
                run = std::min(count - i, bodyHead.size() - position);
                std::memcpy(scratch.data() + i, bodyHead.constData() + position, size_t(run));
            } else {
                // Behind a ten-byte head with the filler "abc", position 14 has the phase (14 -
                // 10) % 3 = 1 and starts at "b".
                const qint64 phase = (position - bodyHead.size()) % period;
                run = std::min(count - i, fillers.size() - phase);
                std::memcpy(scratch.data() + i, fillers.constData() + phase, size_t(run));
            }
            i += run;
        }
        return scratch.constData();
    }

    mutable QByteArray fillers;
};

qint64 wholeLength(const FixtureHttpResponse &response)
{
    return response.generatedSize >= 0 ? response.generatedSize : response.body.size();
}

Prepared prepare(const FixtureHttpRequest &request, const FixtureHttpResponse &response)
{
    Prepared prepared;
    prepared.response = &response;
    int status = response.status;
    prepared.length = wholeLength(response);
    HttpFields fields;
    const bool isHead = request.method == "HEAD";
    // Ranges apply to a 200 for GET or HEAD; a redirect or an error page goes out whole.
    if (status == 200 && response.ranges && (request.method == "GET" || isHead)) {
        fields.append(field("Accept-Ranges", "bytes"));
        if (request.hasHeader("Range")) {
            const qint64 length = prepared.length;
            const ByteRange range = parseRange(request.header("Range"), length);
            if (range.kind == ByteRange::Part) {
                status = 206;
                fields.append(field("Content-Range", "bytes " + QByteArray::number(range.first) + '-'
                                                         + QByteArray::number(range.last) + '/' + QByteArray::number(length)));
                // For the last 200 of 1000 bytes the slice starts at 800 with length 200, and
                // Content-Range says 800-999/1000.
                prepared.start = range.first;
                prepared.length = range.last - range.first + 1;
            } else if (range.kind == ByteRange::Unsatisfiable) {
                status = 416;
                fields.append(field("Content-Range", "bytes */" + QByteArray::number(length)));
                prepared.length = 0;
                prepared.faults = false;
            }
        }
    }
    // Comes before the length is zeroed for HEAD, so that HEAD announces what GET would send.
    if (response.contentLength)
        fields.append(field("Content-Length", QByteArray::number(prepared.length)));
    fields.append(field("Connection", "close"));
    fields.append(response.headers);

    prepared.head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : fields)
        prepared.head += name + ": " + value + "\r\n";
    prepared.head += "\r\n";
    if (isHead)
        prepared.length = 0;
    return prepared;
}

// Reads one request; false when the client sent none. `malformed` is set for a request that
// arrived but cannot be answered as asked.
bool readRequest(Wire &wire, FixtureHttpRequest &request, int &malformed)
{
    QByteArray input;
    char chunk[16384];
    qsizetype headEnd = -1;
    // The head ends at the first blank line. What was read beyond it belongs to the body and is
    // picked up below.
    while ((headEnd = input.indexOf("\r\n\r\n")) < 0) {
        if (input.size() > kMaximumHeadBytes) {
            malformed = 431;
            return true;
        }
        const qint64 count = wire.receive(chunk, sizeof chunk);
        if (count <= 0)
            return false;
        input.append(chunk, count);
    }
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = input.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        malformed = 400;
        return true;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or with no name before it, are skipped.
        if (colon > 0)
            request.headers.append(field(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    // A missing or unreadable length gives 0 and a negative one is raised to 0; both mean no body.
    const qint64 bodyLength = std::max<qint64>(0, request.header("Content-Length").toLongLong());
    request.body = input.mid(headEnd + 4);
    while (request.body.size() < bodyLength) {
        const qint64 count = wire.receive(chunk, std::min<qint64>(sizeof chunk, bodyLength - request.body.size()));
        if (count <= 0)
            return false;
        request.body.append(chunk, count);
    }
    // A connection serves one request, so bytes past the body are dropped.
    request.body.truncate(bodyLength);
    return true;
}

} // namespace

void FixtureHttpServer::Private::serve(int descriptor, quint64 releasesAtAccept)
{
    SSL *session = nullptr;
    if (tls) {
        session = SSL_new(tls);
        SSL_set_fd(session, descriptor);
    }
    // From here on the Wire owns the socket and the session, so the early returns below close
    // both.
    Wire wire(descriptor, session, wake[0]);
    if (session && !wire.handshake())
        return; // a client that refuses the certificate ends here

    FixtureHttpRequest request;
    int malformed = 0;
    if (!readRequest(wire, request, malformed))
        return;
    FixtureHttpResponse response;
    if (malformed) {
        response = FixtureHttpResponse::error(malformed);
    } else {
        // Recorded before the handler runs, so a test can see the request while its answer is
        // still being made. A malformed request is not recorded.
        record(request);
        const Handler handler = handlerFor(request);
        // Handlers run on connection threads, several at once when connections overlap, so state
        // they share needs a lock of its own.
        response = handler ? handler(request) : FixtureHttpResponse::error(404);
    }

    const Prepared prepared = prepare(request, response);
    if (!wire.sendAll(prepared.head.constData(), prepared.head.size()))
        return;
    const qint64 rate = prepared.faults ? response.bytesPerSecond : 0;
    const qint64 resetAfter = prepared.faults ? response.resetAfter : -1;
    const qint64 stallAfter = prepared.faults ? response.stallAfter : -1;
    // A reset point past the end of the slice sends the whole slice and then resets.
    const qint64 end = resetAfter >= 0 ? std::min<qint64>(prepared.length, resetAfter) : prepared.length;
    QByteArray scratch;

    using Clock = std::chrono::steady_clock;
    Clock::time_point rateStart = Clock::now();
    qint64 rateBase = 0; // bytes sent when the rate clock started
    bool released = false;
    qint64 sent = 0;
    while (sent < end) {
        // Restarting the clock at the release keeps the time spent stalled from counting as
        // allowance, which would let the rest out in one burst.
        if (!released && releasedSince(releasesAtAccept)) {
            released = true;
            rateStart = Clock::now();
            rateBase = sent;
        }
        qint64 target = end;
        if (stallAfter >= 0 && !released) {
            if (sent >= stallAfter) {
                if (!wire.idle(kStallTickMs))
                    return;
                continue;
            }
            // Stops exactly at the stall point, even where a full chunk would pass it.
            target = std::min(target, stallAfter);
        }
        if (rate > 0) {
            const qint64 elapsedMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rateStart).count();
            // At 100000 bytes a second the first round allows 100000 * 10 / 1000 = 1000 bytes, and
            // after 50 ms the total is 6000. Without the added tick the first round would allow
            // nothing.
            const qint64 allowed = rateBase + rate * (elapsedMs + kThrottleTickMs) / 1000;
            if (allowed <= sent) {
                if (!wire.idle(kThrottleTickMs))
                    return;
                continue;
            }
            target = std::min(target, allowed);
        }
        const qint64 count = std::min(target - sent, kSendChunk);
        if (!wire.sendAll(prepared.bytes(sent, count, scratch), count))
            return;
        sent += count;
        // Counts body bytes handed to the socket, whether or not the client has read them.
        bodyBytesSent += count;
    }
    // A stall where the body (or its cut) ends holds the close back as well.
    while (stallAfter >= 0 && sent >= stallAfter && !released && !releasedSince(releasesAtAccept)) {
        if (!wire.idle(kStallTickMs))
            return;
    }
    if (resetAfter >= 0)
        wire.reset();
    else
        wire.finish();
}

void FixtureHttpServer::Private::acceptConnections()
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            // Non-blocking, because a thread blocked inside a socket call would not see the
            // shutdown pipe.
            const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor >= 0) {
                quint64 mark = 0;
                {
                    // The mark is taken and the connection counted before its thread starts, so a
                    // release from here on frees it however late the thread gets going.
                    std::lock_guard lock(mutex);
                    mark = releases;
                    ++openConnections;
                    changed.notify_all();
                }
                auto done = std::make_shared<std::atomic<bool>>(false);
                workers.push_back({std::thread([this, descriptor, mark, done] {
                                       serve(descriptor, mark);
                                       // serve() has returned, so the socket is already closed
                                       // when the count goes down.
                                       countConnection(-1);
                                       *done = true;
                                   }),
                                   done});
            }
        }
        // Joins the threads that have finished. This runs when the acceptor wakes, so finished
        // threads can stay in the list until the next connection or the destructor.
        for (auto worker = workers.begin(); worker != workers.end();) {
            if (*worker->done) {
                worker->thread.join();
                worker = workers.erase(worker);
            } else {
                ++worker;
            }
        }
    }
}

bool FixtureHttpServer::Private::listen()
{
    // What is opened here is closed by the destructor, also when a later step fails.
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // a free one
    socklen_t length = sizeof address;
    // The chain stops at the first call that fails, which leaves its errno for the message.
    // getsockname() then tells which port the system chose.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = QStringLiteral("cannot listen on 127.0.0.1: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    port = ntohs(address.sin_port);
    return true;
}

bool FixtureHttpServer::Private::makeCertificate()
{
    // An OpenSSL socket write to a client that has gone raises SIGPIPE; in a test process that
    // would end every test at once.
    std::signal(SIGPIPE, SIG_IGN);

    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509 *certificate = X509_new();
    bool made = key && certificate;
    if (made) {
        // Version numbers start at zero: 2 stands for X.509 v3, which extensions require.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from an hour ago, which allows for small clock differences, until two days from
        // now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        const unsigned char commonName[] = "127.0.0.1";
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, commonName, -1, -1, 0);
        // The same name as subject and issuer, together with signing by its own key, makes the
        // certificate self-signed.
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The key identifier is a hash of the subject's public key, so the key has to be in the
        // certificate before the extensions are made.
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        const std::pair<int, const char *> extensions[] = {
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_subject_key_identifier, "hash"},
            {NID_subject_alt_name, "IP:127.0.0.1"},
        };
        for (const auto &[nid, value] : extensions) {
            X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            made = made && extension && X509_add_ext(certificate, extension, -1) == 1;
            // X509_add_ext() stores a copy, so the extension is freed in either case; freeing null
            // does nothing.
            X509_EXTENSION_free(extension);
        }
        // Signed last, because the signature covers the fields and extensions set above.
        made = made && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (made) {
        tls = SSL_CTX_new(TLS_server_method());
        // The context takes references of its own, so the certificate and the key can be freed
        // below.
        made = tls && SSL_CTX_use_certificate(tls, certificate) == 1 && SSL_CTX_use_PrivateKey(tls, key) == 1;
        // With partial writes SSL_write() may report part of a chunk as sent, and sendAll() goes
        // on from there.
        if (made)
            SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    if (made) {
        BIO *memory = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(memory, certificate);
        char *data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        // `data` points into the BIO's memory, so it is copied before the BIO is freed.
        certificatePem = QByteArray(data, size);
        BIO_free(memory);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!made) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        error = QStringLiteral("no self-signed certificate: ") + QString::fromLatin1(reason);
    }
    return made;
}

FixtureHttpServer::Private::~Private()
{
    // The acceptor has to end first, since it adds to `workers`. The byte is never read, so the
    // pipe stays readable and wakes every thread that polls it. A handler still running delays the
    // joins below until it returns.
    if (acceptor.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &stop, 1);
        acceptor.join();
    }
    for (Worker &worker : workers)
        worker.thread.join();
    // Closed after the joins, because the threads poll these descriptors; -1 marks one that was
    // never opened. The TLS context waits for the same reason.
    for (int descriptor : {listener, wake[0], wake[1]})
        if (descriptor >= 0)
            ::close(descriptor);
    SSL_CTX_free(tls);
}

// ---------------------------------------------------------------------------------------------

FixtureHttpServer::FixtureHttpServer(Scheme scheme) : d(std::make_unique<Private>())
{
    d->scheme = scheme;
    // After a failure the port is zero, the reason is in errorString() and no acceptor runs.
    if (scheme == Scheme::Https && !d->makeCertificate())
        return;
    if (!d->listen()) {
        d->port = 0;
        return;
    }
    // Started last, so the thread sees what was set up before it.
    d->acceptor = std::thread([this] { d->acceptConnections(); });
}

FixtureHttpServer::~FixtureHttpServer() = default;

bool FixtureHttpServer::isListening() const
{
    return d->port != 0;
}

QString FixtureHttpServer::errorString() const
{
    return d->error;
}

quint16 FixtureHttpServer::port() const
{
    return d->port;
}

QUrl FixtureHttpServer::url(const QString &pathAndQuery) const
{
    const QString scheme = d->scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    // `pathAndQuery` follows the port directly, so it has to bring its leading slash.
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(d->port) + pathAndQuery);
}

void FixtureHttpServer::setRoute(const QString &target, const FixtureHttpResponse &response)
{
    setHandler(target, [response](const FixtureHttpRequest &) { return response; });
}

void FixtureHttpServer::setHandler(const QString &target, Handler handler)
{
    std::lock_guard lock(d->mutex);
    // Keys are compared with the raw request target, so characters that a client percent-encodes
    // must be given in that form. An existing route is replaced, and a request that already has
    // its copy of the old handler finishes with it.
    d->routes[target.toUtf8()] = std::move(handler);
}

void FixtureHttpServer::removeRoute(const QString &target)
{
    std::lock_guard lock(d->mutex);
    d->routes.erase(target.toUtf8());
}

// Makes `hops` redirects in all: with 3 from /a, /a leads to /a/hop1, that to /a/hop2 and that to
// `location`. The steps between use absolute URLs with the port, so the server must be listening.
// Zero hops sets no route.
void FixtureHttpServer::addRedirectChain(const QString &from, int hops, const QByteArray &location, int status)
{
    QString current = from;
    for (int hop = 1; hop <= hops; ++hop) {
        const QString next = from + QStringLiteral("/hop") + QString::number(hop);
        const QByteArray target = hop == hops ? location : url(next).toEncoded();
        setRoute(current, FixtureHttpResponse::redirect(target, status));
        current = next;
    }
}

void FixtureHttpServer::releaseStalls()
{
    std::lock_guard lock(d->mutex);
    // No thread is notified: a stalled connection looks at the count about every 20 ms.
    ++d->releases;
}

QList<FixtureHttpRequest> FixtureHttpServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

qsizetype FixtureHttpServer::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return d->requests.size();
}

// Counts the requests since the last clearRequests() and returns at once when there are enough
// already; false means that the time ran out.
bool FixtureHttpServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->requests.size() >= count; });
}

void FixtureHttpServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

qint64 FixtureHttpServer::bodyBytesSent() const
{
    return d->bodyBytesSent.load();
}

int FixtureHttpServer::openConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->openConnections;
}

// Waits for exactly `count`. A connection counts from its accept, before a handshake or a request
// has arrived.
bool FixtureHttpServer::waitForOpenConnections(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->openConnections == count; });
}

// Empty for a plain HTTP server.
QByteArray FixtureHttpServer::certificatePem() const
{
    return d->certificatePem;
}

QByteArray FixtureHttpServer::garbage(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A zero state would stay zero through the shifts, so seed 0 is replaced. The same seed gives
    // the same bytes again, and a smaller size gives the start of a larger one.
    quint32 state = seed ? seed : 0x9e3779b9u;
    for (qint64 i = 0; i < size; ++i) {
        // xorshift32: cheap, and no run or period a range test could mistake for the right slice
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

} // namespace tunelo::test
