#include "Movie.h"

#include "AudioDecoder.h"
#include "AudioOutput.h"
#include "FFmpegLibrary.h"
#include "Log.h"
#include "NativePaths.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QObject>


#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tunelo::audio {

namespace {

const QString NotPlayable = QStringLiteral("The file is not a playable audio file.");

// How far into a file its first decodable audio must be found for it to count as audio: a file
// that only looks like one to the probe decodes nothing.
constexpr int PacketsToProbe = 64;

QString noSuchFile(const QString &path)
{
    return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.")
        .arg(QFileInfo(path).fileName());
}

QString cannotOpen(const QString &path, int status)
{
    return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2.")
        .arg(QFileInfo(path).fileName(), ffmpeg::errorText(status));
}

// Carries the end of a movie from its thread to the main thread, where the notice is posted.
// An event to an object of ours rather than work handed over: the hand-over is then ordered by
// our own mutex, which ThreadSanitizer can follow through Qt's event queue, and the events still
// waiting when the movie goes are dropped with the object, so no notice names a movie that is
// gone.
class EndNotifier : public QObject {
public:
    explicit EndNotifier(const Movie *movie)
        : m_movie(movie)
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            moveToThread(application->thread());
    }

    ~EndNotifier() override
    {
        std::lock_guard lock(m_mutex); // events still queued are freed after this, by Qt
    }

    // Any thread.
    void post()
    {
        std::lock_guard lock(m_mutex);
        if (!QCoreApplication::instance()) {
            logLine(QStringLiteral("Movie: the end of a movie cannot be told without an application object"));
            return;
        }
        QCoreApplication::postEvent(this, new QEvent(endEvent()));
    }

protected:
    bool event(QEvent *event) override
    {
        {
            std::lock_guard lock(m_mutex); // orders the event after its making on the movie's thread
        }
        if (event->type() != endEvent())
            return QObject::event(event);
        NotificationCenter::defaultCenter().postNotification(QTMovieDidEndNotification, m_movie);
        return true;
    }

private:
    static QEvent::Type endEvent()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    const Movie *const m_movie;
    std::mutex m_mutex;
};

struct FormatCloser {
    void operator()(AVFormatContext *context) const { ffmpegLibrary().avformat_close_input(&context); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { ffmpegLibrary().av_packet_free(&packet); }
};

} // namespace

MovieTime MovieTime::fromSeconds(double seconds, qint64 scale)
{
    return {qint64(std::llround(seconds * double(scale))), scale};
}

struct Movie::Impl {
    QString path;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVPacket, PacketFreer> packet{ffmpegLibrary().av_packet_alloc()};
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    std::int64_t startTimestamp = 0; // the stream's first timestamp, which is time 0
    int sampleRate = 0;
    int channels = 0;
    qint64 durationFrames = 0;
    std::unique_ptr<EndNotifier> notifier;

    // The worker's own.
    std::unique_ptr<AudioDecoder> decoder;
    std::vector<float> samples;
    qint64 framesToTrim = 0;
    bool trimKnown = true;
    bool devicePaused = false;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<AudioOutput> output; // made at the first play; then kept
    float rate = 0.0f;
    float volume = 1.0f;
    bool atEnd = false;
    bool quit = false;
    std::optional<qint64> seekTarget;
    std::uint64_t seekSerial = 0;
    // The position is positionBase + (frames the device played - outputBase); while paused, it
    // is positionBase alone.
    qint64 positionBase = 0;
    std::int64_t outputBase = 0;
    bool frozen = true;
    std::thread worker;

    bool playing() const { return rate > 0.0f && !atEnd; }

    qint64 position() const // lock held
    {
        if (seekTarget)
            return *seekTarget;
        qint64 value = positionBase;
        if (!frozen && output)
            value += output->playedFrames() - outputBase;
        return durationFrames > 0 ? std::clamp<qint64>(value, 0, durationFrames) : std::max<qint64>(value, 0);
    }

    void freeze() // lock held
    {
        positionBase = position();
        frozen = true;
    }

    void thaw() // lock held
    {
        if (!frozen)
            return;
        outputBase = output ? output->playedFrames() : 0;
        frozen = false;
    }

    void run();
    bool play(std::unique_lock<std::mutex> &lock, std::uint64_t serial);
    void followPause(std::unique_lock<std::mutex> &lock);
    bool readAndDecode();
    void seek(qint64 target, AudioOutput *device);
};

void Movie::Impl::run()
{
    pthread_setname_np(pthread_self(), "Movie");
    std::unique_lock lock(mutex);
    for (;;) {
        if (quit)
            return;
        if (seekTarget) {
            const qint64 target = *seekTarget;
            const std::uint64_t serial = seekSerial;
            AudioOutput *device = output.get();
            lock.unlock();
            seek(target, device);
            lock.lock();
            if (serial == seekSerial) {
                seekTarget.reset();
                positionBase = target;
                outputBase = output ? output->playedFrames() : 0;
                atEnd = false;
            }
            continue;
        }
        if (output && devicePaused != !playing()) {
            followPause(lock);
            continue;
        }
        if (!playing() || !output) {
            wake.wait(lock);
            continue;
        }
        const std::uint64_t serial = seekSerial;
        lock.unlock();
        samples.clear();
        const bool more = readAndDecode();
        lock.lock();
        if (serial != seekSerial || quit)
            continue; // what was read belongs before the seek
        if (!play(lock, serial) || more)
            continue;
        AudioOutput *device = output.get();
        lock.unlock();
        const bool drained = device->drain();
        lock.lock();
        if (!drained || serial != seekSerial || quit || !playing())
            continue; // paused or sought during the last moments; the end comes again
        freeze();
        if (durationFrames > 0)
            positionBase = durationFrames;
        atEnd = true;
        rate = 0.0f;
        notifier->post();
    }
}

void Movie::Impl::followPause(std::unique_lock<std::mutex> &lock)
{
    const bool paused = !playing();
    AudioOutput *device = output.get();
    lock.unlock();
    device->setPaused(paused);
    lock.lock();
    devicePaused = paused;
}

// Hands the decoded samples to the device. Returns with the lock held; false when a seek or the
// end of the movie came in between.
bool Movie::Impl::play(std::unique_lock<std::mutex> &lock, std::uint64_t serial)
{
    const std::size_t total = samples.size() / std::size_t(channels);
    std::size_t done = 0;
    for (;;) {
        if (quit || serial != seekSerial)
            return false;
        if (devicePaused != !playing()) {
            followPause(lock);
            continue;
        }
        if (done == total)
            return true;
        if (!playing()) {
            wake.wait(lock);
            continue;
        }
        AudioOutput *device = output.get();
        lock.unlock();
        done += device->write(samples.data() + done * std::size_t(channels), total - done);
        lock.lock();
    }
}

// Reads and decodes the next packet of the stream into `samples`; at the end of the file, what
// the decoder still holds. False at the end.
bool Movie::Impl::readAndDecode()
{
    const int status = ffmpegLibrary().av_read_frame(format.get(), packet.get());
    if (status < 0) {
        if (status != ffmpeg::ErrorEndOfFile)
            logLine(QStringLiteral("Movie: reading %1 ended early: %2").arg(path, ffmpeg::errorText(status)));
        decoder->drain(samples);
        return false;
    }
    if (packet->stream_index == streamIndex) {
        if (!trimKnown && packet->pts != ffmpeg::NoTimestamp) {
            // A seek lands on the packet at or before the target; the samples before the target
            // are not played.
            const qint64 at = ffmpegLibrary().av_rescale_q(packet->pts - startTimestamp, timeBase, AVRational{1, sampleRate});
            framesToTrim = std::max<qint64>(0, framesToTrim - at);
            trimKnown = true;
        }
        decoder->decodePacket(packet.get(), samples);
        if (trimKnown && framesToTrim > 0) {
            const qint64 frames = qint64(samples.size()) / channels;
            const qint64 cut = std::min(frames, framesToTrim);
            samples.erase(samples.begin(), samples.begin() + cut * channels);
            framesToTrim -= cut;
        }
    }
    ffmpegLibrary().av_packet_unref(packet.get());
    return true;
}

void Movie::Impl::seek(qint64 target, AudioOutput *device)
{
    if (device)
        device->discard();
    decoder->reset();
    const std::int64_t timestamp = ffmpegLibrary().av_rescale_q(target, AVRational{1, sampleRate}, timeBase) + startTimestamp;
    int status = ffmpegLibrary().av_seek_frame(format.get(), streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (status < 0)
        status = ffmpegLibrary().avformat_seek_file(format.get(), streamIndex, std::numeric_limits<std::int64_t>::min(), timestamp,
                                    timestamp, 0);
    if (status < 0)
        logLine(QStringLiteral("Movie: cannot seek in %1: %2").arg(path, ffmpeg::errorText(status)));
    framesToTrim = target;
    trimKnown = target == 0;
    if (trimKnown)
        framesToTrim = 0;
}

Movie::Movie(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

std::unique_ptr<Movie> Movie::movieWithFile(const QString &path, QString *errorDescription)
{
    const auto fail = [&](const QString &text) -> std::unique_ptr<Movie> {
        if (errorDescription)
            *errorDescription = text;
        return nullptr;
    };
    // Asked of the file system itself: Qt finds no file whose name is no UTF-8.
    const QFileInfo info(path);
    struct stat file {};
    if (::stat(nativePath(path).constData(), &file) != 0)
        return fail(noSuchFile(path));
    if (S_ISDIR(file.st_mode))
        return fail(NotPlayable);
    QString missing;
    if (!FFmpegLibrary::get(&missing))
        return fail(QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened: %2.").arg(info.fileName(), missing));

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    AVFormatContext *context = nullptr;
    const QByteArray encoded = nativePath(path);
    int status = ffmpegLibrary().avformat_open_input(&context, encoded.constData(), nullptr, nullptr);
    if (status < 0) {
        // The file is there: unless it cannot be read at all, what failed is making sense of it.
        const bool unreadable = status == -EACCES || status == -EIO || status == -EPERM;
        return fail(unreadable ? cannotOpen(path, status) : NotPlayable);
    }
    impl->format.reset(context);
    status = ffmpegLibrary().avformat_find_stream_info(context, nullptr);
    if (status < 0)
        return fail(NotPlayable);
    impl->streamIndex = ffmpegLibrary().av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (impl->streamIndex < 0)
        return fail(NotPlayable);
    AVStream *stream = context->streams[impl->streamIndex];
    const AVCodecParameters *parameters = stream->codecpar;
    impl->sampleRate = parameters->sample_rate;
    impl->channels = parameters->ch_layout.nb_channels;
    if (impl->sampleRate <= 0 || impl->channels <= 0)
        return fail(NotPlayable);
    QString error;
    impl->decoder = AudioDecoder::forCodecParameters(parameters, impl->sampleRate, impl->channels, &error);
    if (!impl->decoder) {
        logLine(QStringLiteral("Movie: cannot decode %1: %2").arg(path, error));
        return fail(NotPlayable);
    }
    impl->timeBase = stream->time_base;
    impl->startTimestamp = stream->start_time != ffmpeg::NoTimestamp ? stream->start_time : 0;
    if (stream->duration != ffmpeg::NoTimestamp && stream->duration > 0)
        impl->durationFrames = ffmpegLibrary().av_rescale_q(stream->duration, impl->timeBase, AVRational{1, impl->sampleRate});
    else if (context->duration != ffmpeg::NoTimestamp && context->duration > 0)
        impl->durationFrames = ffmpegLibrary().av_rescale_q(context->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, impl->sampleRate});

    // Something that only looks like audio to the probe decodes to nothing.
    bool decodes = false;
    for (int i = 0; i < PacketsToProbe && !decodes; ++i) {
        impl->samples.clear();
        const bool more = impl->readAndDecode();
        decodes = !impl->samples.empty();
        if (!more)
            break;
    }
    if (!decodes)
        return fail(NotPlayable);
    impl->seek(0, nullptr);
    impl->samples.clear();

    std::unique_ptr<Movie> movie(new Movie(std::move(impl)));
    movie->d->notifier = std::make_unique<EndNotifier>(movie.get());
    Impl *raw = movie->d.get();
    movie->d->worker = std::thread([raw] { raw->run(); });
    return movie;
}

Movie::~Movie()
{
    {
        std::lock_guard lock(d->mutex);
        d->quit = true;
        d->wake.notify_all();
    }
    if (d->output)
        d->output->interrupt();
    d->worker.join();
    d->notifier.reset();
}

void Movie::play()
{
    setRate(1.0f);
}

void Movie::stop()
{
    setRate(0.0f);
}

void Movie::gotoBeginning()
{
    setCurrentTime(MovieTime{0, d->sampleRate});
}

void Movie::setRate(float rate)
{
    const bool start = rate > 0.0f;
    if (start && !d->output) {
        auto output = AudioOutput::open(d->sampleRate, d->channels);
        std::lock_guard lock(d->mutex);
        output->setVolume(d->volume);
        d->output = std::move(output);
    }
    {
        std::lock_guard lock(d->mutex);
        if (start) {
            // At the end, playing again reaches the end again at once and says so.
            d->atEnd = false;
            d->rate = rate;
            d->thaw();
        } else {
            if (d->playing())
                d->freeze();
            d->rate = 0.0f;
        }
        d->wake.notify_all();
    }
    if (!start && d->output)
        d->output->interrupt();
}

float Movie::rate() const
{
    std::lock_guard lock(d->mutex);
    return d->rate;
}

void Movie::setVolume(float volume)
{
    std::lock_guard lock(d->mutex);
    d->volume = std::clamp(volume, 0.0f, 1.0f);
    if (d->output)
        d->output->setVolume(d->volume);
}

float Movie::volume() const
{
    std::lock_guard lock(d->mutex);
    return d->volume;
}

MovieTime Movie::currentTime() const
{
    std::lock_guard lock(d->mutex);
    return {d->position(), d->sampleRate};
}

MovieTime Movie::duration() const
{
    return {d->durationFrames, d->sampleRate};
}

void Movie::setCurrentTime(const MovieTime &time)
{
    qint64 target = time.timeScale > 0 ? ffmpegLibrary().av_rescale(time.timeValue, d->sampleRate, time.timeScale) : 0;
    target = std::max<qint64>(0, target);
    if (d->durationFrames > 0)
        target = std::min(target, d->durationFrames);
    {
        std::lock_guard lock(d->mutex);
        d->seekTarget = target;
        ++d->seekSerial;
        d->atEnd = false;
        d->positionBase = target;
        d->wake.notify_all();
    }
    if (d->output)
        d->output->interrupt();
}

QString Movie::path() const
{
    return d->path;
}

} // namespace tunelo::audio
