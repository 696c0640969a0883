#include "AudioOutput.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace tunelo::audio {

namespace {

void putLE16(char *at, std::uint16_t value)
{
    at[0] = char(value & 0xff);
    at[1] = char(value >> 8);
}

void putLE32(char *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xff);
}

// A WAVE file of 32-bit float samples, the device's own format, so that what a test reads back
// is exactly what was played. The header is brought up to date after every write: the file is
// complete at every moment, also when the process ends without closing the output.
class WavOutput final : public AudioOutput {
public:
    WavOutput(int sampleRate, int channels)
        : AudioOutput(sampleRate, channels)
    {
    }

    bool openFile(const QString &path, QString *error)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        return writeHeader();
    }

    Backend backend() const override { return Backend::WavFile; }
    bool drain() override { return true; }
    void discard() override {}
    void setPaused(bool) override {}
    void interrupt() override {}
    std::int64_t playedFrames() const override { return m_written.load(std::memory_order_acquire); }

protected:
    std::size_t writeFrames(const float *frames, std::size_t frameCount) override
    {
        const qint64 bytes = qint64(frameCount) * channels() * qint64(sizeof(float));
        if (!m_failed && m_file.write(reinterpret_cast<const char *>(frames), bytes) != bytes)
            m_failed = true;
        // The frames count as played even when the disk is full: a file must not stall playback.
        m_written.fetch_add(std::int64_t(frameCount), std::memory_order_acq_rel);
        if (!m_failed && !writeHeader())
            m_failed = true;
        return frameCount;
    }

private:
    static constexpr std::uint32_t HeaderSize = 58; // RIFF + fmt (18) + fact + data headers

    bool writeHeader()
    {
        const quint64 frames = quint64(m_written.load(std::memory_order_relaxed));
        const quint64 dataBytes = std::min<quint64>(frames * quint64(channels()) * sizeof(float),
                                                    0xffffffffull - HeaderSize);
        const auto blockAlign = std::uint16_t(channels() * int(sizeof(float)));
        std::array<char, HeaderSize> header{};
        char *h = header.data();
        std::memcpy(h, "RIFF", 4);
        putLE32(h + 4, std::uint32_t(HeaderSize - 8 + dataBytes));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLE32(h + 16, 18);
        putLE16(h + 20, 3); // IEEE float
        putLE16(h + 22, std::uint16_t(channels()));
        putLE32(h + 24, std::uint32_t(sampleRate()));
        putLE32(h + 28, std::uint32_t(sampleRate()) * blockAlign);
        putLE16(h + 32, blockAlign);
        putLE16(h + 34, 32);
        putLE16(h + 36, 0);
        std::memcpy(h + 38, "fact", 4); // non-PCM formats carry their frame count
        putLE32(h + 42, 4);
        putLE32(h + 46, std::uint32_t(std::min<quint64>(frames, 0xffffffffull)));
        std::memcpy(h + 50, "data", 4);
        putLE32(h + 54, std::uint32_t(dataBytes));
        const qint64 end = m_file.pos();
        bool ok = m_file.seek(0) && m_file.write(h, HeaderSize) == HeaderSize;
        ok = m_file.seek(std::max<qint64>(end, HeaderSize)) && ok;
        return m_file.flush() && ok;
    }

    QFile m_file;
    bool m_failed = false;
    std::atomic<std::int64_t> m_written{0};
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::openWavFile(const QString &path, int sampleRate, int channels, QString *error)
{
    auto output = std::make_unique<WavOutput>(std::max(1, sampleRate), std::max(1, channels));
    if (!output->openFile(path, error))
        return nullptr;
    return output;
}

} // namespace tunelo::audio
