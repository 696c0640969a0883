#include "AudioOutput.h"

#include "Log.h"

#include "PulseLibrary.h"

#include <algorithm>

namespace tunelo::audio {

namespace {

const PulseLibrary &pulse()
{
    return pulseLibrary();
}

constexpr pa_usec_t MicrosecondsPerSecond = 1000000; // MicrosecondsPerSecond, without its C cast

// How long a server may take to accept the connection and the stream; a local server answers
// in milliseconds, one that hangs must not hang playback.
constexpr pa_usec_t ConnectTimeout = 3 * MicrosecondsPerSecond;
// What the server holds ahead of the speaker, and how much room it waits for before it asks
// for more. A second ahead, asked for a quarter at a time, wakes the feeding thread and the
// server four times a second instead of a few dozen. A pause (cork), a stop or a seek (flush)
// and a volume change (the stream's own volume) are all taken by the server at once, which
// rewrites what it holds, so none of them waits for the second to play out.
constexpr pa_usec_t TargetLatency = 1000 * MicrosecondsPerSecond / 1000;
constexpr pa_usec_t RequestSize = TargetLatency / 4;

class LoopLocker {
public:
    explicit LoopLocker(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pulse().pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLocker() { pulse().pa_threaded_mainloop_unlock(m_loop); }
    LoopLocker(const LoopLocker &) = delete;
    LoopLocker &operator=(const LoopLocker &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// The connection to a server on a threaded main loop of its own. Callbacks run on the loop's
// thread with its lock held; every call from outside takes that lock, and waits on it release
// it until the loop signals.
class PulseConnection {
public:
    PulseConnection() = default;
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    ~PulseConnection()
    {
        if (!m_loop)
            return;
        {
            LoopLocker locker(m_loop);
            if (m_stream) {
                pulse().pa_stream_set_state_callback(m_stream, nullptr, nullptr);
                pulse().pa_stream_set_write_callback(m_stream, nullptr, nullptr);
                pulse().pa_stream_disconnect(m_stream);
                pulse().pa_stream_unref(m_stream);
                m_stream = nullptr;
            }
            if (m_context) {
                pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
                pulse().pa_context_disconnect(m_context);
                pulse().pa_context_unref(m_context);
                m_context = nullptr;
            }
        }
        pulse().pa_threaded_mainloop_stop(m_loop);
        pulse().pa_threaded_mainloop_free(m_loop);
    }

    bool connect(QString *error)
    {
        QString unavailable;
        if (!PulseLibrary::get(&unavailable))
            return fail(error, unavailable);
        m_loop = pulse().pa_threaded_mainloop_new();
        if (!m_loop)
            return fail(error, QStringLiteral("cannot make a main loop"));
        // Everything is made with the loop running and its lock held, so that each thing the
        // loop's thread touches was handed over under that lock.
        if (pulse().pa_threaded_mainloop_start(m_loop) < 0)
            return fail(error, QStringLiteral("cannot start the main loop"));
        LoopLocker locker(m_loop);
        pa_proplist *properties = pulse().pa_proplist_new();
        pulse().pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tunelo");
        pulse().pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "tunelo");
        pulse().pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tunelo");
        m_context = pulse().pa_context_new_with_proplist(pulse().pa_threaded_mainloop_get_api(m_loop), "Tunelo", properties);
        pulse().pa_proplist_free(properties);
        if (!m_context)
            return fail(error, QStringLiteral("cannot make a context"));
        pulse().pa_context_set_state_callback(m_context, &PulseConnection::signalLoop, this);
        // Never spawn a server: without one, the null output takes over.
        if (pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(error, QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
        Deadline deadline(this);
        for (;;) {
            const pa_context_state_t state = pulse().pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return fail(error, QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
            if (m_timedOut)
                return fail(error, QStringLiteral("the server did not answer in time"));
            pulse().pa_threaded_mainloop_wait(m_loop);
        }
    }

    bool openStream(int sampleRate, int channels, QString *error)
    {
        LoopLocker locker(m_loop);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), std::uint8_t(channels)};
        if (channels > int(PA_CHANNELS_MAX) || !pulse().pa_sample_spec_valid(&spec))
            return fail(error, QStringLiteral("%1 Hz, %2 channels is not a format the server takes").arg(sampleRate).arg(channels));
        pa_channel_map map;
        const pa_channel_map *mapOrNull = pulse().pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pulse().pa_stream_new(m_context, "Music", &spec, mapOrNull);
        if (!m_stream)
            return fail(error, QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
        pulse().pa_stream_set_state_callback(m_stream, &PulseConnection::signalStream, this);
        pulse().pa_stream_set_write_callback(m_stream, &PulseConnection::signalWritable, this);
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(pulse().pa_usec_to_bytes(TargetLatency, &spec));
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(pulse().pa_usec_to_bytes(RequestSize, &spec));
        attributes.fragsize = std::uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_ADJUST_LATENCY);
        if (pulse().pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
            return fail(error, QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
        Deadline deadline(this);
        for (;;) {
            const pa_stream_state_t state = pulse().pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return fail(error, QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
            if (m_timedOut)
                return fail(error, QStringLiteral("the server did not open the stream in time"));
            pulse().pa_threaded_mainloop_wait(m_loop);
        }
    }

    // The stream's volume on the server, the same linear factor the samples would be scaled
    // by. Not waited for: the server applies it in order with everything else. Lock held.
    void setStreamVolume(float volume)
    {
        if (!streamGood())
            return;
        pa_cvolume levels;
        pulse().pa_cvolume_set(&levels, pulse().pa_stream_get_sample_spec(m_stream)->channels, pulse().pa_sw_volume_from_linear(double(volume)));
        if (pa_operation *operation =
                pulse().pa_context_set_sink_input_volume(m_context, pulse().pa_stream_get_index(m_stream), &levels, nullptr, nullptr))
            pulse().pa_operation_unref(operation);
    }

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    pa_stream *stream() const { return m_stream; }

    // Lock held.
    void signal() { pulse().pa_threaded_mainloop_signal(m_loop, 0); }
    void wait() { pulse().pa_threaded_mainloop_wait(m_loop); }
    bool streamGood() const { return m_stream && pulse().pa_stream_get_state(m_stream) == PA_STREAM_READY; }

    static void signalOperation(pa_stream *, int, void *self) { static_cast<PulseConnection *>(self)->signal(); }

private:
    // A timer on the loop that wakes a waiting caller once the time for an answer is up.
    class Deadline {
    public:
        explicit Deadline(PulseConnection *connection)
            : m_connection(connection)
        {
            m_connection->m_timedOut = false;
            m_event = pulse().pa_context_rttime_new(m_connection->m_context, pulse().pa_rtclock_now() + ConnectTimeout,
                                            &Deadline::expired, m_connection);
        }
        ~Deadline()
        {
            if (m_event)
                pulse().pa_threaded_mainloop_get_api(m_connection->m_loop)->time_free(m_event);
        }
        Deadline(const Deadline &) = delete;
        Deadline &operator=(const Deadline &) = delete;

    private:
        static void expired(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *connection)
        {
            auto *self = static_cast<PulseConnection *>(connection);
            self->m_timedOut = true;
            self->signal();
        }
        PulseConnection *m_connection;
        pa_time_event *m_event = nullptr;
    };

    static bool fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return false;
    }
    static void signalLoop(pa_context *, void *self) { static_cast<PulseConnection *>(self)->signal(); }
    static void signalStream(pa_stream *, void *self) { static_cast<PulseConnection *>(self)->signal(); }
    static void signalWritable(pa_stream *, size_t, void *self) { static_cast<PulseConnection *>(self)->signal(); }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_timedOut = false;
};

class PulseOutput final : public AudioOutput {
public:
    PulseOutput(int sampleRate, int channels)
        : AudioOutput(sampleRate, channels)
        , m_frameBytes(std::size_t(channels) * sizeof(float))
    {
    }

    bool open(QString *error)
    {
        if (!m_connection.connect(error) || !m_connection.openStream(sampleRate(), channels(), error))
            return false;
        volumeChanged(volume());
        return true;
    }

    Backend backend() const override { return Backend::PulseAudio; }

    bool drain() override
    {
        if (AudioOutput *fallback = lostOutput())
            return fallback->drain();
        LoopLocker locker(m_connection.loop());
        if (!m_connection.streamGood())
            return true;
        pa_operation *operation = pulse().pa_stream_drain(m_connection.stream(), &PulseConnection::signalOperation, &m_connection);
        bool finished = true;
        while (operation && pulse().pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (std::exchange(m_interrupted, false)) {
                pulse().pa_operation_cancel(operation);
                finished = false;
                break;
            }
            if (!m_connection.streamGood())
                break;
            m_connection.wait();
        }
        if (operation)
            pulse().pa_operation_unref(operation);
        return finished;
    }

    void discard() override
    {
        if (AudioOutput *fallback = lostOutput())
            return fallback->discard();
        LoopLocker locker(m_connection.loop());
        if (!m_connection.streamGood())
            return;
        // What the server has not played yet is dropped: from now on only what is played
        // counts as written.
        m_written = playedLocked();
        waitFor(pulse().pa_stream_flush(m_connection.stream(), &PulseConnection::signalOperation, &m_connection));
    }

    void setPaused(bool paused) override
    {
        if (AudioOutput *fallback = lostOutput())
            return fallback->setPaused(paused);
        LoopLocker locker(m_connection.loop());
        if (paused == m_paused || !m_connection.streamGood())
            return;
        m_paused = paused;
        // Waiting for the server's answer makes the played position stand still on return.
        waitFor(pulse().pa_stream_cork(m_connection.stream(), paused ? 1 : 0, &PulseConnection::signalOperation, &m_connection));
    }

    void interrupt() override
    {
        LoopLocker locker(m_connection.loop());
        m_interrupted = true;
        if (m_fallback)
            m_fallback->interrupt();
        m_connection.signal();
    }

    std::int64_t playedFrames() const override
    {
        LoopLocker locker(m_connection.loop());
        if (m_fallback)
            return m_playedAtLoss + m_fallback->playedFrames();
        return playedLocked();
    }

protected:
    // The server's stream volume, or the fallback's own scaling once the stream is lost.
    bool appliesVolume() const override { return true; }

    void volumeChanged(float volume) override
    {
        LoopLocker locker(m_connection.loop());
        if (m_fallback)
            m_fallback->setVolume(volume);
        else
            m_connection.setStreamVolume(volume);
    }

    std::size_t writeFrames(const float *frames, std::size_t frameCount) override
    {
        if (AudioOutput *fallback = lostOutput())
            return fallback->write(frames, frameCount);
        std::size_t taken = 0;
        {
            LoopLocker locker(m_connection.loop());
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(frames);
            while (taken < frameCount) {
                if (std::exchange(m_interrupted, false))
                    return taken;
                if (!m_connection.streamGood())
                    break;
                const std::size_t writable = pulse().pa_stream_writable_size(m_connection.stream());
                if (writable == std::size_t(-1))
                    break;
                const std::size_t count = std::min(writable / m_frameBytes, frameCount - taken);
                if (count == 0) {
                    m_connection.wait();
                    continue;
                }
                if (pulse().pa_stream_write(m_connection.stream(), bytes + taken * m_frameBytes, count * m_frameBytes,
                                    nullptr, 0, PA_SEEK_RELATIVE) < 0)
                    break;
                taken += count;
                m_written += std::int64_t(count);
            }
            if (taken == frameCount)
                return taken;
            loseStream();
        }
        return taken + m_fallback->write(frames + taken * std::size_t(channels()), frameCount - taken);
    }

private:
    // Lock held.
    std::int64_t playedLocked() const
    {
        pa_usec_t latency = 0;
        int negative = 0;
        if (m_connection.streamGood() && pulse().pa_stream_get_latency(m_connection.stream(), &latency, &negative) >= 0) {
            // A negative latency means the server ran out of data: everything was played.
            const std::int64_t queued = negative ? 0 : std::int64_t(latency * pa_usec_t(sampleRate()) / MicrosecondsPerSecond);
            m_lastPlayed = std::clamp(m_written - queued, m_lastPlayed, m_written);
        }
        return m_lastPlayed;
    }

    // Lock held.
    void waitFor(pa_operation *operation)
    {
        if (!operation)
            return;
        while (pulse().pa_operation_get_state(operation) == PA_OPERATION_RUNNING && m_connection.streamGood())
            m_connection.wait();
        pulse().pa_operation_unref(operation);
    }

    // A server that goes away in the middle of a song leaves the song to play on at the pace of
    // the null output, so that it still ends. Lock held.
    void loseStream()
    {
        if (m_fallback)
            return;
        logLine(QStringLiteral("Audio output: the PulseAudio stream failed (%1); going on without sound")
                    .arg(QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_connection.context())))));
        m_playedAtLoss = playedLocked();
        m_fallback = openNull(sampleRate(), channels());
        m_fallback->setVolume(volume());
        if (m_paused)
            m_fallback->setPaused(true);
        if (std::exchange(m_interrupted, false))
            m_fallback->interrupt();
    }

    AudioOutput *lostOutput() const
    {
        LoopLocker locker(m_connection.loop());
        return m_fallback.get();
    }

    PulseConnection m_connection;
    const std::size_t m_frameBytes;
    // Guarded by the loop's lock.
    std::int64_t m_written = 0;
    mutable std::int64_t m_lastPlayed = 0;
    std::int64_t m_playedAtLoss = 0;
    bool m_paused = false;
    bool m_interrupted = false;
    std::unique_ptr<AudioOutput> m_fallback;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::openPulseAudio(int sampleRate, int channels, QString *error)
{
    auto output = std::make_unique<PulseOutput>(std::max(1, sampleRate), std::max(1, channels));
    if (!output->open(error))
        return nullptr;
    return output;
}

bool AudioOutput::pulseAudioServerAnswers()
{
    PulseConnection connection;
    return connection.connect(nullptr);
}

} // namespace tunelo::audio

#if defined(__SANITIZE_THREAD__)
// libpulse hands memory between its threads with atomics of its own, in code that
// ThreadSanitizer does not see into (a lazily made static mutex published by compare-and-swap,
// memory blocks passed through lock-free queues), and so reports races inside the library
// that are none. Ours with it all go through the main loop's lock, an ordinary mutex that the
// sanitizer follows. Weak, so that a program may bring suppressions of its own.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions()
{
    return "race:libpulse.so.0\n"
           "race:libpulsecommon-16.1.so\n";
}
#endif
