// The streamer as a whole: creation, control from the main thread, the state machine, failure,
// the estimates. The input side is in WebStreamer_Input.cpp, the buffer ring in
// WebStreamer_Buffers.cpp.
#include "WebStreamer.h"

#include "HTTPReadStream.h"
#include "Log.h"
#include "MainThread.h"
#include "ModalPresenter.h"
#include "NotificationCenter.h"

#include <QCoreApplication>

#include <chrono>
#include <system_error>

namespace tunelo {

using namespace audio;

WebStreamer::WebStreamer(const RecordPtr &dict, std::shared_ptr<WebStreamerDelegate> delegate)
    : m_trackDict(dict), m_delegate(std::move(delegate)), m_gate(std::make_shared<CallbackGate>())
{
    // The gate is held by shared_ptr, so a queue callback that keeps a copy can still lock it
    // after the streamer is gone; it then finds a null pointer here instead of a dead object.
    m_gate->streamer = this;
}

std::unique_ptr<WebStreamer> WebStreamer::initWithDict(const RecordPtr &dict, std::shared_ptr<WebStreamerDelegate> delegate)
{
    if (!dict) {
        logLine(QStringLiteral("attempting to create streamer from empty dict!"));
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<WebStreamer>(new WebStreamer(dict, std::move(delegate)));
}

WebStreamer::~WebStreamer()
{
    stop();
    // stop() normally joins the thread itself, but it returns early when the queue refuses to
    // stop. This join covers that path, because destroying a std::thread that is still joinable
    // ends the program.
    joinFinishedThread();
    // A disposed queue may still be delivering a running-state change on its listener thread.
    std::unique_lock gate(m_gate->mutex);
    // The exclusive lock is granted once no callback holds the gate shared. It is a local, so it
    // is released before the members are destroyed, while the mutex still exists.
    m_gate->streamer = nullptr;
}

// Safe to repeat: after a join the thread is no longer joinable and the call does nothing. The id
// check keeps the streamer thread from joining itself, which could never finish.
void WebStreamer::joinFinishedThread()
{
    if (m_internalThread.joinable() && m_internalThread.get_id() != std::this_thread::get_id())
        m_internalThread.join();
}

QString WebStreamer::stringForErrorCode(int code)
{
    // The numbers are the values of WebStreamerErrorCode and must move with them: 17 is
    // AudioQueueStopFailed here and there. An unknown code reads like 19.
    switch (code) {
    case 0: return QStringLiteral("No error.");
    case 1: return QStringLiteral("Network connection failed");
    case 2: return QStringLiteral("File stream get property failed.");
    case 3: return QStringLiteral("File stream seek failed.");
    case 4: return QStringLiteral("Parse bytes failed.");
    case 5: return QStringLiteral("Open audio file stream failed.");
    case 6: return QStringLiteral("Close audio file stream failed.");
    case 7: return QStringLiteral("No audio data found.");
    case 8: return QStringLiteral("Audio queue creation failed.");
    case 9: return QStringLiteral("Audio buffer allocation failed.");
    case 10: return QStringLiteral("Queueing of audio buffer failed.");
    case 11: return QStringLiteral("Audio queue add listener failed.");
    case 12: return QStringLiteral("Audio queue remove listener failed.");
    case 13: return QStringLiteral("Audio queue start failed.");
    case 14: return QStringLiteral("Audio queue pause failed.");
    case 15: return QStringLiteral("Audio queue buffers don't match.");
    case 16: return QStringLiteral("Audio queue dispose failed.");
    case 17: return QStringLiteral("Audio queue stop failed.");
    case 18: return QStringLiteral("Audio queue flush failed.");
    case 19: return QStringLiteral("Audio playback failed");
    case 20: return QStringLiteral("Audio queue get current time failed.");
    case 21: return QStringLiteral("Audio packets are larger than kAQDefaultBufSize.");
    default: return QStringLiteral("Audio playback failed");
    }
}

// The extension is matched exactly, in lower case and without a dot. Whatever matches nothing, an
// empty string included, gets the MP3 hint.
FourCC WebStreamer::hintForFileExtension(const QString &extension)
{
    if (extension == QStringLiteral("mp3"))
        return FileTypeMP3;
    if (extension == QStringLiteral("wav"))
        return FileTypeWAVE;
    if (extension == QStringLiteral("aifc"))
        return FileTypeAIFC;
    if (extension == QStringLiteral("aiff"))
        return FileTypeAIFF;
    if (extension == QStringLiteral("m4a"))
        return FileTypeM4A;
    if (extension == QStringLiteral("mp4"))
        return FileTypeMPEG4;
    if (extension == QStringLiteral("caf"))
        return FileTypeCAF;
    if (extension == QStringLiteral("aac"))
        return FileTypeAAC_ADTS;
    return FileTypeMP3;
}

// --- State

bool WebStreamer::isFinishing()
{
    std::lock_guard lock(m_lock);
    const WebStreamerState s = state();
    // An error counts as finishing until the state is back to idle. Stopping with the reason
    // Temporary does not count, so a seek restart is not taken for the end of the song.
    return (errorCode() != WebStreamerErrorCode::NoError && s != WebStreamerState::Idle)
        || ((s == WebStreamerState::Stopping || s == WebStreamerState::Stopped)
            && m_stopReason != WebStreamerStopReason::Temporary);
}

// Stricter than isFinishing() about stopping: Stopping alone keeps the loop running, and only
// Stopped with a reason other than Temporary ends it. An error ends it in any state.
bool WebStreamer::runLoopShouldExit()
{
    std::lock_guard lock(m_lock);
    return errorCode() != WebStreamerErrorCode::NoError
        || (state() == WebStreamerState::Stopped && m_stopReason != WebStreamerStopReason::Temporary);
}

// Finishing counts as waiting too, so a user's stop reads as waiting while it is under way.
// FlushingAtEndOfFile does not. The nested call to isFinishing() relies on the lock being
// recursive.
bool WebStreamer::isWaiting()
{
    std::lock_guard lock(m_lock);
    const WebStreamerState s = state();
    return isFinishing() || s == WebStreamerState::StartingThread || s == WebStreamerState::WaitingForData
        || s == WebStreamerState::WaitingForQueueToStart || s == WebStreamerState::Buffering;
}

void WebStreamer::setState(WebStreamerState newState)
{
    std::lock_guard lock(m_lock);
    // Setting the current state again is silent: no trace and no notice.
    if (state() == newState)
        return;
    // The atomic lets state() be read without the lock. Relaxed order publishes nothing else with
    // it, so code that needs the state together with the stop reason must take the lock.
    m_state.store(newState, std::memory_order_relaxed);
    if (m_stateTrace)
        m_stateTrace(newState);
    mainThreadStateNotification();
}

void WebStreamer::mainThreadStateNotification()
{
    NotificationCenter *center = m_notificationCenter ? m_notificationCenter : &NotificationCenter::defaultCenter();
    // Only the address goes along: the notice may arrive after the streamer is gone, and
    // observers use the object for identity alone.
    const void *object = this;
    // From the main thread the notice is posted before setState() returns, with the streamer lock
    // still held by this thread.
    if (isMainThread()) {
        center->postNotification(WebStreamerStatusChangedNotification, object);
        return;
    }
    runOnMainThread([center, object] { center->postNotification(WebStreamerStatusChangedNotification, object); });
}

WebStreamerStopReason WebStreamer::stopReason()
{
    std::lock_guard lock(m_lock);
    return m_stopReason;
}

qint64 WebStreamer::fileLength()
{
    return m_fileLength.load(std::memory_order_relaxed);
}

qint64 WebStreamer::dataOffset()
{
    return m_dataOffset.load(std::memory_order_relaxed);
}

std::uint32_t WebStreamer::packetBufferSize()
{
    std::lock_guard lock(m_lock);
    return m_packetBufferSize;
}

QByteArray WebStreamer::receivedData()
{
    std::lock_guard lock(m_lock);
    // QByteArray shares its data until one side writes, so the lock is held only for a cheap copy.
    return m_receivedData;
}

QMap<QString, QString> WebStreamer::httpHeaders() const
{
    std::lock_guard lock(m_lock);
    return m_httpHeaders;
}

// --- Failure

void WebStreamer::failWithErrorCode(WebStreamerErrorCode code, const QString &reason)
{
    std::lock_guard lock(m_lock);
    // The first error wins. Later ones, often consequences of it, neither replace the code nor log
    // nor tell the delegate again.
    if (errorCode() != WebStreamerErrorCode::NoError)
        return;
    m_errorCode.store(code, std::memory_order_relaxed);

    QString message = stringForErrorCode(int(code));
    if (!reason.isEmpty())
        message += QStringLiteral(" (") + reason + QLatin1Char(')');
    if (m_err != NoErr) {
        // The status is logged as four characters, high byte first, and then as a number:
        // 0x7479703F gives "typ? 1954115647".
        const auto byte = [this](int shift) { return QChar(char16_t((std::uint32_t(m_err) >> shift) & 0xFFu)); };
        logLine(message + QStringLiteral(" err: ") + byte(24) + byte(16) + byte(8) + byte(0) + QLatin1Char(' ')
                + QString::number(m_err));
    } else {
        logLine(message);
    }

    const WebStreamerState s = state();
    // Only these states have a queue to halt here. In the others the state stays as it is, and the
    // error code set above is enough to make runLoopShouldExit() true.
    if (s == WebStreamerState::Playing || s == WebStreamerState::Paused || s == WebStreamerState::Buffering) {
        setState(WebStreamerState::Stopping);
        m_stopReason = WebStreamerStopReason::Error;
        if (m_audioQueue)
            m_audioQueue->stop(true);
    }
    {
        // Nothing is queued any more: a thread waiting for a buffer must not wait for ever.
        std::lock_guard buffers(m_queueBuffersMutex);
        // Set under the buffer mutex, so that a waiting thread cannot miss it between testing the
        // flag and going to sleep.
        m_abandonBufferWait = true;
    }
    m_queueBufferReadyCondition.notify_all();

    // The lambda carries the delegate and the record rather than this, so the call still works
    // when the streamer has gone by the time it runs.
    runOnMainThread([delegate = m_delegate, track = m_trackDict] {
        if (delegate)
            delegate->fileNotFound(track);
    });
}

void WebStreamer::presentAlertWithTitle(const QString &title, const QString &message)
{
    // Uses no member and takes the texts by value, so it can be called from the streamer thread
    // and the alert still appears on the main one.
    runOnMainThread([title, message] {
        AlertRequest request;
        request.messageText = title;
        request.informativeText = message;
        request.buttonTitles = {QCoreApplication::translate("WebStreamer", "OK")};
        ModalPresenter::current().runAlert(request);
    });
}

// --- Control

void WebStreamer::start()
{
    std::lock_guard lock(m_lock);
    // Starting a paused streamer resumes it, since pause() is a toggle. In any other state but
    // idle the call does nothing, so there is one run at a time.
    if (state() == WebStreamerState::Paused) {
        pause();
        return;
    }
    if (state() != WebStreamerState::Idle)
        return;
    Q_ASSERT_X(isMainThread(), "WebStreamer::start", "Playback can only be started from the main thread.");
    m_notificationCenter = &NotificationCenter::defaultCenter();
    // Leaving idle before the thread exists makes a second start() return above.
    setState(WebStreamerState::StartingThread);
    m_didSeekDuringPlayback = false;
    m_trackSnapshot = m_trackDict->deepCopy();
    {
        std::lock_guard buffers(m_queueBuffersMutex);
        // The last stop() left this flag set; uncleared, the new run would give up at its first
        // wait for a buffer.
        m_abandonBufferWait = false;
    }
    // A thread of an earlier run has set the state to idle and has nothing left to do.
    joinFinishedThread();
    try {
        // Assigning to a std::thread that is still joinable would end the program, hence the join
        // just before.
        m_internalThread = std::thread([this] { startInternal(); });
    } catch (const std::system_error &error) {
        logLine(QStringLiteral("Could not start the streamer thread: %1").arg(QString::fromLocal8Bit(error.what())));
        // No thread is there to bring the state back to idle, and stop() would wait for that for
        // ever.
        setState(WebStreamerState::Idle);
    }
}

// Blocks until the streamer thread has set the state to idle and ended, so it must not be called
// from that thread. On an idle streamer it returns without waiting.
void WebStreamer::stop()
{
    {
        std::lock_guard lock(m_lock);
        const WebStreamerState s = state();
        if (m_audioQueue
            && (s == WebStreamerState::Playing || s == WebStreamerState::Paused || s == WebStreamerState::Buffering
                || s == WebStreamerState::WaitingForQueueToStart)) {
            // State and reason change under one hold of the lock, so isFinishing() on the streamer
            // thread cannot see the one without the other.
            setState(WebStreamerState::Stopping);
            m_stopReason = WebStreamerStopReason::UserAction;
            m_err = m_audioQueue->stop(true);
            if (m_err != NoErr) {
                failWithErrorCode(WebStreamerErrorCode::AudioQueueStopFailed);
                // Leaves without waiting for idle; the failure has already set the error code and
                // woken any thread that waits for a buffer.
                return;
            }
        } else if (s != WebStreamerState::Idle) {
            // With no queue to wind down, as while the thread starts or waits for data, the state
            // goes straight to Stopped, which lets the run loop exit.
            setState(WebStreamerState::Stopped);
            m_stopReason = WebStreamerStopReason::UserAction;
        }
        m_seekWasRequested = false;
        {
            // Whatever is queued is dropped: the streamer thread must not wait for a buffer.
            std::lock_guard buffers(m_queueBuffersMutex);
            m_abandonBufferWait = true;
        }
        m_queueBufferReadyCondition.notify_all();
    }
    // The lock is released by now, because the streamer thread needs it to reach idle. The state
    // is looked at every 100 ms, so the return can lag behind by about that much.
    while (state() != WebStreamerState::Idle)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    joinFinishedThread();
}

// A toggle: Playing becomes Paused and Paused becomes Playing; other states are left alone. The
// queue is used unchecked, so these two states may only be set while there is one.
void WebStreamer::pause()
{
    std::lock_guard lock(m_lock);
    if (state() == WebStreamerState::Playing) {
        m_err = m_audioQueue->pause();
        if (m_err != NoErr)
            failWithErrorCode(WebStreamerErrorCode::AudioQueuePauseFailed);
        else
            setState(WebStreamerState::Paused);
    } else if (state() == WebStreamerState::Paused) {
        m_err = m_audioQueue->start();
        if (m_err != NoErr)
            failWithErrorCode(WebStreamerErrorCode::AudioQueueStartFailed);
        else
            setState(WebStreamerState::Playing);
    }
}

// Only notes the request and moves nothing itself. A second call before it is carried out replaces
// the first, and stop() drops it.
void WebStreamer::seekToTime(double newSeekTime)
{
    std::lock_guard lock(m_lock);
    m_didSeekDuringPlayback = true;
    m_seekWasRequested = true;
    m_requestedSeekTime = newSeekTime;
}

void WebStreamer::setVolume(float volume)
{
    std::lock_guard lock(m_lock);
    // Before the queue exists the volume is not remembered; the caller has to set it again once
    // there is one.
    if (!m_audioQueue)
        return;
    const OSStatus status = m_audioQueue->setParameter(QueueParamVolume, volume);
    if (status != NoErr)
        logLine(QStringLiteral("AudioQueueSetParameter returned %1 when setting the volume.").arg(status));
}

// Works on the queue it is given, which must not be null, and takes no lock.
void WebStreamer::setQueueToVolume(AudioQueue *queue, float volume)
{
    const OSStatus status = queue->setParameter(QueueParamVolume, volume);
    if (status != NoErr)
        logLine(QStringLiteral("AudioQueueSetParameter returned %1 when setting the volume.").arg(status));
}

// --- Estimates

double WebStreamer::knownBitRate() const
{
    // The sources are tried from the surest down: the format's constant rate, the measured
    // average, then the rate the file states.
    const double constantRate = m_constantBitRate.load(std::memory_order_relaxed);
    if (constantRate > 0.0)
        return constantRate;
    const double packetDuration = m_packetDuration.load(std::memory_order_relaxed);
    const std::uint64_t count = m_processedPacketsCount.load(std::memory_order_relaxed);
    // The average counts from the 51st packet on. The division is whole: 100 packets of 41,850
    // bytes in all give 418 bytes, and at 0.026 s a packet 8 * 418 / 0.026 is about 128,615 bits
    // per second.
    if (packetDuration != 0.0 && count > std::uint64_t(kBitRateEstimationMinPackets)) {
        const std::uint64_t average = m_processedPacketsSizeTotal.load(std::memory_order_relaxed) / count;
        return 8.0 * double(average) / packetDuration;
    }
    // The file's word bridges the time until enough packets are counted. It is taken from the
    // first packets on, like every other rate: before them the length stays 0.
    if (bitRate() != 0)
        return m_statedBitRate.load(std::memory_order_relaxed);
    return 0.0;
}

double WebStreamer::calculatedBitRate() const
{
    const double rate = knownBitRate();
    // The fallback may be a mere placeholder: if bitRate() holds kBitRateUnknown, 5,000,000 bytes
    // come to about 9 ms. isDurationKnown() therefore asks knownBitRate() instead.
    return rate > 0.0 ? rate : double(bitRate());
}

bool WebStreamer::isDurationKnown() const
{
    return m_fileLength.load(std::memory_order_relaxed) > 0 && knownBitRate() > 0.0;
}

double WebStreamer::duration() const
{
    const double rate = calculatedBitRate();
    const qint64 length = m_fileLength.load(std::memory_order_relaxed);
    // Also keeps the division below from a zero rate.
    if (rate == 0.0 || length == 0)
        return 0.0;
    // Only the bytes after the data offset are sound, and rate * 0.125 is bytes per second:
    // 4,001,000 bytes with an offset of 1,000 at 128,000 bits per second last 4,000,000 / 16,000 =
    // 250 s.
    return double(length - m_dataOffset.load(std::memory_order_relaxed)) / (rate * 0.125);
}

double WebStreamer::progress()
{
    std::lock_guard lock(m_lock);
    // Until the sample rate is known, and once the streamer is finishing, the last position is
    // repeated.
    if (m_sampleRate > 0.0 && !isFinishing()) {
        const WebStreamerState s = state();
        if (s != WebStreamerState::Playing && s != WebStreamerState::Paused && s != WebStreamerState::Buffering)
            return m_lastProgress;
        double sampleTime = 0.0;
        // A missing queue is treated like a stopped one, so the position holds still instead of
        // jumping to 0.
        const OSStatus status = m_audioQueue ? m_audioQueue->getCurrentTime(sampleTime) : StatusQueueStopped;
        if (status == StatusQueueStopped)
            return m_lastProgress;
        if (status != NoErr) {
            m_err = status;
            failWithErrorCode(WebStreamerErrorCode::GetAudioTimeFailed);
        }
        // The queue's clock is added to the position of the last seek: after a seek to 60 s,
        // 441,000 samples at 44,100 Hz give 70 s.
        double played = m_seekTime + sampleTime / m_sampleRate;
        if (played < 0.0)
            played = 0.0;
        m_lastProgress = played;
        return played;
    }
    return m_lastProgress;
}

} // namespace tunelo
