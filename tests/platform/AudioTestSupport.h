#pragma once

#include "AudioQueue.h"
#include "AudioTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the audio tests share: fixtures made with the ffmpeg tool, packets read with libavformat
// in the shape the file stream parser hands them over, a client of the output queue that
// behaves as the streamer does, WAV and tone analysis, and a recorder of the null sink.
namespace tunelo::audio::test {

// Runs a tool (ffmpeg, pactl) to its end; its standard output goes to `output`, its errors to
// `errors`, when given. Tools are started with posix_spawn rather than QProcess: QProcess's
// vfork-style child runs the sanitizer's hooks in the parent's memory, after which
// ThreadSanitizer no longer sees the parent's locks.
bool runTool(const QStringList &arguments, QByteArray *output = nullptr, QByteArray *errors = nullptr);

// A 440 Hz sine of `seconds` made by the ffmpeg tool with the given output options (codec,
// rate, channels), in a folder that lives as long as the test program. Empty on failure.
QString toneFile(const QString &name, const QStringList &outputOptions, double seconds = 1.0);

// A file's packets as the file stream parser gives them: MPEG frames whole, AAC frames raw with
// an AudioSpecificConfig cookie (ADTS headers removed), Apple Lossless with its 'alac' atom,
// linear PCM as bytes in the file's byte order.
struct StreamPackets {
    StreamFormat format;
    QByteArray cookie;
    std::vector<QByteArray> packets;
    bool constantRate = false; // PCM: enqueued without packet descriptions
    QString error;
};
StreamPackets readPackets(const QString &path);

// Interleaved float samples of a file, decoded with libavformat.
struct Samples {
    int sampleRate = 0;
    int channels = 0;
    QString codec;
    std::vector<float> data;
    QString error;

    qint64 frames() const { return channels ? qint64(data.size()) / channels : 0; }
    double seconds() const { return sampleRate ? double(frames()) / sampleRate : 0.0; }
    std::vector<float> firstChannel() const;
};
Samples decodeFile(const QString &path);

// The part of a signal louder than `threshold`: first and last index.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
};
Span audibleSpan(const std::vector<float> &mono, float threshold = 0.02f);
// From the upward zero crossings in the middle of the span.
double toneFrequency(const std::vector<float> &mono, int sampleRate, Span span);
// How long the recording holds sound, in steps of 10 ms: moments of silence inside the sound
// (a device that ran dry on a busy machine) do not count.
double audibleSeconds(const std::vector<float> &mono, int sampleRate, float threshold = 0.02f);
double rms(const std::vector<float> &mono, Span span);

// Sets TUNELO_AUDIO_OUTPUT for the lifetime of the object.
class ScopedAudioOutput {
public:
    explicit ScopedAudioOutput(const QByteArray &value);
    ~ScopedAudioOutput();
    ScopedAudioOutput(const ScopedAudioOutput &) = delete;
    ScopedAudioOutput &operator=(const ScopedAudioOutput &) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

// A queue client in the manner of the streamer: a ring of buffers filled with packets in
// order, a buffer waited for when all are queued, every give-back and running-state change
// written down in order.
class QueueClient {
public:
    explicit QueueClient(StreamPackets stream, std::uint32_t bufferSize = 2048, int bufferCount = 16);
    ~QueueClient();
    QueueClient(const QueueClient &) = delete;
    QueueClient &operator=(const QueueClient &) = delete;

    // Makes the queue, its buffers and its cookie; a failing status of the queue otherwise.
    OSStatus open();
    AudioQueue &queue() { return *m_queue; }
    bool atEnd() const { return m_nextPacket >= m_stream.packets.size(); }

    // Fills the next buffer of the ring with packets and enqueues it, first waiting for it to
    // come back if it is queued. False when no packets are left (or the wait timed out).
    bool enqueueNext();
    // Enqueues every packet left, starting the queue once `startAfter` buffers are queued (or
    // at the end); then flushes and stops after the queued buffers, as at the end of a stream.
    void playToEnd(int startAfter = 15);

    // Waits until the running-state listener has heard the queue stop (generous bound).
    bool waitForStopped(int timeoutMs = 20000);
    bool waitForGivenBack(int count, int timeoutMs = 20000);
    // Waits until the running-state listener has been called `count` times.
    bool waitForRunningReports(int count, int timeoutMs = 20000);

    struct Event {
        enum Kind { GivenBack, Running } kind;
        int buffer = -1;     // GivenBack: index in the ring
        int running = -1;    // Running: the property as the listener read it
        bool onCallerThread = false;
    };
    std::vector<Event> events() const;
    int enqueuedCount() const;
    int givenBackCount() const;
    // How often each buffer came back, and whether any came back more often than it was queued.
    bool everyBufferCameBackOnce() const;

private:
    // What the queue's threads write to. It is shared with the callbacks, so that a listener that
    // outlives a disposal (see AudioQueue) finds it still there.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id callerThread;
        std::vector<AudioQueueBuffer *> buffers;
        std::vector<bool> inUse;
        std::vector<int> enqueuedPerBuffer;
        std::vector<int> givenBackPerBuffer;
        std::vector<Event> events;
        bool stopped = false;
        int enqueued = 0;

        void givenBack(AudioQueueBuffer *buffer);
        void runningChanged(std::uint32_t running);
        int givenBackCount() const;
    };

    StreamPackets m_stream;
    const std::uint32_t m_bufferSize;
    const int m_bufferCount;
    std::shared_ptr<AudioQueue> m_queue;
    std::shared_ptr<State> m_state;
    std::size_t m_nextPacket = 0;
    std::size_t m_nextByte = 0; // constant-rate data: offset into the current packet
    int m_fillIndex = 0;
};

// A null sink of the test's own on the PulseAudio server, recorded from its monitor with parec
// (mono 16-bit at 44.1 kHz). Its own, so that tests running side by side (ctest --parallel)
// do not hear each other; while it exists, PULSE_SINK names it, so the outputs opened meanwhile
// play into it.
class SinkRecorder {
public:
    ~SinkRecorder();
    // Whether a server answers and takes commands; `why` tells what is missing.
    static bool available(QString *why);

    // Makes the sink and starts recording it.
    bool start();
    // Waits, up to `timeoutMs`, until what was recorded holds sound followed by `quietMs` of
    // silence: the sound has come through the server whole, however slowly the machine runs.
    bool waitForSilenceAfterSound(int quietMs, int timeoutMs = 20000) const;
    // Stops recording and removes the sink; the samples as floats.
    std::vector<float> stop();
    static int sampleRate() { return 44100; }

private:
    int m_pid = -1;
    QString m_sink;
    QByteArray m_module;
    QString m_path;
};

} // namespace tunelo::audio::test
