#include "AudioOutput.h"

#include "AudioQueue.h"
#include "AudioTestSupport.h"
#include "Log.h"
#include "Movie.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <vector>
#include <thread>

using namespace tunelo;
using namespace tunelo::audio;
using namespace tunelo::audio::test;
using namespace std::chrono_literals;

namespace {

// Interleaved frames of a 440 Hz tone, each channel a little softer than the one before, so
// that a swap of channels shows.
std::vector<float> tone(int sampleRate, int channels, int frames)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(float(0.5 / (c + 1) * std::sin(2 * std::numbers::pi * 440.0 * i / sampleRate)));
    return samples;
}

QString pathIn(const QTemporaryDir &folder, const QString &name)
{
    return QDir(folder.path()).filePath(name);
}

} // namespace

// The file is a valid WAVE file of 32-bit floats at every moment, not only once closed, and
// holds exactly the samples played, scaled by the volume of the moment.
TEST(AudioOutputWav, WritesTheSamplesPlayedAsAFloatWaveFile)
{
    QTemporaryDir folder;
    const QString path = pathIn(folder, QStringLiteral("out.wav"));
    QString error;
    auto output = AudioOutput::openWavFile(path, 48000, 2, &error);
    ASSERT_TRUE(output) << error.toStdString();
    EXPECT_EQ(output->backend(), AudioOutput::Backend::WavFile);

    const std::vector<float> samples = tone(48000, 2, 24000);
    EXPECT_EQ(output->write(samples.data(), 12000), 12000u);
    output->setVolume(0.5f);
    EXPECT_EQ(output->write(samples.data() + 24000, 12000), 12000u);
    EXPECT_TRUE(output->drain());
    EXPECT_EQ(output->playedFrames(), 24000);

    const Samples whileOpen = decodeFile(path);
    ASSERT_TRUE(whileOpen.error.isEmpty()) << whileOpen.error.toStdString();
    EXPECT_EQ(whileOpen.frames(), 24000);
    output.reset();

    const Samples file = decodeFile(path);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    EXPECT_EQ(file.codec, QStringLiteral("pcm_f32le"));
    EXPECT_EQ(file.sampleRate, 48000);
    EXPECT_EQ(file.channels, 2);
    ASSERT_EQ(file.data.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float expected = i < 24000 ? samples[i] : samples[i] * 0.5f;
        ASSERT_EQ(file.data[i], expected) << "sample " << i;
    }
}

TEST(AudioOutputWav, AFolderThatCannotBeWrittenIsAnError)
{
    QString error;
    EXPECT_FALSE(AudioOutput::openWavFile(QStringLiteral("/nonexistent-folder/out.wav"), 44100, 1, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The null device holds a tenth of a second and plays it in real time: half a second written
// takes about that long to be taken and played; its clock stands still while paused, and a
// writer held up by a paused device can be let go.
TEST(AudioOutputNull, ConsumesInRealTime)
{
    auto output = AudioOutput::openNull(44100, 1);
    ASSERT_EQ(output->backend(), AudioOutput::Backend::Null);
    const std::vector<float> samples(22050, 0.25f);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(output->write(samples.data(), samples.size()), samples.size());
    const qint64 written = timer.elapsed();
    EXPECT_TRUE(output->drain());
    const qint64 drained = timer.elapsed();
    EXPECT_GE(written, 300) << "the device took half a second of frames at once";
    EXPECT_GE(drained, 450);
    EXPECT_LT(drained, 5000);
    EXPECT_EQ(output->playedFrames(), 22050);

    EXPECT_EQ(output->write(samples.data(), 2205), 2205u); // fits the device: returns at once
    output->setPaused(true);
    const std::int64_t pausedAt = output->playedFrames();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(output->playedFrames(), pausedAt);

    auto blocked = std::async(std::launch::async, [&] { return output->write(samples.data(), samples.size()); });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout) << "a paused device took frames";
    output->interrupt();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_LT(blocked.get(), samples.size());

    output->discard();
    output->setPaused(false);
    EXPECT_TRUE(output->drain());
    EXPECT_EQ(output->playedFrames(), pausedAt) << "discarded frames were counted as played";
}

// Which backend plays: TUNELO_AUDIO_OUTPUT first, then the "AudioOutputFile" setting, then a
// PulseAudio server, then the null device. A choice is logged when it changes, not every time.
TEST(AudioOutput, ChoosesTheBackendAndLogsTheChoiceOnce)
{
    QTemporaryDir folder;
    QStringList logged;
    setLogSink([&](const QString &line) {
        if (line.startsWith(QStringLiteral("Audio output:")))
            logged << line;
    });
    const QString fromEnvironment = pathIn(folder, QStringLiteral("environment.wav"));
    const QString fromSetting = pathIn(folder, QStringLiteral("setting.wav"));
    UserDefaults::standard().setString(QStringLiteral("AudioOutputFile"), fromSetting);
    {
        ScopedAudioOutput output(QByteArrayLiteral("wav:") + fromEnvironment.toLocal8Bit());
        auto first = AudioOutput::open(44100, 2);
        auto second = AudioOutput::open(44100, 2);
        EXPECT_EQ(first->backend(), AudioOutput::Backend::WavFile);
        EXPECT_EQ(second->backend(), AudioOutput::Backend::WavFile);
        EXPECT_TRUE(QFileInfo::exists(fromEnvironment));
    }
    {
        ScopedAudioOutput output("null");
        EXPECT_EQ(AudioOutput::open(44100, 2)->backend(), AudioOutput::Backend::Null);
    }
    {
        ScopedAudioOutput output("discard");
        auto discarding = AudioOutput::open(44100, 2);
        EXPECT_EQ(discarding->backend(), AudioOutput::Backend::Discard);
        const std::vector<float> second(2 * 44100, 0.5f);
        EXPECT_EQ(discarding->write(second.data(), 44100), 44100u) << "a discarding device never waits";
        EXPECT_EQ(discarding->playedFrames(), 44100);
    }
    {
        ScopedAudioOutput output("");
        EXPECT_EQ(AudioOutput::open(44100, 2)->backend(), AudioOutput::Backend::WavFile);
        EXPECT_TRUE(QFileInfo::exists(fromSetting));
        UserDefaults::standard().removeObjectForKey(QStringLiteral("AudioOutputFile"));
        const auto expected = AudioOutput::pulseAudioServerAnswers() ? AudioOutput::Backend::PulseAudio
                                                                     : AudioOutput::Backend::Null;
        EXPECT_EQ(AudioOutput::open(44100, 2)->backend(), expected);
    }
    setLogSink(nullptr);
    ASSERT_EQ(logged.size(), 5) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logged[0], QStringLiteral("Audio output: WAV file ") + fromEnvironment);
    EXPECT_EQ(logged[1], QStringLiteral("Audio output: null (TUNELO_AUDIO_OUTPUT)"));
    EXPECT_EQ(logged[2], QStringLiteral("Audio output: discard (TUNELO_AUDIO_OUTPUT)"));
    EXPECT_EQ(logged[3], QStringLiteral("Audio output: WAV file ") + fromSetting);
    EXPECT_TRUE(logged[4].startsWith(AudioOutput::pulseAudioServerAnswers() ? QStringLiteral("Audio output: PulseAudio")
                                                                             : QStringLiteral("Audio output: null")));
}

namespace {

// A PulseAudio server, or a skip; TUNELO_REQUIRE_PULSE=1 turns its absence into a failure (CI,
// where tools/pulseaudio-null-sink.sh has started one).
#define REQUIRE_PULSE_SINK()                                                                                           \
    do {                                                                                                               \
        QString why;                                                                                                   \
        if (!SinkRecorder::available(&why)) {                                                                          \
            if (qEnvironmentVariableIntValue("TUNELO_REQUIRE_PULSE") == 1)                                             \
                FAIL() << why.toStdString();                                                                           \
            GTEST_SKIP() << why.toStdString();                                                                         \
        }                                                                                                              \
    } while (false)

void processEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// The played position follows the server's clock: it lags what was written by the device's
// latency, reaches it once drained, and stands still while corked.
TEST(AudioOutputPulse, PlayedPositionFollowsTheServer)
{
    REQUIRE_PULSE_SINK();
    SinkRecorder sink; // a sink of its own, not heard by the sound tests running beside it
    ASSERT_TRUE(sink.start());
    QString error;
    auto output = AudioOutput::openPulseAudio(44100, 2, &error);
    ASSERT_TRUE(output) << error.toStdString();
    const std::vector<float> samples = tone(44100, 2, 22050);
    EXPECT_EQ(output->write(samples.data(), 22050), 22050u);
    const std::int64_t afterWrite = output->playedFrames();
    EXPECT_LT(afterWrite, 22050) << "frames still in the server counted as played";
    EXPECT_TRUE(output->drain());
    // Drained, only what the sink itself still holds is unplayed: the sink's own latency, well
    // under what the stream may buffer.
    EXPECT_GE(output->playedFrames(), 22050 - 6615);
    EXPECT_LE(output->playedFrames(), 22050);

    EXPECT_EQ(output->write(samples.data(), 4410), 4410u);
    output->setPaused(true);
    const std::int64_t pausedAt = output->playedFrames();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(output->playedFrames() - pausedAt, 441) << "the position ran on while corked";
    output->setPaused(false);
    EXPECT_TRUE(output->drain());
}

// The server holds a second of sound ahead; a volume change must not wait for it to play out.
// Half a second is written at full volume, then the volume is lowered before any of it could
// have been heard: what comes out of the sink is all at the lower level.
TEST(AudioOutputPulse, AVolumeChangeIsHeardAtOnceWhateverTheServerHolds)
{
    REQUIRE_PULSE_SINK();
    SinkRecorder sink;
    ASSERT_TRUE(sink.start());
    QString error;
    auto output = AudioOutput::openPulseAudio(44100, 1, &error);
    ASSERT_TRUE(output) << error.toStdString();
    const std::vector<float> samples = tone(44100, 1, 22050);
    output->setPaused(true);
    EXPECT_EQ(output->write(samples.data(), 22050), 22050u);
    output->setVolume(0.25f);
    output->setPaused(false);
    EXPECT_TRUE(output->drain());
    EXPECT_TRUE(sink.waitForSilenceAfterSound(300)); // the last of it on its way through the server
    const std::vector<float> recorded = sink.stop();

    const Span heard = audibleSpan(recorded, 0.01f);
    ASSERT_GT(heard.length(), 44100u / 4) << "too little of the tone came out";
    const double sourceLevel = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms(recorded, heard), 0.25 * sourceLevel, 0.25 * sourceLevel * 0.15);
}

namespace {

enum class Player { Queue, Movie };

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(Player player, std::ostream *out) { *out << (player == Player::Queue ? "Queue" : "Movie"); }

class AudioOutputPulseSound : public ::testing::TestWithParam<Player> {};

void playWithQueue(const QString &fixture)
{
    QueueClient client(readPackets(fixture));
    ASSERT_EQ(client.open(), NoErr);
    client.playToEnd();
    EXPECT_TRUE(client.waitForStopped());
}

void playWithMovie(const QString &fixture)
{
    QString error;
    auto movie = Movie::movieWithFile(fixture, &error);
    ASSERT_TRUE(movie) << error.toStdString();
    bool ended = false;
    NotificationCenter::defaultCenter().addObserver(&ended, QTMovieDidEndNotification, movie.get(),
                                                    [&](const Notification &) { ended = true; });
    movie->play();
    processEventsUntil([&] { return ended; }, 20000);
    NotificationCenter::defaultCenter().removeObserver(&ended);
    EXPECT_TRUE(ended);
}

} // namespace

// Real sound: the tone played through the queue or the movie player into a null sink comes back
// from the sink's monitor at 440 Hz and about a second long.
TEST_P(AudioOutputPulseSound, TheToneReachesTheSink)
{
    REQUIRE_PULSE_SINK();
    const QString fixture = toneFile(QStringLiteral("sound.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ASSERT_FALSE(fixture.isEmpty());
    ScopedAudioOutput output("pulse");
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.start());
    if (GetParam() == Player::Queue)
        playWithQueue(fixture);
    else
        playWithMovie(fixture);
    // The last of it may still be on its way through the server.
    EXPECT_TRUE(recorder.waitForSilenceAfterSound(300));
    const std::vector<float> recorded = recorder.stop();

    const Span heard = audibleSpan(recorded);
    const double seconds = audibleSeconds(recorded, SinkRecorder::sampleRate());
    EXPECT_GT(seconds, 0.85);
    EXPECT_LT(seconds, 1.3);
    EXPECT_NEAR(toneFrequency(recorded, SinkRecorder::sampleRate(), heard), 440.0, 440.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(AudioOutputPulse, AudioOutputPulseSound, ::testing::Values(Player::Queue, Player::Movie),
                         [](const ::testing::TestParamInfo<Player> &param) { return ::testing::PrintToString(param.param); });
