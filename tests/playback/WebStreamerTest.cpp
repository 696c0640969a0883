#include "WebStreamer.h"

#include "AudioTestSupport.h"
#include "FixtureHttpServer.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "PlaybackTestSupport.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace tunelo;
using namespace tunelo::playback::test;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using S = WebStreamerState;

namespace {

QByteArray longMp3()
{
    return song(QStringLiteral("long.mp3"));
}

RecordPtr songRecord(const QString &location)
{
    return Dictionary::create({{key::Name, QStringLiteral("Tone")},
                               {key::Artist, QStringLiteral("Fixture Artist")},
                               {key::Album, QStringLiteral("Fixture Album")},
                               {key::Location, location}});
}

// Captures the log lines of one test; lines come from the streamer thread too.
class LogCapture {
public:
    LogCapture()
    {
        setLogSink([this](const QString &line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
    }
    ~LogCapture() { setLogSink(nullptr); }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int count(const QString &prefix) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const QString &line : m_lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A streamer of one song on the fixture server, its delegate and its states, with the null
// output so that time runs as on a real device without a sound server.
class StreamerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        ASSERT_TRUE(musicFolder.isValid());
        UserDefaults::standard().setString(settings::MusicFolder, musicFolder.path());
    }
    void TearDown() override
    {
        streamer.reset();
        UserDefaults::standard().removeObjectForKey(settings::RecordAudioStreams);
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
        UserDefaults::standard().removeObjectForKey(QStringLiteral("BriefStatusMessage"));
        processEventsFor(20); // notices still on their way
    }

    WebStreamer &make(const QString &path)
    {
        return makeFor(songRecord(server.url(path).toString()));
    }
    WebStreamer &makeFor(const RecordPtr &record)
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        streamer.reset();
        states.clear();
        streamer = WebStreamer::initWithDict(record, delegate);
        states.attach(*streamer);
        NotificationCenter::defaultCenter().addObserver(this, WebStreamerStatusChangedNotification, streamer.get(),
                                                        [this](const Notification &) {
                                                            EXPECT_TRUE(QThread::currentThread()
                                                                        == QCoreApplication::instance()->thread());
                                                            ++notices;
                                                        });
        return *streamer;
    }
    bool waitForState(S state, int timeoutMs = 20000)
    {
        return processEventsUntil([&] { return streamer->state() == state; }, timeoutMs);
    }
    bool waitForIdleAfterStart(int timeoutMs = 30000)
    {
        return processEventsUntil([&] { return states.endedIdle(); }, timeoutMs);
    }
    ~StreamerTest() override { NotificationCenter::defaultCenter().removeObserver(this); }

    FixtureHttpServer server;
    QTemporaryDir musicFolder;
    audio::test::ScopedAudioOutput output{"null"};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<WebStreamer> streamer;
    StateLog states;
    int notices = 0;
};

} // namespace

TEST(WebStreamerTables, ErrorMessages)
{
    const std::vector<std::pair<int, const char *>> cases = {
        {0, "No error."},
        {7, "No audio data found."},
        {14, "Audio queue pause failed."},
        {15, "Audio queue buffers don't match."},
        {int(WebStreamerErrorCode::AudioPlaybackFailed), "Audio playback failed"},
        {21, "Audio packets are larger than kAQDefaultBufSize."},
        {22, "Audio playback failed"},
        {1000, "Audio playback failed"},
    };
    for (const auto &[code, message] : cases)
        EXPECT_EQ(WebStreamer::stringForErrorCode(code), QString::fromUtf8(message)) << code;
}

TEST(WebStreamerTables, FileTypeHints)
{
    using namespace audio;
    const std::vector<std::pair<const char *, FourCC>> cases = {
        {"mp3", FileTypeMP3},  {"wav", FileTypeWAVE}, {"aifc", FileTypeAIFC}, {"aiff", FileTypeAIFF},
        {"m4a", FileTypeM4A},  {"mp4", FileTypeMPEG4}, {"caf", FileTypeCAF},  {"aac", FileTypeAAC_ADTS},
        {"MP3", FileTypeMP3},  {"M4A", FileTypeMP3},  {"", FileTypeMP3},     {"ogg", FileTypeMP3},
    };
    for (const auto &[extension, hint] : cases)
        EXPECT_EQ(WebStreamer::hintForFileExtension(QString::fromUtf8(extension)), hint) << extension;
}

TEST(WebStreamerCreation, WithoutARecordThereIsNoStreamer)
{
    LogCapture log;
    EXPECT_EQ(WebStreamer::initWithDict(nullptr, nullptr), nullptr);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("attempting to create streamer from empty dict!")});
}

TEST(WebStreamerCreation, IdleStreamerAnswersWithoutStartingAnything)
{
    auto streamer = WebStreamer::initWithDict(songRecord(QStringLiteral("http://127.0.0.1:1/a.mp3")), nullptr);
    ASSERT_TRUE(streamer);
    EXPECT_TRUE(streamer->isIdle());
    EXPECT_FALSE(streamer->isWaiting());
    streamer->setVolume(0.5f); // no queue: dropped
    streamer->pause();         // not playing: nothing
    EXPECT_TRUE(streamer->isIdle());
    EXPECT_EQ(streamer->duration(), 0.0);
    EXPECT_EQ(streamer->progress(), 0.0);
    streamer->stop(); // returns at once
    EXPECT_TRUE(streamer->isIdle());
}

// The first failure is the one recorded, logged and reported; later ones change nothing.
TEST(WebStreamerCreation, FirstErrorWins)
{
    LogCapture log;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto streamer = WebStreamer::initWithDict(songRecord(QStringLiteral("http://127.0.0.1:1/a.mp3")), delegate);
    streamer->failWithErrorCode(WebStreamerErrorCode::AudioDataNotFound);
    streamer->failWithErrorCode(WebStreamerErrorCode::FileStreamParseBytesFailed);
    processEventsUntil([&] { return !delegate->notFound.empty(); });
    processEventsFor(50);
    EXPECT_EQ(streamer->errorCode(), WebStreamerErrorCode::AudioDataNotFound);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("No audio data found.")});
    ASSERT_EQ(delegate->notFound.size(), 1u);
    EXPECT_EQ(delegate->notFound[0], streamer->trackDict());
    // An idle streamer with an error is not finishing, but its thread would leave at once.
    EXPECT_FALSE(streamer->isFinishing());
    EXPECT_TRUE(streamer->runLoopShouldExit());
}

// A whole song, as a listener hears it: every state in order, the length known from the
// server, the estimate close to the real length, the position reaching the end.
TEST_F(StreamerTest, NormalSongRunsThroughItsStates)
{
    const QByteArray body = song(QStringLiteral("tagged.mp3"));
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(body, "audio/mpeg"));
    WebStreamer &s = make(QStringLiteral("/song.mp3"));
    s.start();

    double lastProgress = 0.0;
    double estimate = 0.0;
    ASSERT_TRUE(processEventsUntil([&] {
        if (s.isPlaying()) {
            lastProgress = std::max(lastProgress, s.progress());
            estimate = s.duration();
        }
        return states.endedIdle();
    }, 30000)) << states.describe().toStdString();

    EXPECT_EQ(states.states(), (std::vector<S>{S::StartingThread, S::WaitingForData, S::WaitingForQueueToStart, S::Playing,
                                               S::Stopping, S::Stopped, S::Idle}))
        << states.describe().toStdString();
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(s.receivedData(), body);
    EXPECT_EQ(s.fileLength(), body.size());
    EXPECT_GT(s.dataOffset(), 0); // the ID3 tag
    EXPECT_NEAR(estimate, 3.0, 0.3);
    EXPECT_GT(lastProgress, 2.0);
    EXPECT_LE(lastProgress, 3.2);
    EXPECT_EQ(s.progress(), lastProgress) << "an idle streamer answers the last position it gave";
    EXPECT_TRUE(delegate->notFound.empty());
    EXPECT_TRUE(delegate->exported.empty()); // recording is off by default
    // every change but, perhaps, the first (posted before we looked)
    EXPECT_TRUE(processEventsUntil([&] { return notices >= 6; })) << notices;

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_FALSE(request.hasHeader("Range"));
}

// Ways to get the same bytes: the song plays to its end by each.
TEST_F(StreamerTest, SongArrivesByAnyRoute)
{
    const QByteArray body = song(QStringLiteral("tagged.mp3"));
    server.setRoute(QStringLiteral("/plain.mp3"), FixtureHttpResponse::ok(body).withoutContentLength());
    server.setRoute(QStringLiteral("/target.mp3"), FixtureHttpResponse::ok(body));
    server.addRedirectChain(QStringLiteral("/hops.mp3"), 3, server.url(QStringLiteral("/target.mp3")).toEncoded());
    for (const char *path : {"/plain.mp3", "/hops.mp3"}) {
        SCOPED_TRACE(path);
        WebStreamer &s = make(QString::fromUtf8(path));
        s.start();
        ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
        EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        EXPECT_EQ(s.receivedData(), body);
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// A song shorter than fifteen buffers: the last, partly filled buffer starts the queue, and the
// song is heard to its end rather than cut off when the queue's start is reported late.
TEST_F(StreamerTest, ShortStreamIsFlushedAndPlayedOut)
{
    const QByteArray body = song(QStringLiteral("tagged.mp3")).left(9000); // about 0.5 s
    server.setRoute(QStringLiteral("/short.mp3"), FixtureHttpResponse::ok(body));
    WebStreamer &s = make(QStringLiteral("/short.mp3"));
    QElapsedTimer clock;
    clock.start();
    s.start();
    ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
    EXPECT_TRUE(states.hasSubsequence({S::WaitingForData, S::FlushingAtEndOfFile, S::WaitingForQueueToStart, S::Stopping,
                                       S::Stopped, S::Idle}))
        << states.describe().toStdString();
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
    EXPECT_GE(clock.elapsed(), 350) << "stopped before the audio could have played";
}

// A server that falls behind: the queue runs dry, the streamer buffers, and plays on once
// fifteen buffers are queued again. The server holds the rest of the song back until the
// streamer says it buffers, so the order of events does not hang on the machine's pace.
TEST_F(StreamerTest, AServerThatFallsBehindMakesItBufferAndPlayOn)
{
    const QByteArray body = song(QStringLiteral("long.mp3"));
    server.setRoute(QStringLiteral("/slow.mp3"), FixtureHttpResponse::ok(body).withStallAfter(body.size() / 5));
    WebStreamer &s = make(QStringLiteral("/slow.mp3"));
    s.start();
    ASSERT_TRUE(processEventsUntil([&] { return s.state() == S::Buffering || s.isIdle(); }, 40000))
        << states.describe().toStdString();
    ASSERT_EQ(s.state(), S::Buffering) << states.describe().toStdString();
    EXPECT_TRUE(s.isWaiting());
    EXPECT_FALSE(s.isPlaying());

    server.releaseStalls();
    ASSERT_TRUE(processEventsUntil([&] { return states.endedIdle(); }, 40000))
        << states.describe().toStdString();
    EXPECT_TRUE(states.hasSubsequence({S::WaitingForQueueToStart, S::Playing, S::Buffering, S::Playing, S::Stopping,
                                       S::Stopped, S::Idle}))
        << states.describe().toStdString();
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(s.receivedData(), body);
}

// While paused the position stands still; start resumes, and start while playing does nothing.
TEST_F(StreamerTest, PauseAndResume)
{
    server.setRoute(QStringLiteral("/long.mp3"), FixtureHttpResponse::ok(longMp3()));
    WebStreamer &s = make(QStringLiteral("/long.mp3"));
    s.start();
    ASSERT_TRUE(waitForState(S::Playing));
    processEventsFor(300);
    s.start(); // playing: nothing
    EXPECT_TRUE(s.isPlaying());

    s.pause();
    EXPECT_TRUE(s.isPaused());
    const double pausedAt = s.progress();
    processEventsFor(400);
    EXPECT_NEAR(s.progress(), pausedAt, 0.05);
    EXPECT_FALSE(s.isWaiting());

    s.start(); // paused: resumes
    EXPECT_TRUE(s.isPlaying());
    EXPECT_TRUE(processEventsUntil([&] { return s.progress() > pausedAt + 0.2; })) << s.progress();

    s.stop();
    EXPECT_TRUE(s.isIdle());
    EXPECT_TRUE(states.hasSubsequence({S::Playing, S::Paused, S::Playing, S::Stopping, S::Idle}))
        << states.describe().toStdString();
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::UserAction);
    EXPECT_TRUE(delegate->notFound.empty());
}

// stop returns in every state the listener can catch, leaves the streamer idle, and is no failure.
TEST_F(StreamerTest, StopReturnsInEveryState)
{
    const QByteArray tune = longMp3();
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(tune));
    server.setRoute(QStringLiteral("/silent.mp3"), FixtureHttpResponse::ok(tune).withStallAfter(0));
    server.setRoute(QStringLiteral("/dry.mp3"), FixtureHttpResponse::ok(tune).withStallAfter(40000));

    struct Case {
        const char *name;
        const char *path;
        std::function<bool(WebStreamer &)> reach;
    };
    const std::vector<Case> cases = {
        {"starting thread", "/song.mp3", [](WebStreamer &) { return true; }},
        {"waiting for data", "/silent.mp3", [this](WebStreamer &) { return waitForState(S::WaitingForData); }},
        {"playing", "/song.mp3", [this](WebStreamer &) { return waitForState(S::Playing); }},
        {"paused", "/song.mp3",
         [this](WebStreamer &s) {
             if (!waitForState(S::Playing))
                 return false;
             s.pause();
             return s.isPaused();
         }},
        {"buffering", "/dry.mp3", [this](WebStreamer &) { return waitForState(S::Buffering); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WebStreamer &s = make(QString::fromUtf8(c.path));
        s.start();
        ASSERT_TRUE(c.reach(s)) << states.describe().toStdString();
        s.stop();
        EXPECT_TRUE(s.isIdle());
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        EXPECT_EQ(s.stopReason(), WebStreamerStopReason::UserAction);
        NotificationCenter::defaultCenter().removeObserver(this);
        server.releaseStalls();
    }
    processEventsFor(50);
    EXPECT_TRUE(delegate->notFound.empty());
}

// Answers that hold no song end the stream with code 7 (error pages included: they are not
// audio to parse), the song is reported once, and the streamer is idle again.
TEST_F(StreamerTest, FailuresBeforeAnyAudio)
{
    const QByteArray tune = song(QStringLiteral("tagged.mp3"));
    server.setRoute(QStringLiteral("/missing.mp3"), FixtureHttpResponse::error(404));
    server.setRoute(QStringLiteral("/broken.mp3"), FixtureHttpResponse::error(500));
    server.setRoute(QStringLiteral("/empty.mp3"), FixtureHttpResponse::ok(QByteArray()));
    server.setRoute(QStringLiteral("/cut.mp3"), FixtureHttpResponse::ok(tune).withResetAfter(0));
    server.setRoute(QStringLiteral("/headonly.mp3"), FixtureHttpResponse::ok(tune.left(200)));
    server.setRoute(QStringLiteral("/elsewhere.mp3"), FixtureHttpResponse::redirect("file:///etc/hosts?key=SECRET"));
    // An error page that happens to hold a song is still an error.
    server.setHandler(QStringLiteral("/gone.mp3"), [tune](const tunelo::test::FixtureHttpRequest &) {
        FixtureHttpResponse response = FixtureHttpResponse::ok(tune);
        response.status = 410;
        return response;
    });

    for (const char *path : {"/missing.mp3", "/broken.mp3", "/gone.mp3", "/empty.mp3", "/cut.mp3", "/headonly.mp3",
                             "/elsewhere.mp3"}) {
        SCOPED_TRACE(path);
        delegate->notFound.clear();
        LogCapture log;
        // A key in the address must never reach the log with the reason.
        WebStreamer &s = make(QString::fromUtf8(path) + QStringLiteral("?key=SECRET"));
        s.start();
        ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
        processEventsUntil([&] { return !delegate->notFound.empty(); });
        processEventsFor(30);
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::AudioDataNotFound);
        const QString lines = log.lines().join(QLatin1Char('|'));
        EXPECT_EQ(log.count(QStringLiteral("No audio data found. (")), 1) << lines.toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("SECRET"))) << lines.toStdString();
        EXPECT_EQ(delegate->notFound.size(), 1u);
        EXPECT_FALSE(states.contains(S::Playing)) << states.describe().toStdString();
        EXPECT_FALSE(states.contains(S::Stopping)) << "a failure while waiting changes no state at once";
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// A connection lost in mid-song: the queue stops at once with the error as the reason.
TEST_F(StreamerTest, FailureWhilePlaying)
{
    const QByteArray tune = longMp3();
    server.setRoute(QStringLiteral("/cut.mp3"), FixtureHttpResponse::ok(tune).withResetAfter(60000));
    LogCapture log;
    WebStreamer &s = make(QStringLiteral("/cut.mp3"));
    s.start();
    ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
    processEventsUntil([&] { return !delegate->notFound.empty(); });
    processEventsFor(30);
    // The read stream's own words come with the code's message.
    EXPECT_EQ(log.count(QStringLiteral("No audio data found. (")), 1) << log.lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(states.hasSubsequence({S::Playing, S::Stopping, S::Idle})) << states.describe().toStdString();
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::AudioDataNotFound);
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::Error);
    EXPECT_EQ(delegate->notFound.size(), 1u);
}

// Locations that are not http or https never reach the network: logged, no error, no report.
TEST_F(StreamerTest, OnlyWebLocationsAreOpened)
{
    for (const char *location : {"file:///etc/passwd", "ftp://127.0.0.1/song.mp3", "not a url", "/tmp/song.mp3"}) {
        SCOPED_TRACE(location);
        LogCapture log;
        WebStreamer &s = makeFor(songRecord(QString::fromUtf8(location)));
        s.start();
        ASSERT_TRUE(waitForIdleAfterStart());
        EXPECT_EQ(log.count(QStringLiteral("Streamer failed creating URL from string: ") + QString::fromUtf8(location)), 1)
            << log.lines().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        EXPECT_EQ(states.states(), (std::vector<S>{S::StartingThread, S::Idle}));
        NotificationCenter::defaultCenter().removeObserver(this);
    }
    processEventsFor(30);
    EXPECT_TRUE(delegate->notFound.empty());
    EXPECT_EQ(server.requestCount(), 0);
}

// A seek restarts the request with a byte range aligned to a packet: for frames of one size
// the offset is exact; for a tagged file whose offsets are estimates, a seek to 0 starts at
// the audio data.
TEST_F(StreamerTest, SeekRestartsWithAByteRange)
{
    struct Case {
        const char *name;
        double target;
        std::function<qint64(WebStreamer &)> expectedStart;
    };
    const std::vector<Case> cases = {
        {"even.mp3", 1.5, [](WebStreamer &s) { return s.dataOffset() + 62 * 384; }},
        {"tagged.mp3", 0.0, [](WebStreamer &s) { return s.dataOffset(); }},
    };
    UserDefaults::standard().setBool(settings::RecordAudioStreams, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const QByteArray body = song(QString::fromUtf8(c.name));
        server.setRoute(QStringLiteral("/seek.mp3"), FixtureHttpResponse::ok(body));
        WebStreamer &s = make(QStringLiteral("/seek.mp3"));
        s.start();
        ASSERT_TRUE(processEventsUntil([&] { return s.isPlaying() && s.progress() > 0.3; }));
        const std::size_t before = states.size();
        s.seekToTime(c.target);
        ASSERT_TRUE(server.waitForRequests(2));
        ASSERT_TRUE(processEventsUntil([&] { return states.hasSubsequence({S::Playing}, before); }))
            << states.describe().toStdString();
        EXPECT_TRUE(states.hasSubsequence({S::Stopping, S::WaitingForData, S::WaitingForQueueToStart, S::Playing}, before))
            << states.describe().toStdString();
        EXPECT_GE(s.progress(), c.target - 0.1);

        const QByteArray range = server.requests().at(1).header("Range");
        EXPECT_EQ(range, "bytes=" + QByteArray::number(c.expectedStart(s)) + '-' + QByteArray::number(body.size()));
        EXPECT_EQ(s.fileLength(), body.size()) << "a ranged answer does not change the length";
        ASSERT_TRUE(waitForIdleAfterStart());
        EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        NotificationCenter::defaultCenter().removeObserver(this);
    }
    processEventsFor(50);
    EXPECT_TRUE(delegate->exported.empty()) << "a song with a seek is not written";
    EXPECT_FALSE(QFile::exists(filePath(*songRecord(QString()))));
}

// Two seeks within one slice: only the later is carried out.
TEST_F(StreamerTest, LaterSeekReplacesAWaitingOne)
{
    const QByteArray body = song(QStringLiteral("even.mp3"));
    server.setRoute(QStringLiteral("/seek.mp3"), FixtureHttpResponse::ok(body));
    WebStreamer &s = make(QStringLiteral("/seek.mp3"));
    s.start();
    ASSERT_TRUE(processEventsUntil([&] { return s.isPlaying() && s.progress() > 0.3; }));
    s.seekToTime(0.5);
    s.seekToTime(2.0);
    ASSERT_TRUE(server.waitForRequests(2));
    processEventsFor(600);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().at(1).header("Range"),
              "bytes=" + QByteArray::number(s.dataOffset() + 83 * 384) + '-' + QByteArray::number(body.size()));
    s.stop();
}

// After a seek only the range asked for is taken. Many simple servers ignore Range and send the
// whole file with 200: the bytes before the seek position are skipped, so the song goes on from
// there and the position never runs past its length. A 206 that starts before the position is
// skipped forward the same way; one that starts after it, or says nothing of where it starts,
// cannot be placed and ends the stream.
TEST_F(StreamerTest, SeekTakesOnlyTheRangeItAskedFor)
{
    const QByteArray body = song(QStringLiteral("even.mp3"));
    // Answers a ranged request with the part from `shift` bytes off the asked start.
    const auto partial = [body](qint64 shift, bool labelled) {
        return [body, shift, labelled](const tunelo::test::FixtureHttpRequest &request) {
            if (!request.hasHeader("Range"))
                return FixtureHttpResponse::ok(body);
            const QByteArray asked = request.header("Range");
            const qint64 first = asked.mid(6, asked.indexOf('-') - 6).toLongLong() + shift;
            FixtureHttpResponse response = FixtureHttpResponse::ok(body.mid(first));
            response.status = 206;
            if (labelled)
                response = response.withHeader("Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                                    + QByteArray::number(body.size() - 1) + '/'
                                                                    + QByteArray::number(body.size()));
            return response;
        };
    };
    server.setRoute(QStringLiteral("/whole.mp3"), FixtureHttpResponse::ok(body).withoutRanges());
    server.setHandler(QStringLiteral("/earlier.mp3"), partial(-5000, true));
    server.setHandler(QStringLiteral("/later.mp3"), partial(4000, true));
    server.setHandler(QStringLiteral("/unlabelled.mp3"), partial(0, false));

    struct Case {
        const char *path;
        bool taken;
    };
    for (const Case &c : {Case{"/whole.mp3", true}, Case{"/earlier.mp3", true}, Case{"/later.mp3", false},
                          Case{"/unlabelled.mp3", false}}) {
        SCOPED_TRACE(c.path);
        delegate->notFound.clear();
        LogCapture log;
        WebStreamer &s = make(QString::fromUtf8(c.path));
        s.start();
        ASSERT_TRUE(processEventsUntil([&] { return s.isPlaying() && s.progress() > 0.3; }));
        s.seekToTime(2.0);
        double last = 0.0;
        ASSERT_TRUE(processEventsUntil([&] {
            if (s.isPlaying())
                last = std::max(last, s.progress());
            return s.isIdle();
        }, 30000)) << states.describe().toStdString();
        processEventsFor(30);
        if (c.taken) {
            EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
            EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
            // Progress is read while playing; the last buffers play out while the stream stops.
            EXPECT_GE(last, 2.0);
            EXPECT_LE(last, 3.2) << "the song went on from the seek position, not from its start";
        } else {
            EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::AudioDataNotFound);
            EXPECT_EQ(delegate->notFound.size(), 1u);
            EXPECT_EQ(log.count(QStringLiteral("No audio data found. (the server answered a request for bytes from")), 1)
                << log.lines().join(QLatin1Char('|')).toStdString();
        }
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// Linear PCM packets come without descriptions and are never counted for the estimate: the
// format's own rate (bytes per frame x sample rate) gives the length, and seeks land on a frame.
TEST_F(StreamerTest, LinearPcmKnowsItsLengthAndSeeks)
{
    struct Case {
        const char *name;
        const char *path;
        qint64 bytesPerFrame;
    };
    for (const Case &c : {Case{"pcm16.wav", "/song.wav", 2}, Case{"pcm16.aiff", "/song.aiff", 4}}) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const QByteArray body = song(QString::fromUtf8(c.name));
        server.setRoute(QString::fromUtf8(c.path), FixtureHttpResponse::ok(body));
        WebStreamer &s = make(QString::fromUtf8(c.path));
        s.start();
        ASSERT_TRUE(processEventsUntil([&] { return s.isPlaying() && s.progress() > 0.2; }));
        EXPECT_DOUBLE_EQ(s.calculatedBitRate(), 8.0 * double(c.bytesPerFrame) * 44100.0);
        EXPECT_NEAR(s.duration(), 3.0, 0.01);

        s.seekToTime(1.5);
        ASSERT_TRUE(server.waitForRequests(2));
        const QByteArray range = server.requests().at(1).header("Range");
        ASSERT_TRUE(range.startsWith("bytes=")) << range.toStdString();
        const qint64 audioStart = range.mid(6, range.indexOf('-') - 6).toLongLong() - s.dataOffset();
        EXPECT_EQ(audioStart % c.bytesPerFrame, 0) << "a whole frame";
        EXPECT_NEAR(double(audioStart / c.bytesPerFrame), 1.5 * 44100.0, 1.0);

        double last = 0.0;
        ASSERT_TRUE(processEventsUntil([&] {
            if (s.isPlaying())
                last = std::max(last, s.progress());
            return s.isIdle();
        }, 30000)) << states.describe().toStdString();
        EXPECT_GE(last, 1.5);
        EXPECT_LE(last, 3.1);
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// ADTS frames tell nothing of the later ones, so the buffers are filled to a size taken from the
// first frames. After a second of silence (frames of a few bytes) the louder frames are far
// larger than that, and must still fit and play.
TEST_F(StreamerTest, AdtsFramesMayOutgrowTheFirstOnes)
{
    server.setRoute(QStringLiteral("/quiet.aac"), FixtureHttpResponse::ok(song(QStringLiteral("quiet.aac"))));
    WebStreamer &s = make(QStringLiteral("/quiet.aac"));
    s.start();
    std::uint32_t first = 0;
    ASSERT_TRUE(processEventsUntil([&] {
        if (first == 0)
            first = s.packetBufferSize();
        return states.endedIdle();
    }, 30000)) << states.describe().toStdString();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 1024u) << "the first frames of silence are small";
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
    EXPECT_TRUE(states.contains(S::Playing));
}

// Before the first packets there is no bit rate: the seek is dropped, yet the song is then no
// longer written at its end.
TEST_F(StreamerTest, SeekBeforeTheFirstPacketsIsDropped)
{
    UserDefaults::standard().setBool(settings::RecordAudioStreams, true);
    const QByteArray body = song(QStringLiteral("tagged.mp3"));
    server.setRoute(QStringLiteral("/late.mp3"), FixtureHttpResponse::ok(body).withStallAfter(0));
    WebStreamer &s = make(QStringLiteral("/late.mp3"));
    s.start();
    ASSERT_TRUE(waitForState(S::WaitingForData));
    s.seekToTime(1.0);
    processEventsFor(400);
    server.releaseStalls();
    ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
    EXPECT_FALSE(states.hasSubsequence({S::Stopping, S::WaitingForData})) << states.describe().toStdString();
    processEventsFor(50);
    EXPECT_TRUE(delegate->exported.empty());
    EXPECT_FALSE(QFile::exists(filePath(*s.trackDict())));
}

// A seek in seconds made while only the first packets have come (the answer holds still after
// them) is taken against the song's length, never against the placeholder rate that would put
// it at the end of the file: MP3 and M4A tell their length at once, ADTS only by its packets,
// which the seek waits for.
TEST_F(StreamerTest, AnEarlySeekInSecondsLandsOnItsTarget)
{
    for (const EarlySeekCase &c : kEarlySeekCases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const EarlySeekSong served = serveEarlySeekSong(server, c);
        ASSERT_FALSE(served.path.isEmpty());
        const QByteArray &body = served.body;
        const PacketLayout &layout = served.layout;
        const QString &path = served.path;
        WebStreamer &s = make(path);
        s.start();
        ASSERT_TRUE(processEventsUntil([&] { return states.contains(S::Playing); })) << states.describe().toStdString();

        const std::size_t before = states.size();
        s.seekToTime(0.6 * layout.length());
        if (!c.tellsItsLength)
            server.releaseStalls();
        ASSERT_TRUE(server.waitForRequests(2, 20000));
        ASSERT_TRUE(processEventsUntil([&] { return s.state() == S::Buffering || s.isIdle(); }));
        ASSERT_EQ(s.state(), S::Buffering) << "the song played out: " << states.describe().toStdString();
        EXPECT_TRUE(states.hasSubsequence({S::Stopping, S::WaitingForData, S::Playing, S::Buffering}, before))
            << states.describe().toStdString();
        expectShownAsHeard(layout, rangeStart(server.requests().at(1).header("Range")), 0.6 * layout.length(), s.progress());
        EXPECT_EQ(s.fileLength(), body.size());
        s.stop();
        server.releaseStalls();
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// With recording on, a song played to its end is written to its place in the music folder,
// replacing what is there; stopped, failed or unrecorded songs are not.
TEST_F(StreamerTest, RecordingWritesCompleteSongsOnly)
{
    const QByteArray body = song(QStringLiteral("tagged.mp3"));
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(body));
    server.setRoute(QStringLiteral("/cut.mp3"), FixtureHttpResponse::ok(body).withResetAfter(30000));

    struct Case {
        const char *name;
        const char *path;
        bool record;
        bool stopEarly;
        bool written;
    };
    const std::vector<Case> cases = {
        {"recorded", "/song.mp3", true, false, true},
        {"recording off", "/song.mp3", false, false, false},
        {"stopped by the user", "/song.mp3", true, true, false},
        {"failed", "/cut.mp3", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate->exported.clear();
        UserDefaults::standard().setBool(settings::RecordAudioStreams, c.record);
        const RecordPtr record = songRecord(server.url(QString::fromUtf8(c.path)).toString());
        record->set(key::Downloaded, true); // the file already there is its own earlier copy
        const QString path = filePath(*record);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an older download");
        }
        WebStreamer &s = makeFor(record);
        s.start();
        if (c.stopEarly) {
            ASSERT_TRUE(waitForState(S::Playing));
            s.stop();
        }
        ASSERT_TRUE(waitForIdleAfterStart());
        // The written file is announced from the main loop.
        if (c.written)
            EXPECT_TRUE(processEventsUntil([&] { return !delegate->exported.empty(); }, 20000));
        else
            processEventsFor(50);
        if (!c.stopEarly && std::string(c.path) == "/song.mp3") {
            EXPECT_EQ(s.receivedData(), body) << "the whole song is held, recorded or not";
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (c.written) {
            EXPECT_EQ(file.readAll(), body);
            ASSERT_EQ(delegate->exported.size(), 1u);
            EXPECT_EQ(delegate->exported[0], record);
        } else {
            EXPECT_EQ(file.readAll(), "an older download");
            EXPECT_TRUE(delegate->exported.empty());
        }
        QFile::remove(path);
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// A connection that closes early, from a server that sent no Content-Length, looks like the end
// of the song. Only a song whose length is known (announced, or told by the file: an MP3's Info
// frame, an MP4's 'mdat', a WAV's 'data') and whose every byte arrived replaces the earlier
// download; anything else is logged and leaves that file alone.
TEST_F(StreamerTest, RecordingNeedsEveryByteOfAKnownLength)
{
    UserDefaults::standard().setBool(settings::RecordAudioStreams, true);
    struct Case {
        const char *name;
        const char *song;
        qint64 cut;       // bytes served; 0: all of them
        qint64 stallAt;   // a stall there, released once playing, and then the close
        bool written;
        const char *logged; // the start of the line that tells why not
        bool ownCopy = true; // the file already there is this song's earlier download
    };
    const std::vector<Case> cases = {
        {"whole MP3", "tagged.mp3", 0, -1, true, nullptr},
        {"whole WAV", "pcm16.wav", 0, -1, true, nullptr},
        {"whole M4A", "tone.m4a", 0, -1, true, nullptr},
        {"MP3 cut short", "tagged.mp3", 20000, -1, false, "The streamed song is not written: 20000 of its "},
        {"WAV cut short", "pcm16.wav", 100000, -1, false, "The streamed song is not written: 100000 of its "},
        {"M4A cut short", "tone.m4a", 20000, -1, false, "The streamed song is not written: 20000 of its "},
        {"MP3 stalled, then closed", "tagged.mp3", 30000, 30000, false, "The streamed song is not written: 30000 of its "},
        {"MP3 without any length", "even.mp3", 0, -1, false, "The streamed song is not written: neither the server nor"},
        // A song on disk with the same artist, album and name has its file there.
        {"whole MP3 where a look-alike's file lies", "tagged.mp3", 0, -1, false, "The streamed song is not written: ",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate->exported.clear();
        LogCapture log;
        const QByteArray whole = song(QString::fromUtf8(c.song));
        const QByteArray served = c.cut > 0 ? whole.left(c.cut) : whole;
        FixtureHttpResponse response = FixtureHttpResponse::ok(served).withoutContentLength();
        if (c.stallAt >= 0)
            response = response.withStallAfter(c.stallAt);
        const QString route = QStringLiteral("/") + QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))
            + QStringLiteral(".") + QFileInfo(QString::fromUtf8(c.song)).suffix();
        server.setRoute(route, response);
        const RecordPtr record = songRecord(server.url(route).toString());
        if (c.ownCopy)
            record->set(key::Downloaded, true);
        const QString path = filePath(*record);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an older download");
        }
        WebStreamer &s = makeFor(record);
        s.start();
        if (c.stallAt >= 0) {
            ASSERT_TRUE(waitForState(S::Playing)) << states.describe().toStdString();
            server.releaseStalls();
        }
        ASSERT_TRUE(waitForIdleAfterStart()) << states.describe().toStdString();
        // The written file is announced from the main loop.
        if (c.written)
            EXPECT_TRUE(processEventsUntil([&] { return !delegate->exported.empty(); }, 20000));
        else
            processEventsFor(50);
        EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
        EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile) << "to the streamer the song ended";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (c.written) {
            EXPECT_EQ(file.readAll(), whole);
            EXPECT_EQ(delegate->exported.size(), 1u);
        } else {
            EXPECT_EQ(file.readAll(), "an older download");
            EXPECT_TRUE(delegate->exported.empty());
            EXPECT_EQ(log.count(QString::fromUtf8(c.logged)), 1) << log.lines().join(QLatin1Char('|')).toStdString();
        }
        QFile::remove(path);
        NotificationCenter::defaultCenter().removeObserver(this);
    }
}

// A song that cannot be written leaves the status line saying so.
TEST_F(StreamerTest, RecordingFailureIsShownInTheStatusLine)
{
    UserDefaults::standard().setBool(settings::RecordAudioStreams, true);
    const QByteArray body = song(QStringLiteral("tagged.mp3")).left(20000);
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(body));
    const RecordPtr record = songRecord(server.url(QStringLiteral("/song.mp3")).toString());
    // The album folder is a file: nothing can be written below it.
    const QString album = QFileInfo(filePath(*record)).path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(album).path()));
    QFile blocker(album);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    WebStreamer &s = makeFor(record);
    s.start();
    ASSERT_TRUE(waitForIdleAfterStart());
    // The status is set from the main loop, after the streamer has gone idle.
    EXPECT_TRUE(processEventsUntil([] {
        return UserDefaults::standard().stringForKey(QStringLiteral("BriefStatusMessage")) == QStringLiteral("Export failed");
    }));
    EXPECT_TRUE(delegate->exported.empty());
}

// Linear PCM announces one frame as its packet size; the ring still gets buffers of a useful
// size, in whole frames, and the song plays to its end.
TEST_F(StreamerTest, LinearPcmUsesFullSizeBuffers)
{
    const QByteArray body = song(QStringLiteral("pcm16.wav"));
    server.setRoute(QStringLiteral("/song.wav"), FixtureHttpResponse::ok(body));
    WebStreamer &s = make(QStringLiteral("/song.wav"));
    s.start();
    std::uint32_t size = 0;
    ASSERT_TRUE(processEventsUntil([&] {
        if (s.isPlaying())
            size = s.packetBufferSize();
        return states.endedIdle();
    }, 30000));
    EXPECT_GE(size, WebStreamer::kAQDefaultBufSize);
    EXPECT_EQ(size % 4, 0u);
    EXPECT_EQ(s.errorCode(), WebStreamerErrorCode::NoError);
    EXPECT_EQ(s.stopReason(), WebStreamerStopReason::EndOfFile);
}

// Destroying a streamer in mid-song stops it first.
TEST_F(StreamerTest, DestroyingAPlayingStreamerStopsIt)
{
    server.setRoute(QStringLiteral("/long.mp3"), FixtureHttpResponse::ok(longMp3()));
    WebStreamer &s = make(QStringLiteral("/long.mp3"));
    s.start();
    ASSERT_TRUE(waitForState(S::Playing));
    streamer.reset();
    EXPECT_TRUE(server.waitForOpenConnections(0));
}
