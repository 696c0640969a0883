#include "AudioOutput.h"

#include <algorithm>
#include <atomic>

namespace tunelo::audio {

namespace {

// Takes every frame at once and keeps none: what is left of playing is the work of getting
// the samples here.
class DiscardOutput final : public AudioOutput {
public:
    DiscardOutput(int sampleRate, int channels)
        : AudioOutput(sampleRate, channels)
    {
    }

    Backend backend() const override { return Backend::Discard; }
    bool drain() override { return true; }
    void discard() override {}
    void setPaused(bool) override {}
    void interrupt() override {}
    std::int64_t playedFrames() const override { return m_played.load(std::memory_order_acquire); }

protected:
    std::size_t writeFrames(const float *, std::size_t frameCount) override
    {
        m_played.fetch_add(std::int64_t(frameCount), std::memory_order_acq_rel);
        return frameCount;
    }

private:
    std::atomic<std::int64_t> m_played{0};
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::openDiscard(int sampleRate, int channels)
{
    return std::make_unique<DiscardOutput>(std::max(1, sampleRate), std::max(1, channels));
}

} // namespace tunelo::audio
