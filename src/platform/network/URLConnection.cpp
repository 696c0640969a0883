#include "URLConnection.h"

#include "Log.h"
#include "MainThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tunelo {

void URLConnectionDelegate::connectionDidReceiveResponse(URLConnection *, const URLResponse &) {}
void URLConnectionDelegate::connectionDidReceiveData(URLConnection *, const QByteArray &) {}
void URLConnectionDelegate::connectionDidFinishLoading(URLConnection *) {}
void URLConnectionDelegate::connectionDidFailWithError(URLConnection *, const URLError &) {}

namespace {

constexpr qint64 kCacheSize = 100 * 1024 * 1024;
constexpr int kMaximumRedirects = 16;
constexpr qint64 kReadBufferSize = 1024 * 1024;

// Hands an answer on to the disk cache's own device while it stays within the limit; past it,
// the rest is swallowed and the answer is left out of the cache when it ends. An answer that
// announces no length (a song from a simple server) is held to the limit this way, and the
// cache's file stops growing at it.
class LimitedCacheDevice : public QIODevice {
public:
    LimitedCacheDevice(QIODevice *target, const QUrl &url, qint64 limit, QObject *parent)
        : QIODevice(parent), m_target(target), m_url(url), m_limit(limit)
    {
        open(QIODevice::WriteOnly);
    }

    bool isSequential() const override { return true; }
    QIODevice *target() const { return m_target; }
    const QUrl &url() const { return m_url; }
    bool keepsAnswer() const { return !m_refused && m_target; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (m_refused || !m_target)
            return length;
        m_written += length;
        if (m_written > m_limit || m_target->write(data, length) != length)
            m_refused = true;
        return length; // the reply must not take a refusal for a write error of its own
    }

private:
    QPointer<QIODevice> m_target; // goes with the cache's entry, whoever ends it
    QUrl m_url;
    qint64 m_limit;
    qint64 m_written = 0;
    bool m_refused = false;
};

bool isRedirectStatus(int status)
{
    return status >= 300 && status <= 399 && status != 304;
}

// The disk cache leaves out answers larger than a twentieth of its size, the rule the Mac's URL
// cache follows: a downloaded song would otherwise push out every small web-service answer that
// the "cached data whatever its age" requests live on. An announced length is refused at once;
// every answer is also counted as its bytes arrive.
class URLDiskCache : public QNetworkDiskCache {
public:
    using QNetworkDiskCache::QNetworkDiskCache;

    qint64 answerLimit() const { return maximumCacheSize() / 20; }

    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override
    {
        // A redirect is followed afresh every time: kept, it would stand for the address's
        // answer ever after (the cached-whatever-its-age requests never look further).
        if (isRedirectStatus(metaData.attributes().value(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
            return nullptr;
        for (const auto &[name, value] : metaData.rawHeaders()) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 length = value.trimmed().toLongLong(&ok);
                if (ok && length > answerLimit())
                    return nullptr;
            }
        }
        QIODevice *device = QNetworkDiskCache::prepare(metaData);
        if (!device)
            return nullptr;
        auto *limited = new LimitedCacheDevice(device, metaData.url(), answerLimit(), this);
        m_limited.push_back(limited);
        return limited;
    }

    void insert(QIODevice *device) override
    {
        LimitedCacheDevice *limited = take(device);
        if (!limited) {
            QNetworkDiskCache::insert(device);
            return;
        }
        QIODevice *target = limited->target();
        const bool keep = limited->keepsAnswer();
        const QUrl url = limited->url();
        discard(limited);
        if (keep)
            QNetworkDiskCache::insert(target);
        else if (target)
            QNetworkDiskCache::remove(url); // cancels the entry being written, file and all
    }

    // A reply that fails cancels its entry by its address.
    bool remove(const QUrl &url) override
    {
        const auto found = std::find_if(m_limited.begin(), m_limited.end(),
                                        [&](const LimitedCacheDevice *limited) { return limited->url() == url; });
        if (found != m_limited.end()) {
            LimitedCacheDevice *limited = *found;
            m_limited.erase(found);
            discard(limited);
        }
        return QNetworkDiskCache::remove(url);
    }

private:
    // Closing first tells a reply that still holds the device (through aboutToClose) to let go.
    static void discard(LimitedCacheDevice *limited)
    {
        limited->close();
        delete limited;
    }

    LimitedCacheDevice *take(QIODevice *device)
    {
        const auto found = std::find(m_limited.begin(), m_limited.end(), device);
        if (found == m_limited.end())
            return nullptr;
        LimitedCacheDevice *limited = *found;
        m_limited.erase(found);
        return limited;
    }

    std::vector<LimitedCacheDevice *> m_limited; // children of the cache, ended by insert or remove
};

QPointer<QNetworkAccessManager> &sharedManager()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// The connections that have started and not yet ended, so that quitting can end them: a running
// connection holds itself and its delegate, and the manager's replies going with the application
// object would otherwise leave both alive and unreachable. Main thread only.
std::vector<URLConnection *> &runningConnections()
{
    static std::vector<URLConnection *> running;
    return running;
}

void forgetRunningConnection(URLConnection *connection)
{
    std::vector<URLConnection *> &running = runningConnections();
    running.erase(std::remove(running.begin(), running.end(), connection), running.end());
}

QString translated(const char *text)
{
    return QCoreApplication::translate("URLConnection", text);
}

URLError makeError(int code, const char *description, const QUrl &url, const QString &detail = {})
{
    return URLError{code, translated(description), url, detail};
}

QString byteSizeText(qint64 bytes)
{
    constexpr qint64 kilobyte = 1024;
    constexpr qint64 megabyte = 1024 * kilobyte;
    if (bytes >= megabyte && bytes % megabyte == 0)
        return translated(QT_TR_NOOP("%1 MB")).arg(bytes / megabyte);
    if (bytes >= kilobyte && bytes % kilobyte == 0)
        return translated(QT_TR_NOOP("%1 KB")).arg(bytes / kilobyte);
    return translated(QT_TR_NOOP("%1 bytes")).arg(bytes);
}

URLError tooLargeError(qint64 limit, const QUrl &url, qint64 size)
{
    return URLError{URLErrorDataLengthExceedsMaximum,
                    translated(QT_TR_NOOP("The server's answer is too large: more than %1.")).arg(byteSizeText(limit)), url,
                    size >= 0 ? QStringLiteral("%1 bytes announced, %2 allowed").arg(size).arg(limit)
                              : QStringLiteral("more than the %1 bytes allowed arrived").arg(limit)};
}

int clampedMilliseconds(double seconds)
{
    return int(std::clamp(seconds * 1000.0, 1.0, 2147483647.0));
}

bool isPositiveInterval(double seconds)
{
    return seconds > 0 && std::isfinite(seconds);
}

// Qt reports an HTTP error status as a reply error; for us it is an answer with a status.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

URLError errorFor(QNetworkReply::NetworkError error, const QNetworkReply &reply, bool timedOut, bool certificateRefused)
{
    const QUrl url = reply.url();
    const QString detail = reply.errorString();
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return makeError(URLErrorCannotConnectToHost, QT_TR_NOOP("Could not connect to the server."), url, detail);
    case QNetworkReply::HostNotFoundError:
        return makeError(URLErrorCannotFindHost,
                         QT_TR_NOOP("A server with the specified hostname could not be found."), url, detail);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return makeError(URLErrorTimedOut, QT_TR_NOOP("The request timed out."), url, detail);
    case QNetworkReply::OperationCanceledError:
        if (timedOut)
            return makeError(URLErrorTimedOut, QT_TR_NOOP("The request timed out."), url, detail);
        return makeError(URLErrorCancelled, QT_TR_NOOP("cancelled"), url, detail);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return makeError(URLErrorNetworkConnectionLost, QT_TR_NOOP("The network connection was lost."), url, detail);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return makeError(URLErrorNotConnectedToInternet,
                         QT_TR_NOOP("The Internet connection appears to be offline."), url, detail);
    case QNetworkReply::SslHandshakeFailedError:
        if (certificateRefused)
            return makeError(URLErrorServerCertificateUntrusted,
                             QT_TR_NOOP("The certificate for this server is invalid."), url, detail);
        return makeError(URLErrorSecureConnectionFailed,
                         QT_TR_NOOP("An SSL error has occurred and a secure connection to the server cannot be made."),
                         url, detail);
    case QNetworkReply::TooManyRedirectsError:
        return makeError(URLErrorHTTPTooManyRedirects, QT_TR_NOOP("too many HTTP redirects"), url, detail);
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
        return makeError(URLErrorUnsupportedURL, QT_TR_NOOP("unsupported URL"), url, detail);
    case QNetworkReply::ProtocolFailure:
        return makeError(URLErrorBadServerResponse, QT_TR_NOOP("The server's answer could not be read."), url, detail);
    default:
        return makeError(URLErrorUnknown, QT_TR_NOOP("The connection failed."), url, detail);
    }
}

QByteArray userAgent()
{
    const QString version = QCoreApplication::applicationVersion();
    return QByteArrayLiteral("Tunelo") + (version.isEmpty() ? QByteArray() : "/" + version.toUtf8())
        + QByteArrayLiteral(" (Linux)");
}

// Qt announces the head of every hop of a redirect chain; only the last one is the answer.
// (The redirect target attribute is set only after the announcement, so the status and the
// Location field decide. With the redirect policy set, Qt either follows these or fails.)
bool isFollowedRedirect(const QNetworkReply &reply)
{
    switch (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        return reply.hasRawHeader("Location");
    default:
        return false;
    }
}

URLResponse responseOf(const QNetworkReply &reply)
{
    URLResponse response;
    response.url = reply.url();
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply.rawHeaderPairs();
    const QByteArray length = reply.rawHeader("Content-Length").trimmed();
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    bool ok = false;
    const qint64 announced = length.toLongLong(&ok);
    if (ok && announced >= 0 && (encoding.isEmpty() || encoding == "identity"))
        response.expectedContentLength = announced;
    const QByteArray type = reply.rawHeader("Content-Type");
    const qsizetype semicolon = type.indexOf(';');
    response.mimeType = QString::fromLatin1(type.left(semicolon < 0 ? type.size() : semicolon).trimmed().toLower());
    if (response.mimeType.isEmpty())
        response.mimeType = QStringLiteral("application/octet-stream");
    if (semicolon >= 0) {
        for (const QByteArray &parameter : type.mid(semicolon + 1).split(';')) {
            const QByteArray trimmed = parameter.trimmed();
            if (trimmed.toLower().startsWith("charset=")) {
                QByteArray charset = trimmed.mid(8).trimmed();
                if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                    charset = charset.mid(1, charset.size() - 2);
                response.textEncodingName = QString::fromLatin1(charset);
            }
        }
    }
    return response;
}

} // namespace

struct URLConnection::Private {
    URLConnection *q;
    URLRequest request;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<URLConnection> self; // keeps the connection alive while it runs
    QObject context;                     // receiver of every signal connection, dropped at once
    QTimer timer;         // the silence time-out: restarted by every sign of progress
    QTimer deadlineTimer; // the whole answer's: runs from the start, whatever arrives
    QPointer<QNetworkReply> reply;
    bool done = false;
    bool responseDelivered = false;
    bool fromCache = false; // this attempt asks the cache only
    bool cacheMissed = false;
    bool timedOut = false;
    bool deadlinePassed = false;
    bool certificateRefused = false;
    qint64 expectedLength = -1; // the announced body length, to tell a cut answer from a whole one
    qint64 received = 0;

    Private(URLConnection *owner, const URLRequest &r, std::shared_ptr<URLConnectionDelegate> d)
        : q(owner), request(r), delegate(std::move(d))
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &context, [this] { guarded(&Private::onTimeout); });
        deadlineTimer.setSingleShot(true);
        deadlineTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end an answer early
        QObject::connect(&deadlineTimer, &QTimer::timeout, &context, [this] { guarded(&Private::onDeadline); });
    }

    ~Private() { dropReply(true); }

    // Runs a handler with the connection held, so a delegate that lets go of it (or cancels)
    // inside a callback cannot pull it away under the rest of the handler.
    void guarded(void (Private::*handler)())
    {
        const auto keep = q->shared_from_this();
        (this->*handler)();
    }

    void begin()
    {
        if (done)
            return;
        const QUrl &url = request.url;
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            fail(makeError(URLErrorUnsupportedURL, QT_TR_NOOP("unsupported URL"), url));
            return;
        }
        if (url.host().isEmpty()) {
            fail(makeError(URLErrorBadURL, QT_TR_NOOP("bad URL"), url));
            return;
        }
        if (isPositiveInterval(request.deadlineInterval))
            deadlineTimer.start(clampedMilliseconds(request.deadlineInterval));
        send();
    }

    void send()
    {
        QNetworkAccessManager &manager = networkAccessManager();
        QNetworkRequest networkRequest(request.url);
        for (const auto &[name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        if (!networkRequest.hasRawHeader("User-Agent"))
            networkRequest.setRawHeader("User-Agent", userAgent());
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        networkRequest.setMaximumRedirectsAllowed(kMaximumRedirects);

        const bool isGet = request.method == "GET";
        fromCache = false;
        QAbstractNetworkCache *cache = manager.cache();
        if (isGet && cache) {
            // An earlier run may have kept a redirect; it is dropped, so that it is followed.
            const QNetworkCacheMetaData cached = cache->metaData(request.url);
            if (cached.isValid()
                && isRedirectStatus(cached.attributes().value(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
                cache->remove(request.url);
        }
        if (!request.storesInCache)
            networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        QNetworkRequest::CacheLoadControl load = QNetworkRequest::PreferNetwork;
        switch (request.cachePolicy) {
        case URLRequestCachePolicy::UseProtocolCachePolicy:
            break;
        case URLRequestCachePolicy::ReloadIgnoringCache:
            load = QNetworkRequest::AlwaysNetwork;
            break;
        case URLRequestCachePolicy::ReturnCacheDataElseLoad:
            // Qt's PreferCache still refuses an expired entry; asking for the cache alone takes
            // whatever is there, and a miss comes back to load from the network.
            if (isGet && !cacheMissed && cache && cache->metaData(request.url).isValid()) {
                load = QNetworkRequest::AlwaysCache;
                fromCache = true;
            }
            break;
        }
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, load);

        QNetworkReply *sent = nullptr;
        if (isGet && request.body.isEmpty())
            sent = manager.get(networkRequest);
        else if (request.method == "HEAD")
            sent = manager.head(networkRequest);
        else if (request.method == "POST")
            sent = manager.post(networkRequest, request.body);
        else
            sent = manager.sendCustomRequest(networkRequest, request.method, request.body);
        reply = sent;
        // Read as it arrives, so a bound is checked before more than this is held; a server
        // faster than the reader waits in the socket rather than in memory.
        sent->setReadBufferSize(kReadBufferSize);
        QObject::connect(sent, &QNetworkReply::metaDataChanged, &context, [this] { guarded(&Private::onMetaDataChanged); });
        QObject::connect(sent, &QIODevice::readyRead, &context, [this] { guarded(&Private::onReadyRead); });
        QObject::connect(sent, &QNetworkReply::finished, &context, [this] { guarded(&Private::onFinished); });
        QObject::connect(sent, &QNetworkReply::downloadProgress, &context, [this] { restartTimer(); });
        QObject::connect(sent, &QNetworkReply::uploadProgress, &context, [this] { restartTimer(); });
        QObject::connect(sent, &QNetworkReply::redirected, &context, [this] { restartTimer(); });
        QObject::connect(sent, &QNetworkReply::sslErrors, &context, [this] { certificateRefused = true; });
        restartTimer();
    }

    void restartTimer()
    {
        if (isPositiveInterval(request.timeoutInterval))
            timer.start(clampedMilliseconds(request.timeoutInterval));
    }

    void onTimeout()
    {
        if (done || !reply)
            return;
        timedOut = true;
        // Finishes the reply with OperationCanceledError, reported as a time-out. Aborting a
        // reply closes the socket it was using, so a silent server keeps nothing of ours; the
        // manager's other connections (its cache of them, its network thread) are left alone,
        // as the downloads and searches running beside this request need them.
        reply->abort();
    }

    void onDeadline()
    {
        if (done)
            return;
        timedOut = true;
        deadlinePassed = true;
        if (reply)
            reply->abort(); // finishes it, and onFinished reports the deadline
        else
            fail(deadlineError());
    }

    URLError deadlineError() const
    {
        return makeError(URLErrorTimedOut, QT_TR_NOOP("The request timed out."), reply ? reply->url() : request.url,
                         QStringLiteral("the whole answer did not arrive within %1 seconds").arg(request.deadlineInterval));
    }

    bool exceedsLimit(qint64 bytes) const
    {
        return request.maximumContentLength >= 0 && bytes > request.maximumContentLength;
    }

    void onMetaDataChanged()
    {
        if (done || !reply || isFollowedRedirect(*reply))
            return;
        deliverResponse();
    }

    void onReadyRead()
    {
        if (done || !reply)
            return;
        restartTimer();
        if (isFollowedRedirect(*reply)) {
            reply->readAll(); // the body of a redirect is not the answer
            return;
        }
        deliverResponse();
        if (done || !reply)
            return;
        deliverData(reply->readAll());
    }

    void onFinished()
    {
        if (done || !reply)
            return;
        timer.stop();
        if (deadlinePassed) {
            fail(deadlineError());
            return;
        }
        const QNetworkReply::NetworkError error = reply->error();
        const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (fromCache && !responseDelivered && (error != QNetworkReply::NoError || !hasStatus)) {
            // The entry went between the look-up and the load.
            dropReply(false);
            cacheMissed = true;
            send();
            return;
        }
        if (error == QNetworkReply::NoError || (hasStatus && isHttpStatusError(error))) {
            deliverResponse();
            if (done || !reply)
                return;
            deliverData(reply->readAll());
            if (done || !reply)
                return;
            if (expectedLength >= 0 && received < expectedLength) {
                // Qt sometimes takes a reset after part of the body for the end of it.
                fail(makeError(URLErrorNetworkConnectionLost, QT_TR_NOOP("The network connection was lost."),
                               reply->url(), QStringLiteral("%1 of %2 bytes").arg(received).arg(expectedLength)));
                return;
            }
            done = true;
            const auto listener = delegate;
            dropReply(false);
            if (listener)
                listener->connectionDidFinishLoading(q);
            release();
            return;
        }
        fail(errorFor(error, *reply, timedOut, certificateRefused));
    }

    void deliverResponse()
    {
        if (responseDelivered || !reply)
            return;
        responseDelivered = true;
        const URLResponse response = responseOf(*reply);
        expectedLength = request.method == "HEAD" || response.statusCode == 204 || response.statusCode == 304
            ? -1
            : response.expectedContentLength;
        // Refused before a byte is taken: the server says how much it means to send.
        if (exceedsLimit(expectedLength)) {
            fail(tooLargeError(request.maximumContentLength, reply->url(), expectedLength));
            return;
        }
        if (const auto listener = delegate)
            listener->connectionDidReceiveResponse(q, response);
    }

    void deliverData(const QByteArray &data)
    {
        if (data.isEmpty())
            return;
        if (exceedsLimit(received + data.size())) {
            fail(tooLargeError(request.maximumContentLength, reply ? reply->url() : request.url, -1));
            return;
        }
        received += data.size();
        if (const auto listener = delegate)
            listener->connectionDidReceiveData(q, data);
    }

    void fail(const URLError &error)
    {
        const auto keep = q->shared_from_this();
        done = true;
        const auto listener = delegate;
        dropReply(true);
        if (listener)
            listener->connectionDidFailWithError(q, error);
        release();
    }

    void dropReply(bool abort)
    {
        timer.stop();
        if (done)
            deadlineTimer.stop();
        if (!reply)
            return;
        QNetworkReply *old = reply;
        reply = nullptr;
        old->disconnect(&context);
        if (abort && old->isRunning())
            old->abort();
        old->deleteLater();
    }

    // The last step of every end: let go of the delegate and of the self-reference. The caller
    // holds a reference of its own, so the connection outlives this call.
    void release()
    {
        forgetRunningConnection(q);
        delegate.reset();
        self.reset();
    }
};

URLConnection::URLConnection(Token, const URLRequest &request, std::shared_ptr<URLConnectionDelegate> delegate)
    : d(std::make_unique<Private>(this, request, std::move(delegate)))
{
}

URLConnection::~URLConnection() = default;

std::shared_ptr<URLConnection> URLConnection::start(const URLRequest &request,
                                                    std::shared_ptr<URLConnectionDelegate> delegate)
{
    auto connection = std::make_shared<URLConnection>(Token{}, request, std::move(delegate));
    connection->d->self = connection;
    runningConnections().push_back(connection.get());
    Private *d = connection->d.get();
    if (!isMainThread())
        logLine(QStringLiteral("URLConnection started off the main thread for %1")
                    .arg(request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    Q_ASSERT_X(isMainThread(), "URLConnection::start", "connections belong to the main thread");
    QMetaObject::invokeMethod(&d->context, [d] { d->guarded(&Private::begin); }, Qt::QueuedConnection);
    return connection;
}

void URLConnection::cancel()
{
    if (d->done)
        return;
    const auto keep = shared_from_this();
    d->done = true;
    d->dropReply(true);
    d->release();
}

bool URLConnection::isRunning() const
{
    return !d->done;
}

void URLConnection::cancelAllConnections()
{
    // Each cancel takes its connection out of the list (and may free it); work on a copy held
    // alive meanwhile.
    std::vector<std::shared_ptr<URLConnection>> running;
    for (URLConnection *connection : runningConnections())
        running.push_back(connection->shared_from_this());
    for (const auto &connection : running)
        connection->cancel();
    runningConnections().clear();
}

int URLConnection::runningConnectionCount()
{
    return int(runningConnections().size());
}

const URLRequest &URLConnection::originalRequest() const
{
    return d->request;
}

namespace {

// Run by the application object as it goes, before its children: every connection ends, and the
// manager goes while the application is still whole, with its cached connections closed first.
// Left to the application's own teardown, a manager whose connection had just timed out could
// leave the objects of that connection behind at exit.
void shutDownNetwork()
{
    URLConnection::cancelAllConnections();
    if (QNetworkAccessManager *manager = sharedManager()) {
        manager->clearConnectionCache();
        delete manager;
    }
}

} // namespace

QNetworkAccessManager &URLConnection::networkAccessManager()
{
    QPointer<QNetworkAccessManager> &manager = sharedManager();
    if (!manager) {
        // Owned by the application object, so it goes before Qt's own shutdown.
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        static const bool shutDownAtExit = [] {
            qAddPostRoutine(shutDownNetwork);
            return true;
        }();
        Q_UNUSED(shutDownAtExit);
        // Its replies go with it; the connections waiting on them must end too.
        QObject::connect(manager, &QObject::destroyed, [] { cancelAllConnections(); });
        auto *cache = new URLDiskCache(manager);
        QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (folder.isEmpty())
            folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tunelo");
        cache->setCacheDirectory(folder + QStringLiteral("/URLCache"));
        cache->setMaximumCacheSize(kCacheSize);
        manager->setCache(cache);
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *manager;
}

void URLConnection::removeAllCachedResponses()
{
    if (QAbstractNetworkCache *cache = networkAccessManager().cache())
        cache->clear();
}

} // namespace tunelo
