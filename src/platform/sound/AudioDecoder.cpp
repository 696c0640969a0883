/*
 * Turns the audio of one stream into interleaved float samples at a chosen rate and channel count,
 * appended to the caller's vector. The factories choose between two decoders: linear PCM is
 * unpacked by hand, the rest goes through an FFmpeg codec, with a parser ahead of it when loose
 * bytes must be cut into packets. Both pass their samples to a converter that resamples where the
 * format differs from the output. Data is fed in stream order; draining then brings out what the
 * stages still hold, while a reset throws it away. The factories make sure the FFmpeg library is
 * there before they build a decoder, since the decoders use it unchecked.
 */
#include "AudioDecoder.h"

#include "FFmpegLibrary.h"
#include "Log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace tunelo::audio {

namespace ffmpeg {

QString errorText(int status)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    const FFmpegLibrary *library = FFmpegLibrary::get();
    // Without the library, or for a code it cannot describe, the bare number is shown instead.
    if (!library || library->av_strerror(status, text.data(), text.size()) < 0)
        return QStringLiteral("error %1").arg(status);
    return QString::fromUtf8(text.data());
}

} // namespace ffmpeg

namespace {

// FFmpeg reports system errors as negated errno values. This one means "not now" from a codec, not
// a failure.
constexpr int EAgain = -EAGAIN;

void setDefaultLayout(AVChannelLayout &layout, int channels)
{
    // A layout may own an allocated channel map, and setting a default overwrites the structure
    // without freeing it.
    ffmpegLibrary().av_channel_layout_uninit(&layout);
    ffmpegLibrary().av_channel_layout_default(&layout, channels);
}

// Brings frames of whatever sample format, rate and channel layout to interleaved float at the
// output's rate and channels. The resampler is made for the first frames and made again when a
// stream changes its parameters on the way; frames that already fit pass straight through.
class Converter {
public:
    Converter(int outputRate, int outputChannels)
        : m_outputRate(outputRate)
        , m_outputChannels(outputChannels)
    {
        setDefaultLayout(m_outputLayout, outputChannels);
    }
    ~Converter()
    {
        ffmpegLibrary().swr_free(&m_resampler);
        ffmpegLibrary().av_channel_layout_uninit(&m_outputLayout);
        ffmpegLibrary().av_channel_layout_uninit(&m_inputLayout);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    void push(const std::uint8_t *const *planes, int frames, AVSampleFormat format, int rate,
              const AVChannelLayout &layout, std::vector<float> &out)
    {
        if (frames <= 0 || layout.nb_channels <= 0 || rate <= 0)
            return;
        // Passing straight through is allowed only while there is no resampler. An existing one
        // may still hold delayed samples, and new ones would overtake them; after drain or reset
        // the short way is open again.
        if (!m_resampler && format == AV_SAMPLE_FMT_FLT && rate == m_outputRate
            && layout.nb_channels == m_outputChannels) {
            // This format is interleaved, so the first plane holds all channels: 1024 stereo
            // frames are 2048 floats.
            const auto *samples = reinterpret_cast<const float *>(planes[0]);
            out.insert(out.end(), samples, samples + std::size_t(frames) * std::size_t(m_outputChannels));
            return;
        }
        if (!configure(format, rate, layout))
            return;
        // An upper bound in frames per channel, counting what the resampler has buffered. 1024
        // frames from 44100 to 48000 Hz make about 1115, so the vector is grown to the bound and
        // cut back afterwards.
        const int room = ffmpegLibrary().swr_get_out_samples(m_resampler, frames);
        if (room <= 0)
            return;
        const std::size_t start = out.size();
        out.resize(start + std::size_t(room) * std::size_t(m_outputChannels));
        // Taken after the resize, which may have moved the vector's storage.
        auto *target = reinterpret_cast<std::uint8_t *>(out.data() + start);
        const int made = ffmpegLibrary().swr_convert(m_resampler, &target, room, const_cast<const std::uint8_t **>(planes), frames);
        // A negative result is an error; counting it as 0 puts the vector back to its old length,
        // so no unwritten samples are left in it.
        out.resize(start + std::size_t(std::max(made, 0)) * std::size_t(m_outputChannels));
    }

    void drain(std::vector<float> &out)
    {
        if (!m_resampler)
            return;
        for (;;) {
            // The lower limit of 256 frames gives the resampler a real buffer even when the
            // estimate is zero or an error.
            const int room = std::max(ffmpegLibrary().swr_get_out_samples(m_resampler, 0), 256);
            const std::size_t start = out.size();
            out.resize(start + std::size_t(room) * std::size_t(m_outputChannels));
            auto *target = reinterpret_cast<std::uint8_t *>(out.data() + start);
            // Null input asks for the delayed tail. It may take several rounds, and one that makes
            // nothing ends the loop.
            const int made = ffmpegLibrary().swr_convert(m_resampler, &target, room, nullptr, 0);
            out.resize(start + std::size_t(std::max(made, 0)) * std::size_t(m_outputChannels));
            if (made <= 0)
                break;
        }
        // A flushed resampler is not used again; the next push makes a new one or needs none.
        reset();
    }

    // swr_free also sets the pointer to null, which is what push and drain test.
    void reset() { ffmpegLibrary().swr_free(&m_resampler); }

private:
    bool configure(AVSampleFormat format, int rate, const AVChannelLayout &layout)
    {
        AVChannelLayout input{};
        // An unspecified layout carries just a channel count. The usual layout for that count
        // stands in, so that the resampler knows which channel is which.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
            ffmpegLibrary().av_channel_layout_default(&input, layout.nb_channels);
        else
            ffmpegLibrary().av_channel_layout_copy(&input, &layout);
        // The comparison gives 0 for equal layouts. The temporary copy must then be released,
        // since nothing takes it over.
        if (m_resampler && format == m_inputFormat && rate == m_inputRate
            && ffmpegLibrary().av_channel_layout_compare(&input, &m_inputLayout) == 0) {
            ffmpegLibrary().av_channel_layout_uninit(&input);
            return true;
        }
        ffmpegLibrary().swr_free(&m_resampler);
        ffmpegLibrary().av_channel_layout_uninit(&m_inputLayout);
        // A plain structure copy that moves ownership: m_inputLayout now frees whatever input had
        // allocated, so input must not be released as well.
        m_inputLayout = input;
        m_inputFormat = format;
        m_inputRate = rate;
        const int status = ffmpegLibrary().swr_alloc_set_opts2(&m_resampler, &m_outputLayout, AV_SAMPLE_FMT_FLT, m_outputRate,
                                               &m_inputLayout, format, rate, 0, nullptr);
        if (status < 0 || ffmpegLibrary().swr_init(m_resampler) < 0) {
            logLine(QStringLiteral("Audio decoding: cannot convert %1 Hz, %2 channels to %3 Hz, %4 channels")
                        .arg(rate).arg(m_inputLayout.nb_channels).arg(m_outputRate).arg(m_outputChannels));
            // With the pointer null again, the next frames try the setup afresh instead of using a
            // half-made resampler.
            ffmpegLibrary().swr_free(&m_resampler);
            return false;
        }
        return true;
    }

    const int m_outputRate;
    const int m_outputChannels;
    AVChannelLayout m_outputLayout{};
    SwrContext *m_resampler = nullptr;
    // This and the next two fields describe the frames m_resampler was made for, and mean nothing
    // while it is null.
    AVSampleFormat m_inputFormat = AV_SAMPLE_FMT_NONE;
    int m_inputRate = 0;
    AVChannelLayout m_inputLayout{};
};

// Linear PCM, converted here: it needs no codec, and the file's byte order, width, signedness
// and alignment all come from the format flags.
class PcmDecoder final : public AudioDecoder {
public:
    // The format must have passed usable(): the constructor divides by the channel count without
    // looking.
    PcmDecoder(const StreamFormat &format, int outputRate, int outputChannels)
        : AudioDecoder(outputRate, outputChannels)
        , m_channels(int(format.channelsPerFrame))
        , m_rate(int(std::lround(format.sampleRate)))
        , m_converter(outputRate, outputChannels)
    {
        // A missing frame size is worked out from whole bytes per sample: two channels of 20 bits
        // take 3 bytes each, so 6.
        m_frameBytes = format.bytesPerFrame ? format.bytesPerFrame
                                            : format.channelsPerFrame * ((format.bitsPerChannel + 7) / 8);
        m_sampleBytes = m_frameBytes / format.channelsPerFrame;
        m_float = (format.formatFlags & FormatFlagIsFloat) != 0;
        m_bigEndian = (format.formatFlags & FormatFlagIsBigEndian) != 0;
        m_signed = (format.formatFlags & FormatFlagIsSignedInteger) != 0;
        // The container is the room a sample takes up, which can be wider than the sample: 24 bits
        // unpacked in 4 bytes give a container of 32 and m_bits of 24.
        const std::uint32_t container = m_sampleBytes * 8;
        // Unpacked samples narrower than their container sit in its low bits.
        m_bits = (format.formatFlags & FormatFlagIsPacked) || format.bitsPerChannel == 0
                || format.bitsPerChannel > container
            ? container
            : format.bitsPerChannel;
        setDefaultLayout(m_layout, m_channels);
    }
    ~PcmDecoder() override { ffmpegLibrary().av_channel_layout_uninit(&m_layout); }

    static bool usable(const StreamFormat &format)
    {
        if (format.channelsPerFrame == 0 || format.sampleRate <= 0)
            return false;
        const std::uint32_t frameBytes = format.bytesPerFrame ? format.bytesPerFrame
                                                              : format.channelsPerFrame * ((format.bitsPerChannel + 7) / 8);
        // Each channel must have the same whole number of bytes; 5 bytes for two channels are
        // refused.
        if (frameBytes == 0 || frameBytes % format.channelsPerFrame)
            return false;
        const std::uint32_t sampleBytes = frameBytes / format.channelsPerFrame;
        // The two widths that sample() can reinterpret as float and double.
        if (format.formatFlags & FormatFlagIsFloat)
            return sampleBytes == 4 || sampleBytes == 8;
        // At most 4 bytes keeps m_bits at 32 or less, so the shifts in sample() stay inside their
        // 64-bit words.
        return sampleBytes >= 1 && sampleBytes <= 4;
    }

    void decodePacket(const std::uint8_t *data, std::size_t size, std::vector<float> &out) override
    {
        // Packets take the same way as loose bytes, so a frame split across two packets is joined
        // too.
        decodeBytes(data, size, out);
    }

    void decodeBytes(const std::uint8_t *data, std::size_t size, std::vector<float> &out) override
    {
        // A buffer may end in the middle of a frame; the rest of it comes with the next one.
        if (!m_partial.empty()) {
            // Takes no more than the frame lacks or the buffer has. With 4-byte frames, 1 byte
            // kept and 10 new ones, 3 complete the old frame; the other 7 make one frame and leave
            // 3 bytes for next time.
            const std::size_t need = std::min<std::size_t>(m_frameBytes - m_partial.size(), size);
            m_partial.insert(m_partial.end(), data, data + need);
            data += need;
            size -= need;
            if (m_partial.size() < m_frameBytes)
                return;
            convert(m_partial.data(), 1, out);
            m_partial.clear();
        }
        const std::size_t frames = size / m_frameBytes;
        convert(data, frames, out);
        // Between calls m_partial is always shorter than one frame; the subtraction above relies
        // on it.
        m_partial.assign(data + frames * m_frameBytes, data + size);
    }

    void drain(std::vector<float> &out) override
    {
        // An incomplete frame at the end of the stream can no longer be completed, so it is
        // dropped.
        m_partial.clear();
        m_converter.drain(out);
    }

    void reset() override
    {
        // Kept bytes must go when the position changes: joined to data from elsewhere they would
        // make a false frame and shift all that follow.
        m_partial.clear();
        m_converter.reset();
    }

private:
    void convert(const std::uint8_t *data, std::size_t frames, std::vector<float> &out)
    {
        if (frames == 0)
            return;
        m_samples.resize(frames * std::size_t(m_channels));
        const std::size_t count = m_samples.size();
        // Runs over single samples and not frames; channels stay interleaved in the order they
        // came.
        for (std::size_t i = 0; i < count; ++i)
            m_samples[i] = sample(data + i * m_sampleBytes);
        const auto *plane = reinterpret_cast<const std::uint8_t *>(m_samples.data());
        m_converter.push(&plane, int(frames), AV_SAMPLE_FMT_FLT, m_rate, m_layout, out);
    }

    float sample(const std::uint8_t *at) const
    {
        std::uint64_t word = 0;
        for (std::uint32_t i = 0; i < m_sampleBytes; ++i) {
            // Building the word by shifts works for either host byte order and for unaligned data.
            // The bytes 12 34 (hex) give 0x1234 as big-endian and 0x3412 as little-endian.
            const std::uint32_t shift = m_bigEndian ? 8 * (m_sampleBytes - 1 - i) : 8 * i;
            word |= std::uint64_t(at[i]) << shift;
        }
        if (m_float) {
            // The bits are taken over as they are; a numeric cast would turn the bit pattern into
            // a huge number.
            if (m_sampleBytes == 4)
                return std::bit_cast<float>(std::uint32_t(word));
            return float(std::bit_cast<double>(word));
        }
        // Clears what lies above the sample, such as the top byte of 24 bits in 32. A shift by 64
        // would be undefined, hence the separate case.
        const std::uint64_t mask = m_bits >= 64 ? ~0ull : (1ull << m_bits) - 1;
        word &= mask;
        // Half the range, 32768 for 16 bits, so that results run from -1 up to just under 1.
        const double full = double(1ull << (m_bits - 1));
        std::int64_t value;
        if (m_signed) {
            const std::uint64_t signBit = 1ull << (m_bits - 1);
            // Extends the sign from any width: for 16 bits 0xFFFE becomes 0x7FFE, or 32766, and
            // less 32768 that is -2.
            value = std::int64_t(word ^ signBit) - std::int64_t(signBit);
        } else {
            // Unsigned samples rest at the middle of their range: with 8 bits, 128 gives 0, 0
            // gives -1 and 255 gives 127/128.
            value = std::int64_t(word) - std::int64_t(1ull << (m_bits - 1));
        }
        return float(double(value) / full);
    }

    const int m_channels;
    const int m_rate;
    std::uint32_t m_frameBytes = 0;
    std::uint32_t m_sampleBytes = 0;
    std::uint32_t m_bits = 0;
    bool m_float = false;
    bool m_bigEndian = false;
    bool m_signed = false;
    AVChannelLayout m_layout{};
    std::vector<std::uint8_t> m_partial;
    // Working space kept between calls to save allocations; its content matters only during one
    // convert.
    std::vector<float> m_samples;
    Converter m_converter;
};

// Everything compressed: MPEG audio layers 1 to 3, AAC (LC, HE, HE v2) and Apple Lossless.
class CodecDecoder final : public AudioDecoder {
public:
    // Allocates nothing from FFmpeg for the codec itself; the object may be used only once open
    // has returned true.
    CodecDecoder(int outputRate, int outputChannels)
        : AudioDecoder(outputRate, outputChannels)
        , m_converter(outputRate, outputChannels)
    {
    }

    ~CodecDecoder() override
    {
        // These calls accept null, so destruction also works when open gave up half way.
        ffmpegLibrary().av_parser_close(m_parser);
        ffmpegLibrary().av_frame_free(&m_frame);
        ffmpegLibrary().av_packet_free(&m_packet);
        ffmpegLibrary().avcodec_free_context(&m_context);
    }

    // `extradata` is copied; the context takes ownership of the copy.
    bool open(AVCodecID codecId, const QByteArray &extradata, int sampleRate, int channels, const AVCodecParameters *parameters,
              QString *error)
    {
        const AVCodec *codec = ffmpegLibrary().avcodec_find_decoder(codecId);
        if (!codec)
            return fail(error, QStringLiteral("no decoder for %1").arg(QString::fromUtf8(ffmpegLibrary().avcodec_get_name(codecId))));
        m_context = ffmpegLibrary().avcodec_alloc_context3(codec);
        m_packet = ffmpegLibrary().av_packet_alloc();
        m_frame = ffmpegLibrary().av_frame_alloc();
        if (!m_context || !m_packet || !m_frame)
            return fail(error, QStringLiteral("out of memory"));
        // There are two ways to describe the stream. When parameters are given, the sample rate,
        // channels and extradata arguments are ignored.
        if (parameters) {
            const int status = ffmpegLibrary().avcodec_parameters_to_context(m_context, parameters);
            if (status < 0)
                return fail(error, ffmpeg::errorText(status));
        } else {
            m_context->sample_rate = sampleRate;
            // With no channel count the layout stays unset, and it is left to the codec to find it
            // in the stream.
            if (channels > 0)
                setDefaultLayout(m_context->ch_layout, channels);
            if (!extradata.isEmpty()) {
                // Allocated with FFmpeg's own allocator because the context frees it that way. The
                // zeroed padding covers reads past the end.
                m_context->extradata = static_cast<std::uint8_t *>(
                    ffmpegLibrary().av_mallocz(std::size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!m_context->extradata)
                    return fail(error, QStringLiteral("out of memory"));
                std::memcpy(m_context->extradata, extradata.constData(), std::size_t(extradata.size()));
                m_context->extradata_size = int(extradata.size());
            }
        }
        // Comes after all the settings, because codecs read their extradata while being opened.
        const int status = ffmpegLibrary().avcodec_open2(m_context, codec, nullptr);
        if (status < 0)
            return fail(error, QStringLiteral("%1: %2").arg(QString::fromUtf8(codec->name), ffmpeg::errorText(status)));
        return true;
    }

    void decodePacket(const std::uint8_t *data, std::size_t size, std::vector<float> &out) override
    {
        if (size == 0)
            return;
        // The decoder may read a little past the end of a packet: give it a padded copy.
        padded(data, size);
        m_packet->data = m_scratch.data();
        m_packet->size = int(size);
        send(m_packet, out);
        // The packet has no buffer reference of its own, so this just clears its fields; the bytes
        // stay with m_scratch.
        ffmpegLibrary().av_packet_unref(m_packet);
    }

    void decodePacket(const AVPacket *packet, std::vector<float> &out) override
    {
        // Passed on without a copy, side data included, so its data must already have the padding
        // FFmpeg requires.
        send(packet, out);
    }

    void decodeBytes(const std::uint8_t *data, std::size_t size, std::vector<float> &out) override
    {
        // The parser is made on the first loose bytes, so a stream fed in packets never has one.
        // m_noParser remembers a failed attempt and spares a new search for each buffer.
        if (!m_parser && !m_noParser) {
            m_parser = ffmpegLibrary().av_parser_init(int(m_context->codec_id));
            m_noParser = !m_parser;
        }
        if (!m_parser) {
            // Without a parser to find its frames, a run of bytes can only be one packet.
            decodePacket(data, size, out);
            return;
        }
        padded(data, size);
        // The pointer goes into m_scratch, so nothing inside the loop may refill that buffer;
        // calling the byte version of decodePacket from parse() would.
        const std::uint8_t *at = m_scratch.data();
        int left = int(size);
        // A frame cut off by the end of the buffer stays in the parser and is completed by the
        // next call.
        while (left > 0) {
            if (!parse(at, left, out))
                break;
        }
    }

    void drain(std::vector<float> &out) override
    {
        // The stages are emptied in stream order, parser, codec, converter, since each may hand a
        // last piece to the next. Empty input tells the parser that the stream is over, so it
        // gives up the frame it was holding.
        if (m_parser) {
            const std::uint8_t *end = nullptr;
            int left = 0;
            parse(end, left, out);
            ffmpegLibrary().av_parser_close(m_parser);
            m_parser = nullptr;
        }
        // A null packet puts the codec into draining, and send() then collects its delayed frames.
        send(nullptr, out);
        // A drained decoder takes no more packets until it is flushed.
        ffmpegLibrary().avcodec_flush_buffers(m_context);
        m_converter.drain(out);
    }

    void reset() override
    {
        // The parser is closed and not flushed; the next decodeBytes makes a new one with no
        // memory of the old position.
        ffmpegLibrary().av_parser_close(m_parser);
        m_parser = nullptr;
        ffmpegLibrary().avcodec_flush_buffers(m_context);
        m_converter.reset();
    }

private:
    static bool fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return false;
    }

    void padded(const std::uint8_t *data, std::size_t size)
    {
        m_scratch.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(m_scratch.data(), data, size);
        // The buffer is reused, so old bytes from a longer packet may lie where the padding has to
        // be zero.
        std::memset(m_scratch.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    }

    // One step of the parser; `at` and `left` move past what it used. False once it makes no
    // progress.
    bool parse(const std::uint8_t *&at, int &left, std::vector<float> &out)
    {
        // Will point into memory of the parser or the input; it is not owned here and holds only
        // until the next parser call.
        std::uint8_t *frame = nullptr;
        int frameSize = 0;
        const int used = ffmpegLibrary().av_parser_parse2(m_parser, m_context, &frame, &frameSize, at, left,
                                          ffmpeg::NoTimestamp, ffmpeg::NoTimestamp, 0);
        if (used < 0)
            return false;
        // While draining there is no input, and the null pointer must not be moved.
        if (at) {
            at += used;
            left -= used;
        }
        if (frameSize > 0) {
            ffmpegLibrary().av_packet_unref(m_packet);
            m_packet->data = frame;
            m_packet->size = frameSize;
            send(m_packet, out);
            // Leaves no pointer in the shared packet to memory the parser may reuse.
            m_packet->data = nullptr;
            m_packet->size = 0;
        }
        // A frame can come out with no bytes used, when the parser sees that it ended earlier;
        // that still counts as progress. With neither, the caller's loop would never end.
        return used > 0 || frameSize > 0;
    }

    void send(const AVPacket *packet, std::vector<float> &out)
    {
        // One packet may give no frame or several, so output is collected after each attempt. A
        // packet refused because output was waiting is sent a second time, or it would be lost.
        int status = ffmpegLibrary().avcodec_send_packet(m_context, packet);
        receive(out);
        if (status == EAgain) // frames were waiting; now there is room
            status = ffmpegLibrary().avcodec_send_packet(m_context, packet);
        // End of file means that the codec is already draining, which is no damage to report.
        if (status < 0 && status != ffmpeg::ErrorEndOfFile)
            report(status);
        receive(out);
    }

    void receive(std::vector<float> &out)
    {
        for (;;) {
            const int status = ffmpegLibrary().avcodec_receive_frame(m_context, m_frame);
            // Both excepted codes are the normal way out: the codec wants more input, or it has
            // been drained.
            if (status < 0) {
                if (status != EAgain && status != ffmpeg::ErrorEndOfFile)
                    report(status);
                return;
            }
            // A frame need not carry a rate; the context's then applies, and the converter drops
            // the frame if that is zero too.
            const int rate = m_frame->sample_rate > 0 ? m_frame->sample_rate : m_context->sample_rate;
            // extended_data is used because planar audio with more than eight channels does not
            // fit in the frame's fixed array of planes.
            m_converter.push(m_frame->extended_data, m_frame->nb_samples, AVSampleFormat(m_frame->format), rate,
                             m_frame->ch_layout, out);
            ffmpegLibrary().av_frame_unref(m_frame);
        }
    }

    // A damaged packet is skipped; the first of a stream is logged, the rest would only repeat it.
    void report(int status)
    {
        if (m_reported)
            return;
        m_reported = true;
        logLine(QStringLiteral("Audio decoding: %1: %2 (later errors of this stream are not logged)")
                    .arg(QString::fromUtf8(m_context->codec->name), ffmpeg::errorText(status)));
    }

    AVCodecContext *m_context = nullptr;
    AVCodecParserContext *m_parser = nullptr;
    bool m_noParser = false;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    // Set once and not cleared by drain or reset, so it holds for the decoder's whole life.
    bool m_reported = false;
    // The padded copy of the input that m_packet or the parser reads from.
    std::vector<std::uint8_t> m_scratch;
    Converter m_converter;
};

AVCodecID codecFor(FourCC formatID)
{
    switch (formatID) {
    case FormatMPEGLayer1:
        return AV_CODEC_ID_MP1;
    case FormatMPEGLayer2:
        return AV_CODEC_ID_MP2;
    case FormatMPEGLayer3:
        return AV_CODEC_ID_MP3;
    case FormatMPEG4AAC:
    case FormatMPEG4AAC_HE:
    case FormatMPEG4AAC_HE_V2:
        return AV_CODEC_ID_AAC;
    case FormatAppleLossless:
        return AV_CODEC_ID_ALAC;
    default:
        // Doubles as "not supported" for canDecode.
        return AV_CODEC_ID_NONE;
    }
}

int aacFrequencyIndex(double rate)
{
    // The position in this table is the number written into the configuration, so order matters:
    // 44100 is 4 and 22050 is 7.
    static constexpr std::array<int, 13> rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000, 7350};
    for (std::size_t i = 0; i < rates.size(); ++i)
        if (std::lround(rate) == rates[i])
            return int(i);
    return -1;
}

// An AAC stream without a cookie: an AudioSpecificConfig made from its format, for AAC LC at the
// core rate. The core of HE-AAC runs at half the output rate, and the decoder finds the
// spectral band replication (and parametric stereo) in the stream itself.
QByteArray audioSpecificConfigFor(const StreamFormat &format)
{
    const bool highEfficiency = format.formatID == FormatMPEG4AAC_HE || format.formatID == FormatMPEG4AAC_HE_V2;
    const double coreRate = highEfficiency ? format.sampleRate / 2 : format.sampleRate;
    int index = aacFrequencyIndex(coreRate);
    // Half the rate may be missing from the table: 8000 Hz would need 4000, so the full rate's
    // index, 11, is used.
    if (index < 0)
        index = aacFrequencyIndex(format.sampleRate);
    if (index < 0)
        return {};
    // With parametric stereo the core carries one channel and the second is rebuilt from side
    // information. An unknown count becomes 2, and 7 is the highest value written.
    std::uint32_t channels = format.formatID == FormatMPEG4AAC_HE_V2 ? 1 : format.channelsPerFrame;
    channels = std::min<std::uint32_t>(channels ? channels : 2, 7);
    // Five bits of object type (2 is AAC LC), four of frequency index, four of channels, three
    // left zero. For 44100 Hz stereo: 0x1000 + 0x200 + 0x10 = 0x1210, stored high byte first as 12
    // 10.
    const std::uint16_t bits = std::uint16_t((2u << 11) | (std::uint32_t(index) << 7) | (channels << 3));
    QByteArray config;
    config.append(char(bits >> 8));
    config.append(char(bits & 0xff));
    return config;
}

// The decoder reads the 'alac' atom whole: size, 'alac', version and flags, then the 24-byte
// configuration. A cookie may also be the bare configuration, or the atom inside a larger one.
QByteArray alacAtom(const QByteArray &cookie)
{
    static constexpr int AtomSize = 36;
    if (cookie.size() == AtomSize && cookie.mid(4, 4) == "alac")
        return cookie;
    // The bare configuration of 24 bytes lacks the 12-byte header, so one is put in front: the
    // size 36 as four big-endian bytes, the name, and four zero bytes for version and flags.
    if (cookie.size() == AtomSize - 12) {
        QByteArray atom;
        atom.append(char(0)).append(char(0)).append(char(0)).append(char(AtomSize));
        atom.append("alac", 4);
        atom.append(4, char(0));
        atom.append(cookie);
        return atom;
    }
    // The size sits in the four bytes before the name, so a match needs at least that much ahead
    // of it; a failed search gives -1 and ends the loop as well.
    for (qsizetype at = cookie.indexOf("alac"); at >= 4; at = cookie.indexOf("alac", at + 1)) {
        const auto *size = reinterpret_cast<const std::uint8_t *>(cookie.constData() + at - 4);
        const std::uint32_t atomSize = (std::uint32_t(size[0]) << 24) | (std::uint32_t(size[1]) << 16)
            | (std::uint32_t(size[2]) << 8) | std::uint32_t(size[3]);
        // The name can also occur as a plain value, as in a 'frma' atom. The bytes before it then
        // do not read as 36 and the search goes on. The second test keeps a cut-off atom from
        // being returned short.
        if (atomSize == AtomSize && at - 4 + AtomSize <= cookie.size())
            return cookie.mid(at - 4, AtomSize);
    }
    return {};
}

int roundedRate(double rate)
{
    return int(std::lround(rate));
}

} // namespace

AudioDecoder::AudioDecoder(int outputRate, int outputChannels)
    : m_outputRate(outputRate)
    , m_outputChannels(outputChannels)
{
}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::decodePacket(const AVPacket *packet, std::vector<float> &out)
{
    // For decoders that need only the bytes, such as the PCM one. A null packet is ignored and a
    // negative size counts as empty.
    if (packet)
        decodePacket(packet->data, std::size_t(std::max(packet->size, 0)), out);
}

bool AudioDecoder::canDecode(const StreamFormat &format)
{
    // A rate such as 0.3 is positive but rounds to zero, so both tests are needed. PCM needs the
    // library too, for its layouts and resampling.
    if (format.sampleRate <= 0 || roundedRate(format.sampleRate) <= 0 || !FFmpegLibrary::get())
        return false;
    if (format.formatID == FormatLinearPCM)
        return PcmDecoder::usable(format);
    const AVCodecID codec = codecFor(format.formatID);
    // A known format is not enough: an FFmpeg build may leave out the decoder.
    return codec != AV_CODEC_ID_NONE && ffmpegLibrary().avcodec_find_decoder(codec);
}

std::unique_ptr<AudioDecoder> AudioDecoder::forStream(const StreamFormat &format, const QByteArray &cookie,
                                                      int outputRate, int outputChannels, QString *error)
{
    // Asked before canDecode, which also answers false without the library and would have it
    // reported as an unsupported format.
    if (!FFmpegLibrary::get(error))
        return nullptr;
    if (!canDecode(format)) {
        if (error)
            *error = QStringLiteral("unsupported data format");
        return nullptr;
    }
    // An output rate or channel count of zero or less means "as in the stream".
    const int rate = outputRate > 0 ? outputRate : roundedRate(format.sampleRate);
    const int channels = outputChannels > 0 ? outputChannels : int(std::max<std::uint32_t>(format.channelsPerFrame, 1));
    if (format.formatID == FormatLinearPCM)
        return std::make_unique<PcmDecoder>(format, rate, channels);

    const AVCodecID codec = codecFor(format.formatID);
    QByteArray extradata = cookie;
    // A cookie that came with the stream is passed on unchanged; the made-up configuration only
    // fills in for a missing one.
    if (codec == AV_CODEC_ID_AAC && extradata.isEmpty())
        extradata = audioSpecificConfigFor(format);
    if (codec == AV_CODEC_ID_ALAC) {
        extradata = alacAtom(cookie);
        if (extradata.isEmpty()) {
            if (error)
                *error = QStringLiteral("Apple Lossless needs its 'alac' cookie");
            return nullptr;
        }
    }
    auto decoder = std::make_unique<CodecDecoder>(rate, channels);
    // On failure the half-opened decoder is destroyed with its pointer, and open has left the
    // reason in *error.
    if (!decoder->open(codec, extradata, roundedRate(format.sampleRate), int(format.channelsPerFrame), nullptr, error))
        return nullptr;
    return decoder;
}

std::unique_ptr<AudioDecoder> AudioDecoder::forCodecParameters(const AVCodecParameters *parameters, int outputRate,
                                                               int outputChannels, QString *error)
{
    if (!FFmpegLibrary::get(error))
        return nullptr;
    if (!parameters || parameters->codec_type != AVMEDIA_TYPE_AUDIO) {
        if (error)
            *error = QStringLiteral("not an audio stream");
        return nullptr;
    }
    const int rate = outputRate > 0 ? outputRate : parameters->sample_rate;
    const int channels = outputChannels > 0 ? outputChannels : parameters->ch_layout.nb_channels;
    // The converter's output is fixed when it is made, so both values must be known now and cannot
    // wait for the first frame.
    if (rate <= 0 || channels <= 0) {
        if (error)
            *error = QStringLiteral("the stream has no sample rate or channels");
        return nullptr;
    }
    auto decoder = std::make_unique<CodecDecoder>(rate, channels);
    if (!decoder->open(parameters->codec_id, {}, 0, 0, parameters, error))
        return nullptr;
    return decoder;
}

} // namespace tunelo::audio
