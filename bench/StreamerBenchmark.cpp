// What a listener waits for and what streaming costs: the time from start to the playing state
// and to the first sample played, for MP3 at 128 and 320 kbit/s served on loopback; and the CPU
// time of streaming a minute to its end, beside the parse-and-decode of the same bytes (the
// audio platform's own figure, measured again here so that both come from one run).
#include "AudioFileStream.h"
#include "RecordKeys.h"
#include "WebStreamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

using namespace tunelo;
using namespace tunelo::audio;
using Clock = std::chrono::steady_clock;

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A minute of stereo music-like sound at the given bit rate, made once by ffmpeg.
const QByteArray &minute(int kbps)
{
    static std::map<int, QByteArray> made;
    if (auto it = made.find(kbps); it != made.end())
        return it->second;
    const QString path = folder().filePath(QStringLiteral("minute-%1.mp3").arg(kbps));
    const QStringList arguments = {
        QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(660*2*PI*t+sin(3*t))+0.05*(random(0)-0.5)|"
                       "0.4*sin(550*2*PI*t)+0.2*sin(330*2*PI*t)+0.05*(random(1)-0.5):s=44100:d=60"),
        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("%1k").arg(kbps), path};
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    return made[kbps] = file.readAll();
}

// The smallest HTTP/1.1 server that will do: every connection gets the one body, whole.
class LoopbackServer {
public:
    explicit LoopbackServer(QByteArray body) : m_body(std::move(body))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        m_quit = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/song.mp3").arg(m_port); }

private:
    void serve()
    {
        while (!m_quit) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            std::thread([this, client] {
                char request[4096];
                QByteArray head;
                while (!head.contains("\r\n\r\n")) {
                    const ssize_t n = ::read(client, request, sizeof(request));
                    if (n <= 0)
                        break;
                    head.append(request, n);
                }
                const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
                qsizetype sent = 0;
                while (sent < answer.size()) {
                    const ssize_t n = ::send(client, answer.constData() + sent, std::size_t(answer.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                ::close(client);
            }).detach();
        }
    }

    QByteArray m_body;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::unique_ptr<WebStreamer> streamerFor(const QString &url)
{
    return WebStreamer::initWithDict(
        Dictionary::create({{key::Name, QStringLiteral("Minute")}, {key::Location, url}}), nullptr);
}

// The start of a song as a listener waits for it, through the null device (real time).
void BM_StartToPlaying(benchmark::State &state)
{
    qputenv("TUNELO_AUDIO_OUTPUT", "null");
    LoopbackServer server(minute(int(state.range(0))));
    double playingTotal = 0.0;
    double soundTotal = 0.0;
    for (auto _ : state) {
        auto streamer = streamerFor(server.url());
        const Clock::time_point begin = Clock::now();
        streamer->start();
        Clock::time_point playing{};
        for (;;) {
            if (playing == Clock::time_point{} && streamer->isPlaying())
                playing = Clock::now();
            if (playing != Clock::time_point{} && streamer->progress() > 0.0)
                break;
            if (streamer->isIdle() || Clock::now() - begin > std::chrono::seconds(10)) {
                state.SkipWithError("the song did not start");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Clock::time_point sound = Clock::now();
        const double seconds = std::chrono::duration<double>(sound - begin).count();
        state.SetIterationTime(seconds);
        playingTotal += std::chrono::duration<double>(playing - begin).count();
        soundTotal += seconds;
        streamer->stop();
        QCoreApplication::processEvents();
    }
    state.counters["playing_ms"] = benchmark::Counter(playingTotal * 1000.0 / double(state.iterations()));
    state.counters["first_sample_ms"] = benchmark::Counter(soundTotal * 1000.0 / double(state.iterations()));
}

// The decoder half of the platform's figure, as AudioDecodeBenchmark does it.
struct Decoder {
    AVCodecContext *context = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    void decode(const void *bytes, std::uint32_t size)
    {
        av_new_packet(packet, int(size));
        std::memcpy(packet->data, bytes, size);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
        }
    }
};

double parseAndDecodeCpuSeconds(const QByteArray &file)
{
    const double before = processCpuSeconds();
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<AudioFileStream> stream;
    AudioFileStream::open(
        [&](AudioFileStream &s, FourCC id, std::uint32_t &) {
            if (id != PropertyReadyToProducePackets)
                return;
            const StreamFormat format = *s.dataFormat();
            decoder = std::make_unique<Decoder>();
            const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
            decoder->context = avcodec_alloc_context3(codec);
            decoder->context->sample_rate = int(format.sampleRate);
            av_channel_layout_default(&decoder->context->ch_layout, int(format.channelsPerFrame));
            avcodec_open2(decoder->context, codec, nullptr);
        },
        [&](std::uint32_t, std::uint32_t count, const void *bytes, const PacketDescription *descriptions) {
            for (std::uint32_t k = 0; descriptions && decoder && k < count; ++k)
                decoder->decode(static_cast<const char *>(bytes) + descriptions[k].startOffset, descriptions[k].dataByteSize);
        },
        FileTypeMP3, stream);
    for (qsizetype offset = 0; offset < file.size(); offset += 2048)
        stream->parseBytes(std::uint32_t(std::min<qsizetype>(2048, file.size() - offset)), file.constData() + offset, false);
    return processCpuSeconds() - before;
}

// The output the run was started with: TUNELO_AUDIO_OUTPUT=null measures the CPU time of a
// minute in real time, without the WAV file's writes.
QByteArray &chosenOutput()
{
    static QByteArray output;
    return output;
}

// A minute streamed to its end, by default into a WAV file (as fast as decoding goes): the whole
// process's CPU time, the loopback server's and the file's writes included, against
// parse-and-decode alone.
void BM_CpuPerMinuteStreamed(benchmark::State &state)
{
    const QByteArray &file = minute(int(state.range(0)));
    const QByteArray wav = folder().filePath(QStringLiteral("out.wav")).toLocal8Bit();
    qputenv("TUNELO_AUDIO_OUTPUT", chosenOutput().isEmpty() ? "wav:" + wav : chosenOutput());
    LoopbackServer server(file);
    double streamed = 0.0;
    double floor = 0.0;
    for (auto _ : state) {
        auto streamer = streamerFor(server.url());
        const double before = processCpuSeconds();
        streamer->start();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
        while (!(streamer->isIdle()
                 && (streamer->stopReason() != WebStreamerStopReason::None || streamer->errorCode() != WebStreamerErrorCode::NoError))
               && Clock::now() < deadline) {
            // Seldom: this loop's own wake-ups count in the process's CPU time.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        const double cpu = processCpuSeconds() - before;
        if (streamer->errorCode() != WebStreamerErrorCode::NoError || streamer->stopReason() != WebStreamerStopReason::EndOfFile) {
            state.SkipWithError("the stream failed");
            return;
        }
        state.SetIterationTime(cpu);
        streamed += cpu;
        floor += parseAndDecodeCpuSeconds(file);
    }
    state.counters["cpu_s_per_min"] = benchmark::Counter(streamed / double(state.iterations()));
    state.counters["parse_decode_s"] = benchmark::Counter(floor / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(streamed / floor);
}

} // namespace

BENCHMARK(BM_StartToPlaying)->Arg(128)->Arg(320)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CpuPerMinuteStreamed)->Arg(128)->Arg(320)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    chosenOutput() = qgetenv("TUNELO_AUDIO_OUTPUT");
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
