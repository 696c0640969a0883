#include "PWFileDownloader.h"

#include "Log.h"
#include "MainThread.h"
#include "PWFileDownloaderDelegate.h"
#include "RecordKeys.h"

#include <QCoreApplication>
#include <QUrl>

namespace tunelo {

namespace {

constexpr int kProgressRhythm = 200;

// Touched only on the main thread, like every download.
int g_progressCounter = 0;

QString tr(const char *text)
{
    return QCoreApplication::translate("PWFileDownloader", text);
}

bool isLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

std::shared_ptr<PWFileDownloader> PWFileDownloader::initWithDict(const RecordPtr &fileDict,
                                                                 PWFileDownloaderDelegate *delegate)
{
    auto download = std::make_shared<PWFileDownloader>(Token{}, fileDict, delegate);
    const QUrl url(fileDict ? fileDict->string(key::Location) : QString());
    if (!isLoadable(url)) {
        // Reported on a later turn, and only to a download its owner still holds.
        std::weak_ptr<PWFileDownloader> weak = download;
        runOnMainThread([weak] {
            if (const auto alive = weak.lock())
                alive->fail(URLError{0, tr("Could not establish a connection"), {}, {}}, false);
        });
        return download;
    }
    download->m_connection =
        URLConnection::start(URLRequest(url, URLRequestCachePolicy::ReturnCacheDataElseLoad, 10.0), download);
    return download;
}

PWFileDownloader::PWFileDownloader(Token, RecordPtr fileDict, PWFileDownloaderDelegate *delegate)
    : m_delegate(delegate), m_fileDict(std::move(fileDict))
{
}

PWFileDownloader::~PWFileDownloader() = default;

int PWFileDownloader::sharedProgressCounter()
{
    return g_progressCounter;
}

void PWFileDownloader::setSharedProgressCounter(int value)
{
    g_progressCounter = value;
}

void PWFileDownloader::connectionDidReceiveResponse(URLConnection *, const URLResponse &response)
{
    const auto keep = shared_from_this();
    m_receivedData.clear();
    if (response.statusCode < 200 || response.statusCode > 299) {
        // An error page is no song: its bytes are not kept, and its end is a failure.
        m_refusal = URLError{URLErrorBadServerResponse,
                             tr("The server did not send the song (HTTP status %1).").arg(response.statusCode),
                             response.url, {}};
        return;
    }
    m_refusal.reset();
    m_contentLength = 0;
    m_expectedContentLength = response.expectedContentLength;
    if (m_delegate && m_delegate->implementsDownloadGotExpectedContentLength())
        m_delegate->downloadGotExpectedContentLength(this);
}

void PWFileDownloader::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    const auto keep = shared_from_this();
    if (m_refusal)
        return;
    m_receivedData.append(data);
    m_contentLength = m_receivedData.size();
    // The delegate may end the download in its callback; the counter moves on regardless.
    if (g_progressCounter == kProgressRhythm && m_delegate && m_delegate->implementsDownloadReceivedContentLength())
        m_delegate->downloadReceivedContentLength(this);
    if (++g_progressCounter > kProgressRhythm)
        g_progressCounter = 0;
}

void PWFileDownloader::connectionDidFinishLoading(URLConnection *)
{
    const auto keep = shared_from_this();
    if (m_refusal) {
        fail(*m_refusal, true);
        return;
    }
    if (m_delegate && m_delegate->implementsDownloadCompletedForRequest())
        m_delegate->downloadCompletedForRequest(this);
    m_connection.reset();
}

void PWFileDownloader::connectionDidFailWithError(URLConnection *, const URLError &error)
{
    const auto keep = shared_from_this();
    fail(m_refusal ? *m_refusal : error, true);
}

void PWFileDownloader::fail(const URLError &error, bool logged)
{
    if (logged) {
        const QString address = error.failingURL.isEmpty() && m_fileDict ? m_fileDict->string(key::Location)
                                                                          : error.failingURL.toString();
        logLine(QStringLiteral("Connection failed! Error - %1 %2").arg(error.localizedDescription, address));
    }
    if (m_delegate && m_delegate->implementsDownloadFailedForRequest())
        m_delegate->downloadFailedForRequest(this, error);
    m_connection.reset();
}

} // namespace tunelo
