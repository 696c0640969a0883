#pragma once

#include "AudioFileStream.h"
#include "AudioQueue.h"
#include "AudioTypes.h"
#include "Dictionary.h"
#include "WebStreamerDelegate.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tunelo {

class HTTPReadStream;
class NotificationCenter;

// Posted on the main thread after every change of a streamer's state; the object is the streamer.
inline const QString WebStreamerStatusChangedNotification = QStringLiteral("WebStreamerStatusChangedNotification");

enum class WebStreamerState : int {
    Idle = 0,
    StartingThread = 1,
    WaitingForData = 2,
    FlushingAtEndOfFile = 3,
    WaitingForQueueToStart = 4,
    Playing = 5,
    Buffering = 6,
    Stopping = 7,
    Stopped = 8,
    Paused = 9,
};

enum class WebStreamerStopReason : int {
    None = 0,
    EndOfFile = 1,
    UserAction = 2,
    Error = 3,
    Temporary = 4, // a seek restart: the queue stops only to start again
};

enum class WebStreamerErrorCode : int {
    NoError = 0,
    NetworkConnectionFailed = 1,
    FileStreamGetPropertyFailed = 2,
    FileStreamSeekFailed = 3,
    FileStreamParseBytesFailed = 4,
    FileStreamOpenFailed = 5,
    FileStreamCloseFailed = 6,
    AudioDataNotFound = 7,
    AudioQueueCreationFailed = 8,
    AudioQueueBufferAllocationFailed = 9,
    AudioQueueEnqueueFailed = 10,
    AudioQueueAddListenerFailed = 11,
    AudioQueueRemoveListenerFailed = 12,
    AudioQueueStartFailed = 13,
    AudioQueuePauseFailed = 14,
    AudioQueueBufferMismatch = 15,
    AudioQueueDisposeFailed = 16,
    AudioQueueStopFailed = 17,
    AudioQueueFlushFailed = 18,
    AudioPlaybackFailed = 19,
    GetAudioTimeFailed = 20,
    AudioBufferTooSmall = 21,
};

// Plays one song from the web while it downloads: an HTTP read stream on a thread of the
// streamer's own feeds the file stream parser, whose packets go through a ring of 16 buffers
// into an output queue. Public operations belong to the main thread; state changes come back
// there as WebStreamerStatusChangedNotification.
//
// Locks: the streamer lock (recursive) guards the state and the handles; the buffer mutex guards
// the in-use flags and is only ever taken after it. The streamer thread waits for a free buffer
// holding the buffer mutex alone, so stop() on the main thread can always get in.
class WebStreamer {
public:
    static constexpr int kNumAQBufs = 16;
    static constexpr std::uint32_t kAQDefaultBufSize = 2048;
    static constexpr int kAQMaxPacketDescs = 512;
    static constexpr int kBitRateEstimationMinPackets = 50;
    static constexpr std::uint64_t kBitRateEstimationMaxPackets = 5000;
    static constexpr std::uint32_t kBitRateUnknown = 0xFFFFFFFFu;

    // No streamer (and a log line) without a record.
    static std::unique_ptr<WebStreamer> initWithDict(const RecordPtr &dict, std::shared_ptr<WebStreamerDelegate> delegate);
    ~WebStreamer();
    WebStreamer(const WebStreamer &) = delete;
    WebStreamer &operator=(const WebStreamer &) = delete;

    static QString stringForErrorCode(int code);
    static audio::FourCC hintForFileExtension(const QString &extension);

    void start();
    void stop();
    void pause();
    void seekToTime(double newSeekTime);
    void setVolume(float volume);

    double progress();
    double duration() const;
    double calculatedBitRate() const;
    // Whether duration() is the song's length. Until a bit rate is measured or told by the file,
    // the first packets leave only a placeholder rate, whose "length" is a few milliseconds:
    // no seek may be taken against that.
    bool isDurationKnown() const;

    bool isPlaying() const { return state() == WebStreamerState::Playing; }
    bool isPaused() const { return state() == WebStreamerState::Paused; }
    bool isIdle() const { return state() == WebStreamerState::Idle; }
    bool isWaiting();

    WebStreamerState state() const { return m_state.load(std::memory_order_relaxed); }
    WebStreamerErrorCode errorCode() const { return m_errorCode.load(std::memory_order_relaxed); }
    void setErrorCode(WebStreamerErrorCode code) { m_errorCode.store(code, std::memory_order_relaxed); }
    std::uint32_t bitRate() const { return m_bitRate.load(std::memory_order_relaxed); }
    void setBitRate(std::uint32_t rate) { m_bitRate.store(rate, std::memory_order_relaxed); }
    // The header fields of the first response (a copy: the streamer thread writes them once and
    // releases them at its clean-up).
    QMap<QString, QString> httpHeaders() const;

    // Read-only views for tests and diagnostics; each takes the streamer lock.
    WebStreamerStopReason stopReason();
    qint64 fileLength();
    qint64 dataOffset();
    std::uint32_t packetBufferSize();
    QByteArray receivedData();
    const RecordPtr &trackDict() const { return m_trackDict; }
    // Sees every change of state as it is made, on the thread that makes it, under the streamer
    // lock: the notices reach the main thread later, when the state may have moved on. Set it
    // before start.
    using StateTrace = std::function<void(WebStreamerState)>;
    void setStateTrace(StateTrace trace) { m_stateTrace = std::move(trace); }

    // Used by the platform callbacks and the streamer thread; public only so that the plain
    // callback functions can reach them.
    bool isFinishing();
    bool runLoopShouldExit();
    void setState(WebStreamerState state);
    // The reason, when given, is logged beside the code's message: what the read stream or the
    // server said, never an address with its query.
    void failWithErrorCode(WebStreamerErrorCode code, const QString &reason = {});
    static void presentAlertWithTitle(const QString &title, const QString &message);
    void setQueueToVolume(audio::AudioQueue *queue, float volume);

    void createQueue();
    void enqueueBuffer();
    void handlePropertyChangeForFileStream(audio::AudioFileStream &stream, audio::FourCC propertyID, std::uint32_t &ioFlags);
    void handleAudioPackets(const void *inputData, std::uint32_t numberBytes, std::uint32_t numberPackets,
                            const audio::PacketDescription *packetDescriptions);
    void handleBufferCompleteForQueue(audio::AudioQueue *queue, audio::AudioQueueBuffer *buffer);
    void handlePropertyChangeForQueue(audio::AudioQueue *queue, audio::FourCC propertyID);

    void startInternal();
    bool openReadStream();
    // eventType is an HTTPReadStream::Event; an int keeps the read stream's header out of this one.
    void handleReadFromStream(HTTPReadStream &stream, int eventType);
    void internalSeekToTime(double newSeekTime);

private:
    WebStreamer(const RecordPtr &dict, std::shared_ptr<WebStreamerDelegate> delegate);

    void mainThreadStateNotification();
    // The bit rate that the stream has shown so far: its format's own, the average of its first
    // packets, or what the file states; 0 while none of them is there.
    double knownBitRate() const;
    void cleanUp();
    void writeSongFile();
    // Where the current read stream's answer starts in the file; false (with the reason) when it
    // is not the part that was asked for.
    bool acceptRangeAnswer(const HTTPReadStream &stream, QString &reason);
    void joinFinishedThread();
    // Queue callbacks may still come from the queue's threads after its disposal; they pass
    // through this gate, which the destructor closes before the streamer's memory goes.
    struct CallbackGate {
        std::shared_mutex mutex;
        WebStreamer *streamer = nullptr;
    };

    RecordPtr m_trackDict;
    // A copy taken at start: the streamer thread reads the URL and file path from it, so that
    // the main thread may change the library's record meanwhile.
    RecordPtr m_trackSnapshot;
    std::shared_ptr<WebStreamerDelegate> m_delegate;
    std::unique_ptr<audio::AudioQueue> m_audioQueue;
    std::unique_ptr<audio::AudioFileStream> m_audioFileStream;
    audio::StreamFormat m_asbd;
    std::thread m_internalThread;
    std::thread::id m_threadId; // written by the streamer thread itself
    std::array<audio::AudioQueueBuffer *, kNumAQBufs> m_audioQueueBuffer{};
    std::array<audio::PacketDescription, kAQMaxPacketDescs> m_packetDescs{};
    std::uint32_t m_fillBufferIndex = 0;
    std::uint32_t m_packetBufferSize = 0;
    // What each buffer can hold: the parser's largest packet, which may exceed the size a
    // buffer is filled to (packets of AAC in ADTS are sized from the first frames).
    std::uint32_t m_bufferCapacity = 0;
    std::size_t m_bytesFilled = 0;
    std::size_t m_packetsFilled = 0;
    std::array<bool, kNumAQBufs> m_inuse{};
    std::ptrdiff_t m_buffersUsed = 0;
    QMap<QString, QString> m_httpHeaders;
    bool m_haveHttpHeaders = false;
    std::atomic<WebStreamerState> m_state{WebStreamerState::Idle};
    WebStreamerStopReason m_stopReason = WebStreamerStopReason::None;
    std::atomic<WebStreamerErrorCode> m_errorCode{WebStreamerErrorCode::NoError};
    audio::OSStatus m_err = audio::NoErr;
    bool m_discontinuous = false;
    std::mutex m_queueBuffersMutex;
    std::condition_variable m_queueBufferReadyCondition;
    // Set by stop and by a failure: a thread waiting for a buffer gives up instead.
    bool m_abandonBufferWait = false;
    std::unique_ptr<HTTPReadStream> m_stream;
    NotificationCenter *m_notificationCenter = nullptr;
    std::atomic<std::uint32_t> m_bitRate{0};
    std::atomic<qint64> m_dataOffset{0};
    std::atomic<qint64> m_fileLength{0};
    qint64 m_seekByteOffset = 0;
    // The "Content-Length" of the first answer, which was the whole file; 0 when it gave none.
    qint64 m_announcedLength = 0;
    // The current read stream asked for a byte range; its answer is checked once.
    bool m_rangeRequested = false;
    bool m_rangeAnswerChecked = false;
    // Bytes of the current answer that come before the seek position (a server that sent the
    // whole file for a range), dropped before the parser.
    qint64 m_skipBytes = 0;
    std::uint64_t m_audioDataByteCount = 0;
    std::atomic<std::uint64_t> m_processedPacketsCount{0};
    std::atomic<std::uint64_t> m_processedPacketsSizeTotal{0};
    double m_seekTime = 0.0;
    bool m_seekWasRequested = false;
    bool m_didSeekDuringPlayback = false;
    double m_requestedSeekTime = 0.0;
    double m_sampleRate = 0.0;
    std::atomic<double> m_packetDuration{0.0};
    // Bits per second of a format whose packets all have one size (linear PCM): such packets
    // come without descriptions, so none is ever counted for the estimate.
    std::atomic<double> m_constantBitRate{0.0};
    // What the file says of its bit rate before any packet is counted: the first MPEG header,
    // or bytes over duration from an MP4 sample table or a Xing/Info frame.
    std::atomic<double> m_statedBitRate{0.0};
    double m_lastProgress = 0.0;
    QByteArray m_receivedData;

    StateTrace m_stateTrace;
    std::shared_ptr<CallbackGate> m_gate;
    mutable std::recursive_mutex m_lock;
};

} // namespace tunelo
