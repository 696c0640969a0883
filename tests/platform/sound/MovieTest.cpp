/*
 * Opens generated audio files as movies, plays and seeks them, and checks times, rates, end
 * notices and the sound that comes out. A scoped output sends the sound to a WAV file, which is
 * decoded and measured, or to a null device that runs in real time. End notices arrive through the
 * main thread's event loop, so a test must process events to receive them. The last test relies on
 * this: it holds the loop back until the movie is gone.
 */
#include "Movie.h"

#include "AudioTestSupport.h"
#include "MainThread.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace tunelo;
using namespace tunelo::audio;
using namespace tunelo::audio::test;
using namespace std::chrono_literals;

namespace {

QString mp3Tone()
{
    return toneFile(QStringLiteral("movie.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

QString wavTone()
{
    return toneFile(QStringLiteral("movie.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
}

// The condition is tested before each turn of the loop, so one that already holds processes no
// events. A timeout returns silently; callers have to check the outcome themselves.
void processEventsUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Counts the end notices of one movie, and checks where they arrive.
class EndWatcher {
public:
    explicit EndWatcher(const Movie *movie)
    {
        // The watcher's own address is the key under which the destructor removes the observer.
        // The movie pointer is compared and not dereferenced, so the watcher may remain after the
        // movie is reset.
        NotificationCenter::defaultCenter().addObserver(this, QTMovieDidEndNotification, nullptr, [this, movie](const Notification &n) {
            EXPECT_TRUE(isMainThread());
            EXPECT_EQ(n.object, movie);
            ++count;
        });
    }
    ~EndWatcher() { NotificationCenter::defaultCenter().removeObserver(this); }
    // The registered handler holds the address of this object, so a copy would have a count that
    // no notice increases.
    EndWatcher(const EndWatcher &) = delete;
    EndWatcher &operator=(const EndWatcher &) = delete;

    // n is the total since construction, not a number of further notices. A test that plays three
    // times waits for 1, 2 and then 3.
    bool waitFor(int n)
    {
        processEventsUntil([&] { return count >= n; });
        return count >= n;
    }
    int count = 0;
};

double seconds(const MovieTime &time)
{
    return time.seconds();
}

// One unplayable file: make receives the full path and creates whatever should be there, or
// nothing at all for the missing file.
struct BadFile {
    const char *name;
    std::function<void(const QString &path)> make;
    const char *expectedError;
};

} // namespace

TEST(Movie, FilesThatCannotBePlayedGiveAReadableError)
{
    QTemporaryDir folder;
    const BadFile cases[] = {
        {"missing.mp3", [](const QString &) {}, "The file \u201cmissing.mp3\u201d couldn\u2019t be opened because there is no such file."},
        {"random.mp3",
         [](const QString &path) {
             // The QFile goes out of scope when the lambda returns, which flushes and closes it
             // before the movie tries to open the path.
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             QByteArray bytes(64 * 1024, '\0');
             for (char &b : bytes)
                 b = char(QRandomGenerator::global()->bounded(256));
             file.write(bytes);
         },
         "The file is not a playable audio file."},
        {"text.mp3",
         [](const QString &path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             for (int i = 0; i < 500; ++i)
                 file.write("This is a letter, not a song.\n");
         },
         "The file is not a playable audio file."},
        {"empty.m4a",
         [](const QString &path) {
             // Opening for writing is enough to create the file with zero bytes.
             QFile file(path);
             file.open(QIODevice::WriteOnly);
         },
         "The file is not a playable audio file."},
        {"folder.mp3", [](const QString &path) { QDir().mkpath(path); }, "The file is not a playable audio file."},
        // A picture is a media file, but no audio.
        {"picture.png",
         [](const QString &path) {
             EXPECT_TRUE(runTool({QStringLiteral("ffmpeg"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("color=c=red:s=16x16:d=1"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                                  path}));
         },
         "The file is not a playable audio file."},
    };
    for (const BadFile &c : cases) {
        const QString path = QDir(folder.path()).filePath(QString::fromUtf8(c.name));
        c.make(path);
        // A fresh string for each file, so the message compared below comes from this attempt.
        QString error;
        EXPECT_EQ(Movie::movieWithFile(path, &error), nullptr) << c.name;
        EXPECT_EQ(error, QString::fromUtf8(c.expectedError)) << c.name;
    }
}

TEST(Movie, OpensAtTheBeginningWithTheLengthOfTheFile)
{
    for (const QString &fixture : {mp3Tone(), wavTone(), toneFile(QStringLiteral("movie.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")})}) {
        SCOPED_TRACE(fixture.toStdString());
        QString error;
        auto movie = Movie::movieWithFile(fixture, &error);
        ASSERT_TRUE(movie) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(movie->duration().timeScale, 44100);
        // Lossy encoders may pad the tone with whole frames. An MP3 frame is 1152 samples, about
        // 0.026 s at 44100 Hz, so the margin leaves room for two.
        EXPECT_NEAR(seconds(movie->duration()), 1.0, 0.06);
        EXPECT_EQ(movie->currentTime(), (MovieTime{0, 44100}));
        EXPECT_EQ(movie->rate(), 0.0f);
        EXPECT_EQ(movie->volume(), 1.0f);
    }
}

// Played into a WAV file, the whole movie arrives at the volume set, the end is announced once on
// the main thread, the rate falls back to 0 and the time stands at the end.
TEST(Movie, PlaysToTheEndAndSaysSoOnTheMainThread)
{
    // Declared first and so destroyed last: the folder is still there while the output and the
    // movie are being torn down.
    QTemporaryDir folder;
    const QString wav = QDir(folder.path()).filePath(QStringLiteral("out.wav"));
    ScopedAudioOutput output(QByteArrayLiteral("wav:") + wav.toLocal8Bit());
    QString error;
    auto movie = Movie::movieWithFile(wavTone(), &error);
    ASSERT_TRUE(movie) << error.toStdString();
    // Registered before play, because a short file sent to a WAV output can finish almost at once.
    EndWatcher watcher(movie.get());
    movie->setVolume(0.5f);
    movie->play();
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_EQ(movie->rate(), 0.0f);
    EXPECT_EQ(movie->currentTime(), movie->duration());
    // One more turn of the loop, so that a second notice already queued would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(watcher.count, 1);
    movie.reset();

    const Samples played = decodeFile(wav);
    const std::vector<float> mono = played.firstChannel();
    const Span whole{0, mono.size()};
    EXPECT_EQ(played.frames(), 44100);
    EXPECT_NEAR(toneFrequency(mono, played.sampleRate, whole), 440.0, 440.0 * 0.02);
    // Volume scales the amplitude, so at 0.5 the RMS level is half that of the source, which is
    // decoded the same way for comparison.
    const std::vector<float> source = decodeFile(wavTone()).firstChannel();
    EXPECT_NEAR(rms(mono, whole), 0.5 * rms(source, Span{0, source.size()}), 0.001);
}

// Seeking before playing starts there; playing at the end ends again at once; from the
// beginning, the whole plays again. What reaches the device shows each.
TEST(Movie, SeeksAndPlaysFromThere)
{
    QTemporaryDir folder;
    const QString wav = QDir(folder.path()).filePath(QStringLiteral("out.wav"));
    ScopedAudioOutput output(QByteArrayLiteral("wav:") + wav.toLocal8Bit());
    auto movie = Movie::movieWithFile(wavTone());
    ASSERT_TRUE(movie);
    EndWatcher watcher(movie.get());

    // 0.75 s at scale 600 is 450/600. The movie converts it to its own scale: 0.75 × 44100 =
    // 33075. The remaining quarter second is 11025 frames, which is what the output should
    // receive.
    movie->setCurrentTime(MovieTime::fromSeconds(0.75, 600));
    EXPECT_EQ(movie->currentTime(), (MovieTime{33075, 44100}));
    movie->play();
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_NEAR(double(decodeFile(wav).frames()), 0.25 * 44100, 64);

    // The movie already stands at its end, so a second notice is due but the output must not grow.
    movie->play();
    ASSERT_TRUE(watcher.waitFor(2));
    EXPECT_NEAR(double(decodeFile(wav).frames()), 0.25 * 44100, 64) << "playing at the end played something";

    movie->gotoBeginning();
    EXPECT_EQ(movie->currentTime().timeValue, 0);
    movie->play();
    ASSERT_TRUE(watcher.waitFor(3));
    // The output accumulates over the plays: 11025 frames from the seek plus 44100 from the full
    // run make 55125.
    EXPECT_NEAR(double(decodeFile(wav).frames()), 1.25 * 44100, 64);

    // Past the end is the end.
    movie->setCurrentTime(MovieTime{5, 1});
    EXPECT_EQ(movie->currentTime(), movie->duration());
}

// In real time: the time runs while playing, holds at rate 0, and a seek while playing goes on
// from the new place to the end.
TEST(Movie, RateZeroHoldsTheTimeAndASeekWhilePlayingGoesOn)
{
    ScopedAudioOutput output("null");
    auto movie = Movie::movieWithFile(mp3Tone());
    ASSERT_TRUE(movie);
    EndWatcher watcher(movie.get());

    movie->setRate(0.5f); // any rate plays; the player reads back what it set
    EXPECT_EQ(movie->rate(), 0.5f);
    // If the time does not move, this gives up at the timeout and the check for more than 0.1 s
    // fails.
    processEventsUntil([&] { return seconds(movie->currentTime()) > 0.1; });
    movie->stop();
    EXPECT_EQ(movie->rate(), 0.0f);
    const MovieTime held = movie->currentTime();
    EXPECT_GT(seconds(held), 0.1);
    // Shows that the movie was stopped midway. At the end the time would stand still anyway, and
    // the hold below would prove nothing.
    EXPECT_LT(seconds(held), 0.9);
    // Sleeps without processing events, long enough for a playback that had not really stopped to
    // move the time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(movie->currentTime(), held);

    movie->play();
    movie->setCurrentTime(MovieTime::fromSeconds(0.7, 1000));
    // Read once, because the time is running and both bounds should judge the same value. The
    // upper bound shows that the seek moved to 0.7 s and did not run to the end.
    const double afterSeek = seconds(movie->currentTime());
    EXPECT_GE(afterSeek, 0.7);
    EXPECT_LT(afterSeek, 0.9);
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_EQ(movie->currentTime(), movie->duration());
}

// A movie that goes before its end notice reaches the main thread announces nothing: the notice
// must not carry a movie that no longer exists.
TEST(Movie, NoNoticeOfAMovieThatIsGone)
{
    QTemporaryDir folder;
    ScopedAudioOutput output(QByteArrayLiteral("wav:") + QDir(folder.path()).filePath(QStringLiteral("out.wav")).toLocal8Bit());
    int notices = 0;
    NotificationCenter::defaultCenter().addObserver(&notices, QTMovieDidEndNotification, nullptr,
                                                    [&](const Notification &) { ++notices; });
    auto movie = Movie::movieWithFile(wavTone());
    ASSERT_TRUE(movie);
    movie->play();
    // The device takes the file at once; wait, without running the event loop, for the end.
    for (int i = 0; i < 2000 && movie->rate() != 0.0f; ++i)
        std::this_thread::sleep_for(5ms);
    // Playback has ended, but since no events were processed its notice has not been delivered on
    // the main thread. This is the moment in which the movie has to disappear.
    ASSERT_EQ(movie->rate(), 0.0f);
    movie.reset();
    // Two turns, so that a delivery which queues further work in the first is caught in the
    // second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The handler refers to the local counter, so it must be removed before the counter goes out
    // of scope.
    NotificationCenter::defaultCenter().removeObserver(&notices);
    EXPECT_EQ(notices, 0);
}
