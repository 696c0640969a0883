/*
 * Makes tones, decodes them, plays them through an AudioQueue and records what a PulseAudio null
 * sink hears. Fixtures come from ffmpeg as files in one temporary folder, then go through FFmpeg's
 * libraries either as raw packets, the form a stream parser would hand on, or as decoded float
 * samples. QueueClient feeds such packets to a queue from the test's thread while callbacks log
 * into a mutex-guarded State, on which the wait methods sleep. SinkRecorder must be started before
 * the playback it is to hear, because it steers clients to its sink through the environment. The
 * measuring functions then judge decoded or recorded samples alike.
 */
#include "AudioTestSupport.h"

#include "AudioOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tunelo::audio::test {

namespace {

// One folder serves the whole test process. It is created on first use and deleted with its
// contents when static objects are destroyed, so the paths handed out stay valid until then.
QTemporaryDir &fixtureFolder()
{
    static QTemporaryDir folder;
    return folder;
}

constexpr int ErrorEndOfFile = -int(std::uint32_t('E') | (std::uint32_t('O') << 8) | (std::uint32_t('F') << 16)
                                    | (std::uint32_t(' ') << 24));

struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Returns null with error filled in on failure. The caller owns the result, and closing happens
// through FormatCloser.
FormatPtr openFile(const QString &path, QString &error)
{
    AVFormatContext *context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // A failed avformat_open_input frees the context itself, so ownership passes to FormatPtr only
    // after it has succeeded. From then on each return closes the file.
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0) {
        error = QStringLiteral("cannot open ") + path;
        return nullptr;
    }
    FormatPtr format(context);
    if (avformat_find_stream_info(context, nullptr) < 0) {
        error = QStringLiteral("no stream info in ") + path;
        return nullptr;
    }
    return format;
}

// The PCM codecs of FFmpeg as the format flags of a parser describe them.
bool describePcm(AVCodecID codec, StreamFormat &format)
{
    struct Pcm {
        AVCodecID codec;
        std::uint32_t bits;
        std::uint32_t flags;
    };
    static const Pcm table[] = {
        {AV_CODEC_ID_PCM_U8, 8, FormatFlagIsPacked},
        {AV_CODEC_ID_PCM_S16LE, 16, FormatFlagIsSignedInteger | FormatFlagIsPacked},
        {AV_CODEC_ID_PCM_S16BE, 16, FormatFlagIsSignedInteger | FormatFlagIsPacked | FormatFlagIsBigEndian},
        {AV_CODEC_ID_PCM_S24LE, 24, FormatFlagIsSignedInteger | FormatFlagIsPacked},
        {AV_CODEC_ID_PCM_S24BE, 24, FormatFlagIsSignedInteger | FormatFlagIsPacked | FormatFlagIsBigEndian},
        {AV_CODEC_ID_PCM_S32LE, 32, FormatFlagIsSignedInteger | FormatFlagIsPacked},
        {AV_CODEC_ID_PCM_F32LE, 32, FormatFlagIsFloat | FormatFlagIsPacked},
        {AV_CODEC_ID_PCM_F32BE, 32, FormatFlagIsFloat | FormatFlagIsPacked | FormatFlagIsBigEndian},
        {AV_CODEC_ID_PCM_F64BE, 64, FormatFlagIsFloat | FormatFlagIsPacked | FormatFlagIsBigEndian},
        {AV_CODEC_ID_PCM_F64LE, 64, FormatFlagIsFloat | FormatFlagIsPacked},
    };
    for (const Pcm &pcm : table) {
        if (pcm.codec != codec)
            continue;
        format.formatID = FormatLinearPCM;
        format.formatFlags = pcm.flags;
        format.bitsPerChannel = pcm.bits;
        // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes. A PCM packet is one frame, so the packet
        // size is the same.
        format.bytesPerFrame = format.channelsPerFrame * pcm.bits / 8;
        format.bytesPerPacket = format.bytesPerFrame;
        format.framesPerPacket = 1;
        return true;
    }
    return false;
}

// An ADTS header's AudioSpecificConfig (object type, frequency index, channels) and length.
bool splitAdts(const QByteArray &packet, QByteArray &config, int &headerLength)
{
    if (packet.size() < 7)
        return false;
    const auto *h = reinterpret_cast<const std::uint8_t *>(packet.constData());
    if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0)
        return false;
    // The lowest bit of the second byte says that no checksum is present. When it is clear, two
    // CRC bytes follow the seven fixed ones and have to be skipped too.
    headerLength = (h[1] & 0x01) ? 7 : 9;
    // ADTS stores the object type less one in two bits, hence the addition. With h[2] = 0x50 and
    // h[3] = 0x80 this gives object type 2, frequency index 4 and 2 channels.
    const unsigned objectType = ((h[2] >> 6) & 0x3) + 1;
    const unsigned frequency = (h[2] >> 2) & 0xf;
    const unsigned channels = ((h[2] & 0x1) << 2) | ((h[3] >> 6) & 0x3);
    // Five bits of object type, four of frequency index and four of channels, from the top of 16
    // bits. The values 2, 4 and 2 give 0x1000 | 0x200 | 0x10 = 0x1210, stored as the bytes 12 10,
    // high byte first.
    const unsigned bits = (objectType << 11) | (frequency << 7) | (channels << 3);
    config = QByteArray();
    config.append(char(bits >> 8));
    config.append(char(bits & 0xff));
    return true;
}

// Starts a program with its standard output and errors in files (or nowhere).
pid_t spawnTool(const QStringList &arguments, const QString &outputPath, const QString &errorsPath)
{
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // The pointers lead into the byte arrays in storage, so they are taken once storage is
    // complete, and storage must live until posix_spawnp has returned.
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray out = outputPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outputPath);
    const QByteArray err = errorsPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(errorsPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of a finished program, or -1 when it did not finish in time.
int waitForTool(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// True means that the program ran and exited with 0 within a minute. Output and errors are
// optional, and they are filled in after a failing exit or a timeout too, so that a test can show
// them.
bool runTool(const QStringList &arguments, QByteArray *output, QByteArray *errors)
{
    // Numbers the output files, so each run writes to a pair of its own.
    static int count = 0;
    const QString base = QDir(fixtureFolder().path()).filePath(QStringLiteral("tool-%1").arg(++count));
    const pid_t pid = spawnTool(arguments, base + QStringLiteral(".out"), base + QStringLiteral(".err"));
    if (pid < 0)
        return false;
    int status = waitForTool(pid, 60000);
    if (status < 0) {
        // SIGKILL cannot be caught, so the blocking wait that follows comes to an end and leaves
        // no zombie. The status stays negative, which makes the result false.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (output)
        *output = readAll(base + QStringLiteral(".out"));
    if (errors)
        *errors = readAll(base + QStringLiteral(".err"));
    QFile::remove(base + QStringLiteral(".out"));
    QFile::remove(base + QStringLiteral(".err"));
    return status == 0;
}

// Encodes a 440 Hz sine with ffmpeg, or returns the file made earlier for the same name, options
// and length. Unless the options name a format, ffmpeg picks the container from the extension in
// name. On failure the test is marked as failed and the path is empty.
QString toneFile(const QString &name, const QStringList &outputOptions, double seconds)
{
    static QHash<QString, QString> made;
    const QString key = name + QLatin1Char('|') + outputOptions.join(QLatin1Char(' ')) + QString::number(seconds);
    if (made.contains(key))
        return made.value(key);
    // The count of files made so far goes in front of the name, so the same name with other
    // options gets a file of its own. A failed run does not raise the count, and -y lets the next
    // attempt overwrite what it left.
    const QString path = QDir(fixtureFolder().path()).filePath(QString::number(made.size()) + QLatin1Char('-') + name);
    QStringList arguments{QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
    arguments << outputOptions << path;
    QByteArray errors;
    if (!runTool(arguments, nullptr, &errors)) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << errors.toStdString();
        return {};
    }
    // Only successes are remembered, so a failed encoding is tried again on the next call.
    made.insert(key, path);
    return path;
}

// Demuxes without decoding. Errors are reported in the result's error field, and packets stays
// empty then.
StreamPackets readPackets(const QString &path)
{
    StreamPackets result;
    FormatPtr format = openFile(path, result.error);
    if (!format)
        return result;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        result.error = QStringLiteral("no audio in ") + path;
        return result;
    }
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    StreamFormat &f = result.format;
    f.sampleRate = parameters->sample_rate;
    // Has to come before describePcm, which computes the frame size from it.
    f.channelsPerFrame = std::uint32_t(parameters->ch_layout.nb_channels);
    bool adts = false;
    switch (parameters->codec_id) {
    case AV_CODEC_ID_MP3:
        f.formatID = FormatMPEGLayer3;
        f.framesPerPacket = 1152;
        break;
    case AV_CODEC_ID_MP2:
        f.formatID = FormatMPEGLayer2;
        f.framesPerPacket = 1152;
        break;
    case AV_CODEC_ID_AAC:
        f.formatID = FormatMPEG4AAC;
        f.framesPerPacket = 1024;
        result.cookie = QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
        // An AAC stream without extradata is taken to be ADTS, where each packet carries its own
        // header. The cookie is then built from the first header that can be read.
        adts = result.cookie.isEmpty();
        break;
    case AV_CODEC_ID_ALAC:
        f.formatID = FormatAppleLossless;
        f.framesPerPacket = 4096;
        result.cookie = QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
        break;
    default:
        if (!describePcm(parameters->codec_id, f)) {
            result.error = QStringLiteral("no parser convention for ") + QString::fromUtf8(avcodec_get_name(parameters->codec_id));
            return result;
        }
        // For PCM the demuxer's packets are arbitrary runs of bytes, so enqueueNext may cut them
        // anywhere and sends no packet descriptions.
        result.constantRate = true;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == index) {
            // A deep copy, because av_packet_unref below gives up the packet's own data.
            QByteArray bytes(reinterpret_cast<const char *>(packet->data), packet->size);
            if (adts) {
                QByteArray config;
                int header = 0;
                // The header goes into the cookie and is cut off, leaving the bare AAC frame. A
                // packet without a sync word is kept whole.
                if (splitAdts(bytes, config, header)) {
                    if (result.cookie.isEmpty())
                        result.cookie = config;
                    bytes.remove(0, header);
                }
            }
            result.packets.push_back(bytes);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

// The samples are interleaved, so in stereo the first channel is at 0, 2, 4 and so on.
std::vector<float> Samples::firstChannel() const
{
    std::vector<float> mono;
    mono.reserve(std::size_t(frames()));
    for (qint64 i = 0; i < frames(); ++i)
        mono.push_back(data[std::size_t(i * channels)]);
    return mono;
}

// Decodes the best audio stream to interleaved floats of about -1 to 1, whatever sample format the
// decoder puts out. If the file cannot be opened or decoded, error is set and no samples are
// returned.
Samples decodeFile(const QString &path)
{
    Samples result;
    FormatPtr format = openFile(path, result.error);
    if (!format)
        return result;
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        result.error = QStringLiteral("no audio in ") + path;
        return result;
    }
    AVCodecContext *context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        result.error = QStringLiteral("cannot decode ") + path;
        avcodec_free_context(&context);
        return result;
    }
    result.codec = QString::fromUtf8(codec->name);
    result.sampleRate = context->sample_rate;
    result.channels = context->ch_layout.nb_channels;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Takes all frames the decoder has ready, until it asks for more input or reports the end.
    // Emptying it after each packet keeps it able to accept the next one.
    const auto take = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < channels; ++c) {
                    float value = 0;
                    const auto sampleFormat = AVSampleFormat(frame->format);
                    const bool planar = av_sample_fmt_is_planar(sampleFormat);
                    // Planar formats hold each channel in a plane of its own, packed ones
                    // interleave all of them in plane 0. Frame 5 of channel 1 in packed stereo is
                    // at 5 * 2 + 1 = 11.
                    const int at = planar ? i : i * channels + c;
                    const std::uint8_t *plane = frame->extended_data[planar ? c : 0];
                    switch (sampleFormat) {
                    case AV_SAMPLE_FMT_FLT:
                    case AV_SAMPLE_FMT_FLTP:
                        // Copied rather than read through a cast pointer, which keeps clear of the
                        // alignment and aliasing rules.
                        std::memcpy(&value, plane + at * 4, 4);
                        break;
                    case AV_SAMPLE_FMT_DBL:
                    case AV_SAMPLE_FMT_DBLP: {
                        double d;
                        std::memcpy(&d, plane + at * 8, 8);
                        value = float(d);
                        break;
                    }
                    case AV_SAMPLE_FMT_S16:
                    case AV_SAMPLE_FMT_S16P: {
                        std::int16_t s;
                        std::memcpy(&s, plane + at * 2, 2);
                        // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just
                        // under 1.
                        value = float(s) / 32768.0f;
                        break;
                    }
                    case AV_SAMPLE_FMT_S32:
                    case AV_SAMPLE_FMT_S32P: {
                        std::int32_t s;
                        std::memcpy(&s, plane + at * 4, 4);
                        value = float(double(s) / 2147483648.0);
                        break;
                    }
                    case AV_SAMPLE_FMT_U8:
                    case AV_SAMPLE_FMT_U8P:
                        // Unsigned 8-bit audio has its silence at 128, so 0 becomes -1 and 192
                        // becomes 0.5.
                        value = float(int(plane[at]) - 128) / 128.0f;
                        break;
                    default:
                        // A zero is still stored for the sample, so the frame count and the
                        // channel order stay right.
                        ADD_FAILURE() << "sample format " << sampleFormat << " not read";
                        break;
                    }
                    result.data.push_back(value);
                }
            }
        }
    };
    while (av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
            take();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input is over. The frames it has held back come out
    // in the last take, and without this step the end of the audio would be lost.
    avcodec_send_packet(context, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

// The span is half open: begin is the first sample whose magnitude exceeds the threshold, end is
// one past the last. Quiet stretches in between belong to it. Without a loud sample the default
// Span is returned.
Span audibleSpan(const std::vector<float> &mono, float threshold)
{
    Span span;
    const auto loud = [&](float v) { return std::fabs(v) > threshold; };
    const auto first = std::find_if(mono.begin(), mono.end(), loud);
    if (first == mono.end())
        return span;
    const auto last = std::find_if(mono.rbegin(), mono.rend(), loud);
    span.begin = std::size_t(first - mono.begin());
    // The distance from the reverse iterator to rend is already one past the sample. With 10
    // samples and the last loud one at index 6, last is rbegin + 3 and the result is 7.
    span.end = std::size_t(mono.rend() - last);
    return span;
}

// Returns 0 when there are fewer than two upward crossings, an empty span included. Periods are
// whole samples, so the result comes in steps: 440 Hz at 44100 Hz has a period of 100.2 samples,
// whose median of 100 reads as 441 Hz. Tests need a tolerance for that.
double toneFrequency(const std::vector<float> &mono, int sampleRate, Span span)
{
    // The middle four fifths: the edges of a compressed tone ramp in and out.
    const std::size_t margin = span.length() / 10;
    const std::size_t begin = span.begin + margin;
    const std::size_t end = span.end - margin;
    // The typical period, the median of the distances between upward zero crossings: a moment
    // of silence where a busy machine let the device run dry is one long distance among
    // hundreds and does not bend the tone's pitch.
    std::vector<std::size_t> periods;
    // Zero stands for no crossing yet. It cannot be a real position, because i starts at 1 or
    // later.
    std::size_t previous = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (mono[i - 1] <= 0.0f && mono[i] > 0.0f) {
            if (previous != 0)
                periods.push_back(i - previous);
            previous = i;
        }
    }
    if (periods.empty())
        return 0.0;
    // Only the middle element has to be in its sorted place, so a full sort is not needed. With an
    // even count it is the upper of the two middle ones.
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return double(sampleRate) / double(periods[periods.size() / 2]);
}

// Adds up the sound without the gaps that audibleSpan would include. It counts blocks of 10 ms, as
// a tone passes through zero and single samples would come out too few. At 44100 Hz a block is 441
// samples, and 150 loud blocks are 1.5 seconds. An incomplete last block is left out, and
// sampleRate must be at least 100 so that a block is not empty.
double audibleSeconds(const std::vector<float> &mono, int sampleRate, float threshold)
{
    const std::size_t block = std::size_t(sampleRate) / 100;
    std::size_t loudBlocks = 0;
    for (std::size_t start = 0; start + block <= mono.size(); start += block)
        if (std::any_of(mono.begin() + std::ptrdiff_t(start), mono.begin() + std::ptrdiff_t(start + block),
                        [&](float v) { return std::fabs(v) > threshold; }))
            ++loudBlocks;
    return double(loudBlocks) / 100.0;
}

// A full-scale sine gives about 0.707. The span must lie within mono, and an empty one gives 0
// instead of a division by zero.
double rms(const std::vector<float> &mono, Span span)
{
    if (span.length() == 0)
        return 0.0;
    double sum = 0;
    for (std::size_t i = span.begin; i < span.end; ++i)
        sum += double(mono[i]) * mono[i];
    return std::sqrt(sum / double(span.length()));
}

// Whether the variable was set is kept apart from its value, because qgetenv gives an empty array
// both for an unset variable and for an empty one. Nested objects have to end in reverse order to
// restore the right value.
ScopedAudioOutput::ScopedAudioOutput(const QByteArray &value)
    : m_previous(qgetenv("TUNELO_AUDIO_OUTPUT"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TUNELO_AUDIO_OUTPUT"))
{
    qputenv("TUNELO_AUDIO_OUTPUT", value);
}

ScopedAudioOutput::~ScopedAudioOutput()
{
    if (m_hadPrevious)
        qputenv("TUNELO_AUDIO_OUTPUT", m_previous);
    else
        qunsetenv("TUNELO_AUDIO_OUTPUT");
}

// Has to be built on the thread that will drive the queue, since its id is what later marks an
// event as having arrived on the caller's own thread.
QueueClient::QueueClient(StreamPackets stream, std::uint32_t bufferSize, int bufferCount)
    : m_stream(std::move(stream))
    , m_bufferSize(bufferSize)
    , m_bufferCount(bufferCount)
    , m_state(std::make_shared<State>())
{
    // The queue's callbacks share ownership of the state and never touch the client itself, so a
    // callback that comes late still finds valid memory.
    m_state->callerThread = std::this_thread::get_id();
    m_state->inUse.assign(std::size_t(bufferCount), false);
    m_state->enqueuedPerBuffer.assign(std::size_t(bufferCount), 0);
    m_state->givenBackPerBuffer.assign(std::size_t(bufferCount), 0);
}

QueueClient::~QueueClient()
{
    if (m_queue)
        m_queue->dispose(true);
}

// Must succeed before anything is enqueued or played. The first failing step ends it with its
// status, and a queue already made is then left to the destructor.
OSStatus QueueClient::open()
{
    std::unique_ptr<AudioQueue> queue;
    OSStatus status = AudioQueue::newOutput(
        m_stream.format, [state = m_state](AudioQueue *, AudioQueueBuffer *buffer) { state->givenBack(buffer); }, queue);
    if (status != NoErr)
        return status;
    m_queue = std::move(queue);
    // The listener reads the running state as the streamer's would, through a queue it keeps
    // alive for the moment of the call.
    std::weak_ptr<AudioQueue> weakQueue = m_queue;
    status = m_queue->addPropertyListener(QueuePropertyIsRunning, [state = m_state, weakQueue](AudioQueue *, FourCC) {
        // Stays 0 if the queue is already gone, which is then recorded as stopped.
        std::uint32_t running = 0;
        std::uint32_t size = sizeof running;
        if (const auto alive = weakQueue.lock())
            alive->getProperty(QueuePropertyIsRunning, &running, size);
        state->runningChanged(running);
    });
    if (status != NoErr)
        return status;
    for (int i = 0; i < m_bufferCount; ++i) {
        AudioQueueBuffer *buffer = nullptr;
        status = m_queue->allocateBuffer(m_bufferSize, &buffer);
        if (status != NoErr)
            return status;
        std::lock_guard lock(m_state->mutex);
        // The position in this list is the buffer's index in inUse and in both per-buffer
        // counters, so the order must not change afterwards.
        m_state->buffers.push_back(buffer);
    }
    if (!m_stream.cookie.isEmpty())
        m_queue->setProperty(QueuePropertyMagicCookie, m_stream.cookie.constData(), std::uint32_t(m_stream.cookie.size()));
    return NoErr;
}

// Fills the next buffer in turn and queues it. False means the end of the stream, a wait of 20
// seconds in vain, or a failure, and the last two differ in that a failure is also reported to the
// test.
bool QueueClient::enqueueNext()
{
    if (atEnd())
        return false;
    const auto index = std::size_t(m_fillIndex);
    AudioQueueBuffer *buffer = nullptr;
    {
        std::unique_lock lock(m_state->mutex);
        // Waits for this very buffer even if another is free, so the buffers are used strictly in
        // rotation.
        if (!m_state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_state->inUse[index]; }))
            return false;
        buffer = m_state->buffers[index];
    }
    // From here the buffer is written without the lock. It is not in use by the queue, and holding
    // the mutex would keep callbacks for other buffers waiting.
    auto *data = static_cast<char *>(buffer->audioData);
    std::uint32_t filled = 0;
    std::vector<PacketDescription> descriptions;
    if (m_stream.constantRate) {
        // The streamer copies constant-rate bytes in runs that fill each buffer to the brim,
        // frames split across buffers included.
        while (filled < m_bufferSize && !atEnd()) {
            const QByteArray &packet = m_stream.packets[m_nextPacket];
            // With 1500-byte buffers and 1000-byte packets, the first buffer takes one packet and
            // 500 bytes of the second. m_nextByte is then 500, and the next buffer goes on from
            // there.
            const auto n = std::min<std::size_t>(m_bufferSize - filled, std::size_t(packet.size()) - m_nextByte);
            std::memcpy(data + filled, packet.constData() + m_nextByte, n);
            filled += std::uint32_t(n);
            m_nextByte += n;
            if (m_nextByte == std::size_t(packet.size())) {
                ++m_nextPacket;
                m_nextByte = 0;
            }
        }
    } else {
        // Compressed packets are never split: one that no longer fits waits for the next buffer.
        // At most 512 of them go into one buffer.
        while (!atEnd() && descriptions.size() < 512) {
            const QByteArray &packet = m_stream.packets[m_nextPacket];
            if (filled + std::uint32_t(packet.size()) > m_bufferSize) {
                if (filled == 0) {
                    ADD_FAILURE() << "a packet of " << packet.size() << " bytes does not fit a buffer";
                    return false;
                }
                break;
            }
            std::memcpy(data + filled, packet.constData(), std::size_t(packet.size()));
            // The offset is recorded before filled moves on, so it points at the packet's first
            // byte.
            descriptions.push_back({filled, 0, std::uint32_t(packet.size())});
            filled += std::uint32_t(packet.size());
            ++m_nextPacket;
        }
    }
    buffer->audioDataByteSize = filled;
    {
        std::lock_guard lock(m_state->mutex);
        // Marked before the queue gets the buffer, because it may come back before enqueueBuffer
        // returns, and givenBack would then report it as never queued. The lock is released first,
        // since givenBack takes the same mutex and might run on this thread.
        m_state->inUse[index] = true;
        ++m_state->enqueuedPerBuffer[index];
        ++m_state->enqueued;
    }
    const OSStatus status = m_queue->enqueueBuffer(buffer, std::uint32_t(descriptions.size()),
                                                   descriptions.empty() ? nullptr : descriptions.data());
    if (status != NoErr) {
        ADD_FAILURE() << "enqueueBuffer failed: " << status;
        std::lock_guard lock(m_state->mutex);
        m_state->inUse[index] = false;
        --m_state->enqueuedPerBuffer[index];
        --m_state->enqueued;
        return false;
    }
    m_fillIndex = (m_fillIndex + 1) % m_bufferCount;
    return true;
}

// Blocks until the whole stream is queued, not until it has been heard; waitForStopped is for
// that. With startAfter = 3 the queue starts once the third buffer is in.
void QueueClient::playToEnd(int startAfter)
{
    bool started = false;
    int queued = 0;
    while (enqueueNext()) {
        if (!started && ++queued >= startAfter) {
            EXPECT_EQ(m_queue->start(), NoErr);
            started = true;
        }
    }
    // A stream too short to reach startAfter still has to be started, or its buffers would never
    // play.
    if (!started) {
        EXPECT_EQ(m_queue->start(), NoErr);
    }
    EXPECT_EQ(m_queue->flush(), NoErr);
    EXPECT_EQ(m_queue->stop(false), NoErr);
}

// The stopped flag is never cleared, so this returns at once if the stop was reported before the
// call.
bool QueueClient::waitForStopped(int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state->stopped; });
}

bool QueueClient::waitForGivenBack(int count, int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_state->givenBackCount() >= count; });
}

// Counts reports of both kinds, so a start followed by a stop makes two.
bool QueueClient::waitForRunningReports(int count, int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(m_state->events.begin(), m_state->events.end(),
                             [](const Event &e) { return e.kind == Event::Running; })
            >= count;
    });
}

std::vector<QueueClient::Event> QueueClient::events() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

int QueueClient::enqueuedCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->enqueued;
}

int QueueClient::givenBackCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->givenBackCount();
}

// Compares buffer by buffer, so one that came back twice cannot make up for one that did not come
// back. It is meaningful after playback has ended, and is also true before anything was queued.
bool QueueClient::everyBufferCameBackOnce() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->givenBackPerBuffer == m_state->enqueuedPerBuffer;
}

// Takes no lock itself, since its callers already hold the mutex.
int QueueClient::State::givenBackCount() const
{
    return int(std::count_if(events.begin(), events.end(), [](const Event &e) { return e.kind == Event::GivenBack; }));
}

void QueueClient::State::givenBack(AudioQueueBuffer *buffer)
{
    std::lock_guard lock(mutex);
    // The two -1 values stand for an unknown buffer and for a running state that does not apply
    // here.
    Event event{Event::GivenBack, -1, -1, std::this_thread::get_id() == callerThread};
    const auto found = std::find(buffers.begin(), buffers.end(), buffer);
    if (found != buffers.end()) {
        const auto index = std::size_t(found - buffers.begin());
        event.buffer = int(index);
        if (!inUse[index])
            ADD_FAILURE() << "buffer " << index << " came back without being queued";
        inUse[index] = false;
        ++givenBackPerBuffer[index];
    } else {
        ADD_FAILURE() << "a buffer of no one came back";
    }
    // Logged even for an unknown buffer, so it counts in givenBackCount as well.
    events.push_back(event);
    // All waiters are woken, because they share this condition variable but wait for different
    // things.
    changed.notify_all();
}

void QueueClient::State::runningChanged(std::uint32_t running)
{
    std::lock_guard lock(mutex);
    events.push_back({Event::Running, -1, int(running), std::this_thread::get_id() == callerThread});
    if (running == 0)
        stopped = true;
    changed.notify_all();
}

// Asks first for the server and then for pactl, which start needs. The reason is written when the
// answer is false, so why must not be null.
bool SinkRecorder::available(QString *why)
{
    if (!AudioOutput::pulseAudioServerAnswers()) {
        *why = QStringLiteral("no PulseAudio server answers (start one with tools/pulseaudio-null-sink.sh)");
        return false;
    }
    if (!runTool({QStringLiteral("pactl"), QStringLiteral("info")})) {
        *why = QStringLiteral("pactl does not reach the server (package pulseaudio-utils)");
        return false;
    }
    return true;
}

SinkRecorder::~SinkRecorder()
{
    stop();
}

// Loads a null sink, makes it the default for clients of this process and records its monitor.
// After false some of this may be in place already; stop or the destructor clears it away.
bool SinkRecorder::start()
{
    static int count = 0;
    ++count;
    // The process id and the counter keep the name unique among test runs that share a server.
    m_sink = QStringLiteral("tunelo_test_%1_%2").arg(getpid()).arg(count);
    QByteArray module;
    if (!runTool({QStringLiteral("pactl"), QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + m_sink},
                 &module)) {
        m_sink.clear();
        return false;
    }
    // pactl prints the index of the loaded module, which stop needs to unload it. Trimming removes
    // the line end.
    m_module = module.trimmed();
    // libpulse reads PULSE_SINK when a client has no sink of its own choice, so this has to be set
    // before the playback under test connects.
    qputenv("PULSE_SINK", m_sink.toLatin1());
    // Straight to a file: a pipe that nobody reads while the test waits would hold parec up.
    m_path = QDir(fixtureFolder().path()).filePath(QStringLiteral("recording-%1.raw").arg(count));
    QFile::remove(m_path);
    m_pid = spawnTool({QStringLiteral("parec"), QStringLiteral("--device=%1.monitor").arg(m_sink),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(sampleRate()),
                       QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"), QStringLiteral("--raw")},
                      m_path, QString());
    if (m_pid < 0)
        return false;
    // Recording has begun once the monitor's silence comes in.
    for (int i = 0; i < 200 && QFileInfo(m_path).size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return QFileInfo(m_path).size() > 0;
}

namespace {

// Expects mono 16-bit samples, as parec is told to write them. An odd last byte is dropped, since
// the file may be read in the middle of a write: 5 bytes give 2 samples.
std::vector<float> samplesOf(const QByteArray &bytes)
{
    std::vector<float> samples(std::size_t(bytes.size()) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

} // namespace

// Returns true once something was heard and the recording has since held quietMs of silence. The
// quiet is measured in recorded samples, not by the clock: at 44100 Hz, 500 ms are 22050 samples.
bool SinkRecorder::waitForSilenceAfterSound(int quietMs, int timeoutMs) const
{
    const std::size_t quiet = std::size_t(quietMs) * std::size_t(sampleRate()) / 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_path.isEmpty()) {
        const std::vector<float> recorded = samplesOf(readAll(m_path));
        const Span heard = audibleSpan(recorded);
        // Silence alone is not enough, otherwise the sink's quiet before the playback would
        // already count.
        if (heard.length() > 0 && recorded.size() - heard.end >= quiet)
            return true;
        // Checked after the recording was looked at, so even a timeout of 0 gets one look.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends the recording and returns its samples. Each step clears its own member, so a second call,
// such as the destructor's, does nothing and returns an empty list.
std::vector<float> SinkRecorder::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // The recorder must be gone before the file is read and the sink it listens to is
        // unloaded. If it ignores SIGTERM for 5 seconds it is killed.
        if (waitForTool(m_pid, 5000) < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    if (!m_module.isEmpty()) {
        runTool({QStringLiteral("pactl"), QStringLiteral("unload-module"), QString::fromLatin1(m_module)});
        m_module.clear();
    }
    if (!m_sink.isEmpty()) {
        qunsetenv("PULSE_SINK");
        m_sink.clear();
    }
    if (m_path.isEmpty())
        return {};
    const QByteArray bytes = readAll(m_path);
    QFile::remove(m_path);
    m_path.clear();
    return samplesOf(bytes);
}

} // namespace tunelo::audio::test
