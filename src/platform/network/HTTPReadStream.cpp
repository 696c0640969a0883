#include "HTTPReadStream.h"

#include "CurlLibrary.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace tunelo {

namespace {

using Clock = std::chrono::steady_clock;

const char *const kAllowedProtocols = "http,https";
const char *const kUserAgent = "Tunelo";
constexpr long kConnectTimeoutSeconds = 30;
// With this much waiting unread, a slice hands it out without asking the connection for more:
// the socket keeps what arrives meanwhile, and a reader of small pieces does not cost a call
// into curl (and a system call) for every piece.
constexpr qint64 kRefillBelow = 64 * 1024;
// What has been read is dropped from the front of the buffer once it is at least this much and
// at least as much as what remains, so that each byte is moved at most once on average.
constexpr qint64 kCompactFrom = 64 * 1024;

// curl_easy_setopt is a variadic macro; one typed door per kind of argument keeps the varargs
// call in one place and lets the compiler check what we pass.
CURLcode setOption(CURL *easy, CURLoption option, long value)
{
    return (curlLibrary().curl_easy_setopt)(easy, option, value);
}

CURLcode setOption(CURL *easy, CURLoption option, const char *value)
{
    return (curlLibrary().curl_easy_setopt)(easy, option, value);
}

CURLcode setOption(CURL *easy, CURLoption option, void *value)
{
    return (curlLibrary().curl_easy_setopt)(easy, option, value);
}

CURLcode setOption(CURL *easy, CURLoption option, curl_slist *value)
{
    return (curlLibrary().curl_easy_setopt)(easy, option, value);
}

CURLcode setOption(CURL *easy, CURLoption option, curl_write_callback value)
{
    return (curlLibrary().curl_easy_setopt)(easy, option, value);
}

bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasLineBreak(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

// The reason goes into log lines; an address in it (the HTTP client names a redirect's target
// now and then) keeps its scheme, host and path, never a query or user information, which may
// hold a key or a token.
QString withoutSecrets(const QString &reason)
{
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s'\"<>]*"));
    QString cleaned;
    qsizetype from = 0;
    QRegularExpressionMatchIterator matches = address.globalMatch(reason);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        cleaned += reason.mid(from, match.capturedStart() - from);
        const QUrl url(match.captured(), QUrl::TolerantMode);
        cleaned += url.isValid() ? url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                 : url.scheme() + QStringLiteral("://...");
        from = match.capturedEnd();
    }
    return cleaned + reason.mid(from);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void HTTPHeaderFields::append(const QString &name, const QString &value)
{
    m_fields.append({name, value});
}

bool HTTPHeaderFields::contains(const QString &name) const
{
    return std::any_of(m_fields.begin(), m_fields.end(),
                       [&](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QString HTTPHeaderFields::value(const QString &name) const
{
    QString joined;
    bool found = false;
    for (const auto &field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            joined += QStringLiteral(", ");
        joined += field.second;
        found = true;
    }
    return joined;
}

QMap<QString, QString> HTTPHeaderFields::toMap() const
{
    QMap<QString, QString> map;
    QStringList seen;
    for (const auto &field : m_fields) {
        if (seen.contains(field.first, Qt::CaseInsensitive))
            continue;
        seen.append(field.first);
        map.insert(field.first, value(field.first));
    }
    return map;
}

// ---------------------------------------------------------------------------------------------

struct HTTPReadStream::Private {
    enum class State { Created, Open, Closed };

    QUrl url;
    RequestHeaders requestHeaders;
    bool followRedirects = true;
    double inactivityTimeout = 60.0;
    Client client;

    State state = State::Created;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool transferring = false; // in the multi handle and not done
    bool paused = false;       // by us, because the buffer is full
    bool finished = false;
    bool failed = false;
    bool terminalDelivered = false;
    bool armed = true; // HasBytesAvailable may be delivered again
    QString error;

    QByteArray buffer;
    qsizetype readPosition = 0;
    qint64 peak = 0;

    HTTPHeaderFields headers;
    int status = 0;
    bool headersComplete = false;

    // Counts every callback of the transfer; the inactivity clock runs while it stands still.
    quint64 activity = 0;
    Clock::duration idle{};

    ~Private() { release(); }

    qint64 buffered() const { return buffer.size() - readPosition; }

    bool configure();
    void drive();
    void complete(CURLcode result);
    void fail(const QString &reason);
    std::optional<Event> nextEvent();
    // A client that let an event pass without reading hears of the bytes again after a quiet
    // slice: with the transfer paused on a full buffer, nothing else would ever wake it.
    void remindOfBufferedBytes()
    {
        if (buffered() > 0)
            armed = true;
    }
    void release();

    static size_t onBody(char *data, size_t size, size_t count, void *context);
    static size_t onHeader(char *data, size_t size, size_t count, void *context);
};

bool HTTPReadStream::Private::configure()
{
    for (const auto &[name, value] : requestHeaders) {
        const QByteArray line = name + ": " + value;
        headerList = curlLibrary().curl_slist_append(headerList, line.constData());
    }
    void *self = this;
    const QByteArray address = url.toEncoded();
    const CURLcode results[] = {
        setOption(easy, CURLOPT_URL, address.constData()),
        setOption(easy, CURLOPT_HTTPGET, 1L),
        setOption(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)),
        setOption(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols),
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols),
        setOption(easy, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L),
        setOption(easy, CURLOPT_MAXREDIRS, kMaximumRedirects),
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        setOption(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds),
        // The streamer's own thread must never see SIGALRM from a resolver time-out.
        setOption(easy, CURLOPT_NOSIGNAL, 1L),
        setOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        setOption(easy, CURLOPT_USERAGENT, kUserAgent),
        setOption(easy, CURLOPT_HTTPHEADER, headerList),
        setOption(easy, CURLOPT_ERRORBUFFER, static_cast<void *>(errorBuffer)),
        setOption(easy, CURLOPT_WRITEFUNCTION, &Private::onBody),
        setOption(easy, CURLOPT_WRITEDATA, self),
        setOption(easy, CURLOPT_HEADERFUNCTION, &Private::onHeader),
        setOption(easy, CURLOPT_HEADERDATA, self),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) {
            error = QString::fromUtf8(curlLibrary().curl_easy_strerror(result));
            return false;
        }
    }
    return true;
}

void HTTPReadStream::Private::drive()
{
    if (!transferring)
        return;
    int running = 0;
    const CURLMcode code = curlLibrary().curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
        fail(QString::fromUtf8(curlLibrary().curl_multi_strerror(code)));
        return;
    }
    int queued = 0;
    while (CURLMsg *message = curlLibrary().curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            complete(message->data.result);
    }
}

void HTTPReadStream::Private::complete(CURLcode result)
{
    if (result != CURLE_OK) {
        fail(errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curlLibrary().curl_easy_strerror(result)));
        return;
    }
    curlLibrary().curl_multi_remove_handle(multi, easy);
    transferring = false;
    finished = true;
    // A redirect that was not followed, or a response without a body, still had its headers.
    headersComplete = headersComplete || status != 0;
}

void HTTPReadStream::Private::fail(const QString &reason)
{
    if (finished)
        return;
    if (transferring)
        curlLibrary().curl_multi_remove_handle(multi, easy);
    transferring = false;
    paused = false;
    finished = true;
    failed = true;
    error = withoutSecrets(reason);
}

std::optional<HTTPReadStream::Event> HTTPReadStream::Private::nextEvent()
{
    if (buffered() > 0) {
        if (!armed)
            return std::nullopt;
        armed = false;
        return Event::HasBytesAvailable;
    }
    if (finished && !terminalDelivered) {
        terminalDelivered = true;
        return failed ? Event::ErrorOccurred : Event::EndEncountered;
    }
    return std::nullopt;
}

void HTTPReadStream::Private::release()
{
    if (multi && easy)
        curlLibrary().curl_multi_remove_handle(multi, easy);
    if (easy)
        curlLibrary().curl_easy_cleanup(easy);
    if (multi)
        curlLibrary().curl_multi_cleanup(multi);
    curlLibrary().curl_slist_free_all(headerList);
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
    transferring = false;
}

size_t HTTPReadStream::Private::onBody(char *data, size_t size, size_t count, void *context)
{
    auto *d = static_cast<Private *>(context);
    const size_t length = size * count;
    if (d->buffered() >= kBufferLimit) {
        // curl keeps this chunk and stops reading the socket until read() makes room.
        d->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    d->headersComplete = true; // only the final response's body is passed on
    d->buffer.append(data, qsizetype(length));
    d->peak = std::max(d->peak, d->buffered());
    d->armed = true;
    ++d->activity;
    return length;
}

size_t HTTPReadStream::Private::onHeader(char *data, size_t size, size_t count, void *context)
{
    auto *d = static_cast<Private *>(context);
    const size_t length = size * count;
    ++d->activity;
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);

    if (line.startsWith("HTTP/")) {
        // Each response of a redirect chain starts afresh; the last one is the stream's.
        d->headers.clear();
        d->headersComplete = false;
        const QList<QByteArray> parts = line.split(' ');
        d->status = parts.value(1).toInt();
    } else if (line.isEmpty()) {
        const bool interim = d->status >= 100 && d->status < 200;
        const bool followed =
            d->followRedirects && isFollowedRedirect(d->status) && d->headers.contains(QStringLiteral("Location"));
        if (!interim && !followed)
            d->headersComplete = true;
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            d->headers.append(QString::fromLatin1(line.left(colon).trimmed()),
                              QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
    return length;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<HTTPReadStream> HTTPReadStream::create(const QUrl &url, const RequestHeaders &headers, QString *error)
{
    auto refuse = [&](const QString &reason) {
        if (error)
            *error = reason;
        return std::unique_ptr<HTTPReadStream>();
    };
    if (!url.isValid() || url.isRelative())
        return refuse(QStringLiteral("\"%1\" is not an absolute URL.").arg(url.toString()));
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return refuse(QStringLiteral("The scheme \"%1\" cannot be streamed; only http and https can.").arg(scheme));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("\"%1\" names no host.").arg(url.toString()));
    for (const auto &[name, value] : headers) {
        if (name.isEmpty() || name.contains(':') || hasLineBreak(name) || hasLineBreak(value))
            return refuse(QStringLiteral("The request header \"%1\" is malformed.").arg(QString::fromLatin1(name)));
    }

    QString unavailable;
    if (!CurlLibrary::get(&unavailable))
        return refuse(QStringLiteral("The HTTP client could not be set up (%1).").arg(unavailable));
    auto d = std::make_unique<Private>();
    d->url = url;
    d->requestHeaders = headers;
    d->easy = curlLibrary().curl_easy_init();
    d->multi = curlLibrary().curl_multi_init();
    if (!d->easy || !d->multi)
        return refuse(QStringLiteral("The HTTP client could not be set up."));
    return std::unique_ptr<HTTPReadStream>(new HTTPReadStream(std::move(d)));
}

HTTPReadStream::HTTPReadStream(std::unique_ptr<Private> data) : d(std::move(data)) {}

HTTPReadStream::~HTTPReadStream() = default;

QUrl HTTPReadStream::url() const
{
    return d->url;
}

bool HTTPReadStream::setAutomaticRedirection(bool follow)
{
    if (d->state != Private::State::Created)
        return false;
    d->followRedirects = follow;
    return true;
}

void HTTPReadStream::setInactivityTimeout(double seconds)
{
    d->inactivityTimeout = std::max(0.0, seconds);
}

bool HTTPReadStream::open()
{
    if (d->state != Private::State::Created)
        return false;
    if (!d->configure() || curlLibrary().curl_multi_add_handle(d->multi, d->easy) != CURLM_OK) {
        d->release();
        d->state = Private::State::Closed;
        return false;
    }
    d->state = Private::State::Open;
    d->transferring = true;
    return true;
}

void HTTPReadStream::setClient(Client client)
{
    d->client = std::move(client);
}

bool HTTPReadStream::runOnce(double seconds)
{
    if (d->state != Private::State::Open)
        return false;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    const auto inactivityLimit = std::chrono::duration<double>(d->inactivityTimeout);

    if (d->buffered() < kRefillBelow)
        d->drive();
    for (;;) {
        if (const std::optional<Event> event = d->nextEvent()) {
            // A copy, so that a client that closes, replaces or destroys the stream from inside
            // the call does not pull its own function away; nothing of *this is touched after.
            const Client client = d->client;
            if (client)
                client(*this, *event);
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            d->remindOfBufferedBytes();
            return true;
        }
        if (!d->transferring || d->paused) {
            // Nothing can change before the client reads, and it reads only after we return.
            std::this_thread::sleep_for(deadline - now);
            d->remindOfBufferedBytes();
            return true;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const quint64 activityBefore = d->activity;
        curlLibrary().curl_multi_poll(d->multi, nullptr, 0, int(std::max<qint64>(1, wait.count())), nullptr);
        d->drive();
        if (d->activity != activityBefore || d->paused) {
            d->idle = {};
        } else {
            d->idle += Clock::now() - now;
            if (d->transferring && d->inactivityTimeout > 0 && d->idle >= inactivityLimit)
                d->fail(QStringLiteral("The server sent nothing for %1 seconds.").arg(d->inactivityTimeout));
        }
    }
}

bool HTTPReadStream::hasBytesAvailable() const
{
    return d->state == Private::State::Open && d->buffered() > 0;
}

qint64 HTTPReadStream::read(char *buffer, qint64 maxLength)
{
    if (d->state != Private::State::Open)
        return -1;
    const qint64 available = d->buffered();
    if (available == 0)
        return d->failed ? -1 : 0;
    const qint64 count = std::min(available, std::max<qint64>(0, maxLength));
    std::memcpy(buffer, d->buffer.constData() + d->readPosition, size_t(count));
    d->readPosition += count;
    if (d->readPosition == d->buffer.size() || (d->readPosition >= kCompactFrom && d->readPosition >= d->buffered())) {
        d->buffer.remove(0, d->readPosition);
        d->readPosition = 0;
    }
    d->armed = true;
    // Resume at half the limit, not at the first free byte: a 2048-byte reader would otherwise
    // pause and resume the transfer for every read.
    if (d->paused && d->buffered() <= kBufferLimit / 2) {
        d->paused = false;
        const CURLcode result = curlLibrary().curl_easy_pause(d->easy, CURLPAUSE_CONT);
        if (result != CURLE_OK)
            d->fail(QString::fromUtf8(curlLibrary().curl_easy_strerror(result)));
    }
    return count;
}

bool HTTPReadStream::hasResponseHeaders() const
{
    return d->headersComplete;
}

int HTTPReadStream::statusCode() const
{
    return d->headersComplete ? d->status : 0;
}

HTTPHeaderFields HTTPReadStream::responseHeaders() const
{
    return d->headersComplete ? d->headers : HTTPHeaderFields();
}

QString HTTPReadStream::errorString() const
{
    return d->error;
}

void HTTPReadStream::close()
{
    if (d->state == Private::State::Closed)
        return;
    d->release();
    d->state = Private::State::Closed;
    d->buffer.clear();
    d->readPosition = 0;
    d->paused = false;
    d->client = nullptr;
}

qint64 HTTPReadStream::bufferedBytes() const
{
    return d->buffered();
}

qint64 HTTPReadStream::peakBufferedBytes() const
{
    return d->peak;
}

} // namespace tunelo
