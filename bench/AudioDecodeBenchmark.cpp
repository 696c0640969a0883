// What the streamer's path costs against FFmpeg's own: a minute of MP3 and of AAC (ADTS and M4A),
// parsed by AudioFileStream in 2048-byte reads and decoded by libavcodec with the parser's
// format and cookie, beside libavformat's demuxing and the same decoding of the same bytes (from
// memory, both). The parse alone is measured too.
#include "AudioFileStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

using namespace tunelo::audio;

namespace {

// Each kind maps to the ffmpeg output options that make it. The same string is also the file's
// name in the temporary folder and the name given where the benchmarks are registered, so a new
// kind needs an entry here before it is used there: minute() looks it up with at(), which throws
// for an unknown key.
const std::map<std::string, QStringList> &recipes()
{
    static const std::map<std::string, QStringList> list = {
        {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k"),
                 QStringLiteral("-f"), QStringLiteral("mp3")}},
        {"adts", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k"),
                  QStringLiteral("-f"), QStringLiteral("adts")}},
        {"m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k"),
                 QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("ipod")}},
    };
    return list;
}

// One minute of stereo music-like sound (two tones and some noise), made once by ffmpeg.
const QByteArray &minute(const std::string &kind)
{
    // Static, so the folder outlives each call and is removed when the process ends, std::exit
    // included.
    static QTemporaryDir dir;
    // A map's nodes stay put, so a reference handed out for one kind remains valid when another is
    // added later.
    static std::map<std::string, QByteArray> made;
    auto it = made.find(kind);
    if (it != made.end())
        return it->second;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "the ffmpeg program is needed to make the benchmark's files\n");
        std::exit(1);
    }
    const QString path = dir.filePath(QString::fromStdString(kind));
    // The bar in the expression separates the left channel from the right. At 44100 samples a
    // second for 60 seconds, each channel holds 2,646,000 samples before encoding.
    QStringList arguments = {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(660*2*PI*t+sin(3*t))+0.05*(random(0)-0.5)|"
                                            "0.4*sin(550*2*PI*t)+0.2*sin(330*2*PI*t)+0.05*(random(1)-0.5):s=44100:d=60")};
    // ffmpeg applies options to the next file named, so the recipe must come before the path.
    arguments << recipes().at(kind) << path;
    QProcess process;
    process.start(program, arguments);
    // False covers both a program that did not start and one still running after two minutes.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // The assignment yields the element stored in the map, so the returned reference is not to a
    // temporary.
    return made[kind] = file.readAll();
}

// Owns its three FFmpeg objects, so it must not be copied: both copies would free the same
// pointers. The context starts null and has to be allocated and opened from outside before
// decode() or finish() is called. The sample count is per channel, as nb_samples is.
struct Decoder {
    AVCodecContext *context = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::int64_t samples = 0;

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // A packet may yield no frame, one or several. The loop ends on any nonzero result: the
    // decoder asking for more input, its end after a flush, or an error. Emptying it after each
    // packet keeps the next send from being refused because output is waiting.
    void drain()
    {
        while (avcodec_receive_frame(context, frame) == 0)
            samples += frame->nb_samples;
    }

    // As an output queue would: the packet copied into a buffer of its own.
    void decode(const void *bytes, std::uint32_t size)
    {
        // Allocates zeroed padding behind the data as well, which the decoder's bit readers may
        // run into.
        av_new_packet(packet, int(size));
        std::memcpy(packet->data, bytes, size);
        avcodec_send_packet(context, packet);
        // The decoder holds its own reference to the data, so this one can go before the frames
        // are fetched.
        av_packet_unref(packet);
        drain();
    }

    // A null packet tells the decoder that the input is over, and it then hands out the frames it
    // was holding back. No further packet can follow without a flush of the codec.
    void finish()
    {
        avcodec_send_packet(context, nullptr);
        drain();
    }
};

// Stands in for the demuxer: what libavcodec would learn from a container comes from the parser's
// format and cookie. Any format other than MP3 is opened as AAC.
void openForStream(Decoder &d, const StreamFormat &format, const std::vector<std::uint8_t> &cookie)
{
    const AVCodecID id = format.formatID == FormatMPEGLayer3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC;
    const AVCodec *codec = avcodec_find_decoder(id);
    d.context = avcodec_alloc_context3(codec);
    d.context->sample_rate = int(format.sampleRate);
    av_channel_layout_default(&d.context->ch_layout, int(format.channelsPerFrame));
    if (!cookie.empty()) {
        // The context frees this block itself, so it must come from FFmpeg's allocator. The zeroed
        // padding is required by the decoder and is left out of extradata_size.
        d.context->extradata = static_cast<std::uint8_t *>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(d.context->extradata, cookie.data(), cookie.size());
        d.context->extradata_size = int(cookie.size());
    }
    // Comes last because the decoder reads the fields above while it opens.
    avcodec_open2(d.context, codec, nullptr);
}

// Parses the file in 2048-byte reads (the streamer's read size); decodes when `decoder` is set.
std::int64_t parseFile(const QByteArray &file, bool decode)
{
    // Stays null until the parser has the format, and for the whole run when only parsing. Both
    // callbacks capture these locals by reference, so they are valid only within this function.
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<AudioFileStream> stream;
    std::int64_t packets = 0;
    AudioFileStream::open(
        [&](AudioFileStream &s, FourCC id, std::uint32_t &) {
            // The decoder is built here because the format and cookie are needed to open it.
            // Packets delivered before this point would be counted but not decoded.
            if (id == PropertyReadyToProducePackets && decode) {
                decoder = std::make_unique<Decoder>();
                openForStream(*decoder, *s.dataFormat(), s.magicCookie().value_or(std::vector<std::uint8_t>()));
            }
        },
        [&](std::uint32_t, std::uint32_t count, const void *bytes, const PacketDescription *d) {
            // Offsets in the descriptions are relative to the block handed over in this call, not
            // to the file.
            packets += count;
            if (decoder) {
                for (std::uint32_t k = 0; k < count; ++k)
                    decoder->decode(static_cast<const char *>(bytes) + d[k].startOffset, d[k].dataByteSize);
            }
        },
        0, stream);
    // The last piece takes what is left: 5000 bytes go in as 2048, 2048 and 904.
    for (qsizetype at = 0; at < file.size(); at += 2048)
        stream->parseBytes(std::uint32_t(std::min<qsizetype>(2048, file.size() - at)), file.constData() + at, false);
    // The result is samples per channel when a decoder was made and packets otherwise, even if
    // decoding was asked for but the format never became ready.
    if (decoder) {
        decoder->finish();
        return decoder->samples;
    }
    return packets;
}

// A read position over bytes it does not own; the array must outlive the AVIOContext using it.
struct Memory {
    const QByteArray *bytes;
    std::int64_t at = 0;
};

// Short reads are allowed: with requests of 4096, a 10000-byte file gives 4096, 4096, 1808 and
// then the end. The end must be reported as AVERROR_EOF, not as zero bytes, and a position beyond
// the data ends up there too.
int readMemory(void *opaque, std::uint8_t *buffer, int size)
{
    auto *m = static_cast<Memory *>(opaque);
    const auto n = int(std::min<std::int64_t>(size, m->bytes->size() - m->at));
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(buffer, m->bytes->constData() + m->at, std::size_t(n));
    m->at += n;
    return n;
}

std::int64_t seekMemory(void *opaque, std::int64_t offset, int whence)
{
    auto *m = static_cast<Memory *>(opaque);
    // A question about the size, which must not move the position.
    if (whence == AVSEEK_SIZE)
        return m->bytes->size();
    // The mask drops AVSEEK_FORCE, which FFmpeg may add to whence, leaving the plain set, current
    // or end value.
    m->at = (whence & 3) == SEEK_CUR ? m->at + offset : (whence & 3) == SEEK_END ? m->bytes->size() + offset : offset;
    return m->at;
}

// FFmpeg's own path: libavformat demuxes the bytes, libavcodec decodes.
std::int64_t ffmpegFile(const QByteArray &file)
{
    Memory memory{&file};
    // Must come from av_malloc, because the AVIOContext may free it and put another in its place.
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(4096));
    AVIOContext *io = avio_alloc_context(buffer, 4096, 0, &memory, readMemory, nullptr, seekMemory);
    AVFormatContext *input = avformat_alloc_context();
    // Set before opening, so libavformat uses this context instead of opening a file. It then
    // treats the context as the caller's and leaves it alone on closing.
    input->pb = io;
    // With no name and no format given, the container is recognised by probing the bytes.
    avformat_open_input(&input, nullptr, nullptr, nullptr);
    avformat_find_stream_info(input, nullptr);
    const AVCodec *codec = nullptr;
    // Also fills in the decoder that suits the stream found.
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    Decoder d;
    d.context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d.context, input->streams[index]->codecpar);
    avcodec_open2(d.context, codec, nullptr);
    while (av_read_frame(input, d.packet) >= 0) {
        if (d.packet->stream_index == index) {
            // The demuxer's packet is sent as it is, without the copy that Decoder::decode makes.
            avcodec_send_packet(d.context, d.packet);
            d.drain();
        }
        av_packet_unref(d.packet);
    }
    d.finish();
    // The demuxer goes first, since it still points at io. The buffer is then freed through io, as
    // it may no longer be the one allocated above.
    avformat_close_input(&input);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return d.samples;
}

// Throughput counts the encoded bytes, so all the paths share one scale. The counter holds packets
// for the bare parse and samples per channel for the decoding runs, whose two values can be
// compared.
void report(benchmark::State &state, const QByteArray &file, std::int64_t result)
{
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["out"] = double(result);
}

void BM_Parse(benchmark::State &state, const std::string &kind)
{
    // Fetched before the loop, so running ffmpeg is not timed.
    const QByteArray &file = minute(kind);
    std::int64_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = parseFile(file, false));
    report(state, file, result);
}

void BM_ParseAndDecode(benchmark::State &state, const std::string &kind)
{
    const QByteArray &file = minute(kind);
    std::int64_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = parseFile(file, true));
    report(state, file, result);
}

void BM_FFmpegDemuxAndDecode(benchmark::State &state, const std::string &kind)
{
    const QByteArray &file = minute(kind);
    std::int64_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = ffmpegFile(file));
    report(state, file, result);
}

} // namespace

// The second argument only names the run, as in BM_Parse/mp3; the string after it selects the
// recipe.
BENCHMARK_CAPTURE(BM_Parse, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndDecode, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegDemuxAndDecode, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, adts, std::string("adts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndDecode, adts, std::string("adts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegDemuxAndDecode, adts, std::string("adts"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAndDecode, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegDemuxAndDecode, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
