#include "PWPlayer.h"

#include "AudioTestSupport.h"
#include "FixtureHttpServer.h"
#include "LibrarySettings.h"
#include "Movie.h"
#include "PlaybackTestSupport.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tunelo;
using namespace tunelo::playback::test;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using tunelo::test::ScopedScriptedPresenter;

namespace {

class FakeController : public PWPlayerDelegate {
public:
    void updateProgress(QTimer *) override { ++progressCalls; }
    void playbackStateChanged(const Notification &) override { ++stateNotices; }
    void movieDidEnd(const Notification &) override { ++movieEnds; }
    std::shared_ptr<WebStreamerDelegate> dataManager() override { return library; }

    std::shared_ptr<RecordingDelegate> library = std::make_shared<RecordingDelegate>();
    int progressCalls = 0;
    int stateNotices = 0;
    int movieEnds = 0;
};

QString wavTone()
{
    return audio::test::toneFile(QStringLiteral("player.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 1.0);
}

RecordPtr webRecord(const QString &name, const QString &location)
{
    return Dictionary::create({{key::Name, name},
                               {key::Artist, QStringLiteral("Player Artist")},
                               {key::Album, QStringLiteral("Player Album")},
                               {key::Location, location}});
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(musicFolder.isValid());
        ASSERT_TRUE(server.isListening());
        UserDefaults::standard().setString(settings::MusicFolder, musicFolder.path());
    }
    void TearDown() override
    {
        player.stop();
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
        processEventsFor(20);
    }

    // A copy of the tone under the artist folder of `record`, at `relative`.
    QString placeCopy(const RecordPtr &record, const QString &relative)
    {
        const QString path = artistPath(*record) + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(wavTone(), path));
        return path;
    }

    QTemporaryDir musicFolder;
    FixtureHttpServer server;
    audio::test::ScopedAudioOutput output{"null"};
    FakeController controller;
    PWPlayer player{&controller};
};

} // namespace

// A local file plays from disk through the movie player, with the progress timer running; a
// movie at another rate than 1 is set playing by playPause.
TEST_F(PlayerTest, LocalFilePlaysAsAMovie)
{
    const RecordPtr record = webRecord(QStringLiteral("tone"), QUrl::fromLocalFile(wavTone()).toString());
    player.playTrack(record);
    ASSERT_TRUE(player.qtMovie());
    EXPECT_TRUE(player.hasMedia());
    EXPECT_FALSE(player.isStreaming());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.duration(), 1);
    ASSERT_TRUE(player.progressUpdateTimer());
    EXPECT_TRUE(processEventsUntil([&] { return controller.progressCalls >= 2; }, 3000));

    player.playPause();
    EXPECT_EQ(player.qtMovie()->rate(), 0.0f);
    EXPECT_FALSE(player.isPlaying());
    player.seekToTime(50); // not playing: nothing
    EXPECT_EQ(player.currentTime(), 0);
    player.qtMovie()->setRate(0.5f);
    player.playPause();
    EXPECT_EQ(player.qtMovie()->rate(), 1.0f);

    EXPECT_TRUE(processEventsUntil([&] { return controller.movieEnds == 1; }, 10000));
    EXPECT_TRUE(player.hasMedia()) << "the movie stays loaded until stop";
    player.stop();
    EXPECT_FALSE(player.hasMedia());
    EXPECT_FALSE(player.progressUpdateTimer());
    EXPECT_EQ(player.currentTime(), 0);
    EXPECT_EQ(player.remainingTime(), -1);
}

// iTunes names a file of this machine "file://localhost/..."; that is the file, escapes decoded,
// also into bytes that are no UTF-8 (a Latin-1 name of an old collection). A file URL of another
// host names no file here, even when this machine has one at its path.
TEST_F(PlayerTest, AFileURLOfThisMachinePlaysWhateverItsFormAndAnotherHostsIsMissing)
{
    const QString tone = wavTone();
    const QString spaced = musicFolder.path() + QStringLiteral("/iTunes Music/01 Tone #1.wav");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(spaced).path()));
    ASSERT_TRUE(QFile::copy(tone, spaced));
    const auto encoded = [](const QString &path) { return QString::fromLatin1(QUrl::toPercentEncoding(path, "/")); };
    QFile toneFile(tone);
    ASSERT_TRUE(toneFile.open(QIODevice::ReadOnly));
    const QByteArray toneBytes = toneFile.readAll();
    const QByteArray latin1 = QFile::encodeName(musicFolder.path()) + "/caf\xE9.wav";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, toneBytes.constData(), size_t(toneBytes.size())), toneBytes.size());
    ::close(fd);
    const QStringList locations = {QStringLiteral("file://localhost") + encoded(spaced),
                                   QStringLiteral("file://LOCALHOST") + encoded(tone),
                                   QStringLiteral("file://") + QString::fromLatin1(latin1.toPercentEncoding("/"))};
    // An alert the script does not expect fails the test instead of waiting for a listener.
    ScopedScriptedPresenter presenter;
    for (const QString &location : locations) {
        SCOPED_TRACE(location.toStdString());
        player.playTrack(webRecord(QStringLiteral("tone"), location));
        EXPECT_TRUE(player.qtMovie()) << "played from disk";
        EXPECT_TRUE(controller.library->notFound.empty());
        player.stop();
    }
    ::unlink(latin1.constData()); // a name Qt's recursive removal cannot see

    presenter->answerNextAlert(AlertFirstButtonReturn);
    const QString elsewhere = QString(QStringLiteral("file://otherhost") + encoded(tone));
    player.playTrack(webRecord(QStringLiteral("tone"), elsewhere));
    EXPECT_FALSE(player.hasMedia());
    EXPECT_EQ(controller.library->notFound.size(), 1u);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("File not found"));
}

// A web song with a downloaded copy plays the copy. The copy is found by its whole file name in
// any folder below the artist's, whatever its case; a longer name that merely ends the same is
// not the song; a Location without an extension looks for .mp3.
TEST_F(PlayerTest, DownloadedCopyIsPlayedFromDisk)
{
    struct Case {
        const char *name;
        const char *location;
        const char *copy;
        bool found;
    };
    const std::vector<Case> cases = {
        {"song", "http://127.0.0.1:9/x/song.mp3", "Some Album/Song.MP3", true},
        {"song", "http://127.0.0.1:9/x/song", "deep/er/song.mp3", true},
        {"song", "http://127.0.0.1:9/x/song.mp3", "a/bigsong.mp3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.copy);
        const RecordPtr record = webRecord(QString::fromUtf8(c.name), QString::fromUtf8(c.location));
        QDir(artistPath(*record)).removeRecursively();
        placeCopy(record, QString::fromUtf8(c.copy));
        player.playTrack(record);
        EXPECT_EQ(player.qtMovie() != nullptr, c.found);
        EXPECT_EQ(player.isStreaming(), !c.found);
        player.stop();
    }
}

// A local file that is gone: the library hears of it, the listener is told where it was
// looked for, nothing plays and no timer runs.
TEST_F(PlayerTest, MissingFileIsReportedAndAlerted)
{
    ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertFirstButtonReturn);
    const QString path = musicFolder.path() + QStringLiteral("/gone.mp3");
    const RecordPtr record = webRecord(QStringLiteral("gone"), QUrl::fromLocalFile(path).toString());
    player.playTrack(record);

    ASSERT_EQ(controller.library->notFound.size(), 1u);
    EXPECT_EQ(controller.library->notFound[0], record);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("File not found"));
    EXPECT_EQ(presenter->alerts[0].informativeText, QStringLiteral("The file at path %1 could not be located.").arg(path));
    EXPECT_EQ(presenter->alerts[0].buttonTitles, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(presenter->events, (QStringList{QStringLiteral("activate"), QStringLiteral("beep"), QStringLiteral("alert")}));
    EXPECT_FALSE(player.hasMedia());
    EXPECT_FALSE(player.progressUpdateTimer());
}

// A file the movie player cannot open: its reason in a notice, nothing plays.
TEST_F(PlayerTest, UnreadableFileShowsTheReason)
{
    ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertFirstButtonReturn);
    const QString path = musicFolder.path() + QStringLiteral("/noise.mp3");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(FixtureHttpServer::garbage(4096));
    file.close();
    player.playTrack(webRecord(QStringLiteral("noise"), QUrl::fromLocalFile(path).toString()));
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_FALSE(presenter->alerts[0].messageText.isEmpty());
    EXPECT_FALSE(player.hasMedia());
    EXPECT_FALSE(player.progressUpdateTimer());
}

// Any other song streams: the controller hears the streamer's notices, a seek by percentage
// asks for that share of the estimated length, and a seek while paused does nothing.
TEST_F(PlayerTest, WebSongStreams)
{
    const QString tone = audio::test::toneFile(QStringLiteral("player-long.mp3"),
                                               {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                                QStringLiteral("-b:a"), QStringLiteral("128k")},
                                               8.0);
    QFile file(tone);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray body = file.readAll();
    server.setRoute(QStringLiteral("/web.mp3"), FixtureHttpResponse::ok(body));
    player.playTrack(webRecord(QStringLiteral("web"), server.url(QStringLiteral("/web.mp3")).toString()));
    ASSERT_TRUE(player.isStreaming());
    ASSERT_TRUE(player.streamer());
    ASSERT_TRUE(player.progressUpdateTimer());
    // A slow build (ThreadSanitizer) can spend a whole second in one turn of the event loop, so
    // the progress report is waited for as well, not assumed to have come with the second.
    ASSERT_TRUE(processEventsUntil(
        [&] { return player.isPlaying() && player.currentTime() >= 1 && controller.progressCalls > 0; }));
    // waiting for data, for the queue, playing: the notices come from the main loop, after the
    // states they tell of
    EXPECT_TRUE(processEventsUntil([&] { return controller.stateNotices >= 3; })) << controller.stateNotices;
    EXPECT_NEAR(player.duration(), 8, 1);

    player.playPause();
    EXPECT_TRUE(player.streamer()->isPaused());
    EXPECT_FALSE(player.isPlaying());
    player.seekToTime(50);
    processEventsFor(500);
    EXPECT_EQ(server.requestCount(), 1);
    player.playPause();
    EXPECT_TRUE(player.isPlaying());

    const double length = player.streamer()->duration();
    player.seekToTime(50);
    ASSERT_TRUE(server.waitForRequests(2));
    const QByteArray range = server.requests().at(1).header("Range");
    ASSERT_TRUE(range.startsWith("bytes="));
    const qint64 start = range.mid(6, range.indexOf('-') - 6).toLongLong();
    const qint64 offset = player.streamer()->dataOffset();
    // Half the estimated length, in bytes of audio, give or take a packet's alignment.
    EXPECT_NEAR(double(start - offset) / double(body.size() - offset), 0.5, 0.03) << range.constData() << " " << length;

    const int before = controller.stateNotices;
    player.stop();
    processEventsFor(100);
    EXPECT_EQ(controller.stateNotices, before) << "notices queued before stop are not delivered";
    EXPECT_FALSE(player.hasMedia());
    EXPECT_EQ(player.remainingTime(), -1);
}

// backTrack on a stream seeks to its start, which also keeps it from being recorded.
TEST_F(PlayerTest, BackTrackOnAStreamRestartsIt)
{
    UserDefaults::standard().setBool(settings::RecordAudioStreams, true);
    const QByteArray body = song(QStringLiteral("tagged.mp3"));
    ASSERT_FALSE(body.isEmpty());
    server.setRoute(QStringLiteral("/back.mp3"), FixtureHttpResponse::ok(body));
    const RecordPtr record = webRecord(QStringLiteral("back"), server.url(QStringLiteral("/back.mp3")).toString());
    player.playTrack(record);
    ASSERT_TRUE(processEventsUntil([&] { return player.isPlaying() && player.streamer()->progress() > 0.5; }));
    player.backTrack();
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.requests().at(1).header("Range"),
              "bytes=" + QByteArray::number(player.streamer()->dataOffset()) + '-' + QByteArray::number(body.size()));
    ASSERT_TRUE(processEventsUntil([&] { return player.streamer()->isIdle(); }, 20000));
    processEventsFor(50);
    EXPECT_TRUE(controller.library->exported.empty());
    EXPECT_FALSE(QFile::exists(filePath(*record)));
    UserDefaults::standard().removeObjectForKey(settings::RecordAudioStreams);
}

// A click on the position bar in the first moments of a stream, before enough packets have come
// for a bit rate of the streamer's own: the song goes on from the place clicked, and the position
// shown is the one heard. MP3 and M4A tell their length at once (the frame header with the
// Content-Length, an Info frame, the sample table); ADTS tells nothing, and the click waits for
// the length.
TEST_F(PlayerTest, AnEarlySeekLandsWhereTheListenerClicked)
{
    for (const EarlySeekCase &c : kEarlySeekCases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const EarlySeekSong served = serveEarlySeekSong(server, c);
        ASSERT_FALSE(served.path.isEmpty());
        const PacketLayout &layout = served.layout;
        const QString &path = served.path;
        player.playTrack(webRecord(QStringLiteral("early"), server.url(path).toString()));
        ASSERT_TRUE(player.streamer());
        ASSERT_TRUE(processEventsUntil([&] { return player.isPlaying(); }));

        player.seekToTime(60);
        // A waiting click needs the rest of the first answer; a click carried out at once must
        // not have the answer from the seek position released.
        if (!c.tellsItsLength)
            server.releaseStalls();
        // The progress timer carries a waiting click out: the main thread's events must flow.
        ASSERT_TRUE(processEventsUntil([&] { return server.requestCount() >= 2; }));
        ASSERT_TRUE(processEventsUntil([&] {
            return player.streamer()->state() == WebStreamerState::Buffering || player.streamer()->isIdle();
        }));
        ASSERT_EQ(player.streamer()->state(), WebStreamerState::Buffering) << "the song played out";
        expectShownAsHeard(layout, rangeStart(server.requests().at(1).header("Range")), 0.6 * layout.length(),
                           player.streamer()->progress());
        EXPECT_NEAR(player.streamer()->duration(), layout.length(), 0.5);
        EXPECT_EQ(server.requestCount(), 2);
        player.stop();
        server.releaseStalls();
    }
}
