/*
 * Runs AudioQueue from packets to device and judges it by the WAV file it wrote or, on the null
 * device, by its returned buffers, running reports and clock. ScopedAudioOutput chooses the device
 * before a queue is created. playThroughQueue carries the decoding and volume tests, while the
 * stop, time, lock and refill tests drive a queue step by step. A buffer goes from allocateBuffer
 * to enqueueBuffer and comes back through the output callback on the queue's thread, so the tests
 * wait for counts and reports and guard what they share with it.
 */
#include "AudioQueue.h"

#include "AudioTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace tunelo::audio;
using namespace tunelo::audio::test;
using namespace std::chrono_literals;

namespace {

// The RMS of a sine is its peak divided by the square root of 2, here about 0.0884.
constexpr double SineRms = 0.125 / 1.4142135623730951; // ffmpeg's sine source: amplitude 1/8

QString outputPath(const QTemporaryDir &folder, const QString &name = QStringLiteral("out.wav"))
{
    return QDir(folder.path()).filePath(name);
}

// The form the output choice takes for a file: the kind of device, a colon, then the path in the
// local encoding.
QByteArray wavChoice(const QString &path)
{
    return QByteArrayLiteral("wav:") + path.toLocal8Bit();
}

// A queue that plays into a WAV file, fed with the whole of a fixture.
Samples playThroughQueue(const QString &fixture, std::uint32_t bufferSize, float volume = 1.0f,
                         std::unique_ptr<QueueClient> *keep = nullptr,
                         const std::function<void(StreamPackets &)> &adjust = {})
{
    // The folder and the WAV file in it vanish when the function returns, so the result is decoded
    // into memory first.
    QTemporaryDir folder;
    const QString wav = outputPath(folder);
    StreamPackets packets = readPackets(fixture);
    EXPECT_TRUE(packets.error.isEmpty()) << packets.error.toStdString();
    // Lets a test change the stream's description before the queue is created from it.
    if (adjust)
        adjust(packets);
    {
        // The block ends the output choice, and the client too unless it is kept, before the file
        // is read back.
        ScopedAudioOutput output(wavChoice(wav));
        auto client = std::make_unique<QueueClient>(packets, bufferSize);
        EXPECT_EQ(client->open(), NoErr);
        // Set before anything plays, so the volume holds from the first sample on.
        EXPECT_EQ(client->queue().setParameter(QueueParamVolume, volume), NoErr);
        client->playToEnd();
        EXPECT_TRUE(client->waitForStopped());
        // Hands the client over after the stop, so that the caller can still look at its counts
        // and events.
        if (keep)
            *keep = std::move(client);
    }
    return decodeFile(wav);
}

// The name serves as the fixture's file name and, with its punctuation replaced, as the test's
// name. sampleRate and channels are what the device must receive, which can differ from the
// fixture: the row announced as HE-AAC is made at 22050 Hz and expected at 44100.
struct FormatCase {
    const char *name;
    QStringList options;
    int sampleRate;
    int channels;
    std::uint32_t bufferSize;
    // The stream announced as HE-AAC at twice its rate, as a format list announces one: the
    // decoder's output must then be brought to the queue's rate.
    bool announcedAsHighEfficiency = false;
};

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(const FormatCase &testCase, std::ostream *out) { *out << testCase.name; }

class AudioQueueDecoding : public ::testing::TestWithParam<FormatCase> {};

} // namespace

// Every format the file stream parser hands over, in the parser's packet conventions, comes out
// of the device as the tone that went in: same rate and channels, 440 Hz, full level, about a
// second long. Every buffer comes back once, on the queue's thread, and the running state is
// reported around them: running first, stopped after the last buffer.
TEST_P(AudioQueueDecoding, PlaysTheToneAndGivesEveryBufferBack)
{
    const FormatCase &c = GetParam();
    const QString fixture = toneFile(QString::fromLatin1(c.name), c.options);
    ASSERT_FALSE(fixture.isEmpty());

    // Declared out here so that the client outlives playThroughQueue and its event log can be read
    // below.
    std::unique_ptr<QueueClient> client;
    // Changes only the description; the packets stay as they were encoded. Doubling the rate and
    // the frames per packet together keeps a packet's duration: 1024 frames at 22050 Hz last as
    // long as 2048 at 44100, about 46 ms.
    const auto announce = [&](StreamPackets &packets) {
        if (!c.announcedAsHighEfficiency)
            return;
        packets.format.formatID = FormatMPEG4AAC_HE;
        packets.format.sampleRate *= 2;
        packets.format.framesPerPacket *= 2;
    };
    const Samples out = playThroughQueue(fixture, c.bufferSize, 1.0f, &client, announce);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    EXPECT_EQ(out.codec, QStringLiteral("pcm_f32le"));
    EXPECT_EQ(out.sampleRate, c.sampleRate);
    EXPECT_EQ(out.channels, c.channels);

    const std::vector<float> mono = out.firstChannel();
    const Span tone = audibleSpan(mono);
    // Frames over rate: 44100 audible frames at 44100 Hz are 1.0 second. The bounds leave room for
    // the silence and padding that lossy codecs add around the tone.
    const double seconds = double(tone.length()) / c.sampleRate;
    EXPECT_GT(seconds, 0.95);
    EXPECT_LT(seconds, 1.1);
    // Two percent allows 431.2 to 448.8 Hz. A stream played at the wrong rate, by a factor of two
    // for instance, would land at 220 or 880.
    EXPECT_NEAR(toneFrequency(mono, c.sampleRate, tone), 440.0, 440.0 * 0.02);
    // At the level of the fixture (a mono source made stereo comes 3 dB lower).
    const std::vector<float> source = decodeFile(fixture).firstChannel();
    // The fixture is decoded directly, without the queue, so a loss of level in the encoder is not
    // blamed on the queue.
    const double sourceLevel = rms(source, audibleSpan(source));
    EXPECT_NEAR(rms(mono, tone), sourceLevel, sourceLevel * 0.05);

    // With a single buffer the checks on order and return would prove little.
    EXPECT_GT(client->enqueuedCount(), 1);
    EXPECT_EQ(client->givenBackCount(), client->enqueuedCount());
    EXPECT_TRUE(client->everyBufferCameBackOnce());
    // The listener reads the running state when it runs, after the change: a queue that plays
    // faster than real time may have stopped again by then, so only the stop is certain here.
    // Its report of the start may even come after the wait for the stop has ended.
    EXPECT_TRUE(client->waitForRunningReports(2));
    // The position in this log stands for the order in time, which is what the comparison of the
    // last indexes below rests on.
    const auto events = client->events();
    int runningEvents = 0;
    std::size_t lastGivenBack = 0;
    std::size_t lastRunning = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Holds for both kinds of event, returned buffers and running reports.
        EXPECT_FALSE(events[i].onCallerThread) << "event " << i << " ran on the caller's thread";
        if (events[i].kind == QueueClient::Event::GivenBack) {
            lastGivenBack = i;
        } else {
            ++runningEvents;
            lastRunning = i;
        }
    }
    // One report for the start and one for the stop. Only the last one's value is checked, for the
    // reason given above.
    EXPECT_EQ(runningEvents, 2);
    EXPECT_EQ(events[lastRunning].running, 0);
    EXPECT_GT(lastRunning, lastGivenBack) << "the queue said it stopped before its last buffer came back";
}

// Buffers of 2047 bytes cut frames apart: 16-bit mono fits 1023 frames and leaves 1 byte over,
// 24-bit stereo fits 341 frames of 6 bytes and leaves 1. With 8-bit mono a frame is one byte, so
// nothing is split there.
INSTANTIATE_TEST_SUITE_P(
    AudioQueue, AudioQueueDecoding,
    ::testing::Values(
        FormatCase{"mp3-44k-stereo.mp3", {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}, 44100, 2, 2048},
        FormatCase{"mp3-22k-mono.mp3", {QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}, 22050, 1, 2048},
        FormatCase{"mp2-48k.mp2", {QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("mp2")}, 48000, 1, 2048},
        FormatCase{"aac-adts.aac", {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac")}, 44100, 2, 2048},
        FormatCase{"aac-m4a-22k.m4a", {QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("aac")}, 22050, 1, 2048},
        FormatCase{"aac-22k-as-he-44k.m4a", {QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("aac")}, 44100, 1, 2048, true},
        FormatCase{"alac.m4a", {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("alac")}, 44100, 2, 4096},
        // Linear PCM in buffers of an odd size: frames are split across buffers.
        FormatCase{"s16le.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 44100, 1, 2047},
        FormatCase{"u8.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_u8")}, 44100, 1, 2047},
        FormatCase{"s24le-stereo.wav", {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")}, 44100, 2, 2047},
        FormatCase{"f32le.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}, 44100, 1, 2047},
        FormatCase{"s16be.aiff", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}, 44100, 1, 2047},
        FormatCase{"f64be.caf", {QStringLiteral("-c:a"), QStringLiteral("pcm_f64be")}, 44100, 1, 2047}),
    [](const ::testing::TestParamInfo<FormatCase> &param) {
        // GoogleTest accepts only letters, digits and underscores in these names:
        // "mp3-44k-stereo.mp3" becomes "mp3_44k_stereo_mp3". Two fixture names must therefore
        // differ in more than punctuation.
        std::string name = param.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(AudioQueue, VolumeScalesTheSamples)
{
    // Linear PCM keeps a lossy codec from shifting the level that is measured.
    const QString fixture = toneFile(QStringLiteral("volume.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
    ASSERT_FALSE(fixture.isEmpty());
    for (const float volume : {0.5f, 0.1f, 0.0f}) {
        SCOPED_TRACE(volume);
        const std::vector<float> mono = playThroughQueue(fixture, 4096, volume).firstChannel();
        // Even at volume 0 the samples must reach the file, as silence; an empty file is a
        // failure.
        ASSERT_FALSE(mono.empty());
        // Measures everything instead of the audible span, as at volume 0 there is nothing audible
        // to find.
        const Span whole{0, mono.size()};
        // Dividing by the source's level gives the gain: at 0.5 an RMS of about 0.0442 over 0.0884
        // is 0.5.
        EXPECT_NEAR(rms(mono, whole) / SineRms, volume, 0.01);
    }
}

namespace {

// Enough linear PCM to keep a real-time device busy for a while, in big buffers.
StreamPackets longPcm()
{
    // Four seconds of 16-bit mono at 44100 Hz are 352800 bytes, or 40 buffers of 8820 bytes.
    const QString fixture = toneFile(QStringLiteral("long.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 4.0);
    return readPackets(fixture);
}

// Disposing goes the same way as Playing and differs only in ending with dispose(true) instead of
// stop(true).
enum class StopWhen { Playing, Paused, BeforeStart, Disposing };

struct StopCase {
    const char *name;
    StopWhen when;
};

void PrintTo(const StopCase &testCase, std::ostream *out) { *out << testCase.name; }

class AudioQueueImmediateStop : public ::testing::TestWithParam<StopCase> {};

} // namespace

// An immediate stop gives every queued buffer back before it returns, playing or paused or not
// yet started, and so does an immediate disposal; none comes back twice or later.
TEST_P(AudioQueueImmediateStop, GivesEveryQueuedBufferBackBeforeReturning)
{
    const StopCase &c = GetParam();
    ScopedAudioOutput output("null");
    QueueClient client(longPcm(), 8820); // a tenth of a second per buffer
    ASSERT_EQ(client.open(), NoErr);
    // Sixteen buffers are 1.6 seconds of sound on a device that plays in real time, so plenty is
    // still queued when the stop comes.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(client.enqueueNext());
    if (c.when != StopWhen::BeforeStart) {
        ASSERT_EQ(client.queue().start(), NoErr);
        // Waiting for the report of the start fixes what the listener reads: it ran while the
        // queue was running, so the list of states checked below can begin with 1.
        ASSERT_TRUE(client.waitForRunningReports(1));
        // One buffer back means that playback is under way, so the stop meets buffers already
        // played as well as buffers still waiting.
        ASSERT_TRUE(client.waitForGivenBack(1));
    }
    if (c.when == StopWhen::Paused) {
        ASSERT_EQ(client.queue().pause(), NoErr);
    }

    if (c.when == StopWhen::Disposing) {
        ASSERT_EQ(client.queue().dispose(true), NoErr);
    } else {
        ASSERT_EQ(client.queue().stop(true), NoErr);
    }

    // Read without any wait: the buffers must be back by the time the call returns. The 16 include
    // those that came back by being played.
    EXPECT_EQ(client.givenBackCount(), 16);
    EXPECT_TRUE(client.everyBufferCameBackOnce());
    if (c.when == StopWhen::Disposing) {
        double time = 0;
        EXPECT_EQ(client.queue().getCurrentTime(time), StatusQueueDisposalPending);
        // Gives a late callback time to show itself.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(client.givenBackCount(), 16) << "a buffer came back after the disposal";
        // The steps below use the queue again, which a disposed queue refuses.
        return;
    }
    double time = 0;
    EXPECT_EQ(client.queue().getCurrentTime(time), StatusQueueStopped);
    // Starts at 1, so that a call that reported success without writing the value would be caught.
    std::uint32_t running = 1;
    std::uint32_t size = sizeof running;
    EXPECT_EQ(client.queue().getProperty(QueuePropertyIsRunning, &running, size), NoErr);
    EXPECT_EQ(running, 0u);
    // A queue that was never started has no start to report, so there is no pair of states to
    // expect.
    if (c.when != StopWhen::BeforeStart) {
        // The listener heard the start while the queue ran, then the stop.
        EXPECT_TRUE(client.waitForStopped());
        std::vector<int> heard;
        for (const auto &event : client.events())
            if (event.kind == QueueClient::Event::Running)
                heard.push_back(event.running);
        // Exactly one start and one stop, in that order; a pause in between adds no report of its
        // own.
        EXPECT_EQ(heard, (std::vector<int>{1, 0}));
    }
    // The buffers can be queued and played again.
    ASSERT_TRUE(client.enqueueNext());
    // A stop is not the end of the queue: the same queue starts again, and the 17th return is the
    // buffer queued after the 16 above.
    ASSERT_EQ(client.queue().start(), NoErr);
    EXPECT_TRUE(client.waitForGivenBack(17));
}

INSTANTIATE_TEST_SUITE_P(AudioQueue, AudioQueueImmediateStop,
                         ::testing::Values(StopCase{"Playing", StopWhen::Playing}, StopCase{"Paused", StopWhen::Paused},
                                           StopCase{"BeforeStart", StopWhen::BeforeStart},
                                           StopCase{"Disposing", StopWhen::Disposing}),
                         [](const ::testing::TestParamInfo<StopCase> &param) { return std::string(param.param.name); });

// A deferred stop of a paused queue plays what is queued and then stops: at the end of a stream
// the streamer stops a queue that it had paused for want of data.
TEST(AudioQueue, DeferredStopOfAPausedQueuePlaysOutAndStops)
{
    const QString fixture = toneFile(QStringLiteral("short.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 0.3);
    ScopedAudioOutput output("null");
    QueueClient client(readPackets(fixture), 8820);
    ASSERT_EQ(client.open(), NoErr);
    // enqueueNext gives false once the packets are used up; 0.3 seconds are 26460 bytes, which
    // fill 3 buffers.
    while (client.enqueueNext()) {
    }
    ASSERT_EQ(client.queue().start(), NoErr);
    ASSERT_EQ(client.queue().pause(), NoErr);
    // Nothing resumes the queue after this call, so the deferred stop itself has to set the device
    // going again. If it left the queue paused, the wait below would never see the stop.
    ASSERT_EQ(client.queue().stop(false), NoErr);
    EXPECT_TRUE(client.waitForStopped());
    EXPECT_EQ(client.givenBackCount(), client.enqueuedCount());
    EXPECT_TRUE(client.everyBufferCameBackOnce());
}

// The sample time counts what was played since the start: it holds while paused, goes on after
// the pause, reads "stopped" after a stop and starts from 0 again at the next start.
TEST(AudioQueue, SampleTimeHoldsWhilePausedAndRestartsAfterAStop)
{
    ScopedAudioOutput output("null");
    QueueClient client(longPcm(), 44100); // half a second per buffer
    ASSERT_EQ(client.open(), NoErr);
    // Two seconds of sound, or 88200 frames, are queued in all.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(client.enqueueNext());
    double time = -1;
    // Before the first start the status is the same as after a stop.
    EXPECT_EQ(client.queue().getCurrentTime(time), StatusQueueStopped);

    ASSERT_EQ(client.queue().start(), NoErr);
    // The device's pace, however busy the machine: the time moves on, and never past what was queued.
    double playing = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls instead of sleeping once, since a busy machine may start the device late. The loop
    // ends past 2205 frames, a twentieth of a second, or after ten seconds.
    do {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(client.queue().getCurrentTime(playing), NoErr);
    } while (playing <= 0.05 * 44100 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(playing, 0.05 * 44100);
    // 110250 frames, a little above the 88200 that were queued.
    EXPECT_LT(playing, 2.5 * 44100);

    ASSERT_EQ(client.queue().pause(), NoErr);
    double paused = 0;
    ASSERT_EQ(client.queue().getCurrentTime(paused), NoErr);
    // The queue may play on between the last reading and the pause, so the time can be later but
    // never earlier.
    EXPECT_GE(paused, playing);
    // A clock that ran on would gain about 13230 frames in this time.
    std::this_thread::sleep_for(300ms);
    double stillPaused = 0;
    ASSERT_EQ(client.queue().getCurrentTime(stillPaused), NoErr);
    // Exact equality is right here: a clock that stands still gives the same value twice.
    EXPECT_EQ(stillPaused, paused);

    // After a pause, start() resumes; only after a stop does it begin a new count.
    ASSERT_EQ(client.queue().start(), NoErr);
    double resumed = 0;
    const auto resumeDeadline = std::chrono::steady_clock::now() + 10s;
    do {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(client.queue().getCurrentTime(resumed), NoErr);
    } while (resumed <= paused && std::chrono::steady_clock::now() < resumeDeadline);
    EXPECT_GT(resumed, paused) << "the time went back to 0 at the resume";

    ASSERT_EQ(client.queue().stop(true), NoErr);
    EXPECT_EQ(client.queue().getCurrentTime(time), StatusQueueStopped);
    // The stop gave the queued buffers back, so the queue needs a new one to play.
    ASSERT_TRUE(client.enqueueNext());
    ASSERT_EQ(client.queue().start(), NoErr);
    // Starts below zero, so that a call that left it untouched would fail the first check.
    double restarted = -1;
    ASSERT_EQ(client.queue().getCurrentTime(restarted), NoErr);
    EXPECT_GE(restarted, 0.0);
    // A count carried over from before the stop would be at least as large as resumed.
    EXPECT_LT(restarted, resumed);
}

// The streamer stops the queue at once while holding its own lock, and the running-state
// listener takes that lock: stopping and disposing must not wait for the listener.
TEST(AudioQueue, StopAtOnceWhileTheCallerHoldsTheListenersLockDoesNotDeadlock)
{
    ScopedAudioOutput output("null");
    const StreamPackets stream = longPcm();
    // Stands for the streamer's own lock: the scenario holds it from its first step to its last,
    // and the listener needs it to finish.
    std::mutex streamerLock;
    // entered counts before the lock is taken and finished after it, so a difference between them
    // means that a listener is waiting. They are atomic because the queue's callbacks run on
    // another thread.
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    std::atomic<int> givenBack{0};

    // Declared after everything its callbacks capture, so the queue is destroyed first and no
    // callback can reach a variable that is gone.
    std::unique_ptr<AudioQueue> queue;
    ASSERT_EQ(AudioQueue::newOutput(stream.format, [&](AudioQueue *, AudioQueueBuffer *) { ++givenBack; }, queue), NoErr);
    ASSERT_EQ(queue->addPropertyListener(QueuePropertyIsRunning,
                                         [&](AudioQueue *, FourCC) {
                                             ++entered;
                                             { std::lock_guard lock(streamerLock); }
                                             ++finished;
                                         }),
              NoErr);
    // Four buffers of a tenth of a second each, filled with zeros, which are silence in signed
    // PCM.
    std::vector<AudioQueueBuffer *> buffers(4);
    for (AudioQueueBuffer *&buffer : buffers) {
        ASSERT_EQ(queue->allocateBuffer(8820, &buffer), NoErr);
        std::memset(buffer->audioData, 0, 8820);
        buffer->audioDataByteSize = 8820;
    }

    // Runs on a thread of its own, so that a deadlock shows as a timeout here and does not hang
    // the test where it stands.
    auto scenario = std::async(std::launch::async, [&] {
        std::lock_guard lock(streamerLock);
        for (AudioQueueBuffer *buffer : buffers)
            queue->enqueueBuffer(buffer, 0, nullptr);
        queue->start();
        // Give the listener the time to block on the lock we hold.
        while (entered == 0)
            std::this_thread::sleep_for(1ms);
        // The listener is blocked at this point, so a stop that waited for it would never return.
        queue->stop(true);
        // Taken right after the stop, so that buffers returned only by the disposal would not be
        // counted.
        const int afterStop = givenBack;
        queue->dispose(true);
        return afterStop;
    });
    // If the scenario is stuck, returning from the test would not help: the future's destructor
    // waits for its thread.
    if (scenario.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "stop or dispose waited for a listener that waits for the caller's lock";
        std::abort(); // the threads are stuck; nothing can be cleaned up
    }
    EXPECT_EQ(scenario.get(), 4);
    // The listener that was waiting finishes once the lock is free; nothing is called after.
    for (int i = 0; i < 2000 && finished != entered; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(finished.load(), entered.load());
    // Only the report of the start got in. The stop's report could not run while the first was
    // blocked, and the disposal came before its turn.
    EXPECT_EQ(entered.load(), 1);
    queue.reset();
}

// A client may give a buffer back to the queue from inside the output callback, as clients of
// the classic queue refill theirs.
TEST(AudioQueue, BuffersCanBeRequeuedFromTheOutputCallback)
{
    QTemporaryDir folder;
    ScopedAudioOutput output(wavChoice(outputPath(folder)));
    const StreamPackets stream = readPackets(toneFile(QStringLiteral("refill.mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}));
    ASSERT_FALSE(stream.packets.empty());
    // Guards next, played and finished, which the test's thread and the queue's callback both use.
    std::mutex mutex;
    std::condition_variable done;
    std::size_t next = 0;
    int played = 0;
    bool finished = false;
    std::unique_ptr<AudioQueue> queue;
    // Puts one packet into the buffer and queues it; gives false, without queuing, once the
    // packets are used up. The caller must hold the mutex, and the buffer must have room for a
    // whole packet.
    const auto fill = [&](AudioQueue *q, AudioQueueBuffer *buffer) {
        if (next == stream.packets.size())
            return false;
        const QByteArray &packet = stream.packets[next++];
        std::memcpy(buffer->audioData, packet.constData(), std::size_t(packet.size()));
        buffer->audioDataByteSize = std::uint32_t(packet.size());
        // The packet starts at byte 0 and fills all the bytes in use.
        const PacketDescription description{0, 0, std::uint32_t(packet.size())};
        // From the callback this runs on the queue's thread, so the queue must not hold a lock of
        // its own there that enqueueBuffer needs.
        EXPECT_EQ(q->enqueueBuffer(buffer, 1, &description), NoErr);
        return true;
    };
    ASSERT_EQ(AudioQueue::newOutput(
                  stream.format,
                  [&](AudioQueue *q, AudioQueueBuffer *buffer) {
                      std::lock_guard lock(mutex);
                      ++played;
                      // fill runs first and each time, the count is compared only when no packet
                      // is left. With two buffers and 10 packets, the 9th return already finds
                      // nothing to queue, but the 10th is still out; only that one finishes the
                      // test.
                      if (!fill(q, buffer) && played == int(stream.packets.size())) {
                          finished = true;
                          done.notify_all();
                      }
                  },
                  queue),
              NoErr);
    {
        std::lock_guard lock(mutex);
        // With two buffers one can play while the other is refilled.
        for (int i = 0; i < 2; ++i) {
            AudioQueueBuffer *buffer = nullptr;
            ASSERT_EQ(queue->allocateBuffer(4096, &buffer), NoErr);
            ASSERT_TRUE(fill(queue.get(), buffer));
        }
    }
    ASSERT_EQ(queue->start(), NoErr);
    std::unique_lock lock(mutex);
    // The predicate looks at finished before waiting, so a queue that ends before this line is
    // reached is not missed.
    EXPECT_TRUE(done.wait_for(lock, 20s, [&] { return finished; }));
    EXPECT_EQ(played, int(stream.packets.size()));
    // The callback takes this mutex, so it is released before dispose, which may have to wait for
    // a callback in progress.
    lock.unlock();
    queue->dispose(true);
}

namespace {

// call gets the queue under test and a second one, which serves to offer a buffer that belongs
// elsewhere.
struct RejectCase {
    const char *what;
    std::function<OSStatus(AudioQueue &queue, AudioQueue &other)> call;
    OSStatus expected;
};

// The sizes have to agree: one channel of 16 bits makes 2 bytes per frame, and a packet of linear
// PCM is one frame.
StreamFormat pcmFormat()
{
    StreamFormat format;
    format.sampleRate = 44100;
    format.formatID = FormatLinearPCM;
    format.formatFlags = FormatFlagIsSignedInteger | FormatFlagIsPacked;
    format.bytesPerPacket = 2;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 2;
    format.channelsPerFrame = 1;
    format.bitsPerChannel = 16;
    return format;
}

// size is only the number of bytes claimed to be in use; the content is not set. A size above the
// capacity, such as 65 in 64, makes a buffer that enqueueBuffer must refuse.
AudioQueueBuffer *buffer(AudioQueue &queue, std::uint32_t size, std::uint32_t capacity = 64)
{
    AudioQueueBuffer *b = nullptr;
    EXPECT_EQ(queue.allocateBuffer(capacity, &b), NoErr);
    b->audioDataByteSize = size;
    return b;
}

} // namespace

TEST(AudioQueue, RejectsWhatItCannotTake)
{
    ScopedAudioOutput output("null");
    const auto callback = [](AudioQueue *, AudioQueueBuffer *) {};
    std::unique_ptr<AudioQueue> queue;

    // Each of these formats is the valid one with a single field spoiled, so the refusal can only
    // come from that field.
    StreamFormat unknown = pcmFormat();
    unknown.formatID = fourCC("xxxx");
    EXPECT_EQ(AudioQueue::newOutput(unknown, callback, queue), StatusUnsupportedDataFormat);
    StreamFormat noChannels = pcmFormat();
    noChannels.channelsPerFrame = 0;
    EXPECT_EQ(AudioQueue::newOutput(noChannels, callback, queue), StatusUnsupportedDataFormat);
    StreamFormat noRate = pcmFormat();
    noRate.sampleRate = 0;
    EXPECT_EQ(AudioQueue::newOutput(noRate, callback, queue), StatusUnsupportedDataFormat);
    EXPECT_EQ(AudioQueue::newOutput(pcmFormat(), nullptr, queue), StatusQueueInvalidParameter);
    // A refused newOutput leaves the caller's pointer empty.
    EXPECT_EQ(queue, nullptr);

    std::unique_ptr<AudioQueue> other;
    ASSERT_EQ(AudioQueue::newOutput(pcmFormat(), callback, queue), NoErr);
    ASSERT_EQ(AudioQueue::newOutput(pcmFormat(), callback, other), NoErr);

    // Against 64 bytes in use, the first packet starts inside but ends at 60 + 8 = 68, and the
    // second starts before the buffer.
    const PacketDescription outside{60, 0, 8};
    const PacketDescription negative{-1, 0, 8};
    // The rows run in order on the same two queues, so none may leave a state that disturbs the
    // next. One buffer stays queued from the row that queues it twice, but nothing is started, so
    // the last row can still expect the stopped status.
    const RejectCase cases[] = {
        {"a buffer of another queue", [](AudioQueue &q, AudioQueue &o) { return q.enqueueBuffer(buffer(o, 8), 0, nullptr); },
         StatusQueueInvalidBuffer},
        {"no buffer", [](AudioQueue &q, AudioQueue &) { return q.enqueueBuffer(nullptr, 0, nullptr); }, StatusQueueInvalidBuffer},
        {"a buffer queued twice",
         [](AudioQueue &q, AudioQueue &) {
             // The first call takes the buffer into the queue; until it has come back through the
             // callback, a second call must be refused.
             AudioQueueBuffer *b = buffer(q, 8);
             q.enqueueBuffer(b, 0, nullptr);
             return q.enqueueBuffer(b, 0, nullptr);
         },
         StatusQueueBufferInQueue},
        {"an empty buffer", [](AudioQueue &q, AudioQueue &) { return q.enqueueBuffer(buffer(q, 0), 0, nullptr); }, StatusQueueBufferEmpty},
        {"more bytes than room", [](AudioQueue &q, AudioQueue &) { return q.enqueueBuffer(buffer(q, 65), 0, nullptr); },
         StatusQueueInvalidParameter},
        {"a packet past the bytes", [&](AudioQueue &q, AudioQueue &) { return q.enqueueBuffer(buffer(q, 64), 1, &outside); },
         StatusQueueInvalidParameter},
        {"a packet before the bytes", [&](AudioQueue &q, AudioQueue &) { return q.enqueueBuffer(buffer(q, 64), 1, &negative); },
         StatusQueueInvalidParameter},
        {"a buffer of no bytes of room",
         [](AudioQueue &q, AudioQueue &) {
             AudioQueueBuffer *b = nullptr;
             return q.allocateBuffer(0, &b);
         },
         StatusQueueInvalidParameter},
        {"a listener of another property",
         [](AudioQueue &q, AudioQueue &) { return q.addPropertyListener(QueuePropertyMagicCookie, [](AudioQueue *, FourCC) {}); },
         StatusUnsupportedProperty},
        {"setting the running state",
         [](AudioQueue &q, AudioQueue &) {
             // The running state can be read and listened to, but only start, stop and the like
             // change it.
             const std::uint32_t one = 1;
             return q.setProperty(QueuePropertyIsRunning, &one, sizeof one);
         },
         StatusUnsupportedProperty},
        {"an unknown property",
         [](AudioQueue &q, AudioQueue &) {
             std::uint32_t size = 4;
             std::uint32_t value = 0;
             return q.getProperty(fourCC("zzzz"), &value, size);
         },
         StatusUnsupportedProperty},
        {"too little room for the running state",
         [](AudioQueue &q, AudioQueue &) {
             // Two bytes of room for a four-byte value: the call must refuse instead of writing
             // past the end.
             std::uint16_t value = 0;
             std::uint32_t size = sizeof value;
             return q.getProperty(QueuePropertyIsRunning, &value, size);
         },
         StatusBadPropertySize},
        {"an unknown parameter", [](AudioQueue &q, AudioQueue &) { return q.setParameter(7, 0.5f); }, StatusQueueInvalidParameter},
        {"a volume that is no number", [](AudioQueue &q, AudioQueue &) { return q.setParameter(QueueParamVolume, std::nanf("")); },
         StatusQueueInvalidParameter},
        {"the time of a queue never started",
         [](AudioQueue &q, AudioQueue &) {
             double time = 0;
             return q.getCurrentTime(time);
         },
         StatusQueueStopped},
    };
    for (const RejectCase &c : cases)
        EXPECT_EQ(c.call(*queue, *other), c.expected) << c.what;
    // Pins the number behind the name, so that a changed constant shows up here.
    EXPECT_EQ(StatusQueueStopped, 1937010544);
}

TEST(AudioQueue, PropertiesAndParametersReadBackAndEndWithTheDisposal)
{
    ScopedAudioOutput output("null");
    std::unique_ptr<AudioQueue> queue;
    ASSERT_EQ(AudioQueue::newOutput(pcmFormat(), [](AudioQueue *, AudioQueueBuffer *) {}, queue), NoErr);

    // The length is given because the data ends in a zero byte, which a plain C string would drop.
    const QByteArray cookie("\x12\x10\x56\xe5\x00", 5);
    ASSERT_EQ(queue->setProperty(QueuePropertyMagicCookie, cookie.constData(), std::uint32_t(cookie.size())), NoErr);
    std::uint32_t size = 0;
    // Without a place to write to, the call only reports the size, which then sizes the array for
    // the second call.
    ASSERT_EQ(queue->getProperty(QueuePropertyMagicCookie, nullptr, size), NoErr);
    EXPECT_EQ(size, 5u);
    QByteArray readBack(int(size), '\0');
    ASSERT_EQ(queue->getProperty(QueuePropertyMagicCookie, readBack.data(), size), NoErr);
    EXPECT_EQ(readBack, cookie);

    float volume = 0;
    // Volumes outside 0 to 1 are accepted and brought to the nearest end: 1.5 reads back as 1 and
    // -1 as 0.
    for (const auto &[set, expected] : {std::pair{0.25f, 0.25f}, {1.5f, 1.0f}, {-1.0f, 0.0f}}) {
        ASSERT_EQ(queue->setParameter(QueueParamVolume, set), NoErr);
        ASSERT_EQ(queue->getParameter(QueueParamVolume, volume), NoErr);
        EXPECT_EQ(volume, expected) << "set " << set;
    }

    // Starts as neither 0 nor 1, so the check shows that the value was really written.
    std::uint32_t running = 7;
    // size still holds the cookie's 5 bytes and has to be set to the room of the new value.
    size = sizeof running;
    ASSERT_EQ(queue->getProperty(QueuePropertyIsRunning, &running, size), NoErr);
    EXPECT_EQ(running, 0u);
    // Nothing is queued, yet a started queue counts as running: the state follows the calls, not
    // the sound.
    ASSERT_EQ(queue->start(), NoErr);
    ASSERT_EQ(queue->getProperty(QueuePropertyIsRunning, &running, size), NoErr);
    EXPECT_EQ(running, 1u);
    ASSERT_EQ(queue->pause(), NoErr);
    ASSERT_EQ(queue->getProperty(QueuePropertyIsRunning, &running, size), NoErr);
    EXPECT_EQ(running, 1u) << "a paused queue still runs";

    // The disposal ends the queue's work but not the object, which the unique_ptr still owns.
    // Later calls are therefore allowed, and each is answered with the same status, a second
    // dispose included.
    ASSERT_EQ(queue->dispose(true), NoErr);
    AudioQueueBuffer *b = nullptr;
    double time = 0;
    EXPECT_EQ(queue->start(), StatusQueueDisposalPending);
    EXPECT_EQ(queue->stop(true), StatusQueueDisposalPending);
    EXPECT_EQ(queue->allocateBuffer(16, &b), StatusQueueDisposalPending);
    EXPECT_EQ(queue->getCurrentTime(time), StatusQueueDisposalPending);
    EXPECT_EQ(queue->dispose(true), StatusQueueDisposalPending);
}
