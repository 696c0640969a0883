#include "PWFileDownloader.h"

#include "AudioFileStream.h"
#include "Log.h"
#include "PWFileDownloaderDelegate.h"
#include "RecordKeys.h"
#include "SongFiles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

namespace tunelo {

namespace {

// The counter takes 201 values: starting at 0, the 201st chunk finds 200 and may be reported, then
// the step to 201 sets it back to 0.
constexpr int kProgressRhythm = 200;

// Touched only on the main thread, like every download.
int g_progressCounter = 0;

const QString kPartialSongPattern = QStringLiteral("song-XXXXXX.part");

// Where a song waits until it is whole: the listener's cache folder, not the music folder, so
// that nothing half-downloaded ever lies among the songs, even after a crash. What a run that
// ended abruptly left there goes at the first download of the next (one instance runs at a
// time, so none of it is in use).
QString downloadFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tunelo");
    folder += QStringLiteral("/Downloads");
    static bool cleared = false;
    if (!cleared) {
        cleared = true;
        QDir leftovers(folder);
        const QString pattern = QString(kPartialSongPattern).replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
        for (const QString &name : leftovers.entryList({pattern}, QDir::Files | QDir::Hidden))
            leftovers.remove(name);
    }
    return folder;
}

bool isWebPage(const URLResponse &response)
{
    return response.mimeType == QLatin1String("text/html") || response.mimeType == QLatin1String("application/xhtml+xml");
}

} // namespace

std::shared_ptr<PWFileDownloader> PWFileDownloader::initWithDict(const RecordPtr &fileDict,
                                                                 PWFileDownloaderDelegate *delegate)
{
    auto download = std::make_shared<PWFileDownloader>(Token{}, fileDict, delegate);
    const QUrl url(fileDict ? fileDict->string(key::Location) : QString());
    download->startRequest(URLRequest(url, URLAnswerKind::SongDownload, URLRequestCachePolicy::ReloadIgnoringCache));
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

QString PWFileDownloader::receivedFilePath() const
{
    return m_file ? m_file->fileName() : QString();
}

void PWFileDownloader::connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response)
{
    const auto keep = shared_from_this();
    URLConnectionClient::connectionDidReceiveResponse(connection, response);
    if (response.statusCode < 200 || response.statusCode > 299) {
        // An error page is no song: its bytes are not kept, and the transfer ends a turn later,
        // outside the reply's own signal (Qt reports the status itself once that returns), or
        // at its end if that comes first.
        m_refusal = URLError{URLErrorBadServerResponse,
                             tr("The server did not send the song (HTTP status %1).").arg(response.statusCode),
                             response.url, {}};
        m_file.reset();
        QTimer::singleShot(0, this, [this] {
            if (!m_refusal)
                return;
            const auto held = shared_from_this();
            refuse(*std::exchange(m_refusal, std::nullopt));
        });
        return;
    }
    if (isWebPage(response)) {
        refuse(URLError{URLErrorBadServerResponse,
                        tr("The server sent a web page instead of the song. A network that asks you to sign in "
                           "first does this: sign in, then download the song again."),
                        response.url, response.mimeType});
        return;
    }

    // A second answer (after a first one that the connection let go) starts the file afresh.
    m_file.reset();
    m_parser.reset();
    m_isAudio = false;
    m_dataOffset = -1;
    m_audioDataByteCount = -1;
    const QString folder = downloadFolder();
    auto file = std::make_unique<QTemporaryFile>(folder + QLatin1Char('/') + kPartialSongPattern);
    if (!QDir().mkpath(folder) || !file->open()) {
        refuse(URLError{0, tr("The song could not be stored while it downloads: %1").arg(file->errorString()),
                        response.url, folder});
        return;
    }
    m_file = std::move(file);
    // Only whether the bytes are audio, and what they say of their length, is wanted of it.
    const auto noProperty = [](audio::AudioFileStream &, audio::FourCC, std::uint32_t &) {};
    const auto noPackets = [](std::uint32_t, std::uint32_t, const void *, const audio::PacketDescription *) {};
    if (audio::AudioFileStream::open(noProperty, noPackets, 0, m_parser) != audio::NoErr)
        m_parser.reset();

    m_contentLength = 0;
    m_expectedContentLength = response.expectedContentLength;
    if (m_delegate && m_delegate->implementsDownloadGotExpectedContentLength())
        m_delegate->downloadGotExpectedContentLength(this);
}

bool PWFileDownloader::recogniseAudio(const QByteArray &data)
{
    if (m_isAudio)
        return true;
    if (!m_parser)
        return false;
    const audio::OSStatus status = m_parser->parseBytes(std::uint32_t(data.size()), data.constData(), false);
    if (m_parser->isReadyToProducePackets()) {
        m_isAudio = true;
        m_dataOffset = m_parser->dataOffset().value_or(-1);
        const std::optional<std::uint64_t> bytes = m_parser->audioDataByteCount();
        m_audioDataByteCount = bytes ? qint64(*bytes) : -1;
        m_parser.reset();
        return true;
    }
    // Bytes it cannot use yet are no failure: a long tag may come before the first frame.
    return status == audio::NoErr;
}

void PWFileDownloader::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    const auto keep = shared_from_this();
    if (!m_file)
        return;
    if (m_file->write(data) != data.size()) {
        refuse(URLError{0, tr("The song could not be stored while it downloads: %1").arg(m_file->errorString()),
                        {}, m_file->fileName()});
        return;
    }
    m_contentLength += data.size();
    if (!recogniseAudio(data)) {
        refuse(URLError{URLErrorBadServerResponse, tr("The server did not send a song: what came is not audio."), {}, {}});
        return;
    }
    // The delegate may end the download in its callback; the counter moves on regardless.
    if (g_progressCounter == kProgressRhythm && m_delegate && m_delegate->implementsDownloadReceivedContentLength())
        m_delegate->downloadReceivedContentLength(this);
    if (++g_progressCounter > kProgressRhythm)
        g_progressCounter = 0;
}

URLError PWFileDownloader::incompleteError(qint64 expected) const
{
    return URLError{URLErrorNetworkConnectionLost,
                    tr("The song did not arrive whole: %1 of its %2 bytes came.").arg(m_contentLength).arg(expected),
                    {}, {}};
}

void PWFileDownloader::requestFinished()
{
    if (m_refusal) {
        fail(*std::exchange(m_refusal, std::nullopt), true);
        return;
    }
    if (!m_file || !m_isAudio) {
        fail(URLError{URLErrorBadServerResponse, tr("The server did not send a song: what came is not audio."), {}, {}},
             true);
        return;
    }
    // A server that announced no length and closed early looks like one that sent it all; the
    // file's own account of its length tells them apart, where it gives one.
    const qint64 expected = knownSongLength(m_expectedContentLength, m_dataOffset, m_audioDataByteCount);
    if (expected > 0 && m_contentLength < expected) {
        fail(incompleteError(expected), true);
        return;
    }
    if (expected <= 0)
        logLine(QStringLiteral("Neither the server nor the file told the length of %1: the %2 bytes that came are taken "
                               "for the whole song.")
                    .arg(m_fileDict ? m_fileDict->string(key::Location) : QString())
                    .arg(m_contentLength));
    if (!m_file->flush()) {
        fail(URLError{0, tr("The song could not be stored while it downloads: %1").arg(m_file->errorString()), {},
                      m_file->fileName()},
             true);
        return;
    }
    if (m_delegate && m_delegate->implementsDownloadCompletedForRequest())
        m_delegate->downloadCompletedForRequest(this);
}

void PWFileDownloader::requestFailed(const URLError &error)
{
    if (m_refusal) {
        fail(*std::exchange(m_refusal, std::nullopt), true);
        return;
    }
    // The connection notices a body cut short of its announced length; the listener is told so.
    if (error.code == URLErrorNetworkConnectionLost && m_expectedContentLength > 0
        && m_contentLength < m_expectedContentLength) {
        URLError incomplete = incompleteError(m_expectedContentLength);
        incomplete.failingURL = error.failingURL;
        incomplete.detail = error.detail;
        fail(incomplete, true);
        return;
    }
    fail(error, true);
}

void PWFileDownloader::requestCouldNotStart()
{
    fail(URLError{0, tr("Could not establish a connection"), {}, {}}, false);
}

void PWFileDownloader::refuse(const URLError &error)
{
    cancel();
    m_file.reset();
    m_parser.reset();
    fail(error, true);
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
