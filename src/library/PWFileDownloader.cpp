/*
 * Downloads one song's file over a URL connection and passes its course on to a delegate. The
 * factory starts the request; a response then resets the counts or records a refusal, accepted
 * chunks grow the buffer, and the end becomes a completion or a failure. A refusal holds until the
 * end, so a transfer that finishes normally after an HTTP error is still reported as failed.
 */
#include "PWFileDownloader.h"

#include "Log.h"
#include "PWFileDownloaderDelegate.h"
#include "RecordKeys.h"

#include <QUrl>

namespace tunelo {

namespace {

// The counter takes 201 values: starting at 0, the 201st chunk finds 200 and may be reported, then
// the step to 201 sets it back to 0.
constexpr int kProgressRhythm = 200;

// Touched only on the main thread, like every download.
int g_progressCounter = 0;

} // namespace

std::shared_ptr<PWFileDownloader> PWFileDownloader::initWithDict(const RecordPtr &fileDict,
                                                                 PWFileDownloaderDelegate *delegate)
{
    auto download = std::make_shared<PWFileDownloader>(Token{}, fileDict, delegate);
    const QUrl url(fileDict ? fileDict->string(key::Location) : QString());
    download->startRequest(URLRequest(url, URLRequestCachePolicy::ReturnCacheDataElseLoad, 10.0));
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

void PWFileDownloader::connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response)
{
    // The delegate may drop its reference inside a callback; this one keeps the object alive until
    // the method returns.
    const auto keep = shared_from_this();
    URLConnectionClient::connectionDidReceiveResponse(connection, response);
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

void PWFileDownloader::connectionDidReceiveData(URLConnection *connection, const QByteArray &data)
{
    const auto keep = shared_from_this();
    if (m_refusal)
        return;
    URLConnectionClient::connectionDidReceiveData(connection, data);
    m_contentLength = receivedData().size();
    // The delegate may end the download in its callback; the counter moves on regardless.
    if (g_progressCounter == kProgressRhythm && m_delegate && m_delegate->implementsDownloadReceivedContentLength())
        m_delegate->downloadReceivedContentLength(this);
    // A turn whose delegate does not listen is spent all the same, while chunks of a refused
    // answer return earlier and do not count.
    if (++g_progressCounter > kProgressRhythm)
        g_progressCounter = 0;
}

void PWFileDownloader::requestFinished()
{
    if (m_refusal) {
        fail(*m_refusal, true);
        return;
    }
    if (m_delegate && m_delegate->implementsDownloadCompletedForRequest())
        m_delegate->downloadCompletedForRequest(this);
}

void PWFileDownloader::requestFailed(const URLError &error)
{
    // A refusal already recorded takes precedence over the transfer error that followed it.
    fail(m_refusal ? *m_refusal : error, true);
}

void PWFileDownloader::requestCouldNotStart()
{
    fail(URLError{0, tr("Could not establish a connection"), {}, {}}, false);
}

void PWFileDownloader::fail(const URLError &error, bool logged)
{
    if (logged) {
        // An error without a URL of its own is logged with the record's Location.
        const QString address = error.failingURL.isEmpty() && m_fileDict ? m_fileDict->string(key::Location)
                                                                          : error.failingURL.toString();
        logLine(QStringLiteral("Connection failed! Error - %1 %2").arg(error.localizedDescription, address));
    }
    if (m_delegate && m_delegate->implementsDownloadFailedForRequest())
        m_delegate->downloadFailedForRequest(this, error);
}

} // namespace tunelo
