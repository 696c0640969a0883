#pragma once

#include "AudioTypes.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

namespace tunelo::audio {

// FFmpeg's error codes and marks, spelt without the C casts of its macros.
namespace ffmpeg {

constexpr int errorTag(char a, char b, char c, char d)
{
    return -int(std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8)
                | (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24));
}
constexpr int ErrorEndOfFile = errorTag('E', 'O', 'F', ' ');
constexpr int ErrorInvalidData = errorTag('I', 'N', 'D', 'A');
constexpr std::int64_t NoTimestamp = std::numeric_limits<std::int64_t>::min();

// av_strerror's text for a status.
QString errorText(int status);

} // namespace ffmpeg

// Turns the packets of one stream into interleaved 32-bit float frames at a chosen rate and
// channel count, whatever the decoder itself gives (planar or packed, another rate when an
// HE-AAC stream doubles its core rate, another channel count when parametric stereo makes two
// of one). Compressed formats go through libavcodec and libswresample; linear PCM is converted
// here. Not thread-safe: one thread decodes.
class AudioDecoder {
public:
    // For a stream described as a file stream parser describes it, with its magic cookie (see
    // the conventions in AudioTypes.h). `outputRate` and `outputChannels` 0 take the format's.
    static std::unique_ptr<AudioDecoder> forStream(const StreamFormat &format, const QByteArray &cookie,
                                                   int outputRate, int outputChannels, QString *error = nullptr);
    // For a stream that libavformat found in a file.
    static std::unique_ptr<AudioDecoder> forCodecParameters(const AVCodecParameters *parameters, int outputRate,
                                                            int outputChannels, QString *error = nullptr);
    // Whether forStream() can make a decoder for streams of this format at all.
    static bool canDecode(const StreamFormat &format);

    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    int outputRate() const { return m_outputRate; }
    int outputChannels() const { return m_outputChannels; }

    // Appends the frames of one whole packet to `out`. A packet the decoder rejects adds nothing.
    virtual void decodePacket(const std::uint8_t *data, std::size_t size, std::vector<float> &out) = 0;
    // The same for a packet read by libavformat, whose side data (samples to skip at the start
    // and the end of a file) the decoder honours.
    virtual void decodePacket(const AVPacket *packet, std::vector<float> &out);
    // Appends the frames of a run of bytes that need not begin or end at a packet boundary:
    // constant-rate data, or packets without descriptions. What is left of a packet waits for
    // the next run.
    virtual void decodeBytes(const std::uint8_t *data, std::size_t size, std::vector<float> &out) = 0;
    // Appends what the decoder and the resampler still hold, at the end of a stream.
    virtual void drain(std::vector<float> &out) = 0;
    // Forgets everything held, before data from elsewhere in the stream (a seek, a stop).
    virtual void reset() = 0;

protected:
    AudioDecoder(int outputRate, int outputChannels);

private:
    const int m_outputRate;
    const int m_outputChannels;
};

} // namespace tunelo::audio
