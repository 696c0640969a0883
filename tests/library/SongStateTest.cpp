// The state of a song the library holds, changed from one of the copies of it that the rest of
// the application holds: the library keeps its own record, and only the key the operation is
// about changes on it.

#include "PWDataManager.h"

#include "AudioFixtures.h"
#include "FixtureHttpServer.h"
#include "LibraryFile.h"
#include "LibrarySettings.h"
#include "PWFileDownloader.h"
#include "RecordKeys.h"
#include "RecordLists.h"
#include "ScriptedModalPresenter.h"
#include "TestDataManagerDelegate.h"
#include "TrackPaths.h"
#include "URLConnection.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using tunelo::test::ScopedScriptedPresenter;
using tunelo::test::TestDataManagerDelegate;

namespace {

// Upper bound for the waits in the download tests, 20 seconds. qWaitFor returns as soon as its
// condition holds, so a passing run does not take this long.
constexpr int kWaitMs = 20000;

void removeLibraryFile()
{
    // The whole directory around the library file goes, not the file alone, so nothing written
    // beside it carries over into the next test.
    QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
}

// The song as the discovery service's answer gives it: none of what the listener gave it.
DictionaryPtr webCopy(const QString &id, const QString &location)
{
    // Hotness and Info are absent from libraryRecord, while Genre, Year, PlayCount, PlayDate and
    // Favorite are absent here. A copy merged into the library's record, or put in its place,
    // therefore shows up in a plain comparison of contents.
    return Dictionary::create({{key::ID, id},
                               {key::Name, QStringLiteral("Same Name")},
                               {key::Artist, QStringLiteral("Same Artist")},
                               {key::Album, QStringLiteral("Same Album")},
                               {key::Location, location},
                               {key::Hotness, 80},
                               {key::Info, QStringLiteral("http://songs.invalid/page")}});
}

// The same song in the library, with what the listener and an import gave it.
DictionaryPtr libraryRecord(const QString &id, const QString &location, const QString &genre, qint64 plays)
{
    // Name, artist and album equal those of webCopy and of the second library song, so a lookup by
    // these instead of by ID could hit the wrong record and be noticed.
    return Dictionary::create({{key::ID, id},
                               {key::Name, QStringLiteral("Same Name")},
                               {key::Artist, QStringLiteral("Same Artist")},
                               {key::Album, QStringLiteral("Same Album")},
                               {key::Location, location},
                               {key::Genre, genre},
                               {key::Year, 1999},
                               {key::PlayCount, plays},
                               {key::PlayDate, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)},
                               {key::Favorite, true}});
}

// Compares pointers, not contents: another record with equal keys does not count as the row. Gives
// -1 when the record is not among the rows.
qsizetype rowOf(const Array &rows, const RecordPtr &record)
{
    for (qsizetype row = 0; row < rows.size(); ++row)
        if (rows.dictionaryAt(row) == record)
            return row;
    return -1;
}

// A null value stands for an absent key, so it becomes a removal. This lets a test describe "set
// to true" and "key gone" with one expected value.
void setOrRemove(Record &record, const QString &name, const Value &value)
{
    if (value.isNull())
        record.remove(name);
    else
        record.set(name, value);
}

class SongStateTest : public ::testing::Test {
protected:
    void SetUp() override { removeLibraryFile(); }
    void TearDown() override
    {
        // A save still running could write the file again after its directory is removed, so the
        // wait comes first, then the manager goes, then the files.
        if (manager)
            manager->waitForPendingSaves();
        manager.reset();
        removeLibraryFile();
        // The defaults are shared by the whole test process, so a status message left by an
        // operation would be visible to later tests.
        UserDefaults::standard().removeObjectForKey(QStringLiteral("BriefStatusMessage"));
    }

    void makeManager()
    {
        // make_unique builds the new manager before the assignment destroys the old one, and both
        // use the same library file. The old one's saves have to be finished before that overlap.
        if (manager)
            manager->waitForPendingSaves();
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        // Clears the playing song, snapshot and recorded calls of the previous round. The object
        // itself stays, so its address remains valid for the manager.
        owner = TestDataManagerDelegate();
        manager->setDelegate(&owner);
        manager->view();
    }

    // Declared before the manager, hence destroyed after it: the manager is given this object's
    // address as its delegate.
    TestDataManagerDelegate owner;
    std::unique_ptr<PWDataManager> manager;
};

} // namespace

// Runs the 3 holders against the 5 operations, 15 rounds in all, each with a new manager and new
// records, so no round depends on the state another one left.
TEST_F(SongStateTest, EachStateChangeKeepsEveryOtherKeyOfTheLibrarysRecord)
{
    const QString location = QStringLiteral("http://songs.invalid/s.mp3");

    // Where the record that the operation is given comes from.
    struct Holder {
        const char *name;
        std::function<RecordPtr(const DictionaryPtr &own)> make;
    };
    // The tables are built while no manager exists yet. The lambdas reach it through the fixture,
    // so each call uses the manager of the current round.
    const Holder holders[] = {
        {"a recent search's row",
         [&](const DictionaryPtr &) {
             manager->addPlaylistWithTitle(QStringLiteral("Same Artist"),
                                             Array::create({webCopy(QStringLiteral("s"), location)}), PWSearchArtist);
             manager->setSource(PWSourceRecentSearches);
             manager->setCurrentPlaylistIndex(0);
             return manager->items()->dictionaryAt(0);
         }},
        {"a Library row made before the library's record changed",
         [&](const DictionaryPtr &own) {
             manager->setSource(PWSourceLibrary);
             RecordPtr row;
             for (const Value &value : *manager->items())
                 if (value.toDictionary()->string(key::ID) == QStringLiteral("s"))
                     row = value.toDictionary();
             // Played and retagged since the rows were built.
             own->set(key::PlayCount, 13);
             // Only the library's record moves from 12 to 13 plays and from Rock to Jazz; the row
             // was fetched before that. An operation that wrote the whole row back would bring
             // back 12 and Rock and fail the comparison.
             own->set(key::Genre, QStringLiteral("Jazz"));
             return row;
         }},
        {"the playing song, a row of What's Hot",
         [&](const DictionaryPtr &) {
             manager->tophot()->set(QStringLiteral("s"), webCopy(QStringLiteral("s"), location));
             manager->setSource(PWSourceTopHot);
             const RecordPtr row = manager->items()->dictionaryAt(0);
             // Makes the delegate report this very row as the playing song, with a snapshot that
             // holds it too.
             owner.play(row, PWSourceTopHot, PWSourceTopHot);
             return row;
         }},
    };

    // The operation, the key it is about, and the value the library's record then holds under
    // it (null: the key is absent).
    struct Operation {
        const char *name;
        QString changed;
        std::function<Value(const RecordPtr &given)> run;
    };
    // Loving is a toggle, judged by what the given record shows: a heart that is on is expected to
    // end as an absent key, one that is off as true.
    const auto toggled = [](const Record &shown) { return shown.boolean(key::Favorite) ? Value() : Value(true); };
    const Operation operations[] = {
        {"loving the playing song", key::Favorite,
         [&](const RecordPtr &given) {
             // Worked out before the call, because the operation may change the record it is
             // given.
             const Value expected = toggled(*given);
             manager->addFavorite(given);
             return expected;
         }},
        {"the heart of a row", key::Favorite,
         [&](const RecordPtr &given) {
             const Value expected = toggled(*given);
             const qsizetype row = rowOf(*manager->items(), given);
             // EXPECT, not ASSERT: an ASSERT returns void from the enclosing function, which a
             // lambda returning a Value does not allow.
             EXPECT_GE(row, 0);
             manager->markFavoriteAtIndex(int(row));
             return expected;
         }},
        {"a stream that fails", key::BrokenLink,
         [&](const RecordPtr &given) {
             manager->fileNotFound(given);
             return Value(true);
         }},
        {"a song found again", key::BrokenLink,
         [&](const RecordPtr &given) {
             // The library's record has no BrokenLink to begin with, so this round also checks
             // that no false or null entry is left under the key.
             manager->fileRefound(given);
             return Value();
         }},
        {"a recorded stream", key::Downloaded,
         [&](const RecordPtr &given) {
             manager->exportedFile(given);
             return Value(true);
         }},
    };

    for (const Holder &holder : holders) {
        for (const Operation &operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " from " + holder.name);
            makeManager();
            const DictionaryPtr own = libraryRecord(QStringLiteral("s"), location, QStringLiteral("Rock"), 12);
            // Same artist, name and album, another ID: never touched.
            const DictionaryPtr lookAlike =
                libraryRecord(QStringLiteral("t"), QStringLiteral("http://songs.invalid/t.mp3"), QStringLiteral("Pop"), 3);
            manager->library()->set(QStringLiteral("s"), own);
            manager->library()->set(QStringLiteral("t"), lookAlike);
            // The library holds the live object, so only a deep copy taken now can reveal a later
            // change to it.
            const DictionaryPtr lookAlikeBefore = lookAlike->deepCopy();

            const RecordPtr given = holder.make(own);
            ASSERT_TRUE(given);
            // If the holder returned the library's own record, the round would prove nothing about
            // copies.
            ASSERT_NE(given, own);
            // Taken after the holder has run, since the second holder changes the library's record
            // itself; those changes belong to the expected state.
            const DictionaryPtr wanted = own->deepCopy();
            const Value expected = operation.run(given);
            setOrRemove(*wanted, operation.changed, expected);

            // Checks identity: a replacement with equal contents would also fail here, while the
            // next check looks at the contents.
            EXPECT_EQ(manager->library()->dictionary(QStringLiteral("s")), own) << "the library's record stays";
            EXPECT_EQ(*own, *wanted) << "every other key as it was, nothing of the copy added";
            // The rows are fetched again and searched by ID, as the operation may have rebuilt
            // them and the given record need not be among them any more.
            RecordPtr shown;
            for (const Value &row : *manager->items())
                if (row.toDictionary()->string(key::ID) == QStringLiteral("s"))
                    shown = row.toDictionary();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->value(operation.changed), expected) << "the row shows what the library holds";
            EXPECT_EQ(manager->library()->dictionary(QStringLiteral("t")), lookAlike);
            EXPECT_EQ(*lookAlike, *lookAlikeBefore);

            // Reading the file before the pending saves end could find an older state or no file.
            manager->waitForPendingSaves();
            const LibraryLoadResult saved = readLibraryFile(PWDataManager::libraryFilePath());
            ASSERT_EQ(saved.status, LibraryLoadResult::Loaded);
            const DictionaryPtr onDisk = saved.root->dictionary(key::Library)->dictionary(QStringLiteral("s"));
            ASSERT_TRUE(onDisk);
            EXPECT_EQ(*onDisk, *wanted) << "and so does the file";
        }
    }
}

namespace {

// Downloads from a copy of a song the library holds, against the fixture server.
class SongDownloadStateTest : public SongStateTest {
protected:
    void SetUp() override
    {
        SongStateTest::SetUp();
        ASSERT_TRUE(server.isListening());
        ASSERT_TRUE(music.isValid());
        // A cached answer from an earlier test would let the download finish without meeting the
        // server's stall.
        URLConnection::removeAllCachedResponses();
        UserDefaults::standard().setString(settings::MusicFolder, music.path());
        QString why;
        const std::optional<QByteArray> mp3 = test::audioFixture(QStringLiteral("cbr.mp3"), &why);
        ASSERT_TRUE(mp3) << why.toStdString();
        audio = *mp3;
        // Held back after the first bytes, so that the test can act while the download runs.
        server.setRoute(QStringLiteral("/s.mp3"), FixtureHttpResponse::ok(audio, "audio/mpeg").withStallAfter(100));
        makeManager();
    }
    void TearDown() override
    {
        // Lets held-back answers go before the base class waits for saves and destroys the
        // manager, so a test that failed midway leaves no stalled request.
        server.releaseStalls();
        SongStateTest::TearDown();
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
    }

    QString location() const { return server.url(QStringLiteral("/s.mp3")).toString(); }

    bool waitForDownloadsToEnd() const
    {
        // qWaitFor keeps processing events while it waits, which the transfer needs in order to
        // advance. Gives false when downloads remain after the time limit.
        return QTest::qWaitFor([&] { return manager->downloads().empty(); }, kWaitMs);
    }

    // Lets the one download run on once its first bytes have arrived (a release before the
    // server holds the answer back would not reach it).
    bool finishTheDownload()
    {
        const auto running = manager->downloads();
        if (running.size() != 1)
            return false;
        const auto download = running.front();
        // The 100 matches the stall set in SetUp, and the two must change together: with a larger
        // number here the wait would run into its time limit.
        if (!QTest::qWaitFor([&] { return download->contentLength() >= 100; }, kWaitMs))
            return false;
        server.releaseStalls();
        return waitForDownloadsToEnd();
    }

    // These members are destroyed before those of the base class, the manager among them, so
    // TearDown has to reset the manager first.
    FixtureHttpServer server;
    QTemporaryDir music;
    ScopedScriptedPresenter presenter;
    QByteArray audio;
};

} // namespace

TEST_F(SongDownloadStateTest, ADownloadFromACopyMarksTheLibrarysRecordAndKeepsTheRest)
{
    struct Case {
        const char *name;
        bool playingSong; // the playing song's button, else the download mark of a recent search's row
    };
    for (const Case &c : {Case{"a recent search's row", false}, Case{"the playing song from What's Hot", true}}) {
        SCOPED_TRACE(c.name);
        makeManager();
        // Both cases ask for the same address; the answer cached in the first would otherwise
        // serve the second.
        URLConnection::removeAllCachedResponses();
        const DictionaryPtr own = libraryRecord(QStringLiteral("s"), location(), QStringLiteral("Rock"), 12);
        // Even the location is the same here, leaving the ID as the one thing that tells this song
        // from the downloaded one.
        const DictionaryPtr lookAlike = libraryRecord(QStringLiteral("t"), location(), QStringLiteral("Pop"), 3);
        manager->library()->set(QStringLiteral("s"), own);
        manager->library()->set(QStringLiteral("t"), lookAlike);
        const DictionaryPtr lookAlikeBefore = lookAlike->deepCopy();
        const DictionaryPtr wanted = own->deepCopy();
        wanted->set(key::Downloaded, true);

        RecordPtr copy;
        if (c.playingSong) {
            manager->tophot()->set(QStringLiteral("s"), webCopy(QStringLiteral("s"), location()));
            manager->setSource(PWSourceTopHot);
            copy = manager->items()->dictionaryAt(0);
            owner.play(copy, PWSourceTopHot, PWSourceTopHot);
            // The playing song is passed as a record, while the other branch passes a row number;
            // both ways have to end at the same library record.
            manager->downloadSong(copy);
        } else {
            manager->addPlaylistWithTitle(QStringLiteral("Same Artist"),
                                          Array::create({webCopy(QStringLiteral("s"), location())}), PWSearchArtist);
            manager->setSource(PWSourceRecentSearches);
            manager->setCurrentPlaylistIndex(0);
            copy = manager->items()->dictionaryAt(0);
            manager->downloadSongAtIndex(0);
        }
        // The answer is still held back here, so the next check sees the library in the middle of
        // the download, not after it.
        ASSERT_EQ(manager->downloads().size(), 1u);
        EXPECT_EQ(manager->library()->dictionary(QStringLiteral("s")), own) << "the copy does not take its place";

        ASSERT_TRUE(finishTheDownload());
        EXPECT_EQ(manager->library()->dictionary(QStringLiteral("s")), own);
        EXPECT_EQ(*own, *wanted) << "favourite, count and genre stay; only the mark is new";
        EXPECT_TRUE(copy->boolean(key::Downloaded));
        EXPECT_EQ(*lookAlike, *lookAlikeBefore);
        EXPECT_TRUE(QFileInfo::exists(filePath(*own)));
        // Artist, album and name give both cases the same path. Without the removal, the first
        // case's file would satisfy the second one's existence check.
        QFile::remove(filePath(*own));
    }
}

TEST_F(SongDownloadStateTest, ASongLovedWhileItsDownloadRunsStaysLoved)
{
    const DictionaryPtr own = libraryRecord(QStringLiteral("s"), location(), QStringLiteral("Rock"), 12);
    // Starts unloved, so that the toggle below switches the heart on.
    own->remove(key::Favorite);
    manager->library()->set(QStringLiteral("s"), own);
    manager->setSource(PWSourceLibrary);
    manager->downloadSongAtIndex(0);
    ASSERT_EQ(manager->downloads().size(), 1u);
    // The record the download carries was taken before the love and so lacks Favorite; writing it
    // back whole at the end would lose the heart.
    const RecordPtr downloading = manager->downloads().front()->fileDict();

    // The rows are built anew (the listener chose the Library again); the heart of the new row.
    manager->setSource(PWSourceLibrary);
    // The new row has to be another object than the download's record, or the love would reach
    // that record directly and the test would show nothing.
    ASSERT_NE(manager->items()->dictionaryAt(0), downloading);
    manager->markFavoriteAtIndex(0);
    ASSERT_TRUE(own->boolean(key::Favorite));

    ASSERT_TRUE(finishTheDownload());
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("s")), own);
    EXPECT_TRUE(own->boolean(key::Favorite)) << "the end of the download does not undo the love";
    EXPECT_TRUE(own->boolean(key::Downloaded));
    EXPECT_EQ(own->integer(key::PlayCount), 12);
    EXPECT_TRUE(manager->items()->dictionaryAt(0)->boolean(key::Favorite));
}
