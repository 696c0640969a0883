// What a listener waits for and what streaming costs: the time from start to the playing state
// and to the first sample played, for MP3 at 128 and 320 kbit/s served on loopback as fast as it
// goes, and for MP3, M4A, AAC in ADTS (128 kbit/s each) and WAV served at twice their bit rate,
// as a modest link would; and the CPU time of streaming a minute to its end, beside the
// parse-and-decode of the same bytes (the audio platform's own figure, measured again here so
// that both come from one run).
#include "AudioFileStream.h"
#include "RecordKeys.h"
#include "WebStreamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <map>
#include <thread>
#include <vector>

using namespace tunelo;
using namespace tunelo::audio;
using Clock = std::chrono::steady_clock;

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A minute of stereo music-like sound at the given bit rate, made once by ffmpeg; its path.
QString minutePath(int kbps)
{
    static std::map<int, QString> made;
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
    return made[kbps] = path;
}

// Twenty seconds of the same sound in one of the formats a stream may come in; its path.
struct Format {
    const char *name;
    const char *extension;
    QStringList encoder;
};

const std::vector<Format> &formats()
{
    static const std::vector<Format> all = {
        {"mp3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {"m4a", "m4a",
         {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
          QStringLiteral("-movflags"), QStringLiteral("+faststart")}},
        {"adts", "aac", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {"wav", "wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
    };
    return all;
}

constexpr double kFormatSeconds = 20.0;

QString formatPath(const Format &format)
{
    static std::map<QString, QString> made;
    const QString name = QString::fromUtf8(format.name);
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const QString path = folder().filePath(QStringLiteral("twenty.%1").arg(QString::fromUtf8(format.extension)));
    QStringList arguments = {
        QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(660*2*PI*t+sin(3*t))+0.05*(random(0)-0.5)|"
                       "0.4*sin(550*2*PI*t)+0.2*sin(330*2*PI*t)+0.05*(random(1)-0.5):s=44100:d=%1")
            .arg(kFormatSeconds)};
    arguments << format.encoder << path;
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return made[name] = path;
}

QByteArray minute(int kbps)
{
    QFile file(minutePath(kbps));
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    return file.readAll();
}

// The smallest HTTP/1.1 server that will do: every connection gets the one body, whole, at
// `bytesPerSecond` (0: as fast as the socket takes it). It runs in a process of its own, as a
// real server does, so that the CPU time measured here is only the listener's; it ends when its
// standard input closes.
[[noreturn]] void serveFile(const char *path, long long bytesPerSecond)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    const QByteArray body = file.readAll();
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length);
    ::listen(listening, 16);
    std::printf("%u\n", unsigned(ntohs(address.sin_port)));
    std::fflush(stdout);

    std::thread([] {
        char ignored[64];
        while (::read(STDIN_FILENO, ignored, sizeof(ignored)) > 0) {
        }
        std::_Exit(0);
    }).detach();

    for (;;) {
        const int client = ::accept(listening, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread([client, &answer, bytesPerSecond] {
            char request[4096];
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, request, sizeof(request));
                if (n <= 0)
                    break;
                head.append(request, n);
            }
            // Paced in steps of 10 ms against the clock of the first byte, as a link of that
            // rate delivers: the headers at once, the body at the rate.
            const Clock::time_point begin = Clock::now();
            const qsizetype headBytes = answer.indexOf("\r\n\r\n") + 4;
            qsizetype sent = 0;
            while (sent < answer.size()) {
                qsizetype allowed = answer.size();
                if (bytesPerSecond > 0) {
                    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
                    allowed = std::min<qsizetype>(answer.size(), headBytes + qsizetype(double(bytesPerSecond) * (seconds + 0.01)));
                    if (allowed <= sent) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                }
                const ssize_t n = ::send(client, answer.constData() + sent, std::size_t(allowed - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(client);
        }).detach();
    }
}

class LoopbackServer {
public:
    explicit LoopbackServer(const QString &path, qint64 bytesPerSecond = 0) : m_extension(QFileInfo(path).suffix())
    {
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--serve"), path, QString::number(bytesPerSecond)});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000)) {
            std::fprintf(stderr, "the loopback server did not start\n");
            std::exit(1);
        }
        m_port = m_process.readLine().trimmed().toUShort();
    }
    ~LoopbackServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/song.%2").arg(m_port).arg(m_extension); }

private:
    QString m_extension;
    QProcess m_process;
    quint16 m_port = 0;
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
void measureStart(benchmark::State &state, const LoopbackServer &server)
{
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

void BM_StartToPlaying(benchmark::State &state)
{
    qputenv("TUNELO_AUDIO_OUTPUT", "null");
    const LoopbackServer server(minutePath(int(state.range(0))));
    measureStart(state, server);
}

// The same on a link at twice the song's own bit rate, one format per run: how much of the
// song must arrive before the first sound is what tells the formats apart here.
void BM_StartToPlayingAtTwiceTheBitRate(benchmark::State &state, const Format *format)
{
    qputenv("TUNELO_AUDIO_OUTPUT", "null");
    const QString path = formatPath(*format);
    const qint64 bytesPerSecond = qint64(2.0 * double(QFileInfo(path).size()) / kFormatSeconds);
    const LoopbackServer server(path, bytesPerSecond);
    state.counters["link_kbit_s"] = benchmark::Counter(double(bytesPerSecond) * 8.0 / 1000.0);
    measureStart(state, server);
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

// The output the run was started with. By default the samples are discarded as they come, so
// that the figure is the work of streaming, parsing and decoding as fast as it goes;
// TUNELO_AUDIO_OUTPUT=pulse measures a minute played in real time to the sound server, its
// client's work and the device's pace included.
QByteArray &chosenOutput()
{
    static QByteArray output;
    return output;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// A minute streamed to its end: the whole process's CPU time (the server runs apart), against
// parse-and-decode of the same bytes alone, each iteration measuring both. A single run of
// either varies by a fifth on a shared machine; the medians are what is compared.
void BM_CpuPerMinuteStreamed(benchmark::State &state)
{
    const QByteArray file = minute(int(state.range(0)));
    qputenv("TUNELO_AUDIO_OUTPUT", chosenOutput().isEmpty() ? QByteArray("discard") : chosenOutput());
    LoopbackServer server(minutePath(int(state.range(0))));
    std::vector<double> streamed;
    std::vector<double> floor;
    std::vector<double> switches;
    parseAndDecodeCpuSeconds(file); // the decoder's first run pays for loading and warming up
    for (auto _ : state) {
        auto streamer = streamerFor(server.url());
        rusage usageBefore{};
        getrusage(RUSAGE_SELF, &usageBefore);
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
        rusage usageAfter{};
        getrusage(RUSAGE_SELF, &usageAfter);
        if (streamer->errorCode() != WebStreamerErrorCode::NoError || streamer->stopReason() != WebStreamerStopReason::EndOfFile) {
            state.SkipWithError("the stream failed");
            return;
        }
        state.SetIterationTime(cpu);
        streamed.push_back(cpu);
        switches.push_back(double(usageAfter.ru_nvcsw - usageBefore.ru_nvcsw + usageAfter.ru_nivcsw - usageBefore.ru_nivcsw));
        floor.push_back(parseAndDecodeCpuSeconds(file));
    }
    state.counters["cpu_s_per_min"] = benchmark::Counter(median(streamed));
    state.counters["parse_decode_s"] = benchmark::Counter(median(floor));
    state.counters["ratio"] = benchmark::Counter(median(streamed) / median(floor));
    state.counters["switches"] = benchmark::Counter(median(switches));
}

} // namespace

BENCHMARK(BM_StartToPlaying)->Arg(128)->Arg(320)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        serveFile(argv[2], std::atoll(argv[3]));
    chosenOutput() = qgetenv("TUNELO_AUDIO_OUTPUT");
    // A minute played in real time takes a minute: fewer rounds then.
    const int rounds = chosenOutput().isEmpty() || chosenOutput() == "discard" ? 9 : 3;
    for (const Format &format : formats()) {
        benchmark::RegisterBenchmark((std::string("BM_StartToPlayingAtTwiceTheBitRate/") + format.name).c_str(),
                                     BM_StartToPlayingAtTwiceTheBitRate, &format)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    benchmark::RegisterBenchmark("BM_CpuPerMinuteStreamed", BM_CpuPerMinuteStreamed)
        ->Arg(128)
        ->Arg(320)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
