/*
 * Drives the data manager's downloads from the click to the saved file against an in-process HTTP
 * server, with a temporary music folder and scripted answers to alerts. A test sets a route, shows
 * songs in a list, starts a download by row index or by record, and runs the event loop until the
 * manager has no downloads left. It then compares the row, the library record, the file, the
 * status text and the alerts. Stalled responses hold a transfer at a known byte count so that its
 * middle can be examined. Settings, response cache, log sink and progress counter are
 * process-wide, so the fixture sets them before each test and clears or restores them afterwards.
 */
#include "PWDataManager.h"

#include "AudioFixtures.h"
#include "FixtureHttpServer.h"
#include "LibraryFile.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "PWDownloadProgress.h"
#include "PWFileDownloader.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TestDataManagerDelegate.h"
#include "TrackPaths.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using tunelo::test::ScopedScriptedPresenter;
using tunelo::test::bareMpegFrames;
using tunelo::test::TestDataManagerDelegate;

namespace {

// Upper limit for each wait, in milliseconds. QTest::qWaitFor returns as soon as its condition
// holds, so only a failing wait takes this long.
constexpr int kWaitMs = 20000;
// The user defaults key that holds the status text for the playing song. It is cleared before and
// after each test so that no test reads another's text.
const QString kStatus = QStringLiteral("BriefStatusMessage");

// Gives empty bytes for a file that cannot be opened as well as for an empty one, so a missing
// file fails a comparison with real song data.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. The data is on disk when this returns, because the QFile
// closes as it goes out of scope. A failed ASSERT leaves only this helper: the test is marked as
// failed, but its caller carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The bar is nested: the track holds a dictionary under key::Progress, and that dictionary holds
// the object under the same key. The result is null when the track has no such dictionary or the
// object is of another type.
PWDownloadProgress *progressOf(const Record &track)
{
    const DictionaryPtr holder = track.dictionary(key::Progress);
    return holder ? qobject_cast<PWDownloadProgress *>(holder->value(key::Progress).toObject()) : nullptr;
}

class PWDataManagerDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here skips the test body, but TearDown still runs, with a manager that
        // is still null.
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        ASSERT_TRUE(music.isValid());
        // The whole folder of the library file goes before the first manager is made, so that
        // songs saved by an earlier test do not turn up in this one.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        URLConnection::removeAllCachedResponses();
        UserDefaults::standard().setString(settings::MusicFolder, music.path());
        UserDefaults::standard().removeObjectForKey(kStatus);
        // The sink captures this fixture, so TearDown has to detach it before the fixture is
        // destroyed.
        setLogSink([this](const QString &line) { logged << line; });
        // The counter is shared by all downloaders in the process, so its value is kept here and
        // put back in TearDown.
        savedCounter = PWFileDownloader::sharedProgressCounter();
        // A report only when a test asks for one.
        PWFileDownloader::setSharedProgressCounter(1);
        manager = makeManager();
    }

    void TearDown() override
    {
        // The manager goes first, while the sink, the counter and the music folder setting it
        // worked with are still in place. The library folder is removed last, so that anything
        // saved up to then goes too.
        manager.reset();
        setLogSink(nullptr);
        PWFileDownloader::setSharedProgressCounter(savedCounter);
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
        UserDefaults::standard().removeObjectForKey(kStatus);
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
    }

    // In "manager = makeManager()" the new manager is complete before the old one is destroyed, so
    // both exist for a moment. A test that needs the old one gone first has to reset it itself.
    std::unique_ptr<PWDataManager> makeManager()
    {
        auto made = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        // The delegate is passed by address, so the owner has to outlive the manager.
        made->setDelegate(&owner);
        made->view(); // the tables too, so that the redraws have something to redraw
        return made;
    }

    // Artist and album are fixed, so the name decides where the file goes: two songs given the
    // same name share one target path, whatever their ids. Without a name, id "a" becomes "Song
    // a".
    DictionaryPtr song(const QString &id, const QString &path, const QString &name = {})
    {
        return Dictionary::create({{key::ID, id},
                                   {key::Name, name.isEmpty() ? QString(QStringLiteral("Song ") + id) : name},
                                   {key::Artist, QStringLiteral("Artist")},
                                   {key::Album, QStringLiteral("Album")},
                                   {key::Location, server.url(path).toString()}});
    }

    // Shows the songs as What's Hot (rows that are copies; currentUID 1) and answers the row.
    RecordPtr showWhatsHot(std::initializer_list<DictionaryPtr> songs)
    {
        // Keyed by id, so the order of the rows need not be the order of the arguments. The answer
        // is row 0, which is certain to be the wanted song only when a single one is passed.
        auto container = Dictionary::create();
        for (const DictionaryPtr &record : songs)
            container->set(record->string(key::ID), record);
        manager->setTophot(container);
        manager->setSource(PWSourceTopHot);
        return manager->items()->dictionaryAt(0);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; callers check
    // for null instead. The returned pointer keeps the downloader alive after the manager has
    // dropped it.
    std::shared_ptr<PWFileDownloader> onlyDownload()
    {
        const auto running = manager->downloads();
        EXPECT_EQ(running.size(), 1u);
        return running.empty() ? nullptr : running.front();
    }

    // Also true at once when no download ever started, so a caller has to look at the file, the
    // row or the alerts to learn how it ended. Waiting here also runs the event loop that the
    // transfers depend on.
    bool waitForDownloadsToEnd() const
    {
        return QTest::qWaitFor([&] { return manager->downloads().empty(); }, kWaitMs);
    }

    // The download ended with one alert that says why, and the row marks nothing.
    void expectFailedSaying(const Record &row, const QString &why) const
    {
        // The count is asserted before alerts[0] is read. Callers must clear the alerts between
        // cases, or the second case would count two.
        ASSERT_EQ(presenter->alerts.size(), 1u);
        EXPECT_TRUE(presenter->alerts[0].messageText.contains(why)) << presenter->alerts[0].messageText.toStdString();
        expectIdle(row);
        EXPECT_FALSE(row.contains(key::Downloaded));
    }

    // What downloads hold while the bytes arrive.
    static QStringList partialSongs()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Downloads"))
            .entryList(QDir::Files | QDir::Hidden);
    }

    // The keys must be absent, not merely false: a row with Abort set to false would fail here.
    static void expectIdle(const Record &track)
    {
        EXPECT_FALSE(track.contains(key::CanAbort));
        EXPECT_FALSE(track.contains(key::Abort));
        EXPECT_FALSE(track.contains(key::Progress));
    }

    // Members are destroyed in reverse order, so the manager would go before its delegate, the
    // presenter and the server even without the reset in TearDown. The log list goes before the
    // manager, which is one more reason to detach the sink early.
    FixtureHttpServer server;
    QTemporaryDir music;
    ScopedScriptedPresenter presenter;
    TestDataManagerDelegate owner;
    std::unique_ptr<PWDataManager> manager;
    QStringList logged;
    int savedCounter = 0;
};

} // namespace

TEST_F(PWDataManagerDownloadsTest, ADownloadShowsItsProgressAndEndsAsAFileInTheMusicFolder)
{
    const QByteArray bytes = bareMpegFrames(20000);
    // The server sends 5000 of the 20000 bytes and then holds the rest until releaseStalls, which
    // gives the progress checks a fixed point to look at.
    server.setRoute(QStringLiteral("/a.mp3"), FixtureHttpResponse::ok(bytes).withStallAfter(5000));

    struct Case {
        const char *name;
        int source;
        bool joinsTheLibrary;
    };
    // Only a row of What's Hot is new to the library and is put there by the download. The library
    // and playlist rows belong to a song that is there already, so the stored record has to stay
    // the same object.
    for (const Case &c : {Case{"What's Hot", PWSourceTopHot, true}, Case{"Library", PWSourceLibrary, false},
                          Case{"Playlist", PWSourcePlaylists, false}}) {
        SCOPED_TRACE(c.name);
        URLConnection::removeAllCachedResponses(); // the song's address is the same each time
        manager = makeManager();
        logged.clear();
        const DictionaryPtr stored = song(QStringLiteral("a"), QStringLiteral("/a.mp3"));
        RecordPtr row;
        if (c.source == PWSourceTopHot) {
            row = showWhatsHot({stored});
        } else {
            // The playlist below names its song by id alone, so the library must hold a song with
            // that id for the row to exist.
            manager->setLibrary(Dictionary::create({{QStringLiteral("a"), stored}}));
            manager->setPlaylists(Array::create({Dictionary::create(
                {{key::ID, 300}, {key::Kind, 0}, {key::Name, QStringLiteral("Mix")},
                 {key::Tracks, Array::create({QStringLiteral("a")})}})}));
            manager->setSource(c.source);
            if (c.source == PWSourcePlaylists)
                manager->setCurrentPlaylistIndex(0);
            row = manager->items()->dictionaryAt(0);
        }
        ASSERT_TRUE(row);
        const RecordPtr libraryBefore = manager->library()->dictionary(QStringLiteral("a"));

        manager->downloadSongAtIndex(0);
        EXPECT_TRUE(row->boolean(key::CanAbort));
        const auto download = onlyDownload();
        ASSERT_TRUE(download);
        // Compares the pointers, not the contents: marks made on the download's record show in the
        // list only if both are the same object.
        EXPECT_EQ(download->fileDict(), row) << "the row's very record";
        EXPECT_EQ(download->uid(), manager->currentUID());
        if (c.joinsTheLibrary)
            EXPECT_EQ(manager->library()->dictionary(QStringLiteral("a")), row);
        else
            EXPECT_EQ(manager->library()->dictionary(QStringLiteral("a")), libraryBefore) << "not put again";

        // contentLength() counts the bytes received so far, not the announced length: it stands at
        // 5000 here while the bar's maximum is 20000.
        ASSERT_TRUE(QTest::qWaitFor([&] { return download->contentLength() == 5000; }, kWaitMs));
        // A QPointer becomes null when its object is deleted. The check after the download can
        // therefore show that the bar is gone even though this test still holds the downloader.
        const QPointer<PWDownloadProgress> progress = progressOf(*row);
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->minimum(), 0.0);
        EXPECT_EQ(progress->maximum(), 20000.0);
        EXPECT_FALSE(progress->isIndeterminate());
        // Called by hand because the counter set in SetUp keeps the downloader from reporting on
        // its own. This call is what moves the bar to 5000.
        manager->downloadReceivedContentLength(download.get());
        EXPECT_EQ(progress->value(), 5000.0);

        server.releaseStalls();
        ASSERT_TRUE(waitForDownloadsToEnd());
        const QString path = filePath(*row);
        EXPECT_EQ(readFile(path), bytes);
        EXPECT_TRUE(logged.contains(QStringLiteral("exported -> %1").arg(path)));
        expectIdle(*row);
        EXPECT_FALSE(progress) << "the bar went with the download";
        EXPECT_TRUE(row->boolean(key::Downloaded));
        EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("a"))->boolean(key::Downloaded));
        EXPECT_TRUE(presenter->alerts.empty());

        // The library file is complete only once the pending saves are through, so it must not be
        // read before this.
        manager->waitForPendingSaves();
        const LibraryLoadResult saved = readLibraryFile(PWDataManager::libraryFilePath());
        ASSERT_EQ(saved.status, LibraryLoadResult::Loaded);
        const DictionaryPtr onDisk = saved.root->dictionary(key::Library)->dictionary(QStringLiteral("a"));
        ASSERT_TRUE(onDisk);
        EXPECT_TRUE(onDisk->boolean(key::Downloaded));
        // The marks of a running download must not reach the disk, where the next start would find
        // them on a song that nothing is downloading.
        expectIdle(*onDisk);
        // All three cases share one path. A file left here would make the next case ask about
        // overwriting, and its check for no alerts would fail.
        QFile::remove(path);
    }
}

// The question goes by whole file names below the artist's folder, whatever the album folder
// and the letter case.
TEST_F(PWDataManagerDownloadsTest, AnEarlierDownloadOfTheSameNameAsksBeforeOverwriting)
{
    const QByteArray fresh = bareMpegFrames(3000, '\x07');
    server.setRoute(QStringLiteral("/love.mp3"), FixtureHttpResponse::ok(fresh));
    const QString artist = music.path() + QStringLiteral("/Artist");

    struct Case {
        const char *existing; // below the artist's folder
        bool asks;
    };
    // The last two names each contain the wanted one in part: glove.mp3 ends in love.mp3, and
    // Love.mp3.part begins with Love.mp3. A search for part of a name would ask about both. The
    // second case differs in album and letter case and still has to ask.
    const Case cases[] = {
        {"Album/Love.mp3", true},
        {"Other Album/LOVE.MP3", true},
        {"Album/glove.mp3", false},
        {"Album/Love.mp3.part", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.existing);
        URLConnection::removeAllCachedResponses();
        QDir(artist).removeRecursively();
        writeFile(artist + QLatin1Char('/') + QString::fromUtf8(c.existing), "old");
        manager = makeManager();
        const RecordPtr row = showWhatsHot({song(QStringLiteral("l"), QStringLiteral("/love.mp3"), QStringLiteral("Love"))});
        if (c.asks)
            presenter->answerNextAlert(AlertSecondButtonReturn); // Cancel
        // The alert is answered inside this call, so the answer has to be queued before it and the
        // alert can be checked right after it.
        manager->downloadSongAtIndex(0);
        if (c.asks) {
            ASSERT_EQ(presenter->alerts.size(), 1u);
            EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Tunelo!"));
            EXPECT_EQ(presenter->alerts[0].informativeText,
                      QStringLiteral("A song like this has already been downloaded. Do you want to overwrite it?"));
            EXPECT_EQ(presenter->alerts[0].buttonTitles.first(), QStringLiteral("Overwrite"));
            EXPECT_TRUE(manager->downloads().empty()) << "Cancel ends it";
            EXPECT_FALSE(row->contains(key::CanAbort));
            EXPECT_FALSE(manager->library()->contains(QStringLiteral("l")));
        } else {
            EXPECT_TRUE(presenter->alerts.empty());
            EXPECT_EQ(manager->downloads().size(), 1u);
            ASSERT_TRUE(waitForDownloadsToEnd());
        }
        presenter->alerts.clear();
    }
    // One request each for glove.mp3 and Love.mp3.part. The two cancelled cases ended before
    // anything was sent.
    EXPECT_EQ(server.requestCount(), 2) << "only the downloads that were not asked about";

    // Confirmed, the new data replaces the copy at the same path.
    URLConnection::removeAllCachedResponses();
    QDir(artist).removeRecursively();
    manager = makeManager();
    const RecordPtr row = showWhatsHot({song(QStringLiteral("l"), QStringLiteral("/love.mp3"), QStringLiteral("Love"))});
    // The old copy goes to exactly the path of the new download, so reading that path afterwards
    // tells whether it was replaced.
    writeFile(filePath(*row), "old");
    presenter->answerNextAlert(AlertFirstButtonReturn);
    manager->downloadSongAtIndex(0);
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(readFile(filePath(*row)), fresh);
    EXPECT_TRUE(row->boolean(key::Downloaded));
}

// A song on disk with the web song's artist, album and name has its file where the download
// would go: that file is no earlier download, and no download ever replaces it.
TEST_F(PWDataManagerDownloadsTest, ADownloadNeverReplacesTheFileOfALookAlikeSongOnDisk)
{
    server.setRoute(QStringLiteral("/love.mp3"), FixtureHttpResponse::ok(bareMpegFrames(3000, '\x09')));
    const RecordPtr row = showWhatsHot({song(QStringLiteral("w"), QStringLiteral("/love.mp3"), QStringLiteral("Love"))});
    const QString path = filePath(*row);
    writeFile(path, "the listener's own song");
    const RecordPtr local = Dictionary::create({{key::ID, QStringLiteral("local")},
                                                {key::Name, QStringLiteral("Love")},
                                                {key::Artist, QStringLiteral("Artist")},
                                                {key::Album, QStringLiteral("Album")},
                                                {key::Location, QUrl::fromLocalFile(path).toString()}});
    // This entry makes the file another song's own: its Location is the file URL of the very path
    // the web song would be saved to. Without it, the file would pass for an earlier download and
    // could be overwritten.
    manager->library()->set(QStringLiteral("local"), local);

    presenter->answerNextAlert(AlertFirstButtonReturn);
    manager->downloadSongAtIndex(0);
    // The one alert is the refusal. No question about overwriting came before it, so there was
    // nothing the listener could confirm.
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->alerts[0].messageText.contains(QStringLiteral("is the file of another song")))
        << presenter->alerts[0].messageText.toStdString();
    EXPECT_TRUE(manager->downloads().empty());

    // The playing song's button asks nothing, and replaces nothing either.
    owner.play(row, 1, PWSourceTopHot);
    presenter->answerNextAlert(AlertFirstButtonReturn);
    // Goes by record rather than by row index, a way that skips the overwrite question. The check
    // for another song's file has to hold on this way too.
    manager->downloadSong(row);
    EXPECT_EQ(presenter->alerts.size(), 2u);
    EXPECT_TRUE(manager->downloads().empty());
    EXPECT_EQ(server.requestCount(), 0);

    // A song on disk that comes to lie there while the download runs is kept as well.
    manager->library()->remove(QStringLiteral("local"));
    // With both the library entry and the file gone, the path is free and the next download is
    // allowed to start.
    QFile::remove(path);
    server.setRoute(QStringLiteral("/love.mp3"), FixtureHttpResponse::ok(bareMpegFrames(3000, '\x09')).withStallAfter(1000));
    manager->downloadSong(row);
    // The file and its library entry must appear only after the start has been allowed. Once the
    // request has arrived, the response stalls at 1000 of 3000 bytes, so the download cannot
    // finish before they are in place. Only a second check at the end can then keep the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    writeFile(path, "the listener's own song");
    manager->library()->set(QStringLiteral("local"), local);
    presenter->answerNextAlert(AlertFirstButtonReturn);
    server.releaseStalls();
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_EQ(readFile(path), QByteArray("the listener's own song"));
    EXPECT_FALSE(row->boolean(key::Downloaded));
    // The local song must still point at its own file and not at anything the download brought.
    EXPECT_EQ(local->string(key::Location), QUrl::fromLocalFile(path).toString());
}

TEST_F(PWDataManagerDownloadsTest, TheDownloadButtonOfThePlayingSongStartsWithoutAsking)
{
    const QByteArray fresh = bareMpegFrames(3000, '\x03');
    server.setRoute(QStringLiteral("/p.mp3"), FixtureHttpResponse::ok(fresh));
    // The list shows another song, so the download has to take the record it is given and not a
    // row of the list.
    showWhatsHot({song(QStringLiteral("x"), QStringLiteral("/x.mp3"))});
    const DictionaryPtr playing = song(QStringLiteral("p"), QStringLiteral("/p.mp3"));
    owner.play(playing, 1, PWSourceTopHot);
    // The old file would bring up the overwrite question if this download were started from a row.
    // Here it must be replaced without an alert.
    writeFile(filePath(*playing), "old");

    manager->downloadSong(playing);
    EXPECT_TRUE(playing->boolean(key::CanAbort));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("p")), playing);
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_EQ(readFile(filePath(*playing)), fresh);
    EXPECT_TRUE(playing->boolean(key::Downloaded));
    EXPECT_EQ(UserDefaults::standard().stringForKey(kStatus), QStringLiteral("Exported to disk"));
}

TEST_F(PWDataManagerDownloadsTest, AManagerThatGoesEndsItsDownloadsAndWritesNothing)
{
    server.setRoute(QStringLiteral("/slow.mp3"), FixtureHttpResponse::ok(bareMpegFrames(3000, '\x05')).withStallAfter(1000));
    const DictionaryPtr playing = song(QStringLiteral("s"), QStringLiteral("/slow.mp3"));
    owner.play(playing, 1, PWSourceTopHot);
    // These counts cover the whole process, so the test compares them with their values beforehand
    // and not with zero.
    const int clientsBefore = URLConnectionClient::liveClientCount();
    const int connectionsBefore = URLConnection::runningConnectionCount();
    manager->downloadSong(playing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore + 1);

    // Adding the song to the library may have started a save. Waiting for it leaves the running
    // transfer as the only work the manager is destroyed with.
    manager->waitForPendingSaves();
    manager.reset();
    // Checked without running the event loop: the client has to be gone when the reset returns.
    // The server sees the closed connection only later, which is why that check waits.
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore) << "the download went with its manager";
    EXPECT_EQ(URLConnection::runningConnectionCount(), connectionsBefore);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    EXPECT_FALSE(QFileInfo::exists(filePath(*playing)));
}

TEST_F(PWDataManagerDownloadsTest, ASecondClickStopsTheDownloadAtItsNextProgressReport)
{
    // The stall at 4000 leaves 46000 bytes to come, so there is sure to be another chunk after the
    // second click, and with it a report that can notice the stop request.
    server.setRoute(QStringLiteral("/a.mp3"),
                    FixtureHttpResponse::ok(bareMpegFrames(50000)).withStallAfter(4000));
    const RecordPtr row = showWhatsHot({song(QStringLiteral("a"), QStringLiteral("/a.mp3"))});
    owner.play(row, 1, PWSourceTopHot);

    manager->downloadSongAtIndex(0);
    const auto download = onlyDownload();
    ASSERT_TRUE(download);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->contentLength() == 4000; }, kWaitMs));
    const QPointer<PWDownloadProgress> progress = progressOf(*row);
    ASSERT_TRUE(progress);

    // The same call as the first click: on a row whose download is running, it sets Abort instead
    // of starting another.
    manager->downloadSongAtIndex(0);
    EXPECT_TRUE(logged.contains(QStringLiteral("wants abort!")));
    EXPECT_TRUE(row->boolean(key::Abort));
    EXPECT_EQ(manager->downloads().size(), 1u) << "a flag only; the download runs on";

    // The next chunk is the one that reports.
    PWFileDownloader::setSharedProgressCounter(200);
    server.releaseStalls();
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_TRUE(logged.contains(QStringLiteral("aborting...")));
    expectIdle(*row);
    EXPECT_FALSE(progress);
    EXPECT_FALSE(row->contains(key::Downloaded));
    EXPECT_FALSE(QFileInfo::exists(filePath(*row)));
    EXPECT_EQ(UserDefaults::standard().stringForKey(kStatus), QStringLiteral("Download cancelled"));
    EXPECT_TRUE(server.waitForOpenConnections(0)) << "the transfer was cancelled";
    EXPECT_TRUE(presenter->alerts.empty());
}

// A download started from a recent search, after which another list is shown: no bar, no stop,
// but the playing song's status follows it and it completes.
TEST_F(PWDataManagerDownloadsTest, OnlyTheListTheDownloadStartedFromShowsAndStopsIt)
{
    // 429 of 1000 bytes is 42.9 %. The status expected below is 42 %, so the number is cut off;
    // rounding would give 43.
    server.setRoute(QStringLiteral("/s.mp3"), FixtureHttpResponse::ok(bareMpegFrames(1000)).withStallAfter(429));
    const ArrayPtr found = Array::create({song(QStringLiteral("s"), QStringLiteral("/s.mp3"))});
    manager->setSearches(Array::create({Dictionary::create(
        {{key::ID, 200}, {key::Kind, PWSearchArtist}, {key::Name, QStringLiteral("Artist")}, {key::Tracks, found}})}));
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    const RecordPtr row = manager->items()->dictionaryAt(0);
    owner.play(row, 200, PWSourceRecentSearches);

    manager->downloadSongAtIndex(0);
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("s")), row) << "a search's song joins the library";
    const auto download = onlyDownload();
    ASSERT_TRUE(download);
    EXPECT_EQ(download->uid(), 200);
    // This changes the manager's current uid, while the download keeps the 200 it started with.
    // The difference between the two decides that the bar stays away and the stop request is
    // ignored.
    showWhatsHot({song(QStringLiteral("h"), QStringLiteral("/h.mp3"))});
    ASSERT_NE(manager->currentUID(), 200);

    ASSERT_TRUE(QTest::qWaitFor([&] { return download->contentLength() == 429; }, kWaitMs));
    EXPECT_FALSE(row->contains(key::Progress));
    // Set directly, because the row is no longer in the shown list and cannot be clicked.
    row->set(key::Abort, true);
    manager->downloadReceivedContentLength(download.get());
    EXPECT_EQ(manager->downloads().size(), 1u) << "the stop request is not honoured from another list";
    EXPECT_EQ(UserDefaults::standard().stringForKey(kStatus), QStringLiteral("Downloading... (42 %)"));

    server.releaseStalls();
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_TRUE(row->boolean(key::Downloaded));
    // The Abort mark set above had no effect, but it must be cleared at the end like the other
    // marks.
    expectIdle(*row);
    EXPECT_EQ(readFile(filePath(*row)).size(), 1000);
}

TEST_F(PWDataManagerDownloadsTest, WithoutAnAnnouncedLengthTheProgressIsNotDetermined)
{
    // With no length there is no maximum to measure against, so the bar is indeterminate and the
    // status carries no percentage. The 3000 bytes still have to be accepted as a complete song.
    server.setRoute(QStringLiteral("/a.mp3"),
                    FixtureHttpResponse::ok(bareMpegFrames(3000)).withoutContentLength().withStallAfter(1000));
    const RecordPtr row = showWhatsHot({song(QStringLiteral("a"), QStringLiteral("/a.mp3"))});
    owner.play(row, 1, PWSourceTopHot);
    manager->downloadSongAtIndex(0);
    const auto download = onlyDownload();
    ASSERT_TRUE(download);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->contentLength() == 1000; }, kWaitMs));
    const QPointer<PWDownloadProgress> progress = progressOf(*row);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isIndeterminate());
    manager->downloadReceivedContentLength(download.get());
    EXPECT_EQ(UserDefaults::standard().stringForKey(kStatus), QStringLiteral("Downloading..."));
    server.releaseStalls();
    ASSERT_TRUE(waitForDownloadsToEnd());
    EXPECT_EQ(readFile(filePath(*row)).size(), 3000);
}

// Whatever stops a download - the transfer or the file at its end - the listener is told, the
// row goes back to idle and the song is not marked downloaded.
TEST_F(PWDataManagerDownloadsTest, AFailedTransferOrWriteIsReportedAndLeavesTheSongUnmarked)
{
    server.setRoute(QStringLiteral("/ok.mp3"), FixtureHttpResponse::ok(bareMpegFrames(2000)));
    server.setRoute(QStringLiteral("/missing.mp3"), FixtureHttpResponse::error(404));
    server.setRoute(QStringLiteral("/reset.mp3"),
                    FixtureHttpResponse::ok(bareMpegFrames(50000)).withResetAfter(2000));
    const QString artist = music.path() + QStringLiteral("/Artist");

    struct Case {
        const char *name;
        const char *path; // "" for a song without an address
        std::function<void(const Record &)> prepare;
        QString alertContains;
    };
    // The last two cases get a good answer and fail on the disk. In "folder" a plain file stands
    // where the artist's folder should be; in "write" a directory already occupies the exact path
    // of the song file.
    const Case cases[] = {
        {"404", "/missing.mp3", {}, QStringLiteral("404")},
        {"reset", "/reset.mp3", {}, QStringLiteral("The song did not arrive whole: 2000 of its 50000 bytes came.")},
        {"no address", "", {}, QStringLiteral("Could not establish a connection")},
        {"folder", "/ok.mp3", [&](const Record &) { writeFile(artist, "a file where the folder goes"); },
         QStringLiteral("could not be created")},
        {"write", "/ok.mp3", [](const Record &track) { QDir().mkpath(filePath(track)); },
         QStringLiteral("could not be saved")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left either a file or a folder at this path. Each of the two
        // calls removes one kind and does nothing to the other.
        QFile::remove(artist);
        QDir(artist).removeRecursively();
        manager = makeManager();
        DictionaryPtr record = song(QStringLiteral("f"), QString::fromUtf8(c.path));
        if (!*c.path)
            record->remove(key::Location);
        const RecordPtr row = showWhatsHot({record});
        // An empty std::function tests as false, so the cases written with {} skip this step.
        if (c.prepare)
            c.prepare(*row);
        presenter->answerNextAlert(AlertFirstButtonReturn);
        manager->downloadSongAtIndex(0);
        ASSERT_TRUE(waitForDownloadsToEnd());
        expectFailedSaying(*row, c.alertContains);
        // Asks for a file rather than for existence, because the "write" case has put a directory
        // at this path.
        EXPECT_FALSE(QFileInfo(filePath(*row)).isFile());
        presenter->alerts.clear();
    }
}

// An answer that is not the whole song - cut short by a server that announced no length, a
// network's sign-in page, bytes that are no audio - is not saved and marks nothing, the listener
// is told why, and the next try goes to the server rather than to what came the first time. The
// look-alike song beside it (same artist, album and name: the same file) is left alone.
TEST_F(PWDataManagerDownloadsTest, AnAnswerThatIsNotTheWholeSongIsNotSavedAndARetryAsksTheServerAgain)
{
    QString fixtureError;
    const std::optional<QByteArray> whole = test::audioFixture(QStringLiteral("cbr.mp3"), &fixtureError);
    ASSERT_TRUE(whole) << fixtureError.toStdString();
    struct Case {
        const char *name;
        FixtureHttpResponse first;
        QString alertContains;
    };
    // None of these is an HTTP error. The cut answer holds three eighths of the song and announces
    // no length, so counting bytes cannot show that something is missing; the content itself has
    // to.
    const Case cases[] = {
        {"cut without a length", FixtureHttpResponse::ok(whole->left(whole->size() * 3 / 8), "audio/mpeg").withoutContentLength(),
         QStringLiteral("did not arrive whole")},
        {"sign-in page", FixtureHttpResponse::ok("<html><body>Sign in to use this network</body></html>", "text/html"),
         QStringLiteral("web page")},
        {"not audio", FixtureHttpResponse::ok("Service temporarily unavailable", "application/octet-stream"),
         QStringLiteral("not audio")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty library: the last one's saved song is downloaded.
        manager.reset();
        // Comes after the old manager is gone, so that it cannot save the file again, and before
        // the new one is made.
        QFile::remove(PWDataManager::libraryFilePath());
        manager = makeManager();
        server.clearRequests();
        server.setRoute(QStringLiteral("/a.mp3"), c.first);
        const DictionaryPtr wanted = song(QStringLiteral("a"), QStringLiteral("/a.mp3"), QStringLiteral("Twin"));
        const DictionaryPtr lookAlike = song(QStringLiteral("b"), QStringLiteral("/b.mp3"), QStringLiteral("Twin"));
        showWhatsHot({wanted, lookAlike});
        // Looked up afresh at each use, because the order of the rows is not fixed and they are
        // rebuilt after a failure. A missing id gives -1.
        const auto rowOf = [&](const QString &id) {
            for (int i = 0; i < manager->items()->size(); ++i)
                if (manager->items()->dictionaryAt(i)->string(key::ID) == id)
                    return i;
            return -1;
        };
        ASSERT_GE(rowOf(QStringLiteral("a")), 0);
        const RecordPtr row = manager->items()->dictionaryAt(rowOf(QStringLiteral("a")));
        const RecordPtr twinRow = manager->items()->dictionaryAt(rowOf(QStringLiteral("b")));
        ASSERT_TRUE(twinRow);
        const QString path = filePath(*row);
        // A precondition of the test: only if both songs lead to the same file could saving one
        // wrongly mark the other.
        ASSERT_EQ(path, filePath(*twinRow));

        presenter->answerNextAlert(AlertFirstButtonReturn);
        manager->downloadSongAtIndex(rowOf(QStringLiteral("a")));
        ASSERT_TRUE(waitForDownloadsToEnd());
        expectFailedSaying(*row, c.alertContains);
        // The song stays in the library after a failure, but without the downloaded mark.
        EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("a"))->contains(key::Downloaded));
        EXPECT_FALSE(QFileInfo::exists(path)) << "nothing is saved as the song";
        EXPECT_EQ(partialSongs(), QStringList()) << "nor kept anywhere else";
        presenter->alerts.clear();

        // The listener tries again (the failure rebuilt the rows), and this time the server sends
        // the song.
        server.setRoute(QStringLiteral("/a.mp3"), FixtureHttpResponse::ok(*whole, "audio/mpeg").withoutContentLength());
        const RecordPtr retried = manager->items()->dictionaryAt(rowOf(QStringLiteral("a")));
        // Counted from here: the network layer may ask once more on its own when a kept-alive
        // connection of the first try was closed under it.
        const auto requestsBefore = server.requestCount();
        // The response cache is deliberately not cleared before this: the retry has to get past
        // the first answer by itself.
        manager->downloadSongAtIndex(rowOf(QStringLiteral("a")));
        ASSERT_TRUE(waitForDownloadsToEnd());
        EXPECT_TRUE(presenter->alerts.empty());
        EXPECT_GT(server.requestCount(), requestsBefore) << "the retry reached the server";
        EXPECT_EQ(readFile(path), *whole);
        EXPECT_TRUE(retried->boolean(key::Downloaded));
        EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("a"))->boolean(key::Downloaded));
        EXPECT_EQ(partialSongs(), QStringList());

        // The look-alike is checked in three places: the row from before the failure, the row now
        // shown, and the record the list was made from.
        for (const RecordPtr &other : {twinRow, manager->items()->dictionaryAt(rowOf(QStringLiteral("b"))), lookAlike}) {
            EXPECT_FALSE(other->contains(key::Downloaded));
            expectIdle(*other);
        }
        EXPECT_FALSE(manager->library()->contains(QStringLiteral("b")));
        // Otherwise the next case would find a file at the path and be asked about overwriting it.
        QFile::remove(path);
        presenter->alerts.clear();
    }
}

// A redirect is followed on every download: the answer the first download met is never kept to
// stand for the address.
TEST_F(PWDataManagerDownloadsTest, ASongWhoseAddressRedirectsDownloadsEveryTime)
{
    const QByteArray bytes = bareMpegFrames(6000, '\x21');
    server.setRoute(QStringLiteral("/files/song.mp3"), FixtureHttpResponse::ok(bytes, "audio/mpeg"));
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        const QString moved = QStringLiteral("/moved-%1.mp3").arg(status);
        // The header allows the redirect to be kept for a day, so a cache that obeyed it could
        // answer the second attempt without asking the server. The count of requests below would
        // then fall short.
        server.setRoute(moved, FixtureHttpResponse::redirect(server.url(QStringLiteral("/files/song.mp3")).toEncoded(), status)
                                   .withHeader("Cache-Control", "max-age=86400"));
        manager = makeManager();
        server.clearRequests();
        const RecordPtr row = showWhatsHot({song(QStringLiteral("r"), moved)});
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            // The answer is queued for the second attempt only, since the first finds no file and
            // must not ask.
            if (attempt == 2)
                presenter->answerNextAlert(AlertFirstButtonReturn); // "Overwrite" the first download
            manager->downloadSongAtIndex(0);
            ASSERT_TRUE(waitForDownloadsToEnd());
            EXPECT_EQ(presenter->alerts.size(), attempt == 2 ? 1u : 0u);
            if (!presenter->alerts.empty()) {
                EXPECT_EQ(presenter->alerts.back().buttonTitles.first(), QStringLiteral("Overwrite"));
            }
            EXPECT_EQ(readFile(filePath(*row)), bytes);
            EXPECT_TRUE(row->boolean(key::Downloaded));
            presenter->alerts.clear();
        }
        // Two attempts with two requests each, one for the moved address and one for the song,
        // make 4.
        EXPECT_EQ(server.requests().size(), 4) << "each download asked the server, redirect and song";
        // The next status uses another address but the same song name and so the same path, and
        // its first attempt must find that path free.
        QFile::remove(filePath(*row));
    }
}
