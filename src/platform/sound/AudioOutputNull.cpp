#include "AudioOutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tunelo::audio {

namespace {

using Clock = std::chrono::steady_clock;

// A device that plays nothing at the pace of a real one: it holds up to a tenth of a second of
// frames and consumes them in real time, so that a writer is held back exactly as by a sound
// card, and a writer that falls behind finds the device idle rather than owing it time.
class NullOutput final : public AudioOutput {
public:
    NullOutput(int sampleRate, int channels)
        : AudioOutput(sampleRate, channels)
        , m_capacity(std::max<std::int64_t>(1, sampleRate / 10))
        , m_lastUpdate(Clock::now())
    {
    }

    Backend backend() const override { return Backend::Null; }

    bool drain() override
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            advance();
            if (m_buffered == 0)
                return true;
            if (takeInterrupt())
                return false;
            if (m_paused)
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, timeFor(m_buffered));
        }
    }

    void discard() override
    {
        std::lock_guard lock(m_mutex);
        advance();
        m_buffered = 0;
    }

    void setPaused(bool paused) override
    {
        std::lock_guard lock(m_mutex);
        advance();
        m_paused = paused;
        m_wake.notify_all();
    }

    void interrupt() override
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_wake.notify_all();
    }

    std::int64_t playedFrames() const override
    {
        std::lock_guard lock(m_mutex);
        advance();
        return m_played;
    }

protected:
    std::size_t writeFrames(const float *, std::size_t frameCount) override
    {
        std::unique_lock lock(m_mutex);
        std::size_t taken = 0;
        while (taken < frameCount) {
            advance();
            const std::int64_t room = m_capacity - m_buffered;
            if (room > 0) {
                const auto n = std::min<std::int64_t>(room, std::int64_t(frameCount - taken));
                m_buffered += n;
                taken += std::size_t(n);
                continue;
            }
            if (takeInterrupt())
                break;
            // Wake when a tenth of the capacity has been played, not for every frame.
            if (m_paused)
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, timeFor(std::max<std::int64_t>(1, m_capacity / 10)));
        }
        return taken;
    }

private:
    std::chrono::nanoseconds timeFor(std::int64_t frames) const
    {
        return std::chrono::nanoseconds(frames * 1'000'000'000LL / sampleRate()) + std::chrono::microseconds(100);
    }

    bool takeInterrupt()
    {
        return std::exchange(m_interrupted, false);
    }

    // Moves the play position on by the time gone since the last look, as far as there is
    // something to play. The fraction of a frame is carried, so that the pace is exact.
    void advance() const
    {
        const Clock::time_point now = Clock::now();
        if (!m_paused && m_buffered > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastUpdate).count();
            const double frames = double(elapsed) * sampleRate() / 1e9 + m_fraction;
            auto whole = std::int64_t(frames);
            if (whole >= m_buffered) {
                whole = m_buffered;
                m_fraction = 0.0;
            } else {
                m_fraction = frames - double(whole);
            }
            m_buffered -= whole;
            m_played += whole;
        } else {
            m_fraction = 0.0;
        }
        m_lastUpdate = now;
    }

    const std::int64_t m_capacity;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    mutable Clock::time_point m_lastUpdate;
    mutable double m_fraction = 0.0;
    mutable std::int64_t m_buffered = 0;
    mutable std::int64_t m_played = 0;
    bool m_paused = false;
    bool m_interrupted = false;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::openNull(int sampleRate, int channels)
{
    return std::make_unique<NullOutput>(std::max(1, sampleRate), std::max(1, channels));
}

} // namespace tunelo::audio
