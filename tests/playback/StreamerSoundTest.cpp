#include "WebStreamer.h"

#include "AudioTestSupport.h"
#include "FixtureHttpServer.h"
#include "PlaybackTestSupport.h"
#include "RecordKeys.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tunelo;
using namespace tunelo::audio::test;
using namespace tunelo::playback::test;
using namespace std::chrono_literals;

// Real sound: an MP3 streamed from the fixture server through the whole pipeline into a
// PulseAudio null sink comes back from the sink's monitor as the tone it holds, about as long.
// Without a server it skips, unless TUNELO_REQUIRE_PULSE=1 (CI) makes that a failure.
TEST(StreamerSound, StreamedToneReachesTheSink)
{
    QString why;
    if (!SinkRecorder::available(&why)) {
        if (qEnvironmentVariableIntValue("TUNELO_REQUIRE_PULSE") == 1)
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    const QString path = toneFile(QStringLiteral("streamed.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                                                   QStringLiteral("-b:a"), QStringLiteral("128k")},
                                  2.0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    tunelo::test::FixtureHttpServer server;
    server.setRoute(QStringLiteral("/tone.mp3"), tunelo::test::FixtureHttpResponse::ok(file.readAll(), "audio/mpeg"));

    ScopedAudioOutput output("pulse");
    SinkRecorder recorder;
    ASSERT_TRUE(recorder.start());
    auto streamer = WebStreamer::initWithDict(
        Dictionary::create({{key::Name, QStringLiteral("Tone")}, {key::Location, server.url(QStringLiteral("/tone.mp3")).toString()}}),
        std::make_shared<RecordingDelegate>());
    StateLog states;
    states.attach(*streamer);
    streamer->start();
    ASSERT_TRUE(processEventsUntil([&] { return states.endedIdle(); }, 30000));
    // The last of it may still be on its way through the server.
    EXPECT_TRUE(recorder.waitForSilenceAfterSound(300));
    const std::vector<float> recorded = recorder.stop();

    EXPECT_EQ(streamer->errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(streamer->stopReason(), WebStreamerStopReason::EndOfFile);
    const Span heard = audibleSpan(recorded);
    const double seconds = audibleSeconds(recorded, SinkRecorder::sampleRate());
    EXPECT_GT(seconds, 1.8);
    EXPECT_LT(seconds, 2.4);
    EXPECT_NEAR(toneFrequency(recorded, SinkRecorder::sampleRate(), heard), 440.0, 440.0 * 0.02);
}
