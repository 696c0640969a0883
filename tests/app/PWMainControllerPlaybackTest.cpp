/*
 * Drives a real main window controller through song choice, playback, play counts, streams,
 * downloads, volume and display, against a fixture HTTP server, scripted alerts and a null audio
 * output. Each test gets its own controller, window and empty library from the fixture, puts songs
 * into a playlist, a search or the library, calls the controller's slots or clicks its buttons,
 * and reads back player state, records, widgets and defaults. Work that the controller leaves to a
 * later turn of the event loop is awaited by running that loop, not by sleeping. Alerts are
 * answered inside the call that raises them, so the answer must be queued before that call.
 */
#include "PWMainController.h"

#include "AppSettings.h"
#include "AudioFixtures.h"
#include "FixtureHttpServer.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWSongInfoDownloader.h"
#include "PWSourceListController.h"
#include "PostedEventProbe.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TrackPaths.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"
#include "WebStreamer.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include "JXTickerView.h"
#include "PWProgressBar.h"
#include "PWVolumeSlider.h"
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using tunelo::test::ScopedScriptedPresenter;

namespace {

// The defaults key under which the window's status line is read back; status() is its reader.
const QString kStatus = QStringLiteral("BriefStatusMessage");

// Turns the main event loop until the condition holds and tells whether it did. A condition that
// already holds returns true without handling a single event, so a test that needs pending events
// delivered must wait for something those events change.
bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Looked at only after the condition has failed, so a change made by the last turn before
        // the limit still counts as success.
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Gives the threads of the server and the streamer time to work; without it the loop would
        // spin whenever no event is pending.
        QThread::msleep(2);
    }
    return true;
}

// A small picture of one plain colour. PNG keeps colours exactly, and scaling a plain picture
// leaves its middle unchanged, so showsCover() can recognise it by a single pixel.
QByteArray pngCover()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save writes only to a device open for writing, so the buffer is opened first; the
    // bytes land in the array it wraps.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Last FM's answer about a song, with the names as the service spells them and a cover on the
// fixture server.
QByteArray trackInfoAnswer(const QString &coverAddress)
{
    // One arg() call replaces each of the three %1 marks with the same cover address. The song and
    // artist names differ from those fileSong() gives, so seeing them in the ticker proves that
    // the answer was received and used.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<lfm status=\"ok\"><track><name>Tone (Remastered)</name>"
                          "<artist><name>The Tone Makers</name></artist>"
                          "<album><title>Sines</title><mbid>mb-1</mbid>"
                          "<image size=\"small\">%1</image><image size=\"medium\">%1</image>"
                          "<image size=\"large\">%1</image></album>"
                          "<toptags><tag><name>test</name></tag></toptags></track></lfm>")
        .arg(coverAddress)
        .toUtf8();
}

// Silence as 16-bit stereo PCM at 8 kHz: a song of any whole length, quick to make.
QString silentWav(const QString &folder, int seconds)
{
    const QString path = folder + QStringLiteral("/silence-%1s.wav").arg(seconds);
    const quint32 rate = 8000, channels = 2, bytesPerFrame = channels * 2;
    // One frame is 2 channels of 2 bytes, so a second takes 8000 * 4 = 32000 bytes and a
    // five-second song 160000.
    const quint32 dataSize = rate * bytesPerFrame * quint32(seconds);
    QByteArray wav;
    // WAV stores numbers with the lowest byte first; shifting byte by byte gives that order on any
    // host.
    const auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
    const auto u16 = [&](quint32 v) { for (int i = 0; i < 2; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
    // samples.
    u32(36 + dataSize);
    wav.append("WAVEfmt ");
    // The format chunk is 16 bytes long and begins with 1, the code for plain PCM. The fields
    // after it must stay in this order and width, since a reader finds them by position.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * bytesPerFrame);
    u16(bytesPerFrame);
    u16(16);
    wav.append("data");
    u32(dataSize);
    wav.append(QByteArray(int(dataSize), '\0'));
    QFile file(path);
    // A file that cannot be opened or is written short gives an empty path, which the calling test
    // asserts against before it plays anything.
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return {};
    return path;
}

// The states of the player's stream as its notices reached the window. A notice carries no
// state, and the window reads the streamer's own when the notice arrives, by which time the
// streamer's thread may have moved on; so the state is read just before the window's observer
// runs: observers run in the order they were added, and the player adds the window's each time it
// starts a stream. Made before the stream starts.
class StreamNoticesToTheWindow {
public:
    // The observer keeps a reference to the player and the address of this object, so the player
    // must live at least as long as the recorder.
    explicit StreamNoticesToTheWindow(const PWPlayer &player)
    {
        NotificationCenter::defaultCenter().addObserver(
            this, WebStreamerStatusChangedNotification, nullptr, [this, &player](const Notification &notification) {
                // A late notice of a streamer the player has let go reaches nobody.
                if (const WebStreamer *streamer = player.streamer(); streamer && streamer == notification.object)
                    states.push_back(streamer->state());
            });
    }
    // Takes the observer out again under the same address it was added with; otherwise a later
    // notice would write into a destroyed vector.
    ~StreamNoticesToTheWindow() { NotificationCenter::defaultCenter().removeObserver(this); }
    // The registered observer points at this one object, so a copy would have its own list that no
    // notice fills.
    StreamNoticesToTheWindow(const StreamNoticesToTheWindow &) = delete;
    StreamNoticesToTheWindow &operator=(const StreamNoticesToTheWindow &) = delete;

    bool contains(WebStreamerState state) const { return std::find(states.begin(), states.end(), state) != states.end(); }

    // In order of arrival, repeats included; nothing is removed, so contains() also finds a state
    // the stream has already left.
    std::vector<WebStreamerState> states;
};

// Collects the log lines written during its lifetime. There is one sink for the program, and the
// destructor clears it instead of putting an earlier one back, so two recorders must not overlap.
class LogRecorder {
public:
    LogRecorder()
    {
        setLogSink([this](const QString &line) { lines << line; });
    }
    ~LogRecorder() { setLogSink(nullptr); }
    QStringList lines;
};

// Holds what the tests share: a new controller with its window, the server that stands in for the
// web services, the scripted alerts and helpers to build songs, show lists and read widgets.
class PWMainControllerPlaybackTest : public ::testing::Test {
protected:
    // The audio output, the settings and the server's routes are in place before the controller is
    // made, so nothing it does from its construction on meets other values. A failed assertion
    // here leaves the controller null, which TearDown allows for.
    void SetUp() override
    {
        qputenv("TUNELO_AUDIO_OUTPUT", "null");
        // The whole folder around the library file goes, not just the file, so each test starts
        // with an empty library; the play-count test relies on finding exactly the two songs it
        // adds.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        ASSERT_TRUE(musicFolder.isValid());
        ASSERT_TRUE(server.isListening());
        QString why;
        tone = test::audioFixturePath(QStringLiteral("pcm16.wav"), &why);
        ASSERT_FALSE(tone.isEmpty()) << why.toStdString();

        UserDefaults &defaults = UserDefaults::standard();
        // Downloaded copies belong in this temporary folder, which disappears with the fixture.
        defaults.setString(settings::MusicFolder, musicFolder.path());
        defaults.setString(settings::LastFMBaseURL, server.url(QStringLiteral("/")).toString());
        // The information pages of the playing song ask these services too.
        for (const QString &key : {settings::EchoNestBaseURL, settings::MusicBrainzBaseURL, settings::ChartLyricsBaseURL})
            defaults.setString(key, server.url(QStringLiteral("/")).toString());
        // Full volume as a known start; the volume test moves this value.
        defaults.setDouble(QStringLiteral("SoundLevel"), 1.0);
        server.setRoute(QStringLiteral("/cover.png"), FixtureHttpResponse::ok(pngCover(), "image/png"));
        // The default answer for a song's information. Tests that need a stalled or failing
        // service replace the route or the base address before choosing a song.
        server.setRoute(QStringLiteral("/2.0/"),
                        FixtureHttpResponse::ok(trackInfoAnswer(server.url(QStringLiteral("/cover.png")).toString()),
                                                "text/xml"));

        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        // The window and the data manager are plain pointers obtained from the controller, so
        // neither may be used once the controller is reset.
        window = controller->window();
        manager = controller->dataManager();
        manager->view(); // the tracks table, as the source list shows it
    }

    // Stops playback, lets the library saves finish and only then drops the controller. The folder
    // is removed last, so a save still under way cannot bring it back for the next test.
    void TearDown() override
    {
        // Null when the test has dropped the controller itself, as the first one does, or when
        // SetUp ended early; the manager pointer is then of no use either.
        if (controller) {
            controller->stop();
            manager->waitForPendingSaves();
            controller.reset();
        }
        // Defaults are shared by the whole process. A setting left behind, such as playing on
        // through all sources, would change what the next test sees at the end of a song.
        for (const QString &key : {settings::MusicFolder, settings::LastFMBaseURL, settings::EchoNestBaseURL,
                                   settings::MusicBrainzBaseURL, settings::ChartLyricsBaseURL, settings::PlayAllSourcesContinuously,
                                   QStringLiteral("SupressDialogFavorites"), QStringLiteral("SupressDialogDownload")})
            UserDefaults::standard().removeObjectForKey(key);
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        qunsetenv("TUNELO_AUDIO_OUTPUT");
    }

    // The songs built here share one audio file of three seconds, so tests tell them apart by id
    // and name. An id names one record in the library and must differ between songs that are meant
    // to be different.
    RecordPtr fileSong(const QString &id, const QString &name, const QString &artist = QStringLiteral("Tone Artist"))
    {
        return Dictionary::create({{key::ID, id},
                                   {key::Name, name},
                                   {key::Artist, artist},
                                   {key::Album, QStringLiteral("Tones")},
                                   {key::Duration, 3},
                                   {key::Location, QUrl::fromLocalFile(tone).toString()}});
    }

    // Carries no duration, so nothing in the record tells how long the stream is. The default
    // address has no route in these tests; a test that needs the song to play or to stall passes a
    // path it has set up.
    RecordPtr webSong(const QString &id, const QString &name, const QString &path = QStringLiteral("/missing.mp3"))
    {
        return Dictionary::create({{key::ID, id},
                                   {key::Name, name},
                                   {key::Artist, QStringLiteral("Web Artist")},
                                   {key::Album, QStringLiteral("Web Album")},
                                   {key::Location, server.url(path).toString()}});
    }

    // A web song whose downloaded copy lies in the music folder.
    RecordPtr downloadedSong(const QString &id, const QString &name)
    {
        // The id becomes part of the web address, so each downloaded song has an address of its
        // own.
        RecordPtr song = webSong(id, name, QStringLiteral("/") + id + QStringLiteral(".wav"));
        song->set(key::Downloaded, true);
        const QString copy = filePath(*song);
        // A gtest ASSERT can only stand in a function that returns void; this one returns the
        // record, so a failure is noted and the helper goes on.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        // QFile::copy refuses to overwrite, so a second song whose record leads to the same path
        // would fail here.
        EXPECT_TRUE(QFile::copy(tone, copy));
        return song;
    }

    // The songs as a user playlist, shown in the tracks table: the rows are the library's records.
    ArrayPtr showPlaylist(const QList<RecordPtr> &songs)
    {
        ArrayPtr tracks = Array::create();
        for (const RecordPtr &song : songs)
            tracks->append(song);
        manager->addPlaylistWithTitle(QStringLiteral("Mix"), tracks, PWPlaylistKindUser);
        manager->setSource(PWSourcePlaylists);
        // The list just added is taken to be the last of the user playlists: with one list the
        // index is 0, with three it is 2. A test that calls this in a loop therefore shows its
        // newest list each time.
        manager->setCurrentPlaylistIndex(int(manager->playlists()->size()) - 1);
        return manager->items();
    }

    // The songs as a recent search: a list that does not play on by itself.
    ArrayPtr showSearch(const QList<RecordPtr> &songs)
    {
        // Same steps as for a playlist, but the list is filed as an artist search.
        ArrayPtr tracks = Array::create();
        for (const RecordPtr &song : songs)
            tracks->append(song);
        manager->addPlaylistWithTitle(QStringLiteral("Tone Artist"), tracks, PWSearchArtist);
        manager->setSource(PWSourceRecentSearches);
        // The search just added is expected in front, also when an earlier turn of a loop added
        // one with the same title.
        manager->setCurrentPlaylistIndex(0);
        return manager->items();
    }

    // Replaces the former selection with the whole row, as a single click would; without the
    // clearing, an earlier row could stay selected and be the one played.
    void selectRow(int row)
    {
        QTableView *table = manager->playlistsTableView();
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Empty when no song is current, so a comparison with a name simply fails after a stop instead
    // of reaching through a null record.
    QString playingName() const
    {
        const RecordPtr track = controller->nowplayingTrack();
        return track ? track->string(key::Name) : QString();
    }

    // Finds a widget by object name and type together; a name that belongs to another type is not
    // found. The failed name is reported here, before the null pointer goes back to the caller.
    template <typename T> T *widget(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString ticker() const
    {
        // A text wider than the ticker is held as a band: the text, ten spaces and the text.
        const QString held = widget<JXTickerView>("tickerView")->stringValue();
        // A text that fits has no such gap and is returned whole. A band of "X - Y", ten spaces
        // and "X - Y" is cut at the gap and gives "X - Y".
        const qsizetype gap = held.indexOf(QString(10, QLatin1Char(' ')));
        return gap < 0 ? held : held.left(gap);
    }
    QString status() const { return UserDefaults::standard().stringForKey(kStatus); }

    // The song-information and cover fetches; with Now Playing shown the information pages ask
    // the same server for the artist and the album too.
    qsizetype songInformationRequests() const
    {
        // Counts two kinds of request together: a song asked about for the first time adds one for
        // the question and one more once its cover is fetched. The question is recognised by its
        // method name anywhere in the target, the cover by its exact path.
        qsizetype count = 0;
        for (const auto &request : server.requests())
            if (request.target.contains("track.getinfo") || request.path() == "/cover.png")
                ++count;
        return count;
    }

    qsizetype coverRequests() const
    {
        // Held in a local so that begin() and end() belong to the same list, even while further
        // requests come in.
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto &request) { return request.path() == "/cover.png"; });
    }

    // With Now Playing shown, the information pages of the playing song make requests of their
    // own, to the same server; showing the Music entry instead leaves only the window's.
    void showMusicEntryInTheSourceList()
    {
        // An ASSERT in a helper ends only the helper; the test itself goes on with the failure
        // recorded.
        ASSERT_TRUE(controller->sourceList()->setSelectionIndexPath({PWSourceLibrary, 0}));
    }

    // Whether the artwork view shows the cover the fixture server gives.
    bool showsCover() const
    {
        // The null check comes first, because an empty picture has no middle pixel to read.
        const QPixmap shown = widget<QLabel>("artworkView")->pixmap();
        return !shown.isNull() && shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2) == QColor(Qt::darkRed);
    }

    // Waits first for the number of requests, of whatever kind, and then for the service's
    // spelling in the ticker, each with its own time limit. The cover may still be loading on
    // return. When the ticker already shows these names from an earlier song, the second wait ends
    // at once.
    bool waitForSongInformation(qsizetype requests)
    {
        return processEventsUntil([&] { return server.requestCount() >= requests; })
            && processEventsUntil([&] { return ticker() == QStringLiteral("The Tone Makers - Tone (Remastered)"); });
    }

    // Members are destroyed in reverse order, so the controller, declared further down, goes
    // before the presenter, the server and the folder it works with.
    QTemporaryDir musicFolder;
    FixtureHttpServer server;
    ScopedScriptedPresenter presenter;
    // Path of the three-second sound file behind each fileSong(); downloadedSong() copies it.
    QString tone;
    std::unique_ptr<PWMainController> controller;
    QMainWindow *window = nullptr;
    PWDataManager *manager = nullptr;
};

} // namespace

TEST_F(PWMainControllerPlaybackTest, AWindowThatGoesEndsTheSongsInformationRequests)
{
    // Every service waits without answering: the song's information and, with Now Playing
    // shown, the information pages' own requests are all in flight when the window goes.
    server.setRoute(QStringLiteral("/2.0/"),
                    FixtureHttpResponse::ok(trackInfoAnswer(server.url(QStringLiteral("/cover.png")).toString()),
                                            "text/xml")
                        .withStallAfter(0));
    // Both counts belong to the whole process, so the test compares with what was there before
    // instead of with zero.
    const int clientsBefore = URLConnectionClient::liveClientCount();
    const int connectionsBefore = URLConnection::runningConnectionCount();
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(manager->playlistsTableView());
    // The server must have received the question before the window goes; otherwise the test could
    // pass without a request ever having been in flight.
    ASSERT_TRUE(processEventsUntil([&] { return songInformationRequests() >= 1; }));
    EXPECT_GT(URLConnectionClient::liveClientCount(), clientsBefore);

    // The same order as in TearDown, which then finds no controller and skips its own part. The
    // manager is used for the last time before the reset.
    controller->stop();
    manager->waitForPendingSaves();
    controller.reset();
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore) << "no request outlives the window";
    EXPECT_EQ(URLConnection::runningConnectionCount(), connectionsBefore);
    // The client side is finished at once, but the server notices a closed connection a little
    // later, so this one is awaited.
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnections() == 0; }));
}

// --- Choosing a song

TEST_F(PWMainControllerPlaybackTest, ADoubleClickPlaysTheSelectedRowOrTheFirst)
{
    controller->songSelected(nullptr);
    EXPECT_FALSE(controller->player()->hasMedia()) << "an empty list plays nothing";
    EXPECT_FALSE(controller->snapshot());

    const ArrayPtr rows = showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")),
                                        fileSong(QStringLiteral("b"), QStringLiteral("B"))});
    controller->songSelected(manager->playlistsTableView());
    ASSERT_TRUE(controller->player()->isPlaying());
    // Compares pointers: marks such as a play count or a favourite are written into the playing
    // record, and the shown row gets them only when it is the same object.
    EXPECT_EQ(controller->nowplayingTrack(), rows->dictionaryAt(0)) << "no selection: row 0, the very record";
    const DictionaryPtr snapshot = controller->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(controller->nowplayingSourceType(), PWSourcePlaylists);
    EXPECT_EQ(controller->nowplayingPlaylistIndex(), 0);
    EXPECT_EQ(controller->nowplayingPlaylistUID(), manager->currentUID());
    ASSERT_TRUE(controller->nowplayingPlaylistItems());
    EXPECT_EQ(controller->nowplayingPlaylistItems()->size(), 2);
    // Also a pointer comparison. With a list of its own, the playing context does not shift when
    // the shown list changes.
    EXPECT_NE(controller->nowplayingPlaylistItems(), manager->items()) << "a copy of the list, not the list itself";
    EXPECT_TRUE(snapshot->contains(key::IndexPath));
    EXPECT_TRUE(snapshot->contains(key::FilterType));

    EXPECT_TRUE(widget<QToolButton>("playPauseButton")->isChecked());
    EXPECT_TRUE(widget<QToolButton>("favoriteButton")->isEnabled());
    EXPECT_TRUE(widget<QToolButton>("downloadButton")->isChecked()) << "a file is on disk";
    EXPECT_FALSE(widget<QToolButton>("downloadButton")->isEnabled());

    // Online, the song's information is asked for and shown with the service's spelling.
    ASSERT_TRUE(waitForSongInformation(1));
    EXPECT_EQ(widget<QLabel>("tickerHeaderField")->text(), QStringLiteral("Now Playing"));
    EXPECT_EQ(status(), QStringLiteral("Playing from disk"));
    EXPECT_TRUE(processEventsUntil([&] { return showsCover(); })) << "the cover from the service";

    // The play button with nothing loaded plays the selected row; every choice asks anew, even
    // for the song that just played.
    controller->stop();
    // Selected again before each choice, so that the row to be played does not depend on what the
    // calls before did to the selection.
    selectRow(1);
    controller->playPause(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("B"));
    // Kept for the comparison below: the song is the same one, so only a different downloader
    // object shows that a new request was made.
    const auto earlier = controller->artworkDownloader();
    selectRow(1);
    controller->songSelected(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("B"));
    // The request itself, answered: the server cannot tell, since the same question is answered
    // from the web-service cache, and the covers and the information pages ask it meanwhile.
    EXPECT_TRUE(processEventsUntil([&] {
        // A new object alone would mean only that the question was put. The artist in the
        // service's spelling, unlike the record's "Tone Artist", shows that it was answered too.
        const auto asked = controller->artworkDownloader();
        return asked && asked != earlier && asked->artist() == QStringLiteral("The Tone Makers");
    }));
}

// A cover is a picture of a few megabytes at most: one that never ends is cut off at the cover's
// bound, and the window is given back.
TEST_F(PWMainControllerPlaybackTest, ACoverFarLargerThanAnyPictureIsCutOffAtItsBound)
{
    // 600 MiB, far above the amount that the last check allows to have left the server.
    constexpr qint64 kHuge = 600LL * 1024 * 1024;
    // Without a length in the header the client cannot refuse the cover up front; it has to notice
    // the excess while the bytes arrive.
    server.setRoute(QStringLiteral("/cover.png"),
                    FixtureHttpResponse::generated(kHuge, pngCover(), " ", "image/png").withoutContentLength());
    LogRecorder log;
    showMusicEntryInTheSourceList();
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(nullptr);
    ASSERT_TRUE(waitForSongInformation(1));
    const QString refused =
        QStringLiteral("Cover image could not be loaded from %1").arg(server.url(QStringLiteral("/cover.png")).toString());
    EXPECT_TRUE(processEventsUntil([&] { return log.lines.contains(refused); }));
    EXPECT_FALSE(showsCover());
    // Once the connection is closed the server sends nothing more, so the count read next is
    // final.
    EXPECT_TRUE(server.waitForOpenConnections(0));
    // An eighth is 75 MiB. The limit is loose because the server also counts bytes that were still
    // in socket buffers when the client gave up.
    EXPECT_LT(server.bodyBytesSent(), kHuge / 8);
}

TEST_F(PWMainControllerPlaybackTest, OfflineOnlySongsOnDiskCanBeChosen)
{
    // The web song stands first, so a choice without a selection falls on the row that cannot be
    // played offline.
    const ArrayPtr rows = showSearch({webSong(QStringLiteral("w"), QStringLiteral("Web")),
                                      fileSong(QStringLiteral("f"), QStringLiteral("File"))});
    controller->setConnectedToInternet(false);

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->songSelected(nullptr);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("You are not connected to the Internet"));
    EXPECT_EQ(presenter->alerts[0].informativeText,
              QStringLiteral("This computer\u2019s Internet connection appears to be offline."));
    EXPECT_EQ(presenter->alerts[0].buttonTitles, QStringList{QStringLiteral("OK")});
    // Only the first two events are compared, so the order of activating and beeping is fixed
    // while what follows is left open.
    EXPECT_EQ(presenter->events.mid(0, 2), (QStringList{QStringLiteral("activate"), QStringLiteral("beep")}));
    EXPECT_FALSE(controller->player()->hasMedia());
    EXPECT_FALSE(controller->snapshot()) << "the refused choice leaves no context behind";

    selectRow(1);
    controller->songSelected(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("File"));
    EXPECT_EQ(status(), QStringLiteral("Playing from disk"));
    EXPECT_EQ(ticker(), QStringLiteral("Tone Artist - File"));
    EXPECT_EQ(widget<QLabel>("tickerHeaderField")->text(), QStringLiteral("Now Playing"));
    EXPECT_FALSE(controller->artworkDownloader()) << "no request is made offline";
    // The condition never holds, so the loop simply runs for 100 ms. A request wrongly started
    // would have that time to reach the server before the count is checked.
    processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PWMainControllerPlaybackTest, AMissingFileIsReportedMarkedAndStillTheNowPlayingSong)
{
    RecordPtr missing = fileSong(QStringLiteral("m"), QStringLiteral("Gone"));
    // The path lies inside the temporary folder, where nothing creates this file, so it is missing
    // on any machine.
    missing->set(key::Location, QUrl::fromLocalFile(musicFolder.filePath(QStringLiteral("nowhere.wav"))).toString());
    showPlaylist({missing});
    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->songSelected(nullptr);

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("File not found"));
    EXPECT_FALSE(controller->player()->hasMedia());
    EXPECT_EQ(playingName(), QStringLiteral("Gone"));
    // The mark is looked up in the library by id, so it is known to be kept there and not just in
    // the playing context.
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("m"))->boolean(key::BrokenLink));
    EXPECT_TRUE(controller->artworkDownloader()) << "online, its information is still asked for";
    // With nothing loaded, next and previous do nothing.
    controller->nextTrack(nullptr);
    controller->backTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("Gone"));
}

// --- The end of a song and moving on

TEST_F(PWMainControllerPlaybackTest, AtTheEndOfASongOnlyContinuousListsPlayOn)
{
    // The kind of list and the setting for all sources decide together: either one being true
    // makes playback go on, and only a search with the setting off stops.
    struct Case {
        const char *what;
        bool playlist;
        bool playAllSources;
        bool playsOn;
    };
    const Case cases[] = {
        {"a playlist plays on", true, false, true},
        {"a recent search stops", false, false, false},
        {"a recent search plays on when every list does", false, true, true},
    };
    // Goes in front of the ids, giving 01 and 02, then 11 and 12, then 21 and 22, so no case meets
    // a library record of an earlier one.
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::standard().setBool(settings::PlayAllSourcesContinuously, c.playAllSources);
        const QString prefix = QString::number(made++);
        const QList<RecordPtr> songs = {fileSong(prefix + QStringLiteral("1"), QStringLiteral("First")),
                                        fileSong(prefix + QStringLiteral("2"), QStringLiteral("Second"))};
        if (c.playlist)
            showPlaylist(songs);
        else
            showSearch(songs);
        controller->songSelected(nullptr);
        ASSERT_EQ(playingName(), QStringLiteral("First"));
        // Reports the end directly instead of playing three seconds. The controller acts on it at
        // a later turn of the loop, which is why both outcomes are awaited.
        controller->movieDidEnd({});
        if (c.playsOn) {
            EXPECT_TRUE(processEventsUntil([&] { return playingName() == QStringLiteral("Second"); }));
            // The next case starts from an idle controller, as the first one did.
            controller->stop();
        } else {
            EXPECT_TRUE(processEventsUntil([&] { return !controller->snapshot(); }));
            EXPECT_FALSE(controller->player()->hasMedia());
        }
    }
}

TEST_F(PWMainControllerPlaybackTest, AnEndReportedForASongAlreadyLeftMovesNothing)
{
    showPlaylist({fileSong(QStringLiteral("1"), QStringLiteral("First")), fileSong(QStringLiteral("2"), QStringLiteral("Second")),
                  fileSong(QStringLiteral("3"), QStringLiteral("Third"))});
    controller->songSelected(nullptr);
    // Only leaves the report waiting. The call that follows runs before the report is acted on,
    // which sets up the race between the listener and the end of the song.
    controller->movieDidEnd({});
    controller->nextTrack(nullptr); // the listener was quicker
    EXPECT_EQ(playingName(), QStringLiteral("Second"));
    // Qt delivers posted events of equal priority to an object in order, so once a later event is
    // handled the report has been handled too. Had it moved on from the current row, the name
    // would now be "Third".
    ASSERT_TRUE(test::postedEventIsHandled(controller.get())) << "the end report's own turn has come";
    EXPECT_EQ(playingName(), QStringLiteral("Second"));
}

TEST_F(PWMainControllerPlaybackTest, AFileThatPlaysToItsEndGoesOnToTheNextRow)
{
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")), fileSong(QStringLiteral("b"), QStringLiteral("B"))});
    controller->songSelected(nullptr);
    // Taken while the first song plays, because the controller names the second one by the time
    // its count is checked.
    const RecordPtr first = controller->nowplayingTrack();
    // No end is reported by hand here: the three seconds really run out on the null output, so the
    // player's own report is under test.
    ASSERT_TRUE(processEventsUntil([&] { return playingName() == QStringLiteral("B"); }));
    EXPECT_EQ(first->integer(key::PlayCount), 1) << "a song heard to its end counts";
}

TEST_F(PWMainControllerPlaybackTest, NextAndPreviousSkipBrokenLinksAndStopPastTheEnds)
{
    RecordPtr broken = fileSong(QStringLiteral("b"), QStringLiteral("Broken"));
    // Marked broken although its file exists, so it is the mark alone that makes next and previous
    // pass over the row.
    broken->set(key::BrokenLink, true);
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")), broken, fileSong(QStringLiteral("c"), QStringLiteral("C"))});

    controller->songSelected(nullptr);
    controller->backTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("A")) << "the first row restarts";
    EXPECT_TRUE(controller->player()->hasMedia());

    controller->nextTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("C")) << "the broken link is skipped";
    controller->backTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("A")) << "backwards too";

    // From A the first call lands on C, the last row; the second finds nothing after it and stops.
    controller->nextTrack(nullptr);
    controller->nextTrack(nullptr);
    EXPECT_FALSE(controller->snapshot()) << "past the last row playback stops";
    EXPECT_FALSE(controller->player()->hasMedia());
}

TEST_F(PWMainControllerPlaybackTest, PreviousOnALaterRowWithOnlyBrokenRowsBeforeItStops)
{
    RecordPtr broken = fileSong(QStringLiteral("b"), QStringLiteral("Broken"));
    broken->set(key::BrokenLink, true);
    // The broken row is row 0 and the playing one row 1. The first row of a list restarts on
    // previous, but here the song is on a later row and no playable one lies before it.
    const ArrayPtr rows = showPlaylist({broken, fileSong(QStringLiteral("c"), QStringLiteral("C"))});
    selectRow(1);
    controller->songSelected(nullptr);
    ASSERT_EQ(playingName(), QStringLiteral("C"));
    controller->backTrack(nullptr);
    EXPECT_FALSE(controller->snapshot());
}

TEST_F(PWMainControllerPlaybackTest, PreviousWithinThreeSecondsOfALaterRowPlaysTheRowBefore)
{
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")), fileSong(QStringLiteral("b"), QStringLiteral("B"))});
    selectRow(1);
    controller->songSelected(nullptr);
    // One second is half of three in whole seconds, so a skip forward would now count a play. That
    // makes the missing count below the effect of going back and not of too short a listen.
    ASSERT_TRUE(processEventsUntil([&] { return controller->player()->currentTime() >= 1; }));
    controller->backTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("A"));
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("b"))->contains(key::PlayCount)) << "going back counts no play";
}

TEST_F(PWMainControllerPlaybackTest, OfflineNextSkipsWebSongsThatAreNotDownloaded)
{
    // Row 0 is a file, row 2 has a copy on disk, and rows 1 and 3 exist only on the web. The first
    // next goes from 0 to 2, the second finds only row 3 and stops.
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")), webSong(QStringLiteral("w"), QStringLiteral("Web")),
                  downloadedSong(QStringLiteral("d"), QStringLiteral("Downloaded")),
                  webSong(QStringLiteral("x"), QStringLiteral("Web too"))});
    controller->setConnectedToInternet(false);
    controller->songSelected(nullptr);
    controller->nextTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("Downloaded"));
    EXPECT_TRUE(controller->player()->isPlaying());
    EXPECT_FALSE(controller->player()->isStreaming()) << "the downloaded copy plays from disk";
    controller->nextTrack(nullptr);
    EXPECT_FALSE(controller->snapshot()) << "only a web song is left: playback stops";
}

TEST_F(PWMainControllerPlaybackTest, AWebSongWithACopyOnDiskPlaysItAndCountsAsDownloaded)
{
    RecordPtr song = downloadedSong(QStringLiteral("d"), QStringLiteral("Copy"));
    // Only the mark is removed and the copy stays in the folder, so the controller has to find the
    // file itself and set the mark again.
    song->remove(key::Downloaded);
    showPlaylist({song});
    controller->songSelected(nullptr);
    ASSERT_TRUE(controller->player()->isPlaying());
    EXPECT_FALSE(controller->player()->isStreaming());
    EXPECT_TRUE(controller->nowplayingTrack()->boolean(key::Downloaded));
}

TEST_F(PWMainControllerPlaybackTest, ASongMarkedBrokenThatPlaysAfterAllIsRefound)
{
    RecordPtr file = fileSong(QStringLiteral("f"), QStringLiteral("Back again"));
    // Next and previous would pass over this row, but a direct choice tries it, and a song that
    // plays loses the mark in the row and in the library.
    file->set(key::BrokenLink, true);
    showPlaylist({file});
    controller->songSelected(nullptr);
    ASSERT_TRUE(controller->player()->isPlaying());
    EXPECT_FALSE(controller->nowplayingTrack()->boolean(key::BrokenLink));
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("f"))->boolean(key::BrokenLink));
}

TEST_F(PWMainControllerPlaybackTest, APlayingRowMissingFromTheListIsLoggedAndPlaybackStays)
{
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")), fileSong(QStringLiteral("b"), QStringLiteral("B"))});
    controller->songSelected(nullptr);
    // The list as it stands after the playing row was taken out of it.
    controller->snapshot()->set(key::PlaylistItems, Array::create({manager->items()->value(1)}));
    // Made after the song has started, so the lines it holds come from the call to nextTrack and
    // not from the start.
    LogRecorder log;
    controller->nextTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("A"));
    EXPECT_TRUE(controller->player()->hasMedia());
    // Picks out the one message by its text, so other lines logged at the same moment do not
    // disturb the count.
    const QStringList reported = log.lines.filter(QStringLiteral("current track not found!"));
    ASSERT_EQ(reported.size(), 1) << log.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(reported[0].startsWith(QStringLiteral("current track not found! 0 "))) << reported[0].toStdString();
}

// --- Play counts

TEST_F(PWMainControllerPlaybackTest, APlayCountsFromHalfTheSongInTheRowAndTheLibraryFile)
{
    // Put straight into the library instead of a playlist, because the Library list shows copies
    // and the test needs a shown row and a stored record that are different objects.
    manager->library()->set(QStringLiteral("a"), fileSong(QStringLiteral("a"), QStringLiteral("A")));
    manager->library()->set(QStringLiteral("b"), fileSong(QStringLiteral("b"), QStringLiteral("B")));
    manager->setSource(PWSourceLibrary);
    const ArrayPtr rows = manager->items();
    ASSERT_EQ(rows->size(), 2);

    // Skipped at once: not counted.
    controller->songSelected(nullptr);
    const RecordPtr first = controller->nowplayingTrack();
    controller->nextTrack(nullptr);
    EXPECT_FALSE(first->contains(key::PlayCount));

    // Skipped at half of its three seconds (1 whole second): counted, in the shown row and in the
    // library's own record, which the Library list only copies.
    controller->backTrack(nullptr);
    const RecordPtr shown = controller->nowplayingTrack();
    const QString id = shown->string(key::ID);
    const RecordPtr stored = manager->library()->dictionary(id);
    // If both were one object, the checks below could not tell whether the library's own record
    // was counted.
    ASSERT_NE(shown, stored);
    // Both start from 6, so 7 can only come from adding one play to the known count, not from a
    // new count beginning at 1.
    stored->set(key::PlayCount, 6);
    shown->set(key::PlayCount, 6);
    ASSERT_TRUE(processEventsUntil([&] { return controller->player()->currentTime() >= 1; }));
    controller->nextTrack(nullptr);
    EXPECT_EQ(shown->integer(key::PlayCount), 7);
    EXPECT_EQ(stored->integer(key::PlayCount), 7);
    EXPECT_TRUE(stored->date(key::PlayDate).isValid());
    EXPECT_EQ(stored->date(key::PlayDate), shown->date(key::PlayDate));

    // Saves run in the background; the second manager below reads the file, so they have to be
    // finished first.
    manager->waitForPendingSaves();
    PWDataManager reader(QStringLiteral("TableView"), [] {});
    EXPECT_EQ(reader.library()->dictionary(id)->integer(key::PlayCount), 7) << "written to the library file";
}

// Half of five seconds is 2 in whole seconds. Seeking to 20 percent gives second 1 and counts
// nothing, 40 percent gives second 2 and counts, and 80 percent gives second 4, beyond the three
// seconds after which previous restarts the song.
TEST_F(PWMainControllerPlaybackTest, AFiveSecondSongCountsFromTwoSecondsOnAndGoingBackAfterThreeRestartsIt)
{
    const QString five = silentWav(musicFolder.path(), 5);
    ASSERT_FALSE(five.isEmpty());
    struct Case {
        double percent; // of five seconds
        bool counted;
    };
    const Case cases[] = {{20.0, false}, {40.0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        // The percentage is part of the id, giving five20 and five40, so the second case starts
        // with a record that has no play count.
        RecordPtr song = fileSong(QStringLiteral("five%1").arg(c.percent), QStringLiteral("Five"));
        song->set(key::Location, QUrl::fromLocalFile(five).toString());
        showPlaylist({song, fileSong(QStringLiteral("after%1").arg(c.percent), QStringLiteral("After"))});
        controller->songSelected(nullptr);
        // The record still says three seconds, as fileSong() wrote it; the player's length comes
        // from the file that really plays.
        ASSERT_EQ(controller->player()->duration(), 5);
        controller->scanTrack(c.percent);
        controller->nextTrack(nullptr);
        EXPECT_EQ(song->contains(key::PlayCount), c.counted);
        EXPECT_EQ(playingName(), QStringLiteral("After"));
        controller->stop();
    }

    RecordPtr song = fileSong(QStringLiteral("five"), QStringLiteral("Five"));
    song->set(key::Location, QUrl::fromLocalFile(five).toString());
    showPlaylist({fileSong(QStringLiteral("before"), QStringLiteral("Before")), song});
    selectRow(1);
    controller->songSelected(nullptr);
    controller->scanTrack(80.0);
    ASSERT_EQ(controller->player()->currentTime(), 4);
    controller->backTrack(nullptr);
    EXPECT_EQ(playingName(), QStringLiteral("Five")) << "more than three seconds in: the song restarts";
    // Less than a second instead of exactly zero, since the restarted song is already running when
    // the time is read.
    EXPECT_LT(controller->player()->currentTime(), 1);
    EXPECT_TRUE(controller->player()->isPlaying());
}

TEST_F(PWMainControllerPlaybackTest, AStreamOfUnknownLengthCountsWhenSkipped)
{
    // The server holds the answer back before the first byte of sound, so the stream exists but
    // its length stays unknown for the whole test.
    server.setRoute(QStringLiteral("/stalled.mp3"), FixtureHttpResponse::ok(QByteArray(4096, '\0'), "audio/mpeg").withStallAfter(0));
    showPlaylist({webSong(QStringLiteral("w"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3")),
                  fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(nullptr);
    ASSERT_TRUE(controller->player()->isStreaming());
    EXPECT_EQ(controller->player()->duration(), 0);
    const RecordPtr stream = controller->nowplayingTrack();
    // A length of 0 gives no halfway point to wait for, so the play counts although nothing was
    // heard.
    controller->nextTrack(nullptr);
    EXPECT_EQ(stream->integer(key::PlayCount), 1);
    EXPECT_EQ(playingName(), QStringLiteral("A"));
    // Lets the held answer go, so that no request is left waiting when the fixture is taken down.
    server.releaseStalls();
}

TEST_F(PWMainControllerPlaybackTest, APlayOfACopyCountsOnFromTheLibrarysOwnCount)
{
    server.setRoute(QStringLiteral("/stalled.mp3"), FixtureHttpResponse::ok(QByteArray(4096, '\0'), "audio/mpeg").withStallAfter(0));
    struct Case {
        qint64 counted;
        qint64 after;
    };
    // The usual case goes from 12 to 13. The other starts at the largest 64-bit value, where
    // adding one would overflow, and the count has to stay where it is.
    for (const Case &c : {Case{12, 13}, Case{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()}}) {
        SCOPED_TRACE(c.counted);
        // The library's record of the song, with what the listener gave it, and a look-alike.
        const RecordPtr own = webSong(QStringLiteral("w"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3"));
        own->set(key::PlayCount, c.counted);
        own->set(key::Favorite, true);
        own->set(key::Genre, QStringLiteral("Rock"));
        // Same name, artist and address under another id: the play must be credited by id and not
        // by what the song looks like.
        const RecordPtr lookAlike = webSong(QStringLiteral("v"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3"));
        lookAlike->set(key::PlayCount, 4);
        manager->library()->set(QStringLiteral("w"), own);
        manager->library()->set(QStringLiteral("v"), lookAlike);
        // A deep copy, so that the comparison at the end covers the whole record and not just its
        // count.
        const DictionaryPtr lookAlikeBefore = lookAlike->deepCopy();

        // Played from a search's copy, which knows nothing of the plays counted so far.
        showSearch({webSong(QStringLiteral("w"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3"))});
        controller->songSelected(nullptr);
        const RecordPtr playing = controller->nowplayingTrack();
        // Guards the point of the test: the playing record has to be the search's copy, which
        // starts without a count.
        ASSERT_NE(playing, own);
        controller->nextTrack(nullptr); // a stream of unknown length counts when skipped

        // Compares pointers: the library still holds its own record and has not been given the
        // copy, which would have lost the favourite mark and the genre.
        EXPECT_EQ(manager->library()->dictionary(QStringLiteral("w")), own);
        EXPECT_EQ(own->integer(key::PlayCount), c.after);
        EXPECT_TRUE(own->boolean(key::Favorite));
        EXPECT_EQ(own->string(key::Genre), QStringLiteral("Rock"));
        EXPECT_TRUE(own->date(key::PlayDate).isValid());
        EXPECT_EQ(playing->integer(key::PlayCount), c.after) << "the copy shows the library's count";
        EXPECT_EQ(*lookAlike, *lookAlikeBefore);
        controller->stop();
        server.releaseStalls();
    }
}

// --- Streams

TEST_F(PWMainControllerPlaybackTest, AStreamShowsBufferingThenStreamingAndMovesOnWhenItEnds)
{
    QString why;
    const std::optional<QByteArray> mp3 = test::audioFixture(QStringLiteral("cbr.mp3"), &why);
    ASSERT_TRUE(mp3) << why.toStdString();
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(*mp3, "audio/mpeg"));
    // Stands between two playable songs, so reaching the last one shows that a failing stream does
    // not end the playlist.
    server.setRoute(QStringLiteral("/broken.mp3"), FixtureHttpResponse::error(404));
    // Marked broken by an earlier failure; it plays now, and so is found again.
    RecordPtr stream = webSong(QStringLiteral("s"), QStringLiteral("Stream"), QStringLiteral("/song.mp3"));
    stream->set(key::BrokenLink, true);
    showPlaylist({stream, webSong(QStringLiteral("x"), QStringLiteral("Broken"), QStringLiteral("/broken.mp3")),
                  fileSong(QStringLiteral("f"), QStringLiteral("After"))});
    // Has to exist before the song is chosen, so that its observer runs ahead of the window's.
    const StreamNoticesToTheWindow notices(*controller->player());
    controller->songSelected(nullptr);
    EXPECT_FALSE(widget<QToolButton>("downloadButton")->isChecked()) << "a web song can be downloaded";
    EXPECT_TRUE(widget<QToolButton>("downloadButton")->isEnabled());

    // The streamer plays on its own thread; the window hears of it at a later turn of the main
    // loop. The song's information also says "Streaming..." while the stream still buffers, so
    // only the notice of the playing stream shows the window's look of a playing stream.
    ASSERT_TRUE(processEventsUntil([&] { return notices.contains(WebStreamerState::Playing); }));
    EXPECT_EQ(status(), QStringLiteral("Streaming..."));
    // The window is not shown in this test, so isVisible() would be false for both widgets.
    // isVisibleTo() tells whether a widget would appear once its window does.
    EXPECT_TRUE(widget<QLabel>("iconView")->isVisibleTo(window));
    EXPECT_FALSE(widget<QProgressBar>("loader")->isVisibleTo(window));
    EXPECT_TRUE(widget<QToolButton>("playPauseButton")->isChecked());
    EXPECT_FALSE(controller->nowplayingTrack()->boolean(key::BrokenLink));
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("s"))->boolean(key::BrokenLink));

    // Paused, the button is off; the stream then plays to its end, the failing one after it goes
    // idle, and the file after that plays.
    controller->playPause(nullptr);
    EXPECT_FALSE(widget<QToolButton>("playPauseButton")->isChecked());
    controller->playPause(nullptr);
    // One wait spans the rest of the stream, the failing request and the start of the file, hence
    // the longer limit.
    ASSERT_TRUE(processEventsUntil([&] { return playingName() == QStringLiteral("After"); }, 20000));
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("x"))->boolean(key::BrokenLink));
}

// --- Favourites and downloads

TEST_F(PWMainControllerPlaybackTest, TheFavouriteButtonLovesThePlayingSongWithANoticeThatCanBeSilenced)
{
    const ArrayPtr rows = showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A")),
                                        fileSong(QStringLiteral("b"), QStringLiteral("B"))});
    QToolButton *favorite = widget<QToolButton>("favoriteButton");
    // Called before anything plays; with no current song there is no record to mark.
    controller->addCurrentFavorite(favorite);
    EXPECT_TRUE(presenter->alerts.empty()) << "nothing plays: nothing happens";

    controller->songSelected(nullptr);
    EXPECT_FALSE(favorite->isChecked());
    // Queued before the click because the alert opens inside it. The ticked suppression box is
    // what the later checks build on: the alert count stays at 1.
    presenter->answerNextAlert(AlertFirstButtonReturn, /*checkSuppressionButton=*/true);
    favorite->click();
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("a"))->boolean(key::Favorite));
    EXPECT_TRUE(controller->nowplayingTrack()->boolean(key::Favorite));
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->alerts[0].informativeText.startsWith(QStringLiteral("You just loved a song.")));

    favorite->click();
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("a"))->boolean(key::Favorite));
    EXPECT_EQ(presenter->alerts.size(), 1u) << "unloving says nothing";

    // A row's mark: the playing row moves the button, another row leaves it.
    controller->addFavorite(0);
    // The mark moves both ways: the second click above took it away, so this call on the playing
    // row sets it again and the button follows.
    EXPECT_TRUE(favorite->isChecked());
    EXPECT_TRUE(rows->dictionaryAt(0)->boolean(key::Favorite));
    controller->addFavorite(1);
    EXPECT_TRUE(favorite->isChecked());
    EXPECT_TRUE(rows->dictionaryAt(1)->boolean(key::Favorite));
    EXPECT_EQ(presenter->alerts.size(), 1u) << "silenced for good";
    // The list has two rows, so the index is past its end; the call has to leave the records alone
    // and return.
    controller->addFavorite(7); // a row that is not there

    // A click on a row's mark in the tracks table arrives the same way.
    const bool wasFavorite = rows->dictionaryAt(1)->boolean(key::Favorite);
    emit manager->favoriteMarkClicked(1);
    EXPECT_NE(rows->dictionaryAt(1)->boolean(key::Favorite), wasFavorite);
}

TEST_F(PWMainControllerPlaybackTest, TheDownloadButtonAsksFirstAndNeverUndoesADownload)
{
    // The download stays unfinished for as long as the server holds the sound back, which keeps it
    // in the list of downloads for the checks below.
    server.setRoute(QStringLiteral("/stalled.mp3"), FixtureHttpResponse::ok(QByteArray(4096, '\0'), "audio/mpeg").withStallAfter(0));
    showPlaylist({webSong(QStringLiteral("w"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3"))});
    controller->songSelected(nullptr);
    QToolButton *download = widget<QToolButton>("downloadButton");

    // The second button is Cancel, the first one starts the download.
    presenter->answerNextAlert(AlertSecondButtonReturn);
    download->click();
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->alerts[0].informativeText.startsWith(QStringLiteral("You are about to download a song.")));
    EXPECT_TRUE(manager->downloads().empty()) << "Cancel downloads nothing";
    EXPECT_TRUE(download->isChecked()) << "the button keeps what the click gave it";

    download->click(); // turned off by the click: on again, nothing else
    EXPECT_TRUE(download->isChecked());
    EXPECT_EQ(presenter->alerts.size(), 1u);

    // setChecked() changes the button without sending a click, so nothing is asked here and the
    // next click turns it on as a first one would.
    download->setChecked(false);
    presenter->answerNextAlert(AlertFirstButtonReturn);
    download->click();
    EXPECT_EQ(manager->downloads().size(), 1u);
    EXPECT_TRUE(controller->nowplayingTrack()->boolean(key::CanAbort));

    // While it runs, a click that turns the button on again starts nothing more.
    download->setChecked(false);
    download->click();
    EXPECT_EQ(manager->downloads().size(), 1u);
    // One question was cancelled and one accepted; the click during the running download added
    // none.
    EXPECT_EQ(presenter->alerts.size(), 2u);
    server.releaseStalls();
}

TEST_F(PWMainControllerPlaybackTest, ARowsDownloadMarkAsksFirst)
{
    server.setRoute(QStringLiteral("/stalled.mp3"), FixtureHttpResponse::ok(QByteArray(4096, '\0'), "audio/mpeg").withStallAfter(0));
    showSearch({webSong(QStringLiteral("w"), QStringLiteral("Web")),
                webSong(QStringLiteral("s"), QStringLiteral("Stalled"), QStringLiteral("/stalled.mp3"))});
    presenter->answerNextAlert(AlertSecondButtonReturn);
    // Row 1 is the song whose answer stalls, so the download accepted below is still listed when
    // it is counted.
    controller->downloadSong(1);
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(manager->downloads().empty());

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->downloadSong(1);
    ASSERT_EQ(manager->downloads().size(), 1u);
    EXPECT_FALSE(controller->snapshot()) << "a download plays nothing";

    controller->downloadSong(5); // no such row: no question
    EXPECT_EQ(presenter->alerts.size(), 2u);
    server.releaseStalls();
}

// --- Volume

TEST_F(PWMainControllerPlaybackTest, VolumeStepsStayWithinZeroAndOne)
{
    struct Case {
        double start;
        bool up;
        double expected;
    };
    // A step is a tenth. From 0.95 it would reach 1.05 and from 0.05 it would fall to -0.05, and
    // both are held at the bound; from 0.5 it gives 0.6.
    const Case cases[] = {{0.95, true, 1.0}, {1.0, true, 1.0}, {0.05, false, 0.0}, {0.0, false, 0.0}, {0.5, true, 0.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.up ? " up" : " down"));
        UserDefaults::standard().setDouble(QStringLiteral("SoundLevel"), c.start);
        if (c.up)
            controller->volumeUp(nullptr);
        else
            controller->volumeDown(nullptr);
        // A tenth has no exact binary form, so the levels are compared with a small tolerance.
        EXPECT_NEAR(UserDefaults::standard().doubleForKey(QStringLiteral("SoundLevel")), c.expected, 1e-6);
    }

    UserDefaults::standard().setDouble(QStringLiteral("SoundLevel"), 1.0);
    for (int step = 0; step < 10; ++step)
        controller->volumeDown(nullptr);
    // Compared exactly on purpose: taking 0.1 from 1.0 ten times in doubles leaves about 1.4e-16,
    // a level that is not quite silent and that holding at zero would not remove.
    EXPECT_EQ(UserDefaults::standard().doubleForKey(QStringLiteral("SoundLevel")), 0.0) << "ten steps down reach silence";
    EXPECT_EQ(widget<PWVolumeSlider>("volumeSlider")->doubleValue(), 0.0);

    // The wheel over the slider is one of the listener's ways to move it.
    widget<PWVolumeSlider>("volumeSlider")->scrollWheel(0.4);
    EXPECT_NEAR(UserDefaults::standard().doubleForKey(QStringLiteral("SoundLevel")), 0.4, 1e-6);
}

// --- The display

TEST_F(PWMainControllerPlaybackTest, TheDisplayWhileIdlePlayingAndPausedAndAfterStop)
{
    auto *remaining = widget<QLabel>("remTimeField");
    auto *progress = widget<PWProgressBar>("progressBar");
    auto *playPause = widget<QToolButton>("playPauseButton");
    EXPECT_FALSE(widget<QToolButton>("favoriteButton")->isEnabled()) << "idle at start";
    EXPECT_FALSE(widget<QToolButton>("downloadButton")->isEnabled());
    EXPECT_EQ(ticker(), QStringLiteral("The Echo Nest"));

    // Length not known yet: nothing to show.
    controller->updateProgress(nullptr);
    EXPECT_TRUE(remaining->text().isEmpty());
    EXPECT_FALSE(progress->isEnabled());

    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(nullptr);
    controller->updateProgress(nullptr);
    // Three seconds long with none played, so three remain.
    EXPECT_EQ(remaining->text(), QStringLiteral("-00:03"));
    EXPECT_EQ(progress->doubleValue(), 0.0);
    EXPECT_TRUE(progress->isEnabled());
    EXPECT_TRUE(playPause->isChecked());

    // Paused right after the first whole second, the position stays at 1: two seconds remain and 1
    // / 3 gives 33.3 percent, cut to 33.
    ASSERT_TRUE(processEventsUntil([&] { return controller->player()->currentTime() >= 1; }));
    controller->playPause(nullptr);
    EXPECT_FALSE(playPause->isChecked());
    EXPECT_FALSE(controller->player()->isPlaying());
    controller->updateProgress(nullptr);
    EXPECT_EQ(remaining->text(), QStringLiteral("-00:02"));
    EXPECT_EQ(int(progress->doubleValue()), 33) << "1 of 3 seconds";
    // The song is already paused. A pause that merely toggled would start it again here.
    controller->pause();
    EXPECT_FALSE(controller->player()->isPlaying()) << "pause never starts a song";
    controller->playPause(nullptr);
    EXPECT_TRUE(controller->player()->isPlaying());
    controller->pause();
    EXPECT_FALSE(controller->player()->isPlaying());

    controller->stopPlayback(nullptr);
    EXPECT_FALSE(controller->snapshot());
    EXPECT_FALSE(controller->artworkDownloader());
    EXPECT_FALSE(controller->player()->hasMedia());
    EXPECT_TRUE(remaining->text().isEmpty());
    EXPECT_EQ(progress->doubleValue(), 0.0);
    EXPECT_FALSE(playPause->isChecked());
    EXPECT_EQ(widget<QLabel>("tickerHeaderField")->text(), QStringLiteral("Powered by"));
    EXPECT_EQ(ticker(), QStringLiteral("The Echo Nest"));
    EXPECT_EQ(status(), settings::appAddress(settings::EchoNestHomeURL));
    EXPECT_FALSE(widget<QToolButton>("favoriteButton")->isEnabled());
    EXPECT_FALSE(widget<QToolButton>("downloadButton")->isEnabled());
    // With no song chosen, the row and the source both read -1 and the list is null, so callers
    // need to test for these before using them.
    EXPECT_EQ(controller->nowplayingTrackIndex(), -1);
    EXPECT_EQ(controller->nowplayingSourceType(), -1);
    EXPECT_FALSE(controller->nowplayingPlaylistItems());
}

TEST_F(PWMainControllerPlaybackTest, TheSameArtistAndNameKeepsTheAnswerAndAFailedRequestIsOnlyLogged)
{
    // The first two songs share artist and name but not the id, so what decides about a new
    // request is how the song is called and not which record it is.
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("Same")), fileSong(QStringLiteral("b"), QStringLiteral("Same")),
                  fileSong(QStringLiteral("c"), QStringLiteral("Other"))});
    controller->songSelected(nullptr);
    ASSERT_TRUE(waitForSongInformation(1));
    const auto answer = controller->artworkDownloader();
    // Taken once the first answer is shown; the two later checks count from here.
    const qsizetype requests = songInformationRequests();

    controller->nextTrack(nullptr);
    EXPECT_EQ(controller->artworkDownloader(), answer) << "same artist and name: the answer is kept";
    EXPECT_EQ(ticker(), QStringLiteral("The Tone Makers - Tone (Remastered)"));
    EXPECT_TRUE(processEventsUntil([&] { return songInformationRequests() == requests + 1; }))
        << "only the cover is fetched again for the same song";

    // A port nobody listens on: the request fails.
    QString refused;
    {
        // Listens only inside this block. Its address outlives it, and a connection to the closed
        // port is refused.
        FixtureHttpServer gone;
        refused = gone.url(QStringLiteral("/")).toString();
    }
    UserDefaults::standard().setString(settings::LastFMBaseURL, refused);
    LogRecorder log;
    controller->nextTrack(nullptr);
    EXPECT_NE(controller->artworkDownloader(), answer);
    ASSERT_TRUE(processEventsUntil([&] {
        return log.lines.filter(QStringLiteral("Web service failed for request:")).size() == 1;
    }));
    // The failed question went to the closed port, so this server has seen only the extra cover
    // request.
    EXPECT_EQ(songInformationRequests(), requests + 1);
    EXPECT_EQ(playingName(), QStringLiteral("Other"));
    EXPECT_EQ(ticker(), QStringLiteral("The Tone Makers - Tone (Remastered)")) << "the display keeps what it showed";
}

TEST_F(PWMainControllerPlaybackTest, TheWindowGoesOnWhileTheCoverLoadsAndAStopEndsTheLoad)
{
    // The server sends the first bytes of the cover, then holds the rest back.
    server.setRoute(QStringLiteral("/cover.png"), FixtureHttpResponse::ok(pngCover(), "image/png").withStallAfter(20));
    showMusicEntryInTheSourceList();
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return coverRequests() == 1; }));
    // Gives the window a turn after the cover was asked for, so the names and the status are read
    // once its pending work is done.
    ASSERT_TRUE(test::postedEventIsHandled(window));
    EXPECT_EQ(ticker(), QStringLiteral("The Tone Makers - Tone (Remastered)")) << "the names do not wait for the cover";
    EXPECT_EQ(status(), QStringLiteral("Playing from disk"));
    EXPECT_FALSE(showsCover());
    server.releaseStalls();
    EXPECT_TRUE(processEventsUntil([&] { return showsCover(); }));

    // A stop while the cover loads ends its request, and the idle look stays.
    controller->stop();
    controller->songSelected(nullptr);
    // The count runs through the whole test, so 2 means the second play has asked for its cover.
    ASSERT_TRUE(processEventsUntil([&] { return coverRequests() == 2; }));
    controller->stop();
    // Checked before the held answer is released: with the server still holding back, the
    // connection can only have been ended from the window's side.
    EXPECT_TRUE(processEventsUntil([&] { return server.openConnections() == 0; }))
        << "the cover's request ended with the stop";
    server.releaseStalls();
    // If a late piece of the cover were still on its way to the window, it would be handled by now
    // and show up in the checks that follow.
    ASSERT_TRUE(test::postedEventIsHandled(window));
    EXPECT_FALSE(showsCover());
    EXPECT_EQ(ticker(), QStringLiteral("The Echo Nest"));
}

TEST_F(PWMainControllerPlaybackTest, AWebSongThatFailsLeavesTheIdleLookWhateverTheCoversSpeed)
{
    struct Case {
        const char *name;
        FixtureHttpResponse cover;
    };
    const Case cases[] = {
        {"held back", FixtureHttpResponse::ok(pngCover(), "image/png").withStallAfter(20)},
        {"fast", FixtureHttpResponse::ok(pngCover(), "image/png")},
    };
    // The song's address answers 404, but only once its cover has been asked for: the song
    // fails while the cover loads, or just after it came.
    server.setHandler(QStringLiteral("/gone.mp3"), [this](const test::FixtureHttpRequest &) {
        QElapsedTimer waited;
        waited.start();
        // The wait is limited to ten seconds: if the cover is never asked for, the song still gets
        // its 404 and the test ends in a failed check instead of hanging.
        while (coverRequests() == 0 && waited.elapsed() < 10000)
            QThread::msleep(2);
        return FixtureHttpResponse::error(404);
    });
    showMusicEntryInTheSourceList();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both cases ask about the same song. An answer kept from the first would spare the second
        // its requests, and the handler would then wait for a cover that nobody fetches.
        URLConnection::removeAllCachedResponses();
        // The handler and the last checks go by the number of cover requests, which must start at
        // zero in each case.
        server.clearRequests();
        server.setRoute(QStringLiteral("/cover.png"), testCase.cover);
        showSearch({webSong(QStringLiteral("w"), QStringLiteral("Gone"), QStringLiteral("/gone.mp3"))});
        controller->songSelected(nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return !controller->snapshot(); })) << "a search does not play on";
        // In the held-back case this sends the rest of the cover after the song has already
        // failed, the moment at which a late picture could replace the idle one.
        server.releaseStalls();
        EXPECT_TRUE(processEventsUntil([&] { return server.openConnections() == 0; }));
        ASSERT_TRUE(test::postedEventIsHandled(window));

        EXPECT_GE(coverRequests(), 1);
        EXPECT_EQ(widget<QLabel>("tickerHeaderField")->text(), QStringLiteral("Powered by"));
        EXPECT_EQ(ticker(), QStringLiteral("The Echo Nest"));
        EXPECT_EQ(status(), settings::appAddress(settings::EchoNestHomeURL));
        // Two checks together: the view holds a picture, and it is not the song's cover.
        EXPECT_FALSE(showsCover());
        EXPECT_FALSE(widget<QLabel>("artworkView")->pixmap().isNull()) << "the idle picture";
        EXPECT_FALSE(controller->player()->hasMedia());
    }
}

TEST_F(PWMainControllerPlaybackTest, RenamingThePlayingSongUpdatesTheTicker)
{
    showPlaylist({fileSong(QStringLiteral("a"), QStringLiteral("A"))});
    controller->songSelected(nullptr);
    // A separate object with the new name, so that the pointer check shows the playing record was
    // exchanged and not just edited.
    RecordPtr renamed = controller->nowplayingTrack()->shallowCopy();
    renamed->set(key::Name, QStringLiteral("Renamed"));
    controller->updateNowplayingTrack(renamed);
    EXPECT_EQ(controller->nowplayingTrack(), renamed);
    // Read without turning the event loop since the song was chosen, so the service's spelling
    // cannot have taken the ticker over yet.
    EXPECT_EQ(ticker(), QStringLiteral("Tone Artist - Renamed"));
}

