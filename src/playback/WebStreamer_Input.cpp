// The input side of the streamer: its thread, the HTTP read stream, seeking by byte range, and
// the song file written at the end of a complete stream.
#include "WebStreamer.h"

#include "HTTPReadStream.h"
#include "LibraryFile.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "MainThread.h"
#include "RecordKeys.h"
#include "SongFiles.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tunelo {

using namespace audio;

namespace {

constexpr double kRunLoopSlice = 0.25;
constexpr qint64 kLargestReservation = 64 * 1024 * 1024;

const QString BriefStatusMessage = QStringLiteral("BriefStatusMessage");

QString errorsText(const char *text)
{
    return QCoreApplication::translate("Errors", text);
}

// Only http and https are ever requested: a record comes from outside and must not make the
// streamer open a file or anything else that a URL can name.
bool isStreamableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

} // namespace

void WebStreamer::startInternal()
{
    bool opened = false;
    {
        std::lock_guard lock(m_lock);
        m_threadId = std::this_thread::get_id();
        if (state() != WebStreamerState::StartingThread) {
            if (state() != WebStreamerState::Stopping && state() != WebStreamerState::Stopped)
                logLine(QStringLiteral("### Not starting audio thread. State code is: %1").arg(int(state())));
            setState(WebStreamerState::Idle);
            return;
        }
        opened = openReadStream();
    }

    if (opened) {
        bool sourceLeft = true;
        do {
            // Only this thread replaces the stream, so it may be driven without the lock: the
            // main thread must be able to get in while a slice waits.
            HTTPReadStream *stream = m_stream.get();
            sourceLeft = stream && stream->runOnce(kRunLoopSlice);

            std::lock_guard lock(m_lock);
            // Once packets come, a length that the server announced is only waiting for a bit
            // rate: the seek waits with it, since the placeholder rate would put any target at
            // the end of the file. Without packets or without a length it is dropped.
            const bool lengthToCome = bitRate() != 0 && m_fileLength.load(std::memory_order_relaxed) > 0
                && !isDurationKnown();
            if (m_seekWasRequested && !lengthToCome) {
                internalSeekToTime(m_requestedSeekTime);
                m_seekWasRequested = false;
                sourceLeft = sourceLeft || m_stream != nullptr;
            }

            std::ptrdiff_t buffersUsed = 0;
            {
                std::lock_guard buffers(m_queueBuffersMutex);
                buffersUsed = m_buffersUsed;
            }
            if (buffersUsed == 0 && state() == WebStreamerState::Playing) {
                m_err = m_audioQueue->pause();
                if (m_err != NoErr)
                    failWithErrorCode(WebStreamerErrorCode::AudioQueuePauseFailed);
                else
                    setState(WebStreamerState::Buffering);
            }
        } while (sourceLeft && !runLoopShouldExit());
    }

    cleanUp();
}

void WebStreamer::cleanUp()
{
    std::lock_guard lock(m_lock);
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    if (m_audioFileStream) {
        m_err = m_audioFileStream->close();
        m_audioFileStream.reset();
        if (m_err != NoErr)
            failWithErrorCode(WebStreamerErrorCode::FileStreamCloseFailed);
    }
    if (m_audioQueue) {
        m_err = m_audioQueue->dispose(true);
        m_audioQueue.reset();
        if (m_err != NoErr)
            failWithErrorCode(WebStreamerErrorCode::AudioQueueDisposeFailed);
    }
    {
        // The buffers went with the queue; a later start begins with a fresh ring.
        std::lock_guard buffers(m_queueBuffersMutex);
        m_audioQueueBuffer.fill(nullptr);
        m_inuse.fill(false);
        m_buffersUsed = 0;
    }
    m_fillBufferIndex = 0;
    m_httpHeaders.clear();
    m_haveHttpHeaders = false;

    writeSongFile();

    m_bytesFilled = 0;
    m_packetsFilled = 0;
    m_seekByteOffset = 0;
    m_packetBufferSize = 0;
    m_bufferCapacity = 0;
    setState(WebStreamerState::Idle);
}

bool WebStreamer::openReadStream()
{
    std::lock_guard lock(m_lock);
    Q_ASSERT_X(m_threadId == std::this_thread::get_id(), "WebStreamer::openReadStream",
               "File stream download must be started on the internalThread");
    Q_ASSERT_X(!m_stream, "WebStreamer::openReadStream", "Download stream already initialized");

    const QString location = m_trackSnapshot->string(key::Location);
    const QUrl url(location, QUrl::StrictMode);
    if (!isStreamableUrl(url)) {
        logLine(QStringLiteral("Streamer failed creating URL from string: %1").arg(location));
        return false;
    }

    HTTPReadStream::RequestHeaders headers;
    const qint64 length = m_fileLength.load(std::memory_order_relaxed);
    m_rangeRequested = length > 0 && m_seekByteOffset > 0;
    m_rangeAnswerChecked = false;
    m_skipBytes = 0;
    if (m_rangeRequested) {
        headers.append({QByteArrayLiteral("Range"),
                        QByteArrayLiteral("bytes=") + QByteArray::number(m_seekByteOffset) + '-' + QByteArray::number(length)});
        m_discontinuous = true;
    }

    m_stream = HTTPReadStream::create(url, headers);
    if (!m_stream) {
        logLine(QStringLiteral("Streamer failed creating URL from string: %1").arg(location));
        return false;
    }
    if (!m_stream->setAutomaticRedirection(true)) {
        m_stream.reset();
        presentAlertWithTitle(errorsText("File Error"), errorsText("Unable to configure network read stream."));
        return false;
    }

    setState(WebStreamerState::WaitingForData);

    if (!m_stream->open()) {
        m_stream.reset();
        presentAlertWithTitle(errorsText("File Error"), errorsText("Unable to configure network read stream."));
        return false;
    }
    m_stream->setClient([this](HTTPReadStream &stream, HTTPReadStream::Event event) { handleReadFromStream(stream, int(event)); });
    return true;
}

void WebStreamer::handleReadFromStream(HTTPReadStream &stream, int event)
{
    const auto eventType = HTTPReadStream::Event(event);
    if (&stream != m_stream.get())
        return; // a stream closed by a seek

    // An error page is not audio: whatever it holds, the song could not be had.
    const auto failedAnswer = [&stream] { return stream.hasResponseHeaders() && stream.statusCode() >= 400; };
    const auto failedAnswerReason = [&stream] {
        return QStringLiteral("the server answered with HTTP status %1").arg(stream.statusCode());
    };

    switch (eventType) {
    case HTTPReadStream::Event::ErrorOccurred:
        failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound, stream.errorString());
        return;

    case HTTPReadStream::Event::EndEncountered: {
        bool filled = false;
        {
            std::lock_guard lock(m_lock);
            if (isFinishing())
                return;
            if (failedAnswer()) {
                failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound, failedAnswerReason());
                return;
            }
            filled = m_bytesFilled > 0;
            if (filled && state() == WebStreamerState::WaitingForData)
                setState(WebStreamerState::FlushingAtEndOfFile);
        }
        if (filled)
            enqueueBuffer();

        std::lock_guard lock(m_lock);
        if (state() == WebStreamerState::WaitingForData) {
            failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound,
                              QStringLiteral("the answer ended after %1 bytes, before any audio could be played")
                                  .arg(m_receivedData.size()));
        } else if (!isFinishing()) {
            if (m_audioQueue) {
                m_err = m_audioQueue->flush();
                if (m_err != NoErr) {
                    failWithErrorCode(WebStreamerErrorCode::AudioQueueFlushFailed);
                    return;
                }
                setState(WebStreamerState::Stopping);
                m_stopReason = WebStreamerStopReason::EndOfFile;
                m_err = m_audioQueue->stop(false);
                if (m_err != NoErr)
                    failWithErrorCode(WebStreamerErrorCode::AudioQueueFlushFailed);
            } else {
                setState(WebStreamerState::Stopped);
                m_stopReason = WebStreamerStopReason::EndOfFile;
            }
        }
        return;
    }

    case HTTPReadStream::Event::HasBytesAvailable:
        break;
    }

    char bytes[kAQDefaultBufSize];
    qint64 length = 0;
    bool discontinuous = false;
    {
        std::lock_guard lock(m_lock);
        if (failedAnswer()) {
            failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound, failedAnswerReason());
            return;
        }
        if (!m_haveHttpHeaders) {
            const HTTPHeaderFields fields = stream.responseHeaders();
            m_httpHeaders = fields.toMap();
            m_haveHttpHeaders = true;
            if (m_seekByteOffset == 0) {
                const qint64 announced = std::max<qint64>(0, fields.value(QStringLiteral("Content-Length")).toLongLong());
                m_announcedLength = announced;
                m_fileLength.store(announced, std::memory_order_relaxed);
                // The whole song is kept; one allocation instead of a growing series. The server's
                // word is not trusted beyond what a long song takes.
                if (m_receivedData.isEmpty() && announced > 0)
                    m_receivedData.reserve(std::min<qint64>(announced, kLargestReservation));
            }
        }

        if (!m_audioFileStream) {
            const QString path = QUrl(m_trackSnapshot->string(key::Location)).path();
            m_err = AudioFileStream::open(
                [this](AudioFileStream &parser, FourCC propertyID, std::uint32_t &ioFlags) {
                    handlePropertyChangeForFileStream(parser, propertyID, ioFlags);
                },
                [this](std::uint32_t numberBytes, std::uint32_t numberPackets, const void *data,
                       const PacketDescription *descriptions) {
                    handleAudioPackets(data, numberBytes, numberPackets, descriptions);
                },
                hintForFileExtension(QFileInfo(path).suffix()), m_audioFileStream);
            if (m_err != NoErr) {
                m_audioFileStream.reset();
                failWithErrorCode(WebStreamerErrorCode::FileStreamOpenFailed);
                return;
            }
        }

        if (m_rangeRequested && !m_rangeAnswerChecked) {
            m_rangeAnswerChecked = true;
            QString reason;
            if (!acceptRangeAnswer(stream, reason)) {
                failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound, reason);
                return;
            }
        }

        if (isFinishing() || !stream.hasBytesAvailable())
            return;
        length = stream.read(bytes, qint64(sizeof(bytes)));
        // What lies before the seek position was heard already (or skipped): it goes neither
        // to the parser nor into the song.
        while (length > 0 && m_skipBytes > 0) {
            const qint64 dropped = std::min(length, m_skipBytes);
            m_skipBytes -= dropped;
            length -= dropped;
            std::memmove(bytes, bytes + dropped, std::size_t(length));
            if (length == 0 && m_skipBytes > 0 && stream.hasBytesAvailable())
                length = stream.read(bytes, qint64(sizeof(bytes)));
        }
        if (length == -1) {
            failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound, stream.errorString());
            return;
        }
        if (length == 0)
            return;
        m_receivedData.append(bytes, length);
        discontinuous = m_discontinuous;
    }

    // The parser calls back into the buffer ring, which may wait for the queue: the lock must be
    // free meanwhile.
    const OSStatus status = m_audioFileStream->parseBytes(std::uint32_t(length), bytes, discontinuous);
    if (status != NoErr) {
        std::lock_guard lock(m_lock);
        m_err = status;
        failWithErrorCode(WebStreamerErrorCode::FileStreamParseBytesFailed);
    }
}

bool WebStreamer::acceptRangeAnswer(const HTTPReadStream &stream, QString &reason)
{
    // A range is taken only as asked: 206 with a Content-Range that starts at the seek offset.
    // Many simple servers ignore Range and send the whole file with 200; the bytes before the
    // offset are then skipped, so that what plays is what the position says.
    qint64 start = -1;
    const int status = stream.statusCode();
    const QString contentRange = stream.responseHeaders().value(QStringLiteral("Content-Range"));
    if (status == 200) {
        start = 0;
    } else if (status == 206) {
        static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = form.match(contentRange);
        if (match.hasMatch() && match.captured(1).toLongLong() <= match.captured(2).toLongLong())
            start = match.captured(1).toLongLong();
    }
    if (start < 0 || start > m_seekByteOffset) {
        reason = QStringLiteral("the server answered a request for bytes from %1 with HTTP status %2 and Content-Range \"%3\"")
                     .arg(m_seekByteOffset)
                     .arg(status)
                     .arg(contentRange.left(80));
        return false;
    }
    m_skipBytes = m_seekByteOffset - start;
    if (m_skipBytes > 0)
        logLine(QStringLiteral("The server did not send the byte range asked for; skipping %1 bytes to the seek position.")
                    .arg(m_skipBytes));
    return true;
}

void WebStreamer::internalSeekToTime(double newSeekTime)
{
    std::lock_guard lock(m_lock);
    const double rate = calculatedBitRate();
    const qint64 length = m_fileLength.load(std::memory_order_relaxed);
    if (rate == 0.0 || length <= 0)
        return;

    const qint64 offset = m_dataOffset.load(std::memory_order_relaxed);
    m_seekByteOffset = qint64(double(offset) + (newSeekTime / duration()) * double(length - offset));
    const qint64 twoBuffers = 2 * qint64(m_packetBufferSize);
    if (length >= twoBuffers && m_seekByteOffset > length - twoBuffers)
        m_seekByteOffset = length - twoBuffers;
    m_seekTime = newSeekTime;

    const double alignRate = calculatedBitRate();
    const double packetDuration = m_packetDuration.load(std::memory_order_relaxed);
    if (packetDuration > 0.0 && alignRate > 0.0 && m_audioFileStream) {
        const auto packet = std::int64_t(std::floor(newSeekTime / packetDuration));
        std::int64_t packetOffset = 0;
        bool isEstimate = false;
        if (m_audioFileStream->seek(packet, packetOffset, isEstimate) == NoErr && !isEstimate) {
            m_seekTime -= double((m_seekByteOffset - offset) - packetOffset) * 8.0 / alignRate;
            m_seekByteOffset = packetOffset + offset;
        }
    }

    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }

    setState(WebStreamerState::Stopping);
    m_stopReason = WebStreamerStopReason::Temporary;
    if (m_audioQueue) {
        m_err = m_audioQueue->stop(true);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::AudioQueueStopFailed);
            return;
        }
    }
    // What was gathered before the seek point must not be played after it.
    m_bytesFilled = 0;
    m_packetsFilled = 0;

    openReadStream();
}

void WebStreamer::writeSongFile()
{
    if (m_stopReason != WebStreamerStopReason::EndOfFile || m_didSeekDuringPlayback
        || errorCode() != WebStreamerErrorCode::NoError
        || !UserDefaults::standard().boolForKey(settings::RecordAudioStreams))
        return;

    // A connection that closes early looks like the end of the file when the server announced
    // no length: only a song whose length is known, and whose every byte arrived, replaces
    // what may be a good earlier download.
    const qint64 expected = knownSongLength(m_announcedLength, m_dataOffset.load(std::memory_order_relaxed),
                                            qint64(m_audioDataByteCount));
    const qint64 received = m_receivedData.size();
    if (expected <= 0) {
        logLine(QStringLiteral("The streamed song is not written: neither the server nor the file told its length, so "
                               "%1 bytes cannot be known to be all of it.")
                    .arg(received));
        return;
    }
    if (received < expected) {
        logLine(QStringLiteral("The streamed song is not written: %1 of its %2 bytes arrived.").arg(received).arg(expected));
        return;
    }

    const QString path = filePath(*m_trackSnapshot);
    // Another song's file at this place (a song on disk with the same artist, album and name)
    // is never replaced by a recording; only this song's own earlier copy is.
    if (QFileInfo::exists(path) && !isSongsOwnFile(*m_trackSnapshot, path)) {
        logLine(QStringLiteral("The streamed song is not written: %1 is not its own file.").arg(path));
        return;
    }
    const QString directory = QFileInfo(path).path();
    if (!QDir(directory).exists() && !QDir().mkpath(directory))
        logLine(QStringLiteral("Failed creating directory"));

    QString error;
    if (!path.isEmpty() && writeFileAtomically(path, m_receivedData, &error, FileAccess::LikeOtherFiles)) {
        runOnMainThread([delegate = m_delegate, track = m_trackDict] {
            if (delegate)
                delegate->exportedFile(track);
        });
        return;
    }
    if (!error.isEmpty())
        logLine(error);
    // Written on the main thread: the settings object lives there and posts its own update
    // events to itself, which from this thread no thread checker could follow.
    runOnMainThread([] {
        UserDefaults::standard().setString(BriefStatusMessage, QCoreApplication::translate("WebStreamer", "Export failed"));
    });
}

} // namespace tunelo
