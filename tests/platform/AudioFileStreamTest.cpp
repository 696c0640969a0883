/*
 * Feeds audio files to a streaming parser in slices and checks what comes back: properties,
 * packets, seek offsets and failure codes. A Harness opens the stream, passes it the bytes and
 * records its callbacks in a Parsed, noting broken promises in a list that a test has to look at
 * itself. Tests that need one pass call parse(); those that seek, jump or close hold a Harness and
 * feed it more than once. Decoded samples serve as a second check, with FFmpeg's own reading of
 * the file as the reference. The builder functions assemble WAVE, CAF, MP4 and AAC pieces byte by
 * byte, so that a single field can be made wrong on purpose.
 */
#include "AudioFileStream.h"

#include "AudioFixtures.h"
#include "Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace tunelo;
using namespace tunelo::audio;

namespace {

// ---------------------------------------------------------------------------------------------
// Running a parser and keeping what it gave.

struct Parsed {
    // The first status other than NoErr that parseBytes returned. Nothing resets it, so a later
    // feed() on the same Harness returns the old failure unless a new one replaces it.
    OSStatus status = NoErr;
    // In the order of the callbacks; sameResult() compares that order, and property() searches it
    // for repeats.
    std::vector<FourCC> announced;
    bool ready = false;
    std::optional<FourCC> fileFormat;
    std::optional<StreamFormat> format;
    std::vector<FormatListItem> formatList;
    std::optional<std::vector<std::uint8_t>> cookie;
    std::optional<std::int64_t> dataOffset;
    std::optional<std::uint64_t> byteCount;
    std::optional<std::uint64_t> packetCount;
    std::optional<std::uint32_t> upperBound;
    std::optional<std::uint32_t> maximumPacket;
    std::vector<QByteArray> packets;          // variable-size packets
    QByteArray constantBytes;                 // constant-size packets, run together
    // Counted apart from the bytes because constant-size packets are run together and keep no
    // boundaries of their own.
    std::uint64_t constantPackets = 0;
    std::vector<std::int64_t> packetOffsets;  // in the file, when it was given in one call
    QStringList problems;                     // promises of the callbacks broken

    // Packets go to one store or the other depending on whether the call brought descriptions, so
    // the sum counts both kinds without counting a packet twice.
    std::size_t packetTotal() const { return packets.size() + std::size_t(constantPackets); }
};

// Reads a property whose value has the fixed size of T. A property the stream cannot give info on
// is simply absent and yields nullopt; one that has info but a wrong size, or that cannot be read,
// is also noted in `out.problems`.
template<typename T>
std::optional<T> readProperty(AudioFileStream &stream, FourCC id, Parsed &out)
{
    // Both start at values that would be reported below, so a call that succeeds without writing
    // them does not go unnoticed.
    std::uint32_t size = 0;
    bool writable = true;
    if (stream.getPropertyInfo(id, &size, &writable) != NoErr)
        return std::nullopt;
    if (size != sizeof(T) || writable)
        out.problems << QStringLiteral("property info of '%1'").arg(id);
    T value{};
    // Goes in as the room available and comes back as the bytes written, hence the second
    // comparison after the call.
    std::uint32_t ioSize = sizeof value;
    if (stream.getProperty(id, ioSize, &value) != NoErr || ioSize != sizeof value) {
        out.problems << QStringLiteral("property '%1' unreadable").arg(id);
        return std::nullopt;
    }
    return value;
}

// Owns one stream and keeps what its callbacks deliver. The callbacks hold the address of this
// object, so it must stay where it was built for as long as the stream can call back.
class Harness {
public:
    explicit Harness(FourCC hint = 0)
    {
        // Both callbacks only forward to the private methods, which do the recording and checking.
        // A failed open() is reported here but does not stop the test, and later calls go through
        // `stream` without a null check.
        const OSStatus status = AudioFileStream::open(
            [this](AudioFileStream &s, FourCC id, std::uint32_t &flags) { property(s, id, flags); },
            [this](std::uint32_t n, std::uint32_t count, const void *bytes, const PacketDescription *d) {
                packets(n, count, static_cast<const char *>(bytes), d);
            },
            hint, stream);
        EXPECT_EQ(status, NoErr);
    }

    // Feeds bytes [from, to) of `file` in slices of `slice` bytes. The flag goes with every call
    // while `discontinuityUntilPackets` holds and no packet has come out since the call began,
    // the way a streamer keeps it set after a jump.
    OSStatus feed(const QByteArray &file, std::size_t slice, qsizetype from = 0, qsizetype to = -1,
                  bool discontinuity = false, bool discontinuityUntilPackets = false)
    {
        if (to < 0)
            to = file.size();
        // The range of the whole file, not of the slice, so that packets() can turn a pointer into
        // the caller's bytes into a file offset.
        m_base = file.constData();
        m_end = m_base + file.size();
        // The count at the start of this feed, not of the stream: after a seek, packets from
        // before the jump must not switch the flag off.
        const std::size_t before = out.packetTotal();
        for (qsizetype at = from; at < to;) {
            // The last slice takes what is left: 10 bytes in slices of 7 go as 7 and 3.
            const auto n = qsizetype(std::min<std::size_t>(slice, std::size_t(to - at)));
            const bool flag = discontinuity || (discontinuityUntilPackets && out.packetTotal() == before);
            // On its own `discontinuity` marks the first slice; later slices carry the flag only
            // through `discontinuityUntilPackets`.
            discontinuity = false;
            const OSStatus status = stream->parseBytes(std::uint32_t(n), file.constData() + at, flag);
            // Stops at the first failure, so the rest of the file is not offered to a stream that
            // has refused it.
            if (status != NoErr) {
                out.status = status;
                break;
            }
            at += n;
        }
        // Outside a feed there is no buffer to compare with, and the caller may free its file once
        // this returns.
        m_base = nullptr;
        return out.status;
    }

    std::unique_ptr<AudioFileStream> stream;
    Parsed out;
    // Called at the end of property(), when the value is already in `out`. It runs inside
    // parseBytes, which lets a test try calls that are awkward at that moment.
    std::function<void(FourCC)> onProperty;

private:
    // Reads the value from within the callback, which also checks that a property is readable at
    // the moment it is announced. The checks on order come first, before `announced` and `ready`
    // change.
    void property(AudioFileStream &s, FourCC id, std::uint32_t &flags)
    {
        if (flags != 0)
            out.problems << QStringLiteral("flags not 0");
        // Has to run before the push_back below, or each property would find itself and count as a
        // repeat.
        if (std::find(out.announced.begin(), out.announced.end(), id) != out.announced.end())
            out.problems << QStringLiteral("'%1' announced twice").arg(id);
        // `ready` is still false while 'redy' itself is handled, so that announcement passes and
        // whatever follows it is reported.
        if (out.ready)
            out.problems << QStringLiteral("'%1' announced after 'redy'").arg(id);
        out.announced.push_back(id);
        switch (id) {
        case PropertyReadyToProducePackets:
            // Set only when the property reads back as 1; an unreadable value or another number
            // leaves it false, and the packets that follow are then reported as early.
            out.ready = readProperty<std::uint32_t>(s, id, out) == 1u;
            break;
        case PropertyFileFormat: out.fileFormat = readProperty<FourCC>(s, id, out); break;
        case PropertyDataFormat: out.format = readProperty<StreamFormat>(s, id, out); break;
        case PropertyDataOffset: out.dataOffset = readProperty<std::int64_t>(s, id, out); break;
        case PropertyAudioDataByteCount: out.byteCount = readProperty<std::uint64_t>(s, id, out); break;
        case PropertyAudioDataPacketCount: out.packetCount = readProperty<std::uint64_t>(s, id, out); break;
        case PropertyPacketSizeUpperBound: out.upperBound = readProperty<std::uint32_t>(s, id, out); break;
        case PropertyMaximumPacketSize: out.maximumPacket = readProperty<std::uint32_t>(s, id, out); break;
        case PropertyFormatList: {
            // The list has no fixed length, so readProperty() does not fit: the size is asked for
            // first and must be a whole, non-zero number of items. With two items it is 2 *
            // sizeof(FormatListItem), and the vector is resized to 2.
            std::uint32_t size = 0;
            if (s.getPropertyInfo(id, &size, nullptr) != NoErr || size == 0 || size % sizeof(FormatListItem) != 0) {
                out.problems << QStringLiteral("format list size %1").arg(size);
                break;
            }
            out.formatList.resize(size / sizeof(FormatListItem));
            s.getProperty(id, size, out.formatList.data());
            break;
        }
        case PropertyMagicCookieData: {
            std::uint32_t size = 0;
            s.getPropertyInfo(id, &size, nullptr);
            // Sized from the stream's own answer. The cookie is kept only if the read succeeds, so
            // an absent cookie stays nullopt instead of becoming an empty one.
            std::vector<std::uint8_t> cookie(size);
            if (s.getProperty(id, size, cookie.data()) == NoErr)
                out.cookie = cookie;
            break;
        }
        default:
            break;
        }
        if (onProperty)
            onProperty(id);
    }

    // Takes one packets call and files it by kind: no descriptions means constant-size packets,
    // otherwise each description names one packet inside `bytes`. Contents are copied, so they
    // outlive the call.
    void packets(std::uint32_t n, std::uint32_t count, const char *bytes, const PacketDescription *d)
    {
        if (!out.ready)
            out.problems << QStringLiteral("packets before 'redy'");
        if (count == 0 || n == 0)
            out.problems << QStringLiteral("an empty packets call");
        if (!d) {
            // Without descriptions the format is the one way to tell packets apart, so it must
            // already be known and the bytes must match the count: 100 packets of 4 bytes have to
            // come as exactly 400.
            if (!out.format || out.format->bytesPerPacket == 0 || n != count * out.format->bytesPerPacket)
                out.problems << QStringLiteral("constant-size packets of %1 bytes").arg(n);
            out.constantBytes.append(bytes, n);
            out.constantPackets += count;
            return;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            // The negative check goes first because the cast would turn -1 into a huge offset. The
            // sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and
            // appear to fit.
            if (d[k].startOffset < 0 || std::uint64_t(d[k].startOffset) + d[k].dataByteSize > n || d[k].dataByteSize == 0) {
                out.problems << QStringLiteral("description outside the bytes");
                continue;
            }
            const char *start = bytes + d[k].startOffset;
            out.packets.emplace_back(start, qsizetype(d[k].dataByteSize));
            // Only a packet that points into the caller's file has a known offset. One put
            // together from several slices lies in other memory and is left out, so
            // `packetOffsets` matches `packets` index for index only if no packet was skipped
            // here.
            if (m_base && start >= m_base && start < m_end)
                out.packetOffsets.push_back(std::int64_t(start - m_base));
            // Either bound is checked only if it was announced; a packet exactly as large as the
            // bound is allowed.
            if ((out.upperBound && d[k].dataByteSize > *out.upperBound) || (out.maximumPacket && d[k].dataByteSize > *out.maximumPacket))
                out.problems << QStringLiteral("packet of %1 bytes above the bound").arg(d[k].dataByteSize);
        }
    }

    // Null outside feed(), which packets() takes to mean that no offsets can be worked out.
    const char *m_base = nullptr;
    const char *m_end = nullptr;
};

// Runs a whole file through a fresh stream. The status is inside the result, so a caller that
// expects success has to check it there.
Parsed parse(const QByteArray &file, std::size_t slice, FourCC hint = 0)
{
    Harness h(hint);
    h.feed(file, slice);
    return h.out;
}

// Gives the bytes of a named fixture. When that fails the test is marked as failed but goes on
// with an empty array, so callers that index into the file should assert first.
QByteArray fixture(const char *name)
{
    QString error;
    const auto bytes = test::audioFixture(QString::fromLatin1(name), &error);
    if (!bytes)
        ADD_FAILURE() << error.toStdString();
    return bytes.value_or(QByteArray());
}

// Spells a code as its four characters, highest byte first: 0x72656479 becomes "redy". Statuses go
// through it too, which makes a mismatch readable.
std::string text(FourCC code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((code >> shift) & 0xFF);
    return s;
}

::testing::AssertionResult sameResult(const Parsed &a, const Parsed &b)
{
    // The offsets and the problems are left out of the comparison. Offsets exist only for packets
    // that lie in the caller's buffer, so they change with the slice size even when the packets
    // are the same.
    auto differ = [](const char *what) { return ::testing::AssertionFailure() << what << " differs"; };
    // Compared first because a different status usually explains the differences after it.
    if (a.status != b.status)
        return differ("status") << " (" << text(FourCC(a.status)) << " / " << text(FourCC(b.status)) << ")";
    if (a.announced != b.announced)
        return differ("announcement order");
    if (a.fileFormat != b.fileFormat || a.format != b.format || a.cookie != b.cookie || a.dataOffset != b.dataOffset
        || a.byteCount != b.byteCount || a.packetCount != b.packetCount || a.upperBound != b.upperBound
        || a.maximumPacket != b.maximumPacket)
        return differ("a property");
    // The sizes must be compared before std::equal, which is given no end for the second list and
    // would read past a shorter one.
    if (a.formatList.size() != b.formatList.size()
        || !std::equal(a.formatList.begin(), a.formatList.end(), b.formatList.begin(), [](const auto &x, const auto &y) {
               return x.format == y.format && x.channelLayoutTag == y.channelLayoutTag;
           }))
        return differ("format list");
    // Also guards the loop below, which indexes both lists up to the length of the first.
    if (a.packets.size() != b.packets.size())
        return differ("packet count") << " (" << a.packets.size() << " / " << b.packets.size() << ")";
    for (std::size_t k = 0; k < a.packets.size(); ++k) {
        if (a.packets[k] != b.packets[k])
            return differ("packet") << " " << k;
    }
    if (a.constantBytes != b.constantBytes || a.constantPackets != b.constantPackets)
        return differ("PCM data");
    return ::testing::AssertionSuccess();
}

// GoogleTest accepts letters, digits and underscores in these names, so "cbr.mp3" becomes
// "cbr_mp3". Two fixtures that differ only in punctuation would end up with the same name, which
// it refuses.
std::string paramName(const ::testing::TestParamInfo<QString> &info)
{
    std::string name = info.param.toStdString();
    for (char &c : name) {
        // std::isalnum is undefined for negative values other than EOF, and a plain char may be
        // negative.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// ---------------------------------------------------------------------------------------------
// Decoding with libavcodec: what the parser gave, and what FFmpeg makes of the whole file.

struct Decoded {
    QString error;
    int channels = 0;
    int sampleRate = 0;
    // The packed form of the decoder's format. NONE means that no frame has arrived yet, which is
    // how appendFrame() knows the first one.
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    QByteArray samples; // interleaved
    // Bytes of one sample across the channels: stereo 16-bit gives 2 * 2 = 4. It is 0 before the
    // first frame, and frames() tests for that before dividing.
    int frameBytes() const { return channels * av_get_bytes_per_sample(sampleFormat); }
    qsizetype frames() const { return frameBytes() ? samples.size() / frameBytes() : 0; }
};

// Adds a frame to the samples in interleaved order, so that planar and packed output can be
// compared byte for byte. Format, channel count and rate are taken from the first frame and not
// looked at again.
void appendFrame(Decoded &d, const AVFrame *frame)
{
    const auto format = AVSampleFormat(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    if (d.sampleFormat == AV_SAMPLE_FMT_NONE) {
        d.sampleFormat = av_get_packed_sample_fmt(format);
        d.channels = channels;
        d.sampleRate = frame->sample_rate;
    }
    const int bytes = av_get_bytes_per_sample(format);
    // Packed samples lie together in the first plane: 1152 stereo samples of 2 bytes are 1152 * 2
    // * 2 = 4608 bytes there.
    if (!av_sample_fmt_is_planar(format)) {
        d.samples.append(reinterpret_cast<const char *>(frame->extended_data[0]), qsizetype(frame->nb_samples) * channels * bytes);
        return;
    }
    // Planar samples have one plane per channel, so they are picked in turn: left 0, right 0, left
    // 1, right 1. `extended_data` is used because `data` has room for only eight planes.
    for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c)
            d.samples.append(reinterpret_cast<const char *>(frame->extended_data[c]) + qsizetype(i) * bytes, bytes);
    }
}

// Takes out the frames that are ready. One packet can give no frame or several, and a decoder
// whose output is left standing may refuse the next packet, so this follows each send. It stops
// alike on "needs more input", end of stream and an error.
void drain(AVCodecContext *context, AVFrame *frame, Decoded &d)
{
    while (avcodec_receive_frame(context, frame) == 0)
        appendFrame(d, frame);
}

// Picks the decoder for an announced format. Linear PCM is no single codec in FFmpeg, so that case
// leaves the switch and is settled by the flags and the width; combinations without a decoder give
// NONE.
AVCodecID codecFor(const StreamFormat &f)
{
    switch (f.formatID) {
    case FormatMPEGLayer1: return AV_CODEC_ID_MP1;
    case FormatMPEGLayer2: return AV_CODEC_ID_MP2;
    case FormatMPEGLayer3: return AV_CODEC_ID_MP3;
    // The three AAC formats share a decoder: SBR and PS are extensions carried in the same kind of
    // stream.
    case FormatMPEG4AAC:
    case FormatMPEG4AAC_HE:
    case FormatMPEG4AAC_HE_V2: return AV_CODEC_ID_AAC;
    case FormatAppleLossless: return AV_CODEC_ID_ALAC;
    case FormatLinearPCM: break;
    default: return AV_CODEC_ID_NONE;
    }
    const bool big = f.formatFlags & FormatFlagIsBigEndian;
    // Any float width other than 64 is taken as 32 bits.
    if (f.formatFlags & FormatFlagIsFloat)
        return f.bitsPerChannel == 64 ? (big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE)
                                      : (big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE);
    // Unsigned PCM is accepted at 8 bits only, the way WAVE stores it. This has to come before the
    // switch below, which is about signed samples.
    if (!(f.formatFlags & FormatFlagIsSignedInteger))
        return f.bitsPerChannel == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_NONE;
    switch (f.bitsPerChannel) {
    case 8: return AV_CODEC_ID_PCM_S8;
    case 16: return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24: return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32: return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
    }
}

// Decodes the packets as an output queue would: a decoder picked by the format, set up with the
// format and the cookie alone.
Decoded decodePackets(const Parsed &p)
{
    Decoded d;
    if (!p.format) {
        d.error = QStringLiteral("no format");
        return d;
    }
    // A codec id of NONE finds no decoder, so formats that codecFor() does not know end here too.
    const AVCodec *codec = avcodec_find_decoder(codecFor(*p.format));
    if (!codec) {
        d.error = QStringLiteral("no decoder");
        return d;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    // Raw packets carry no container around them, so what the decoder cannot read from the stream
    // must be set before it is opened. PCM in particular has no header that gives the channels or
    // the rate.
    context->sample_rate = int(p.format->sampleRate);
    av_channel_layout_default(&context->ch_layout, int(p.format->channelsPerFrame));
    context->bits_per_coded_sample = int(p.format->bitsPerChannel);
    context->block_align = int(p.format->bytesPerPacket);
    if (p.cookie) {
        // The context frees this memory with FFmpeg's own allocator, so it has to come from there.
        // The zeroed padding after the cookie is required because bit readers may run past the
        // end.
        context->extradata = static_cast<std::uint8_t *>(av_mallocz(p.cookie->size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, p.cookie->data(), p.cookie->size());
        context->extradata_size = int(p.cookie->size());
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        d.error = QStringLiteral("decoder does not open");
        avcodec_free_context(&context);
        return d;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Copies the bytes into a packet of its own, since the decoder expects padding after the data
    // and a QByteArray has none of that size. Send errors are not looked at here; they show up as
    // missing samples in the comparison.
    auto send = [&](const char *bytes, qsizetype size) {
        av_new_packet(packet, int(size));
        std::memcpy(packet->data, bytes, std::size_t(size));
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain(context, frame, d);
    };
    for (const QByteArray &bytes : p.packets)
        send(bytes.constData(), bytes.size());
    // Splits PCM on whole frames: at 4 bytes a packet, blocks are 16384 bytes and the last one is
    // shorter. Compressed formats have 0 bytes per packet, so the block is 0 and the loop does not
    // run.
    const qsizetype block = qsizetype(p.format->bytesPerPacket) * 4096;
    for (qsizetype at = 0; block > 0 && at < p.constantBytes.size(); at += block)
        send(p.constantBytes.constData() + at, std::min(block, p.constantBytes.size() - at));
    // A null packet tells the decoder that the input has ended, and the second drain collects the
    // frames it was holding back.
    avcodec_send_packet(context, nullptr);
    drain(context, frame, d);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return d;
}

// FFmpeg's own demuxing and decoding of the file, with nothing trimmed (encoder delay and
// padding are the queue's business, not the parser's).
Decoded decodeFile(const QString &path)
{
    Decoded d;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) {
        d.error = QStringLiteral("FFmpeg cannot open %1").arg(path);
        return d;
    }
    avformat_find_stream_info(input, nullptr);
    const AVCodec *codec = nullptr;
    // Chooses the audio stream and its decoder together. An MP3 or M4A file may also hold a cover
    // picture, which FFmpeg shows as another stream.
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        d.error = QStringLiteral("FFmpeg finds no audio in %1").arg(path);
        avformat_close_input(&input);
        return d;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, input->streams[index]->codecpar);
    // Stops the decoder from dropping the samples marked as encoder delay or padding.
    // decodePackets() knows nothing of those marks, so without this flag the reference would come
    // out shorter.
    context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context, packet);
            drain(context, frame, d);
        }
        // Needed for packets of other streams as well, because av_read_frame hands over a new
        // reference on each call.
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain(context, frame, d);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&input);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Small builders for hand-made files.

QByteArray bytePair(char first, char second)
{
    // Filled by index so that zero bytes are kept; made from a C string, the array would end at
    // the first one.
    QByteArray out(2, '\0');
    out[0] = first;
    out[1] = second;
    return out;
}
// The casts keep the low 8 bits, so 0x1234 becomes 12 34. The wider builders are put together from
// this one: be32(0x12345678) is be16(0x1234) followed by be16(0x5678).
QByteArray be16(quint32 v) { return bytePair(char(v >> 8), char(v)); }
QByteArray be32(quint32 v) { return be16(v >> 16) + be16(v & 0xFFFF); }
QByteArray be64(quint64 v) { return be32(quint32(v >> 32)) + be32(quint32(v)); }
QByteArray le16(quint32 v) { return bytePair(char(v), char(v >> 8)); }
QByteArray le32(quint32 v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// An MP4 box counts its own 8-byte header in its size, so a body of 8 bytes gets size 16 and an
// empty box gets 8.
QByteArray box(const char *type, const QByteArray &body) { return be32(quint32(8 + body.size())) + QByteArray(type, 4) + body; }
// Builds a RIFF chunk. `size` replaces the length written in the header while the body stays as it
// is, which is how the tests make a chunk that promises more than it holds.
QByteArray riffChunk(const char *id, const QByteArray &body, qint64 size = -1)
{
    // A body of odd length is followed by a pad byte that the size does not count: 401 bytes are
    // written as size 401 but take up 402.
    return QByteArray(id, 4) + le32(quint32(size < 0 ? body.size() : size)) + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}
// The RIFF size covers the "WAVE" tag and the chunks but not the 8 bytes before them, hence the 4.
QByteArray wave(const QByteArray &chunks) { return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks; }
QByteArray waveFormat(quint32 tag, quint32 channels, quint32 rate, quint32 bits)
{
    // Sample widths are rounded up to whole bytes: stereo 16-bit gives 2 * 2 = 4, and 24-bit gives
    // 6. A file with some other alignment has to be written out by hand.
    const quint32 align = channels * ((bits + 7) / 8);
    return riffChunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits));
}
// The default is -2 and not -1 because in CAF a size of -1 has a meaning of its own: the data runs
// to the end of the file.
QByteArray cafChunk(const char *type, const QByteArray &body, qint64 size = -2)
{
    // Unlike a RIFF chunk it has a 64-bit big-endian size and no pad byte.
    return QByteArray(type, 4) + be64(quint64(size == -2 ? body.size() : size)) + body;
}
// The length is given because the header contains zero bytes, which would otherwise end the string
// after "caff".
QByteArray cafHeader() { return QByteArray("caff\x00\x01\x00\x00", 8); }
// Describes 16-bit stereo PCM: flags 0, 4 bytes and 1 frame per packet, 2 channels, 16 bits. The
// sizes have to agree, 2 channels * 2 bytes = 4.
QByteArray cafPcmDescription()
{
    quint64 rate = 0;
    const double r = 44100.0;
    // CAF stores the rate as a big-endian double, so the bits are copied into an integer that
    // be64() can write in that order.
    std::memcpy(&rate, &r, 8);
    return cafChunk("desc", be64(rate) + "lpcm" + be32(0) + be32(4) + be32(1) + be32(2) + be32(16));
}

// Packs fields of any width up to 32 bits without gaps, highest bit first, as an AAC configuration
// is laid out. Writing 2 in 5 bits, 4 in 4, 2 in 4 and 0 in 3 gives 00010 0100 0010 000, which is
// the bytes 12 10.
class BitWriter {
public:
    BitWriter &put(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            // A new zero byte starts every eighth bit, so unused bits at the end stay 0 and clear
            // bits need no writing.
            if (m_bit % 8 == 0)
                m_bytes.append('\0');
            if ((value >> i) & 1)
                m_bytes[m_bytes.size() - 1] = char(m_bytes.back() | (0x80 >> (m_bit % 8)));
            ++m_bit;
        }
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    // Bits written so far in total; the remainder by 8 is the place within the last byte.
    int m_bit = 0;
};

// Length of the ID3v2 tag at the start of a file, or 0 if there is none. It does not add the 10
// bytes of a v2.4 footer. The file must hold the full 10-byte header once it begins with "ID3".
qsizetype id3Size(const QByteArray &file)
{
    if (!file.startsWith("ID3"))
        return 0;
    const auto *p = reinterpret_cast<const quint8 *>(file.constData());
    // The size is syncsafe, 7 bits to a byte: 00 00 02 2C is 2 * 128 + 44 = 300, and the 10-byte
    // header comes on top.
    return 10 + ((p[6] << 21) | (p[7] << 14) | (p[8] << 7) | p[9]);
}

// Moves every chunk offset of the (single) 'stco' box of an MP4 file by `delta`.
QByteArray shiftChunkOffsets(QByteArray m4a, quint32 delta)
{
    // This is the position of the type, not of the box. Version and flags follow at +4, the entry
    // count at +8 and the 4-byte offsets from +12 on. The file must contain the box, as a search
    // that finds nothing is not handled.
    const qsizetype at = m4a.indexOf("stco");
    auto *p = reinterpret_cast<quint8 *>(m4a.data());
    const quint32 count = (p[at + 8] << 24) | (p[at + 9] << 16) | (p[at + 10] << 8) | p[at + 11];
    for (quint32 k = 0; k < count; ++k) {
        const qsizetype e = at + 12 + 4 * qsizetype(k);
        const quint32 v = ((p[e] << 24) | (p[e + 1] << 16) | (p[e + 2] << 8) | p[e + 3]) + delta;
        // Four bytes replace four, so the box and whatever follows it keep their places.
        m4a.replace(e, 4, be32(v));
    }
    return m4a;
}

// Overwrites as many bytes as `bytes` holds and inserts nothing, so sizes and offsets elsewhere in
// the file still hold. It works on a copy; the caller's file is unchanged.
QByteArray withBytes(QByteArray file, qsizetype at, const QByteArray &bytes)
{
    file.replace(at, bytes.size(), bytes);
    return file;
}

// One byte per call splits every field that is wider than a byte. Seven falls out of step with the
// usual 4- and 8-byte fields, and the large slices bring several frames at once.
const std::size_t kSlices[] = {1, 7, 2048, 65536};

// ---------------------------------------------------------------------------------------------

class AudioFileStreamFixture : public ::testing::TestWithParam<QString> {};

// The properties and packets do not depend on how the bytes were cut up, and the callbacks keep
// their promises (properties once, before 'redy'; packets after it, inside their bytes).
TEST_P(AudioFileStreamFixture, SameResultWhateverTheSliceSize)
{
    const QByteArray file = fixture(GetParam().toLatin1().constData());
    ASSERT_FALSE(file.isEmpty());
    // The file in one call is the reference for the sliced runs, so it is checked by itself first.
    const Parsed whole = parse(file, std::size_t(file.size()));
    EXPECT_EQ(whole.status, NoErr);
    EXPECT_TRUE(whole.problems.isEmpty()) << whole.problems.join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(whole.ready);
    // Keeps the comparisons below from passing on two results that are equally empty.
    EXPECT_GT(whole.packetTotal(), 10u);
    EXPECT_EQ(whole.announced.back(), PropertyReadyToProducePackets);
    for (std::size_t slice : kSlices) {
        const Parsed sliced = parse(file, slice);
        EXPECT_TRUE(sameResult(sliced, whole)) << "in slices of " << slice;
        EXPECT_TRUE(sliced.problems.isEmpty()) << sliced.problems.join(QStringLiteral("; ")).toStdString();
    }
    // The hint is only a hint: a wrong one changes nothing.
    EXPECT_TRUE(sameResult(parse(file, 2048, FileTypeWAVE), whole));
    // Two hints are tried because the first is the right one for a WAVE file and the second for an
    // MP3 file; between them, each fixture meets at least one wrong hint.
    EXPECT_TRUE(sameResult(parse(file, 2048, FileTypeMP3), whole));
}

// Decoding the packets with the format and cookie the parser gave yields what FFmpeg's own
// demuxer and decoder make of the file, sample for sample.
TEST_P(AudioFileStreamFixture, DecodesToTheSamplesFFmpegDecodes)
{
    QString error;
    const QString path = test::audioFixturePath(GetParam(), &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    const Parsed parsed = parse(fixture(GetParam().toLatin1().constData()), 4096);
    const Decoded ours = decodePackets(parsed);
    const Decoded reference = decodeFile(path);
    ASSERT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
    ASSERT_TRUE(reference.error.isEmpty()) << reference.error.toStdString();
    // Format and channels are asserted because the frame counts and the byte comparison make no
    // sense once they differ.
    ASSERT_EQ(ours.sampleFormat, reference.sampleFormat);
    ASSERT_EQ(ours.channels, reference.channels);
    EXPECT_EQ(ours.sampleRate, reference.sampleRate);
    // More than a second of sound at 44.1 kHz. Without it, two decoders that both gave nothing
    // would agree.
    ASSERT_GT(reference.frames(), 44100);
    EXPECT_EQ(ours.frames(), reference.frames());
    // Compared as a bool so that a failure prints the position of the first difference and not two
    // dumps of the samples. The search is given both ends, so it also copes with results of
    // different length.
    EXPECT_TRUE(ours.samples == reference.samples) << "first difference at byte "
                                                   << std::mismatch(ours.samples.begin(), ours.samples.end(),
                                                                    reference.samples.begin(), reference.samples.end()).first
            - ours.samples.begin();
}

// Makes one instance of both tests for each streamable fixture, so a new name in that list is
// covered without a change here.
INSTANTIATE_TEST_SUITE_P(AudioFileStream, AudioFileStreamFixture, ::testing::ValuesIn(test::streamableAudioFixtures()), paramName);

// What each format announces, checked against the packets themselves and the file.
TEST(AudioFileStreamProperties, AnnouncedFormatsAndCounts)
{
    constexpr std::uint32_t S = FormatFlagIsSignedInteger, P = FormatFlagIsPacked, B = FormatFlagIsBigEndian, F = FormatFlagIsFloat;
    struct Case {
        const char *name;
        FourCC fileType, formatID;
        double sampleRate;
        // 0 in bytesPerPacket means that packets vary in size, and 0 in cookieBytes that no cookie
        // is expected.
        std::uint32_t channels, framesPerPacket, bytesPerPacket, flags, bits, cookieBytes;
        // Whether a byte count must be announced; false asks for its absence, not merely for no
        // check.
        bool byteCountKnown;
    };
    // PCM counts one frame as a packet, so bytesPerPacket is channels times sample bytes: 2 * 3 =
    // 6 for pcm24.wav. The AAC cookie is 2 bytes for 16 bits of configuration, and 5 in aac.m4a,
    // where three bytes of extension follow.
    const Case cases[] = {
        {"cbr.mp3", FileTypeMP3, FormatMPEGLayer3, 44100, 2, 1152, 0, 0, 0, 0, true},
        {"cbr48.mp3", FileTypeMP3, FormatMPEGLayer3, 48000, 1, 1152, 0, 0, 0, 0, false},
        {"vbr.mp3", FileTypeMP3, FormatMPEGLayer3, 44100, 2, 1152, 0, 0, 0, 0, true},
        {"mpeg2.mp3", FileTypeMP3, FormatMPEGLayer3, 22050, 1, 576, 0, 0, 0, 0, true},
        {"layer2.mp2", FileTypeMP2, FormatMPEGLayer2, 44100, 2, 1152, 0, 0, 0, 0, false},
        {"adts.aac", FileTypeAAC_ADTS, FormatMPEG4AAC, 44100, 2, 1024, 0, 2, 0, 2, false},
        {"pcm16.wav", FileTypeWAVE, FormatLinearPCM, 44100, 2, 1, 4, S | P, 16, 0, true},
        {"pcm24.wav", FileTypeWAVE, FormatLinearPCM, 44100, 2, 1, 6, S | P, 24, 0, true},
        {"u8.wav", FileTypeWAVE, FormatLinearPCM, 44100, 1, 1, 1, P, 8, 0, true},
        {"float.wav", FileTypeWAVE, FormatLinearPCM, 44100, 1, 1, 4, F | P, 32, 0, true},
        {"pcm.aiff", FileTypeAIFF, FormatLinearPCM, 44100, 2, 1, 4, S | B | P, 16, 0, true},
        {"sowt.aifc", FileTypeAIFC, FormatLinearPCM, 44100, 1, 1, 2, S | P, 16, 0, true},
        {"float.aifc", FileTypeAIFC, FormatLinearPCM, 44100, 1, 1, 4, F | B | P, 32, 0, true},
        {"pcm.caf", FileTypeCAF, FormatLinearPCM, 44100, 2, 1, 4, S | P, 16, 0, true},
        {"alac.caf", FileTypeCAF, FormatAppleLossless, 44100, 2, 4096, 0, AppleLosslessFormatFlag16BitSourceData, 0, 36, true},
        {"aac.caf", FileTypeCAF, FormatMPEG4AAC, 44100, 2, 1024, 0, 2, 0, 2, true},
        {"aac.m4a", FileTypeM4A, FormatMPEG4AAC, 44100, 2, 1024, 0, 2, 0, 5, true},
        {"alac.m4a", FileTypeM4A, FormatAppleLossless, 44100, 2, 4096, 0, AppleLosslessFormatFlag16BitSourceData, 0, 36, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = fixture(c.name);
        const Parsed p = parse(file, std::size_t(file.size()));
        ASSERT_TRUE(p.format);
        EXPECT_EQ(p.fileFormat, c.fileType);
        EXPECT_EQ(p.format->formatID, c.formatID);
        EXPECT_EQ(p.format->sampleRate, c.sampleRate);
        EXPECT_EQ(p.format->channelsPerFrame, c.channels);
        EXPECT_EQ(p.format->framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(p.format->bytesPerPacket, c.bytesPerPacket);
        EXPECT_EQ(p.format->formatFlags, c.flags);
        EXPECT_EQ(p.format->bitsPerChannel, c.bits);
        // A missing cookie is compared as a length of 0, so one expectation covers both cases.
        EXPECT_EQ(p.cookie ? p.cookie->size() : 0u, c.cookieBytes);
        ASSERT_EQ(p.formatList.size(), 1u);
        EXPECT_EQ(p.formatList[0].format, *p.format);
        EXPECT_EQ(p.formatList[0].channelLayoutTag, c.channels == 1 ? ChannelLayoutTagMono : ChannelLayoutTagStereo);

        std::uint64_t bytes = std::uint64_t(p.constantBytes.size());
        // Starts at the constant packet size, which leaves a sensible minimum for PCM, where the
        // loop below has no packets to look at.
        std::uint32_t largest = c.bytesPerPacket;
        for (const QByteArray &packet : p.packets) {
            bytes += std::uint64_t(packet.size());
            largest = std::max(largest, std::uint32_t(packet.size()));
        }
        // Asserted together because the lines below read all three without a further check.
        ASSERT_TRUE(p.upperBound && p.maximumPacket && p.dataOffset);
        EXPECT_GE(*p.upperBound, largest);
        EXPECT_GE(*p.maximumPacket, largest);
        EXPECT_EQ(p.byteCount.has_value(), c.byteCountKnown);
        if (p.byteCount) {
            EXPECT_EQ(*p.byteCount, bytes); // the whole audio data, all of it handed over
            EXPECT_LE(*p.dataOffset + std::int64_t(*p.byteCount), file.size());
        }
        // Not every format can tell its packet count in advance, so a missing one is accepted, but
        // an announced one has to be exact.
        if (p.packetCount) {
            EXPECT_EQ(*p.packetCount, p.packetTotal());
        }
        // Three seconds of audio, give or take the encoders' priming and padding.
        const double seconds = double(p.packetTotal()) * c.framesPerPacket / c.sampleRate;
        // 0.15 s is 6615 samples at 44.1 kHz: a little over five MP3 frames of 1152, but only one
        // and a half ALAC packets of 4096.
        EXPECT_NEAR(seconds, 3.0, 0.15);
        // Where the parser says the audio starts, the first packet is (after its ADTS header).
        if (!p.packetOffsets.empty()) {
            // The data offset points at the ADTS header while the packet is the raw frame behind
            // it, 7 bytes further on when there is no CRC.
            EXPECT_EQ(p.packetOffsets.front(), *p.dataOffset + (c.fileType == FileTypeAAC_ADTS ? 7 : 0));
        } else {
            // PCM leaves no packet offsets, so the start is checked by comparing the first 64
            // bytes at the data offset.
            EXPECT_EQ(file.mid(qsizetype(*p.dataOffset), 64), p.constantBytes.left(64));
        }
    }
}

// A streamer sizes its buffers from the bound, so it must fit the stream: an ADTS header could
// describe frames of 8 KB, twenty times those of this stream. The largest a frame can be stays
// the maximum packet size, for the larger frames a louder passage may bring.
TEST(AudioFileStreamProperties, AdtsBoundFitsTheStreamsFrames)
{
    const QByteArray file = fixture("adts.aac");
    const Parsed p = parse(file, 2048);
    ASSERT_TRUE(p.upperBound && p.maximumPacket);
    std::uint32_t largest = 0;
    for (const QByteArray &packet : p.packets)
        largest = std::max(largest, std::uint32_t(packet.size()));
    // The bound must hold the largest packet but stay within four times its size; the fixed limit
    // for any ADTS stream would fail the second check.
    EXPECT_GE(*p.upperBound, largest);
    EXPECT_LE(*p.upperBound, 4 * largest);
    // The ADTS length field has 13 bits and counts the header, so the largest frame is 8191 bytes
    // and the largest packet 8191 - 7 = 8184.
    EXPECT_EQ(*p.maximumPacket, 8191u - 7u);
}

TEST(AudioFileStreamProperties, Mp3DataOffsetAndByteCountLeaveOutTheTagAndTheXingFrame)
{
    for (const char *name : {"cbr.mp3", "vbr.mp3"}) {
        SCOPED_TRACE(name);
        const QByteArray file = fixture(name);
        const Parsed p = parse(file, 2048);
        const qsizetype tag = id3Size(file);
        // Up to 127 the size fits in the last of its four bytes. A longer tag also uses the byte
        // before it, where reading 8 bits to a byte instead of 7 gives a wrong length.
        if (name[0] == 'c') {
            ASSERT_GT(tag, 10 + 127); // the syncsafe size matters
        }
        ASSERT_TRUE(p.dataOffset && p.byteCount && p.packetCount);
        // The Xing/Info frame sits between the tag and the first audio frame, and is not audio.
        EXPECT_GT(*p.dataOffset, tag);
        EXPECT_EQ(file.mid(tag, 2), QByteArray("\xFF\xFB", 2));
        EXPECT_TRUE(file.mid(tag, *p.dataOffset - tag).contains(name[0] == 'v' ? "Xing" : "Info"));
        // Offset and count together must reach the end of the file exactly, so a count that still
        // included the Xing frame would overshoot.
        EXPECT_EQ(*p.dataOffset + std::int64_t(*p.byteCount), file.size());
        EXPECT_EQ(*p.packetCount, p.packets.size());
    }
}

// Frame sizes and formats for every MPEG version and layer, from streams of bare headers.
TEST(AudioFileStreamProperties, MpegVersionsAndLayers)
{
    struct Case {
        const char *what;
        std::uint8_t header[4];
        double sampleRate;
        FourCC formatID;
        // `largest` is the expected upper bound: the frame at the highest bit rate of that version
        // and layer, with a padding slot added.
        std::uint32_t framesPerPacket, frameBytes, channels, largest;
    };
    const Case cases[] = {
        {"MPEG-1 III 128k 44.1k", {0xFF, 0xFB, 0x90, 0x00}, 44100, FormatMPEGLayer3, 1152, 417, 2, 1045},
        {"MPEG-1 III 320k 48k", {0xFF, 0xFB, 0xE4, 0x00}, 48000, FormatMPEGLayer3, 1152, 960, 2, 961},
        {"MPEG-1 II 192k 44.1k", {0xFF, 0xFD, 0xA0, 0x00}, 44100, FormatMPEGLayer2, 1152, 626, 2, 1254},
        {"MPEG-1 I 384k 32k", {0xFF, 0xFF, 0xC8, 0x00}, 32000, FormatMPEGLayer1, 384, 576, 2, 676},
        {"MPEG-2 III 64k 22.05k mono", {0xFF, 0xF3, 0x80, 0xC0}, 22050, FormatMPEGLayer3, 576, 208, 1, 523},
        {"MPEG-2 II 160k 24k", {0xFF, 0xF5, 0xE4, 0x00}, 24000, FormatMPEGLayer2, 1152, 960, 2, 961},
        {"MPEG-2 I 256k 16k", {0xFF, 0xF7, 0xE8, 0x00}, 16000, FormatMPEGLayer1, 384, 768, 2, 772},
        {"MPEG-2.5 III 8k 8k mono", {0xFF, 0xE3, 0x18, 0xC0}, 8000, FormatMPEGLayer3, 576, 72, 1, 1441},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray frame(reinterpret_cast<const char *>(c.header), 4);
        // The filler holds no 0xFF byte, so the one place where a frame sync can be found is the
        // real header.
        frame.append(QByteArray(qsizetype(c.frameBytes) - 4, '\x11'));
        // The four junk bytes make the expected data offset 4, and slices of 5 cut the headers at
        // changing places.
        const Parsed p = parse(QByteArray("junk") + frame.repeated(6), 5);
        ASSERT_TRUE(p.format);
        EXPECT_EQ(p.format->sampleRate, c.sampleRate);
        EXPECT_EQ(p.format->formatID, c.formatID);
        EXPECT_EQ(p.format->framesPerPacket, c.framesPerPacket);
        EXPECT_EQ(p.format->channelsPerFrame, c.channels);
        EXPECT_EQ(p.upperBound, c.largest);
        EXPECT_EQ(p.dataOffset, 4);
        ASSERT_EQ(p.packets.size(), 6u);
        EXPECT_EQ(p.packets[0], frame);
        // The last frame has no header after it to confirm its end, yet it must come out as well.
        EXPECT_EQ(p.packets[5], frame);
    }
}

// The format list an AAC configuration gives: HE-AAC formats first, at the output rate.
TEST(AudioFileStreamProperties, AacConfigurationsAndTheirFormatLists)
{
    const QByteArray adts = fixture("adts.aac");
    // One entry of the expected list, in the order in which the parser must give them.
    struct Expected {
        FourCC id;
        double rate;
        std::uint32_t frames, channels;
    };
    // The configurations are written field by field. Rate index 4 stands for 44100, 7 for 22050
    // and 3 for 48000. With SBR the core keeps its own rate and the output doubles it, so 1024
    // frames at 22050 become 2048 at 44100; PS turns one coded channel into two.
    struct Case {
        const char *what;
        QByteArray config;
        std::vector<Expected> list;
    };
    // object type, rate index, channels; the general audio part (frame length, core coder, extension)
    const Case cases[] = {
        {"AAC LC", BitWriter().put(2, 5).put(4, 4).put(2, 4).put(0, 3).bytes(), {{FormatMPEG4AAC, 44100, 1024, 2}}},
        {"960-sample frames", BitWriter().put(2, 5).put(3, 4).put(2, 4).put(4, 3).bytes(), {{FormatMPEG4AAC, 48000, 960, 2}}},
        {"explicit SBR",
         BitWriter().put(5, 5).put(7, 4).put(2, 4).put(4, 4).put(2, 5).put(0, 3).bytes(),
         {{FormatMPEG4AAC_HE, 44100, 2048, 2}, {FormatMPEG4AAC, 22050, 1024, 2}}},
        {"explicit PS",
         BitWriter().put(29, 5).put(7, 4).put(1, 4).put(4, 4).put(2, 5).put(0, 3).bytes(),
         {{FormatMPEG4AAC_HE_V2, 44100, 2048, 2}, {FormatMPEG4AAC_HE, 44100, 2048, 1}, {FormatMPEG4AAC, 22050, 1024, 1}}},
        {"backward-compatible SBR",
         BitWriter().put(2, 5).put(7, 4).put(2, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(1, 1).put(4, 4).bytes(),
         {{FormatMPEG4AAC_HE, 44100, 2048, 2}, {FormatMPEG4AAC, 22050, 1024, 2}}},
        {"backward-compatible SBR and PS",
         BitWriter().put(2, 5).put(7, 4).put(1, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(1, 1).put(4, 4).put(0x548, 11).put(1, 1).bytes(),
         {{FormatMPEG4AAC_HE_V2, 44100, 2048, 2}, {FormatMPEG4AAC_HE, 44100, 2048, 1}, {FormatMPEG4AAC, 22050, 1024, 1}}},
        {"SBR signalled as absent", BitWriter().put(2, 5).put(4, 4).put(2, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(0, 1).bytes(),
         {{FormatMPEG4AAC, 44100, 1024, 2}}},
        // Channel configuration 0: a program config element with a centre, a pair and an LFE.
        {"program config element",
         BitWriter().put(2, 5).put(4, 4).put(0, 4).put(0, 3)
             .put(0, 4).put(1, 2).put(4, 4).put(2, 4).put(0, 4).put(0, 4).put(1, 2).put(0, 3).put(0, 4)
             .put(0, 3).put(0, 1).put(0, 4).put(1, 1).put(1, 4).put(0, 4).put(0, 8).bytes(),
         {{FormatMPEG4AAC, 44100, 1024, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The audio input is the same for each case and only the configuration changes. The
        // packets are not looked at here.
        const Parsed p = parse(test::cafFromAdts(adts, c.config), 333);
        EXPECT_EQ(p.status, NoErr);
        // The length is asserted so that the loop does not index past the end of a shorter list.
        ASSERT_EQ(p.formatList.size(), c.list.size());
        for (std::size_t k = 0; k < c.list.size(); ++k) {
            EXPECT_EQ(p.formatList[k].format.formatID, c.list[k].id) << k;
            EXPECT_EQ(p.formatList[k].format.sampleRate, c.list[k].rate) << k;
            EXPECT_EQ(p.formatList[k].format.framesPerPacket, c.list[k].frames) << k;
            EXPECT_EQ(p.formatList[k].format.channelsPerFrame, c.list[k].channels) << k;
        }
        // The data format stays the plain AAC one; the cookie is the configuration as given.
        ASSERT_TRUE(p.format && p.cookie);
        EXPECT_EQ(*p.format, p.formatList.back().format);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p.cookie->data()), qsizetype(p.cookie->size())), c.config);
    }

    // The same through an MP4 'esds': ffmpeg's configuration says "no SBR" at its end; saying
    // "SBR at 88.2 kHz" there instead makes it HE-AAC.
    QByteArray m4a = fixture("aac.m4a");
    // 12 10 is AAC LC, 44.1 kHz, stereo. 56 E5 holds the 11-bit mark 0x2B7 and object type 5, and
    // the top bit of the last byte says whether SBR is present.
    const qsizetype at = m4a.indexOf(QByteArray("\x12\x10\x56\xE5\x00", 5));
    ASSERT_GT(at, 0);
    // 0x88 is 1 0001 000 in bits: SBR present, then rate index 1, which is 88.2 kHz. The length
    // stays the same, so no box size has to change.
    m4a[at + 4] = char(0x80 | (1 << 3));
    const Parsed he = parse(m4a, 2048);
    ASSERT_EQ(he.formatList.size(), 2u);
    EXPECT_EQ(he.formatList[0].format.formatID, FormatMPEG4AAC_HE);
    EXPECT_EQ(he.formatList[0].format.sampleRate, 88200);
    EXPECT_EQ(he.formatList[1].format.formatID, FormatMPEG4AAC);
    EXPECT_EQ(he.format->sampleRate, 44100);
}

// ---------------------------------------------------------------------------------------------
// Tags, CRCs and other things around the frames.

TEST(AudioFileStreamFraming, Id3TagsAroundMpegFramesAreSkipped)
{
    const QByteArray file = fixture("cbr.mp3");
    const qsizetype tag = id3Size(file);
    const QByteArray body = file.mid(tag);
    const Parsed plain = parse(file, std::size_t(file.size()));
    ASSERT_TRUE(plain.dataOffset);
    // How far the first audio frame lies behind the tag, the Xing frame included. The cases below
    // add the length of whatever tags they put in front.
    const std::int64_t bodyOffset = *plain.dataOffset - tag;

    // A v2.4 tag with the unsynchronisation and footer flags, 300 bytes of frames (a syncsafe
    // size) full of false frame syncs, and its footer.
    QByteArray frames;
    while (frames.size() < 300)
        frames.append(QByteArray("\xFF\xFB\x90\x00\xFF\xFB\x90\x64", 8));
    frames.truncate(300);
    // Syncsafe for 300: 2 * 128 + 0x2C. It counts neither header nor footer, so the tag as a whole
    // takes 10 + 300 + 10 = 320 bytes.
    const QByteArray size("\x00\x00\x02\x2C", 4);
    const QByteArray v24 = QByteArray("ID3\x04\x00\x90", 6) + size + frames + QByteArray("3DI\x04\x00\x90", 6) + size;
    // A small tag of 15 bytes without a footer, used both ahead of the other tag and between two
    // frames.
    const QByteArray v23 = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + QByteArray(5, 'x');
    // An ID3v1 tag is 128 bytes: "TAG" and 125 more. It must not appear as a packet.
    const QByteArray v1 = "TAG" + QByteArray(125, ' ');
    // The start of the packet with index 20, counted from the end of the tag, so the tag that is
    // inserted there falls exactly between two frames.
    const qsizetype middle = plain.packetOffsets.empty() ? 0 : qsizetype(plain.packetOffsets[20] - tag);
    ASSERT_GT(middle, 0);

    struct Case {
        const char *what;
        QByteArray file;
        std::int64_t dataOffset;
    };
    const Case cases[] = {
        {"v2.4 with footer", v24 + body, v24.size() + bodyOffset},
        {"two tags", v23 + v24 + body, v23.size() + v24.size() + bodyOffset},
        {"ID3v1 at the end", v24 + body + v1, v24.size() + bodyOffset},
        {"a tag between frames", v24 + body.left(middle) + v23 + body.mid(middle), v24.size() + bodyOffset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t slice : {std::size_t(3), std::size_t(4096)}) {
            const Parsed p = parse(c.file, slice);
            EXPECT_EQ(p.dataOffset, c.dataOffset);
            // The packets have to equal those of the untouched file, so neither a false sync in a
            // tag nor the tag bytes themselves may get through.
            EXPECT_EQ(p.packets, plain.packets);
        }
    }
}

// ADTS frames with a CRC, and with several raw blocks, hand over the same raw frames.
TEST(AudioFileStreamFraming, AdtsWithCrcAndSeveralBlocksGivesTheSameRawFrames)
{
    const QByteArray adts = fixture("adts.aac");
    const Parsed plain = parse(adts, 2048);
    ASSERT_GT(plain.packets.size(), 20u);
    const QByteArray header = adts.left(7);
    // Turns the stream's own first header into one for a frame with a CRC, changing only length,
    // block count and the protection bit. The 13-bit length is spread over three bytes: 500 gives
    // 0 in the low bits of byte 3, 62 in byte 4 and 4 in the top bits of byte 5.
    auto adtsHeader = [&](quint32 length, quint32 blocks) {
        QByteArray h = header;
        // The bit means "no CRC", so clearing it announces one.
        h[1] = char(h[1] & ~1); // protected
        h[3] = char((h[3] & 0xFC) | ((length >> 11) & 3));
        h[4] = char(length >> 3);
        h[5] = char(((length & 7) << 5) | (h[5] & 0x1F));
        // The field holds the number of blocks minus one: 0 for a single block and 1 for a pair.
        h[6] = char((h[6] & 0xFC) | (blocks - 1));
        return h;
    };
    QByteArray single;
    // 9 is the 7-byte header and the 2 bytes of CRC. The CRC is the same made-up value for each
    // frame, so the frames must come through without a matching checksum.
    for (const QByteArray &frame : plain.packets)
        single += adtsHeader(quint32(9 + frame.size()), 1) + "\xAB\xCD" + frame;
    QByteArray pairs;
    // Takes the packets two at a time; with an odd number the last one is left out.
    for (std::size_t k = 0; k + 1 < plain.packets.size(); k += 2) {
        const QByteArray &a = plain.packets[k];
        const QByteArray &b = plain.packets[k + 1];
        // Header, position of the second block, header CRC, then each block with its own CRC. For
        // blocks of 100 and 200 bytes: 7 + 2 + 2 + 100 + 2 + 200 + 2 = 315.
        const auto length = quint32(7 + 2 + 2 + a.size() + 2 + b.size() + 2);
        // The position is counted from the start of the first block and takes in its CRC, so a
        // block of 100 bytes puts the next one at 102.
        pairs += adtsHeader(length, 2) + be16(quint32(a.size() + 2)) + "\x01\x02" + a + "\x03\x04" + b + "\x05\x06";
    }
    const Parsed crc = parse(single, 7);
    EXPECT_EQ(crc.packets, plain.packets);
    EXPECT_EQ(crc.cookie, plain.cookie);
    const Parsed two = parse(pairs, 7);
    // Dividing and multiplying by 2 drops an odd last packet: 131 becomes 130.
    ASSERT_EQ(two.packets.size(), plain.packets.size() / 2 * 2);
    EXPECT_TRUE(std::equal(two.packets.begin(), two.packets.end(), plain.packets.begin()));
}

// Linear PCM data ends where its chunk says; a chunk size of "unknown" runs to the end.
TEST(AudioFileStreamFraming, PcmDataEndsWithItsChunk)
{
    // 100 frames of 4 bytes, 400 in all. The four bytes differ, so data that slipped out of step
    // would show.
    const QByteArray frames = QByteArray("\x01\x02\x03\x04", 4).repeated(100);
    const QByteArray fmt = waveFormat(1, 2, 8000, 16);
    struct Case {
        const char *what;
        QByteArray file;
        qsizetype bytes;
        // What the chunk states, which can differ from what is handed over: a chunk of 401 bytes
        // announces 401 but gives 400, as the last byte is no whole frame. Nullopt means that the
        // size is not known.
        std::optional<std::uint64_t> byteCount;
    };
    // A CAF data chunk begins with a 4-byte edit count that is not audio, so its body of 44 bytes
    // counts as 40.
    const Case cases[] = {
        {"trailing chunk and odd size", wave(fmt + riffChunk("data", frames + "\x09") + riffChunk("LIST", "abcd")), frames.size(), 401},
        {"data size all ones", wave(fmt + riffChunk("data", frames, 0xFFFFFFFF)), frames.size(), std::nullopt},
        {"chunks before the format", wave(riffChunk("JUNK", "xyz") + riffChunk("LIST", QByteArray(1000, 'q')) + fmt + riffChunk("data", frames)),
         frames.size(), 400},
        {"CAF data to the end", cafHeader() + cafPcmDescription() + cafChunk("data", QByteArray(4, '\0') + frames, -1), frames.size(), std::nullopt},
        {"CAF data then free", cafHeader() + cafPcmDescription() + cafChunk("data", QByteArray(4, '\0') + frames.left(40)) + cafChunk("free", frames),
         40, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Slices of 1 and 3 cut through the 4-byte frames, so partial frames have to be kept from
        // one call to the next.
        for (std::size_t slice : {std::size_t(1), std::size_t(3), std::size_t(1000)}) {
            const Parsed p = parse(c.file, slice);
            EXPECT_EQ(p.status, NoErr);
            EXPECT_EQ(p.constantBytes, frames.left(c.bytes));
            EXPECT_EQ(p.byteCount, c.byteCount);
        }
    }
}

// A CAF 'data' chunk of size -1 runs to the end; with a packet table, the table still says where
// the audio ends and how many bytes it has.
TEST(AudioFileStreamFraming, CafPacketsWithDataToTheEnd)
{
    const QByteArray caf = fixture("alac.caf");
    const Parsed plain = parse(caf, 2048);
    // All ones is -1 as a signed size. The 500 bytes added at the end lie inside such a chunk, and
    // only the packet table tells that they are not audio.
    const QByteArray open = withBytes(caf, caf.indexOf("data") + 4, be64(~quint64(0))) + QByteArray(500, '\x5A');
    const Parsed p = parse(open, 7);
    EXPECT_EQ(p.status, NoErr);
    EXPECT_EQ(p.packets, plain.packets);
    EXPECT_EQ(p.byteCount, plain.byteCount);
    EXPECT_EQ(p.packetCount, plain.packetCount);
}

// ---------------------------------------------------------------------------------------------
// Seeking and jumps.

struct Resumed {
    OSStatus seekStatus = NoErr;
    // Relative to the data offset and not to the start of the file.
    std::int64_t offset = 0;
    bool estimate = false;
    Parsed after; // what came after the jump
};

// Parses the first half, asks for packet `packet`, then feeds from `resumeAt` (the offset the
// seek gave when null) with the discontinuity flag, as a streamer does.
Resumed seekAndResume(const QByteArray &file, std::int64_t packet, std::optional<qsizetype> resumeAt = std::nullopt)
{
    Harness h;
    // Half a file is enough to get the properties, while packets towards the end have not been
    // seen yet and can only be found from a table or by calculation.
    h.feed(file, 2048, 0, file.size() / 2);
    Resumed r;
    r.seekStatus = h.stream->seek(packet, r.offset, r.estimate);
    if (r.seekStatus != NoErr)
        return r;
    // A copy, because the data offset is needed after the jump and feeding goes on in the same
    // `out`.
    const Parsed before = h.out;
    // Packets and PCM bytes are cleared so that `after` holds what followed the jump. `ready`, the
    // properties and `packetOffsets` stay as they were.
    h.out.packets.clear();
    h.out.constantBytes.clear();
    h.out.constantPackets = 0;
    h.feed(file, 2048, resumeAt.value_or(qsizetype(*before.dataOffset + r.offset)), -1, true, true);
    r.after = h.out;
    return r;
}

TEST(AudioFileStreamSeek, ExactOffsetsResumeAtThatPacket)
{
    // Fixtures for which a seek must give the exact offset, through a constant packet size, a
    // packet table or, for cbr48.mp3, frames at a steady distance.
    for (const char *name : {"pcm16.wav", "pcm.aiff", "pcm.caf", "alac.caf", "aac.caf", "aac.m4a", "alac.m4a", "cbr48.mp3"}) {
        SCOPED_TRACE(name);
        const QByteArray file = fixture(name);
        const Parsed whole = parse(file, std::size_t(file.size()));
        ASSERT_TRUE(whole.format && whole.dataOffset);
        const std::uint32_t bpp = whole.format->bytesPerPacket;
        const auto count = std::int64_t(whole.packetTotal());
        // The first two and the last packet are the ends where an index is easily off by one; the
        // last lies in the half that has not been fed.
        for (std::int64_t k : {std::int64_t(0), std::int64_t(1), count / 3, count * 3 / 4, count - 1}) {
            SCOPED_TRACE(k);
            const Resumed r = seekAndResume(file, k);
            ASSERT_EQ(r.seekStatus, NoErr);
            EXPECT_FALSE(r.estimate);
            if (bpp > 0) {
                // With 4 bytes a packet, packet 10 must be at offset 40.
                EXPECT_EQ(r.offset, k * bpp);
                EXPECT_EQ(r.after.constantBytes, whole.constantBytes.mid(qsizetype(k * bpp)));
            } else {
                EXPECT_EQ(r.offset, whole.packetOffsets[std::size_t(k)] - *whole.dataOffset);
                // Asserted before std::equal, which trusts that `whole` has as many packets left
                // from `k` on.
                ASSERT_EQ(r.after.packets.size(), whole.packets.size() - std::size_t(k));
                EXPECT_TRUE(std::equal(r.after.packets.begin(), r.after.packets.end(), whole.packets.begin() + k));
            }
        }
        Harness h;
        h.feed(file, 4096);
        std::int64_t offset = 0;
        bool estimate = false;
        if (whole.packetCount) {
            // Valid numbers run from 0 to count - 1. One past the end can only be refused when the
            // stream knows its count; a negative number is refused either way.
            EXPECT_EQ(h.stream->seek(count, offset, estimate), StatusInvalidPacketOffset);
        }
        EXPECT_EQ(h.stream->seek(-1, offset, estimate), StatusInvalidPacketOffset);
    }
}

// Where only an estimate is possible, the offset is near the packet, and bytes fed from any
// place (a frame's middle) pick up at the next whole frame.
TEST(AudioFileStreamSeek, EstimatesAndResynchronisation)
{
    for (const char *name : {"cbr.mp3", "vbr.mp3", "mpeg2.mp3", "layer2.mp2", "adts.aac"}) {
        SCOPED_TRACE(name);
        const QByteArray file = fixture(name);
        const Parsed whole = parse(file, std::size_t(file.size()));
        ASSERT_TRUE(whole.dataOffset);
        const auto count = std::int64_t(whole.packets.size());
        const double audioBytes = double(file.size() - *whole.dataOffset);
        for (std::int64_t k : {count / 4, count / 2, count - 5}) {
            SCOPED_TRACE(k);
            const std::int64_t actual = whole.packetOffsets[std::size_t(k)] - *whole.dataOffset;
            // Five bytes into frame `k`, so that frame is lost and the first packet after the jump
            // must be `k` + 1. That is also why one more is taken off the expected count below.
            const qsizetype cut = qsizetype(whole.packetOffsets[std::size_t(k)] + 5);
            // Feeding starts at the cut, not at the estimate, so resynchronisation is tested apart
            // from how good the estimate is.
            const Resumed r = seekAndResume(file, k, cut);
            ASSERT_EQ(r.seekStatus, NoErr);
            EXPECT_TRUE(r.estimate);
            // The allowance is 3% of all the audio bytes, whatever the packet: 1440 bytes for a
            // stream of 48000.
            EXPECT_NEAR(double(r.offset), double(actual), audioBytes * 0.03);
            ASSERT_EQ(r.after.packets.size(), whole.packets.size() - std::size_t(k) - 1);
            EXPECT_TRUE(std::equal(r.after.packets.begin(), r.after.packets.end(), whole.packets.begin() + k + 1));
        }
    }
}

TEST(AudioFileStreamSeek, ConstantBitRateOffsetsAreCloseToTheFrame)
{
    const QByteArray file = fixture("cbr.mp3");
    const Parsed whole = parse(file, std::size_t(file.size()));
    Harness h;
    h.feed(file, 2048);
    for (std::size_t k : {std::size_t(10), std::size_t(60), whole.packets.size() - 1}) {
        std::int64_t offset = 0;
        bool estimate = false;
        ASSERT_EQ(h.stream->seek(std::int64_t(k), offset, estimate), NoErr);
        // 418 bytes is a 128 kbit/s frame at 44.1 kHz with its padding byte, so the estimate may
        // be off by about one such frame.
        EXPECT_NEAR(double(offset), double(whole.packetOffsets[k] - *whole.dataOffset), 418.0) << k;
    }
}

// A caller that keeps the flag set until packets appear (after 'redy', after a seek) loses
// nothing; a flag after packets without a seek is a real jump to an unknown place.
TEST(AudioFileStreamSeek, DiscontinuityFlags)
{
    for (const char *name : {"vbr.mp3", "adts.aac", "pcm16.wav", "pcm.aiff", "alac.caf", "aac.m4a"}) {
        SCOPED_TRACE(name);
        const QByteArray file = fixture(name);
        const Parsed plain = parse(file, 7);
        Harness h;
        // The flag goes with every 7-byte call until the first packet appears, headers included,
        // and the result must be the same as without it.
        h.feed(file, 7, 0, -1, true, true);
        EXPECT_TRUE(sameResult(h.out, plain));

        // A jump after packets: MPEG and ADTS find the frames again; containers cannot know where
        // the bytes lie, and stop.
        Harness j;
        j.feed(file, 1000, 0, file.size() / 2);
        const std::size_t before = j.out.packetTotal();
        // The extra 333 bytes keep the jump from landing where the previous feed ended. The flag
        // goes with the first slice only.
        j.feed(file, 1000, file.size() / 2 + 333, -1, true);
        EXPECT_EQ(j.out.status, NoErr);
        const bool frames = QByteArray(name).endsWith(".mp3") || QByteArray(name).endsWith(".aac");
        if (frames) {
            EXPECT_GT(j.out.packetTotal(), before + 10);
        } else {
            // The bytes after such a jump are taken without an error but yield nothing; a seek is
            // needed first.
            EXPECT_EQ(j.out.packetTotal(), before);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The property interface.

TEST(AudioFileStreamInterface, PropertyAccess)
{
    Harness h;
    std::uint32_t size = 0;
    // Starts at 7 so that the 0 expected below must have been written by the call.
    std::uint32_t ready = 7;
    std::uint32_t ioSize = sizeof ready;
    EXPECT_EQ(h.stream->getProperty(PropertyReadyToProducePackets, ioSize, &ready), NoErr);
    EXPECT_EQ(ready, 0u);
    // Before any bytes the answer is "not available yet"; once the stream is ready, a property it
    // lacks gives StatusValueUnknown instead. The two have to stay distinct, as a caller may wait
    // on the first.
    EXPECT_EQ(h.stream->getPropertyInfo(PropertyDataFormat, &size, nullptr), StatusDataUnavailable);
    std::int64_t offset = 0;
    bool estimate = false;
    EXPECT_EQ(h.stream->seek(0, offset, estimate), StatusDataUnavailable);

    h.feed(fixture("cbr48.mp3"), 512);
    ASSERT_TRUE(h.out.ready);
    EXPECT_EQ(h.stream->getPropertyInfo(fourCC("zzzz"), &size, nullptr), StatusUnsupportedProperty);
    // Properties this stream never has.
    EXPECT_EQ(h.stream->getPropertyInfo(PropertyMagicCookieData, &size, nullptr), StatusValueUnknown);
    EXPECT_EQ(h.stream->getPropertyInfo(PropertyAudioDataByteCount, &size, nullptr), StatusValueUnknown);
    StreamFormat format;
    // One byte too few must be refused, while a larger buffer is fine and the size comes back as
    // what was written.
    ioSize = sizeof format - 1;
    EXPECT_EQ(h.stream->getProperty(PropertyDataFormat, ioSize, &format), StatusBadPropertySize);
    ioSize = sizeof format + 16;
    EXPECT_EQ(h.stream->getProperty(PropertyDataFormat, ioSize, &format), NoErr);
    EXPECT_EQ(ioSize, sizeof format);
    EXPECT_EQ(format, *h.stream->dataFormat());
    ioSize = sizeof ready;
    EXPECT_EQ(h.stream->getProperty(PropertyReadyToProducePackets, ioSize, &ready), NoErr);
    EXPECT_EQ(ready, 1u);
    EXPECT_EQ(h.stream->getPropertyInfo(PropertyFormatList, &size, nullptr), NoErr);
    EXPECT_EQ(size, sizeof(FormatListItem));
    EXPECT_EQ(h.stream->fileFormat(), FileTypeMP3);

    EXPECT_EQ(h.stream->close(), NoErr);
    EXPECT_EQ(h.stream->close(), StatusIllegalOperation);
    EXPECT_EQ(h.stream->parseBytes(4, "abcd", false), StatusIllegalOperation);
}

TEST(AudioFileStreamInterface, OpenParseAndClose)
{
    std::unique_ptr<AudioFileStream> stream;
    // An empty property callback must make open() fail, and the output pointer has to stay null.
    EXPECT_EQ(AudioFileStream::open({}, [](std::uint32_t, std::uint32_t, const void *, const PacketDescription *) {}, 0, stream),
              StatusIllegalOperation);
    EXPECT_FALSE(stream);

    // A listener may not parse from inside a parse; it may close the stream, which then stops.
    Harness h;
    OSStatus nested = NoErr;
    // Runs inside parseBytes. The nested call is tried at the data format, before the close, so
    // its refusal comes from the nesting and not from a closed stream.
    h.onProperty = [&](FourCC id) {
        if (id == PropertyDataFormat)
            nested = h.stream->parseBytes(1, "x", false);
        if (id == PropertyReadyToProducePackets)
            h.stream->close();
    };
    // Three seconds of 16-bit stereo are about 529,200 bytes, less than the slice of 1,048,576, so
    // the file goes in one call. That call must still return NoErr although the stream was closed
    // within it; a second slice would be refused.
    EXPECT_EQ(h.feed(fixture("pcm16.wav"), 1 << 20), NoErr);
    EXPECT_EQ(nested, StatusIllegalOperation);
    EXPECT_TRUE(h.out.ready);
    EXPECT_EQ(h.out.packetTotal(), 0u);

    // A failure sticks.
    Harness f;
    const QByteArray noFormat = wave(riffChunk("data", QByteArray(64, '\0')));
    // The data chunk comes without a format chunk, and the next call must give the same status
    // again instead of starting afresh.
    EXPECT_EQ(f.feed(noFormat, 64), StatusInvalidFile);
    EXPECT_EQ(f.stream->parseBytes(4, "abcd", false), StatusInvalidFile);
}

// ---------------------------------------------------------------------------------------------
// Hostile and broken input.

TEST(AudioFileStreamHostile, BrokenFilesFailCleanly)
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray noise(200000, '\0');
    for (char &c : noise)
        c = char(random());
    const QByteArray m4a = fixture("aac.m4a");
    // These are positions of the type code, not of the box or chunk start. In 'stsz' the sample
    // count is at +12 and the first size at +16; in 'stco' the count is at +8; in 'stsc' the first
    // entry is at +12.
    const qsizetype stsz = m4a.indexOf("stsz");
    const qsizetype stco = m4a.indexOf("stco");
    const qsizetype stsc = m4a.indexOf("stsc");
    const QByteArray aiff = fixture("pcm.aiff");
    // In 'COMM' the sample rate starts at +16, after the size, channels, frame count and sample
    // width. In 'SSND' the sound offset is at +8.
    const qsizetype comm = aiff.indexOf("COMM");
    const qsizetype ssnd = aiff.indexOf("SSND");
    QByteArray deep;
    // Each round wraps the last box in another, 8 bytes larger, up to 160,000 bytes. A parser that
    // called itself once per level would go 20000 calls deep.
    for (int k = 0; k < 20000; ++k)
        deep = box("trak", deep);
    // Everything ahead of the 'moov' box; the 4 bytes taken off are its size field, which stands
    // before the type.
    const QByteArray ftyp = m4a.left(m4a.indexOf("moov") - 4);

    struct Case {
        const char *what;
        QByteArray file;
        OSStatus status;
    };
    const Case cases[] = {
        {"noise", noise, StatusUnsupportedFileType},
        {"zeros", QByteArray(200000, '\0'), StatusUnsupportedFileType},
        {"0xFF bytes", QByteArray(200000, '\xFF'), StatusUnsupportedFileType},
        {"ADTS headers with impossible lengths", QByteArray("\xFF\xF1\x50\x80\x00\x1F\xFC", 7).repeated(30000), StatusUnsupportedFileType},
        {"MP4 'mdat' before 'moov'", fixture("slow.m4a"), StatusNotOptimized},
        {"CAF packet table after the data", fixture("alac-pakt-last.caf"), StatusNotOptimized},
        {"AIFF sound before its description", aiff.left(12) + aiff.mid(ssnd), StatusNotOptimized},
        {"WAVE data before its format", wave(riffChunk("data", QByteArray(64, '\0'))), StatusInvalidFile},
        {"WAVE format of no channels", wave(waveFormat(1, 0, 44100, 16) + riffChunk("data", QByteArray(64, '\0'))), StatusUnsupportedDataFormat},
        {"WAVE of MP3 (tag 0x55)", wave(waveFormat(0x55, 2, 44100, 0) + riffChunk("data", QByteArray(64, '\0'))), StatusUnsupportedDataFormat},
        {"WAVE 12-bit samples in 1.5 bytes", wave(riffChunk("fmt ", le16(1) + le16(2) + le32(8000) + le32(24000) + le16(3) + le16(12))),
         StatusUnsupportedDataFormat},
        {"WAVE format chunk of 4 GB", wave(riffChunk("fmt ", QByteArray(), 0xFFFFFFF0)), StatusInvalidFile},
        {"AIFF sample rate infinite", withBytes(aiff, comm + 16, QByteArray("\x7F\xFF", 2)), StatusUnsupportedDataFormat},
        {"AIFF sound offset beyond its chunk", withBytes(aiff, ssnd + 8, be32(0x7FFFFFFF)), StatusInvalidFile},
        {"AIFC unknown compression", withBytes(fixture("sowt.aifc"), fixture("sowt.aifc").indexOf("sowt"), "ulaw"), StatusUnsupportedDataFormat},
        {"CAF version 2", QByteArray("caff\x00\x02\x00\x00", 8) + cafPcmDescription(), StatusUnsupportedFileType},
        {"CAF data before its description", cafHeader() + cafChunk("data", QByteArray(8, '\0')), StatusInvalidFile},
        {"CAF cookie of an exabyte", cafHeader() + cafPcmDescription() + cafChunk("kuki", QByteArray(), qint64(1) << 60), StatusInvalidFile},
        {"CAF free chunk of negative size", cafHeader() + cafChunk("free", QByteArray(), -5), StatusInvalidFile},
        {"CAF packet table of 2^40 packets",
         withBytes(fixture("alac.caf"), fixture("alac.caf").indexOf("pakt") + 12, be64(quint64(1) << 40)), StatusInvalidFile},
        {"CAF packet table entry cut off",
         withBytes(fixture("alac.caf"), fixture("alac.caf").indexOf("pakt") + 12, be64(40)), StatusInvalidFile},
        {"MP4 'moov' of 100 MB", ftyp + be32(100 << 20) + "moov", StatusInvalidFile},
        {"MP4 box smaller than its header", ftyp + be32(3) + "free", StatusInvalidFile},
        {"MP4 box to the end before 'moov'", ftyp + be32(0) + "free" + QByteArray(100, 'x'), StatusInvalidFile},
        {"MP4 4 billion samples", withBytes(m4a, stsz + 12, be32(0xFFFFFFFF)), StatusInvalidFile},
        {"MP4 sample sizes beyond the box", withBytes(m4a, stsz + 12, be32(0x00100000)), StatusInvalidFile},
        {"MP4 chunk offsets beyond the box", withBytes(m4a, stco + 8, be32(0x10000000)), StatusInvalidFile},
        {"MP4 sample-to-chunk from chunk 0", withBytes(m4a, stsc + 12, be32(0)), StatusInvalidFile},
        {"MP4 sample of 1 GB", withBytes(m4a, stsz + 16, be32(1u << 30)), StatusInvalidFile},
        {"MP4 20000 nested boxes, no audio", ftyp + box("moov", deep), StatusInvalidFile},
        {"MP4 fragmented", ftyp + box("moov", box("mvex", QByteArray(8, '\0'))), StatusUnsupportedDataFormat},
    };
    QStringList logged;
    // The sink refers to a local list, so it has to be taken away again before this function
    // returns.
    setLogSink([&](const QString &line) { logged << line; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t slice : {std::size_t(1), std::size_t(4096)}) {
            // One call per byte is left out for files above 300,000 bytes to keep the run short;
            // they still go through in slices of 4096.
            if (slice == 1 && c.file.size() > 300000)
                continue;
            QElapsedTimer timer;
            timer.start();
            const Parsed p = parse(c.file, slice);
            // Compared as four characters, so a failure shows the codes in readable form.
            EXPECT_EQ(text(FourCC(p.status)), text(FourCC(c.status)));
            EXPECT_TRUE(p.problems.isEmpty());
            EXPECT_LT(timer.elapsed(), 10000);
        }
    }
    setLogSink(nullptr);
    // A lower limit and not an exact count, since most cases run at two slice sizes and may log
    // each time.
    EXPECT_TRUE(logged.filter(QStringLiteral("cannot be streamed")).size() >= 3);
}

// Sizes that promise more than comes are no failure: the parser waits, holding little.
TEST(AudioFileStreamHostile, HugeClaimsWithoutTheBytesJustWait)
{
    const QByteArray m4a = fixture("aac.m4a");
    const QByteArray ftyp = m4a.left(m4a.indexOf("moov") - 4);
    // The claims range from 60 MiB for a 'moov' to 2^62 bytes for a box to be skipped. The 'moov'
    // of 100 MiB in the test above is refused, so the limit for one that must be held lies between
    // the two.
    const QByteArray cases[] = {
        wave(waveFormat(1, 2, 44100, 16) + riffChunk("data", QByteArray(64, '\0'), 0xFFFFFFF0)),
        cafHeader() + cafPcmDescription() + cafChunk("data", QByteArray(64, '\0'), qint64(1) << 62),
        ftyp + be32(1) + "free" + be64(quint64(1) << 62) + QByteArray(1000, '\0'),
        ftyp + be32(60 << 20) + "moov" + QByteArray(1000, '\0'),
        QByteArray("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + QByteArray(1000, '\0'),
    };
    for (const QByteArray &file : cases) {
        const Parsed p = parse(file, 100);
        EXPECT_EQ(p.status, NoErr);
        // This list holds variable-size packets only. PCM that did arrive would be in
        // `constantBytes`, which is not checked here.
        EXPECT_EQ(p.packets.size(), 0u);
    }
}

// A file cut anywhere gives no failure and a prefix of the packets.
TEST(AudioFileStreamHostile, TruncatedFilesGiveAPrefixOfThePackets)
{
    for (const QString &name : test::streamableAudioFixtures()) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray file = fixture(name.toLatin1().constData());
        const Parsed whole = parse(file, 4096);
        // 11, 12 and 13 lie around the end of the 12-byte RIFF and FORM headers, and the last cut
        // takes away a single byte.
        for (qsizetype cut : {qsizetype(3), qsizetype(11), qsizetype(12), qsizetype(13), qsizetype(40), qsizetype(100),
                              qsizetype(600), qsizetype(1200), file.size() / 3, file.size() - 1}) {
            const Parsed p = parse(file.left(cut), 1024);
            EXPECT_EQ(p.status, NoErr) << cut;
            // Asserted because std::equal below would otherwise read past the end of the whole
            // file's packets.
            ASSERT_LE(p.packets.size(), whole.packets.size()) << cut;
            EXPECT_TRUE(std::equal(p.packets.begin(), p.packets.end(), whole.packets.begin())) << cut;
            EXPECT_TRUE(whole.constantBytes.startsWith(p.constantBytes)) << cut;
        }
    }
}

// A byte of a file's headers changed: a status, never a crash, a hang or a broken promise.
TEST(AudioFileStreamHostile, DamagedHeadersNeverCrash)
{
    for (const QString &name : test::streamableAudioFixtures()) {
        // The first 40,000 bytes hold the headers under test and keep the many runs short. Such a
        // file is also truncated, which by itself is no failure.
        const QByteArray head = fixture(name.toLatin1().constData()).left(40000);
        QElapsedTimer timer;
        timer.start();
        // Each of the first 64 bytes, then every 17th up to 1200: 64 + 67 = 131 places, with two
        // values each, so 262 runs for a fixture with that many bytes.
        for (qsizetype at = 0; at < std::min<qsizetype>(head.size(), 1200); at += at < 64 ? 1 : 17) {
            // 0xFF pushes sizes and counts to an extreme but may equal the byte already there;
            // flipping a bit changes it in any case.
            for (char value : {char(0xFF), char(head[at] ^ 0x10)}) {
                QByteArray damaged = head;
                damaged[at] = value;
                const Parsed p = parse(damaged, at % 2 ? 4096 : 777);
                // The status is not compared, because a changed byte may be harmless, may break
                // the file or may only alter the sound.
                EXPECT_TRUE(p.problems.isEmpty()) << name.toStdString() << " at " << at;
            }
        }
        EXPECT_LT(timer.elapsed(), 30000) << name.toStdString();
    }
}

// A million empty boxes before the 'moov' pass in linear time and change nothing.
TEST(AudioFileStreamHostile, MillionsOfTinyBoxes)
{
    const QByteArray m4a = fixture("aac.m4a");
    // The type stands 4 bytes into the box, so this is where the box itself begins.
    const qsizetype moov = m4a.indexOf("moov") - 4;
    const int count = 1000000;
    // The literal is split after \x08 because the 'f' of "free" would be read as another hex
    // digit. The padding is 8 * 1,000,000 bytes, and the chunk offsets, which count from the start
    // of the file, must move by the same amount or they would point into it.
    const QByteArray padded = m4a.left(moov) + QByteArray("\x00\x00\x00\x08" "free", 8).repeated(count)
        + shiftChunkOffsets(m4a, 8 * count).mid(moov);
    QElapsedTimer timer;
    timer.start();
    const Parsed p = parse(padded, 2048);
    EXPECT_LT(timer.elapsed(), 10000);
    const Parsed plain = parse(m4a, 2048);
    EXPECT_EQ(p.status, NoErr);
    EXPECT_EQ(p.packets, plain.packets);
    // The audio lies behind the padding, so its offset has to move by exactly 8,000,000 bytes.
    EXPECT_EQ(*p.dataOffset, *plain.dataOffset + 8 * count);
}

} // namespace
