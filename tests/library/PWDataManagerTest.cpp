/*
 * Runs PWDataManager against a real library file and checks what its calls leave in memory, in
 * that file, in alerts and in what its delegate is told. The fixture deletes the library's folder
 * around each test, so a manager from makeManager meets a first run unless the test has put
 * something there. Saves finish apart from the calls that ask for them: waitForPendingSaves comes
 * before the file is read, and handleReportsSentSoFar before the alert of a failed save is
 * counted. Alerts take scripted answers, each queued before the step that shows the alert.
 */
#include "PWDataManager.h"

#include "Alerts.h"
#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "FileSizeLimit.h"
#include "ModalPresenter.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TestDataManagerDelegate.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include "MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;
using tunelo::test::TestDataManagerDelegate;

namespace {

// Builds a new record on each call, so two calls with the same id give separate records with equal
// content; tests of identity and of copies depend on that. song("a") is named "Song a". The
// default location is a web address, so a test that needs a local file passes its own location.
DictionaryPtr song(const QString &id, const QString &artist = QStringLiteral("Artist"),
                   const QString &location = QStringLiteral("http://example.com/a.mp3"))
{
    // The tests file a record in the library under the same id it carries in key::ID, since
    // playlists refer to songs by that id.
    return Dictionary::create({{key::ID, id},
                               {key::Name, QString(QStringLiteral("Song ") + id)},
                               {key::Artist, artist},
                               {key::Album, QStringLiteral("Album")},
                               {key::Location, location}});
}

void removeLibraryFile()
{
    // The whole folder goes, not just the file, so old libraries set aside beside it do not leak
    // into the next test. A missing folder is fine. A plain file at that path is not a folder and
    // stays, so a test that blocks the folder has to unblock it itself.
    QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
}

// The library as the file holds it after every requested save has been written.
DictionaryPtr libraryOnDisk(PWDataManager &manager)
{
    // Without the wait the read below could find the file as it was before the last save, or no
    // file at all.
    manager.waitForPendingSaves();
    const LibraryLoadResult result = readLibraryFile(PWDataManager::libraryFilePath());
    // The ASSERT macros work only in functions returning void, so a failed load is recorded here
    // and root is returned all the same; stopping is up to the caller.
    EXPECT_EQ(result.status, LibraryLoadResult::Loaded) << result.error.toStdString();
    return result.root;
}

// Runs the main thread's queue up to this moment: the reports that saves finished before the
// call sent are handled when it returns.
void handleReportsSentSoFar()
{
    bool reached = false;
    // The marker joins the queue behind the reports already sent, so once it has run they have run
    // too. A save still being written has sent nothing yet, which is why the tests call
    // waitForPendingSaves first.
    runOnMainThread([&reached] { reached = true; });
    const QDeadlineTimer deadline(30000);
    // processEvents returns when the queue is empty or after about 50 ms, so the loop keeps
    // calling it until the marker has run or 30 seconds have passed.
    while (!reached && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(reached);
}

// A plain file where the library's folder must be stops every save, for root too.
void blockLibraryFolder()
{
    const QString folder = QFileInfo(PWDataManager::libraryFilePath()).path();
    // No file can be created at the path of an existing folder, so the folder goes first, and the
    // library in it too. The next save that succeeds must therefore write everything anew.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
}

void unblockLibraryFolder()
{
    // This leaves neither file nor folder at the path, so the next save has to make the folder
    // again. The removal fails, and the test with it, if the path was not blocked by a plain file.
    ASSERT_TRUE(QFile::remove(QFileInfo(PWDataManager::libraryFilePath()).path()));
}

// Gives each test an empty place for the library, a count of welcome callbacks and a delegate. The
// managers are local to the test bodies and are destroyed before the fixture's members, so the
// captured this and the pointer to owner stay valid for as long as a manager lives.
class PWDataManagerTest : public ::testing::Test {
protected:
    // Clearing before the test as well as after it covers a folder left by a run that never
    // reached its TearDown.
    void SetUp() override { removeLibraryFile(); }
    void TearDown() override { removeLibraryFile(); }

    // A manager over a fresh, empty library (its first run).
    std::unique_ptr<PWDataManager> makeManager()
    {
        // The manager opens whatever lies at libraryFilePath, so a second call in one test loads
        // what the first manager saved.
        auto manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [this] { ++welcomeRuns; });
        // The delegate is set only after construction, so whatever the constructor does, loading
        // included, it does without owner.
        manager->setDelegate(&owner);
        return manager;
    }

    // Counts over the whole test; a test that makes a second manager sets it back to 0 to see that
    // manager's calls alone.
    int welcomeRuns = 0;
    TestDataManagerDelegate owner;
};

} // namespace

// No library file counts as a first run. The test never calls saveLibrary, so the empty library it
// finds on disk has to come from making the manager.
TEST_F(PWDataManagerTest, FirstRunShowsTheWelcomeWindowAndWritesAnEmptyLibrary)
{
    auto manager = makeManager();
    EXPECT_EQ(welcomeRuns, 1);
    EXPECT_TRUE(manager->library()->isEmpty());
    const DictionaryPtr root = libraryOnDisk(*manager);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->string(key::ApplicationVersion), QStringLiteral("1.0"));
    EXPECT_TRUE(root->dictionary(key::Library)->isEmpty());
    EXPECT_TRUE(root->array(key::Playlists)->isEmpty());
    EXPECT_TRUE(root->array(key::RecentSearches)->isEmpty());
}

TEST_F(PWDataManagerTest, ACorruptLibraryIsReportedAndKeptAside)
{
    const QString path = PWDataManager::libraryFilePath();
    // On a clean start the folder does not exist, and QFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Forty bytes of x do not load as a library. The same forty bytes are compared at the end, to
    // show that the file was set aside unchanged.
    file.write(QByteArray(40, 'x'));
    file.close();

    ScopedScriptedPresenter presenter;
    // The answer has to be queued before makeManager, because the alert comes up while the manager
    // is being made.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    auto manager = makeManager();
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Your music library has been corrupted."));
    EXPECT_EQ(welcomeRuns, 1);
    // The new empty library must be written before the folder is listed, so the listing shows both
    // files in their final places.
    manager->waitForPendingSaves();

    // The unreadable file is still there, beside the new empty library, and the alert says where.
    const QStringList kept = QDir(QFileInfo(path).path()).entryList({QStringLiteral("*unreadable*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QFileInfo(path).path() + QLatin1Char('/') + kept.first();
    QFile old(keptPath);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray(40, 'x'));
    EXPECT_TRUE(presenter->alerts[0].informativeText.contains(keptPath))
        << presenter->alerts[0].informativeText.toStdString();
}

// A file that cannot be read at all is no corrupt library: the listener learns why, and where
// the old file (or folder) now lies.
TEST_F(PWDataManagerTest, AnUnreadableLibraryIsToldAsUnreadableAndWhereItWent)
{
    const QString path = PWDataManager::libraryFilePath();
    // One way to make the library unreadable: what labels the trace, make puts the obstacle in
    // place, reason is the system's error text the alert must contain, and asRoot says whether the
    // obstacle also stops root.
    struct Case {
        const char *what;
        std::function<void()> make;
        QString reason;
        bool asRoot;
    };
    // In the first case mkpath creates the library path itself as a folder, with another folder
    // inside it, so it is not empty when it has to be moved aside. In the second the file exists,
    // but all its permission bits are taken away.
    const Case cases[] = {
        {"a folder in its place", [&] { QDir().mkpath(path + QStringLiteral("/inside")); }, QStringLiteral("Is a directory"),
         true},
        {"a file nobody may read",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("library");
             file.close();
             file.setPermissions({});
         },
         QStringLiteral("Permission denied"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.asRoot && ::geteuid() == 0)
            continue; // root reads any file
        // Each case needs a clean folder: the library set aside by the case before would otherwise
        // match the pattern too, and kept would hold two entries instead of one.
        removeLibraryFile();
        QDir().mkpath(QFileInfo(path).path());
        c.make();
        // The fixture's counter runs on across the cases; without the reset the second case would
        // see 2.
        welcomeRuns = 0;

        ScopedScriptedPresenter presenter;
        presenter->answerNextAlert(AlertFirstButtonReturn);
        auto manager = makeManager();
        // The check that a plain file now stands at the path needs the save of the empty library
        // to be finished.
        manager->waitForPendingSaves();
        ASSERT_EQ(presenter->alerts.size(), 1u);
        const AlertRequest &alert = presenter->alerts[0];
        EXPECT_EQ(alert.messageText, QStringLiteral("Your music library could not be read."));
        EXPECT_TRUE(alert.informativeText.contains(c.reason)) << alert.informativeText.toStdString();
        EXPECT_EQ(welcomeRuns, 1);

        // AllEntries rather than Files, because in the first case the thing set aside is a folder.
        const QStringList kept = QDir(QFileInfo(path).path()).entryList({QStringLiteral("*unreadable*")}, QDir::AllEntries);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(alert.informativeText.contains(QFileInfo(path).path() + QLatin1Char('/') + kept.first()))
            << alert.informativeText.toStdString();
        // isFile, not exists: the folder of the first case would satisfy exists even if it had
        // never been moved.
        EXPECT_TRUE(QFileInfo(path).isFile()) << "the empty library took its place";
    }
}

// The import runs while the listener waits for songs: an iTunes library that cannot be read at
// all says why instead of adding nothing in silence.
TEST_F(PWDataManagerTest, AnITunesLibraryThatCannotBeReadIsTold)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Music/iTunes");
    const QString path = folder + QStringLiteral("/iTunes Music Library.xml");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner scope closes the file, so all its bytes are written before the manager reads
        // it.
        QFile xml(path);
        ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
        // The text breaks off with the Tracks dict, the outer dict and the plist still open. Its
        // one track is complete, yet the library must stay empty at the end: a file cut short adds
        // nothing, not even the part that could be read.
        xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                  "<key>1</key><dict><key>Location</key><string>file:///a.mp3</string></dict>");
    }
    auto manager = makeManager();
    ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertFirstButtonReturn);
    manager->mergeLibraryWithITunesLibrary();
    // Removed before the checks, because a failing ASSERT leaves the test at once and the folder
    // would stay for later tests; the fixture clears only the library's own folder.
    QDir(folder).removeRecursively();

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("The iTunes library could not be read."));
    EXPECT_TRUE(presenter->alerts[0].informativeText.contains(path));
    EXPECT_TRUE(presenter->alerts[0].informativeText.contains(QStringLiteral("the file ends at byte")))
        << presenter->alerts[0].informativeText.toStdString();
    EXPECT_TRUE(manager->library()->isEmpty());
}

// With the disk full or the folder unusable, changes show in the window but never reach the
// file: the listener hears of it once for each cause, and every later change tries again.
TEST_F(PWDataManagerTest, AFailedSaveIsToldOncePerCauseAndTheNextChangeTriesAgain)
{
    auto manager = makeManager();
    manager->waitForPendingSaves();
    handleReportsSentSoFar(); // the first run's save went well: nothing to tell
    ScopedScriptedPresenter presenter;
    const QString folder = QFileInfo(PWDataManager::libraryFilePath()).path();

    blockLibraryFolder();
    // One answer is queued for the two failing saves below, since only the first of them may show
    // an alert.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    // Waiting inside the loop brings each save to its end before the next is asked for, so there
    // are two failures rather than one save covering both songs.
    for (const char *id : {"a", "b"}) {
        manager->library()->set(QString::fromLatin1(id), song(QString::fromLatin1(id)));
        manager->saveLibrary();
        manager->waitForPendingSaves();
    }
    handleReportsSentSoFar();
    ASSERT_EQ(presenter->alerts.size(), 1u) << "two saves failed for one cause";
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Your music library could not be saved."));
    // For this cause the text begins with the folder, not with the library file, because the
    // folder is what stands in the way.
    EXPECT_TRUE(presenter->alerts[0].informativeText.startsWith(folder + QStringLiteral(": ")))
        << presenter->alerts[0].informativeText.toStdString();
    EXPECT_EQ(manager->library()->size(), 2) << "the changes stay in memory";

    // Another cause is told again: a file-size limit makes the write fail part way, as a full
    // disk does, for root too.
    unblockLibraryFolder();
    // A hundred more records push the library well past the 4096 bytes allowed below; with a and b
    // there are now 102 songs.
    for (int i = 0; i < 100; ++i)
        manager->library()->set(QStringLiteral("big%1").arg(i), song(QStringLiteral("big%1").arg(i)));
    {
        // The limit holds only inside this scope, so the wait has to be here too; a save still
        // running after the scope could succeed.
        test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isActive());
        manager->saveLibrary();
        manager->waitForPendingSaves();
    }
    // Queuing the answer after the save is early enough, since the alert appears only when the
    // next call handles the report.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    handleReportsSentSoFar();
    ASSERT_EQ(presenter->alerts.size(), 2u);
    // section keeps what stands before the first full stop followed by a line break, which is the
    // cause alone, without the advice after it. Here the cause names the library file, unlike the
    // first alert.
    EXPECT_EQ(presenter->alerts[1].informativeText.section(QStringLiteral(".\n"), 0, 0),
              PWDataManager::libraryFilePath() + QStringLiteral(": File too large"));

    // The next change writes everything, the songs of the failed saves included; a later
    // failure of the first cause is news again.
    manager->library()->set(QStringLiteral("c"), song(QStringLiteral("c")));
    manager->saveLibrary();
    const DictionaryPtr root = libraryOnDisk(*manager);
    ASSERT_TRUE(root);
    // The two songs a and b, the hundred big ones and c make 103, so nothing from the failed saves
    // was dropped.
    EXPECT_EQ(root->dictionary(key::Library)->size(), 103);
    // The report of the good save has to be handled before the next failure; the third alert
    // depends on a success lying between two failures of the same cause.
    handleReportsSentSoFar();
    blockLibraryFolder();
    presenter->answerNextAlert(AlertFirstButtonReturn);
    // Nothing has changed since the last save, and saveLibrary must still try to write.
    manager->saveLibrary();
    manager->waitForPendingSaves();
    handleReportsSentSoFar();
    EXPECT_EQ(presenter->alerts.size(), 3u);
    // TearDown cannot remove the plain file, since it deletes folders only, and the next test
    // would find its library blocked.
    unblockLibraryFolder();
}

// Quitting is the last chance to write what earlier saves could not.
TEST_F(PWDataManagerTest, TheQuitTriesAFailedSaveAgainAndSaysSoWhenItStillFails)
{
    for (const bool stillBlocked : {false, true}) {
        SCOPED_TRACE(stillBlocked ? "still blocked at the quit" : "free again at the quit");
        // SetUp runs once for both rounds, so the second has to clear the first one's library
        // itself.
        removeLibraryFile();
        auto manager = makeManager();
        manager->waitForPendingSaves();
        handleReportsSentSoFar();
        ScopedScriptedPresenter presenter;
        blockLibraryFolder();
        manager->library()->set(QStringLiteral("a"), song(QStringLiteral("a")));
        manager->saveLibrary();
        // The save has failed by now, but its report is left in the queue on purpose: the quit
        // must deal with the failure before the listener has heard of it.
        manager->waitForPendingSaves();
        if (!stillBlocked)
            unblockLibraryFolder();

        // When the folder is free again no alert is expected, so no answer is queued for that
        // round.
        if (stillBlocked)
            presenter->answerNextAlert(AlertFirstButtonReturn);
        // No waitForPendingSaves follows, and the free round reads the file soon after, so this
        // call itself has to finish the writing before it returns.
        manager->saveLibraryBeforeQuit();
        handleReportsSentSoFar(); // the reports of the saves before the quit are not told any more
        if (stillBlocked) {
            // Exactly one alert: the failure at the quit is told, and the waiting report of the
            // earlier failure must not add a second.
            ASSERT_EQ(presenter->alerts.size(), 1u);
            EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Your music library could not be saved."));
            EXPECT_TRUE(presenter->alerts[0].informativeText.contains(QStringLiteral("lost when Tunelo quits")))
                << presenter->alerts[0].informativeText.toStdString();
            unblockLibraryFolder();
        } else {
            EXPECT_TRUE(presenter->alerts.empty());
            const LibraryLoadResult result = readLibraryFile(PWDataManager::libraryFilePath());
            ASSERT_EQ(result.status, LibraryLoadResult::Loaded);
            EXPECT_TRUE(result.root->dictionary(key::Library)->contains(QStringLiteral("a")));
        }
    }
}

TEST_F(PWDataManagerTest, TheLibraryComesBackFromItsFile)
{
    {
        // Nothing in this scope calls saveLibrary or waits. The calls that add lists and the end
        // of the manager have to bring everything to the file, including song a, which was set
        // directly in the library.
        auto manager = makeManager();
        manager->library()->set(QStringLiteral("a"), song(QStringLiteral("a")));
        manager->addPlaylistWithTitle(QStringLiteral("Mix"), Array::create({song(QStringLiteral("b"))}), PWPlaylistKindUser);
        manager->addPlaylistWithTitle(QStringLiteral("Beatles"), Array::create({song(QStringLiteral("c"))}), PWSearchArtist);
    }
    // The first manager counted one welcome; from here only the second counts, and it must find a
    // library and show none.
    welcomeRuns = 0;
    auto again = makeManager();
    EXPECT_EQ(welcomeRuns, 0);
    // b came in with the playlist Mix. c is missing because it belongs to a search, and searches
    // do not add to the library.
    EXPECT_EQ(again->library()->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(again->playlists()->size(), 1);
    EXPECT_EQ(again->playlists()->dictionaryAt(0)->string(key::Name), QStringLiteral("Mix"));
    ASSERT_EQ(again->searches()->size(), 1);
    // The ID is read from the track itself, which shows that a search stores whole records in the
    // file where a playlist stores only ids.
    EXPECT_EQ(again->searches()->dictionaryAt(0)->array(key::Tracks)->dictionaryAt(0)->string(key::ID), QStringLiteral("c"));
}

TEST_F(PWDataManagerTest, PlaylistsReferToSongsByIDAndAddTheMissingOnes)
{
    auto manager = makeManager();
    const DictionaryPtr kept = song(QStringLiteral("a"));
    manager->library()->set(QStringLiteral("a"), kept);

    // Same ID as kept but another record with another title, so the checks can tell whether the
    // library kept its own or took this one.
    const DictionaryPtr incoming = song(QStringLiteral("a"));
    incoming->set(key::Name, QStringLiteral("Other title"));
    const DictionaryPtr fresh = song(QStringLiteral("b"));
    manager->addPlaylistWithTitle(QStringLiteral("One"), Array::create({incoming, fresh}), PWPlaylistKindUser);
    manager->addPlaylistWithTitle(QStringLiteral("Two"), Array::create({fresh}), PWPlaylistKindUser);

    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("a")), kept) << "a song already there keeps its record";
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("b")), fresh) << "a new song enters as the very record";
    const DictionaryPtr one = manager->playlists()->dictionaryAt(0);
    const DictionaryPtr two = manager->playlists()->dictionaryAt(1);
    // The tracks of a user playlist are id strings, though whole records were passed in.
    EXPECT_EQ(one->array(key::Tracks)->toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The fallback of -1 keeps a missing Kind apart from a stored 0.
    EXPECT_EQ(one->integer(key::Kind, -1), 0);
    // Made within the same second, and still told apart.
    EXPECT_NE(one->integer(key::ID), two->integer(key::ID));
    EXPECT_LE(std::abs(one->integer(key::ID) - two->integer(key::ID)), 2);

    manager->addObjects(*Array::create({fresh, song(QStringLiteral("c"))}), 0);
    // addObjects appends without looking for duplicates: a, b followed by b, c gives a, b, b, c.
    // The library gains only c, since b is already there.
    EXPECT_EQ(one->array(key::Tracks)->toStringList(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(manager->library()->contains(QStringLiteral("c")));

    manager->insertPlaylistAtIndex(0, QStringLiteral("First"), Array::create(), PWPlaylistKindUser);
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->string(key::Name), QStringLiteral("First"));
}

TEST_F(PWDataManagerTest, RecentSearchesKeepWholeRecordsFirstWhateverTheIndex)
{
    auto manager = makeManager();
    manager->addPlaylistWithTitle(QStringLiteral("old"), Array::create({song(QStringLiteral("x"))}), PWSearchArtist);
    const ArrayPtr result = Array::create({song(QStringLiteral("y"))});
    // Index 5 lies past the end of a list with one entry. For a search the index is ignored and
    // the new one goes to the front.
    manager->insertPlaylistAtIndex(5, QStringLiteral("rock, pop"), result, PWSearchTags);
    const DictionaryPtr newest = manager->searches()->dictionaryAt(0);
    EXPECT_EQ(newest->string(key::Name), QStringLiteral("rock, pop"));
    EXPECT_EQ(newest->integer(key::Kind), PWSearchTags);
    // The array passed in is kept as it is, while a user playlist would get a new array of ids.
    EXPECT_EQ(newest->array(key::Tracks), result) << "the very array of records";
    EXPECT_TRUE(manager->library()->isEmpty()) << "a search does not add songs to the library";
    EXPECT_TRUE(manager->playlists()->isEmpty());
}

TEST_F(PWDataManagerTest, TheFileHoldsAtMostFiveSearchesAndDropsTheLayoutOfTheSixth)
{
    auto manager = makeManager();
    // The searches are appended straight to the array with IDs 1000 to 1005, so memory holds six.
    // The file keeps the first five, 1000 to 1004, and drops 1005.
    for (int i = 0; i < 6; ++i)
        manager->searches()->append(Dictionary::create(
            {{key::ID, 1000 + i}, {key::Kind, PWSearchArtist}, {key::Name, QString::number(i)}, {key::Tracks, Array::create()}}));
    // One layout belongs to the search that is dropped and one to a search that stays, so the test
    // shows that only the dropped one loses its layout.
    UserDefaults::standard().setString(PWDataManager::columnLayoutKey(QStringLiteral("1005")), QStringLiteral("layout"));
    UserDefaults::standard().setString(PWDataManager::columnLayoutKey(QStringLiteral("1000")), QStringLiteral("layout"));
    manager->saveLibrary();
    const DictionaryPtr root = libraryOnDisk(*manager);
    EXPECT_EQ(root->array(key::RecentSearches)->size(), 5);
    EXPECT_EQ(manager->searches()->size(), 6) << "only the file is trimmed";
    EXPECT_FALSE(UserDefaults::standard().contains(PWDataManager::columnLayoutKey(QStringLiteral("1005"))));
    EXPECT_TRUE(UserDefaults::standard().contains(PWDataManager::columnLayoutKey(QStringLiteral("1000"))));
    // The defaults are not cleared by the fixture, so the layout that survived is removed by hand.
    UserDefaults::standard().removeObjectForKey(PWDataManager::columnLayoutKey(QStringLiteral("1000")));
}

TEST_F(PWDataManagerTest, SavesDuringADownloadLeaveOutItsProgressButKeepTheChange)
{
    auto manager = makeManager();
    const DictionaryPtr downloading = song(QStringLiteral("a"));
    QObject indicator;
    // The progress entry wraps a pointer to a live object, which means nothing in a file, so a
    // save has to leave it out.
    downloading->set(key::Progress, Dictionary::create({{key::Progress, Value::fromObject(&indicator)}}));
    downloading->set(key::CanAbort, true);
    downloading->set(key::Abort, false);
    // Index is an ordinary key and must reach the file; it shows that the save drops the
    // download's keys and not the rest of the record.
    downloading->set(key::Index, 3);
    manager->library()->set(QStringLiteral("a"), downloading);
    // Adding the playlist is what asks for the save here. A song in mid-download must neither hold
    // that save back nor be missing from it.
    manager->addPlaylistWithTitle(QStringLiteral("Made during the download"), Array::create(), PWPlaylistKindUser);

    const DictionaryPtr root = libraryOnDisk(*manager);
    const DictionaryPtr saved = root->dictionary(key::Library)->dictionary(QStringLiteral("a"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->contains(key::Progress));
    EXPECT_FALSE(saved->contains(key::CanAbort));
    EXPECT_FALSE(saved->contains(key::Abort));
    EXPECT_EQ(saved->integer(key::Index), 3);
    EXPECT_EQ(root->array(key::Playlists)->size(), 1);
    // The keys are left out of what is written, not taken out of the record in memory, which the
    // download goes on using.
    EXPECT_TRUE(downloading->contains(key::Progress)) << "the running download keeps its indicator";
}

TEST_F(PWDataManagerTest, FavoritesAreTheVeryLibraryRecordsMarkedYes)
{
    auto manager = makeManager();
    EXPECT_TRUE(manager->favorites()->isEmpty());
    const DictionaryPtr loved = song(QStringLiteral("a"));
    loved->set(key::Favorite, true);
    const DictionaryPtr notLoved = song(QStringLiteral("b"));
    // A stored false must count the same as no key at all, which is the case of song c below; only
    // a true value makes a favourite.
    notLoved->set(key::Favorite, false);
    manager->library()->set(QStringLiteral("a"), loved);
    manager->library()->set(QStringLiteral("b"), notLoved);
    manager->library()->set(QStringLiteral("c"), song(QStringLiteral("c")));
    const ArrayPtr favorites = manager->favorites();
    ASSERT_EQ(favorites->size(), 1);
    // Compared with the record put in above, so a change made through the favourites list reaches
    // the library.
    EXPECT_EQ(favorites->dictionaryAt(0), loved);
}

TEST_F(PWDataManagerTest, LovingThePlayingSongOfASearchReachesLibrarySearchAndRow)
{
    auto manager = makeManager();
    const DictionaryPtr inSearch = song(QStringLiteral("s"));
    manager->addPlaylistWithTitle(QStringLiteral("query"), Array::create({inSearch}), PWSearchArtist);
    // The source and then the index choose the list that items shows, here the only search; row is
    // taken from it afterwards.
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    const DictionaryPtr row = manager->items()->dictionaryAt(0);
    ASSERT_TRUE(row);
    owner.play(row, manager->currentUID(), PWSourceRecentSearches);

    // A separate record with the same ID, so a mark that reached Recommended by ID would show in
    // the check further down.
    const DictionaryPtr recommendedCopy = song(QStringLiteral("s"));
    manager->recommended()->set(QStringLiteral("s"), recommendedCopy);

    manager->addFavorite(row);
    // The library was empty until now: loving a song found in a search is what adds it.
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("s"))->boolean(key::Favorite)) << "the song enters the library";
    const DictionaryPtr searched = manager->searches()->dictionaryAt(0)->array(key::Tracks)->dictionaryAt(0);
    EXPECT_TRUE(searched->boolean(key::Favorite)) << "found by its content before the change, without Index";
    EXPECT_TRUE(manager->items()->dictionaryAt(0)->boolean(key::Favorite));
    EXPECT_FALSE(manager->recommended()->dictionary(QStringLiteral("s"))->boolean(key::Favorite))
        << "the playing-song control leaves Recommended alone";

    // A second toggle removes the key rather than storing NO.
    manager->addFavorite(row);
    // contains rather than boolean, because a stored false would look the same as a missing key to
    // boolean.
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("s"))->contains(key::Favorite));
}

TEST_F(PWDataManagerTest, TheRowsFavouriteButtonAlsoUpdatesRecommendedAndThePlayingTrack)
{
    auto manager = makeManager();
    manager->recommended()->set(QStringLiteral("r"), song(QStringLiteral("r")));
    manager->setCurrentFilterType(PWFilterAllMusic);
    manager->setSource(PWSourceRecommended);
    ASSERT_EQ(manager->items()->size(), 1);
    const DictionaryPtr row = manager->items()->dictionaryAt(0);
    // The delegate plays a copy of the row, not the row itself, so the snapshot comes to hold the
    // row only if the manager passes it on.
    owner.play(row->shallowCopy(), PWSourceRecommended, PWSourceRecommended);

    manager->markFavoriteAtIndex(0);
    EXPECT_TRUE(manager->recommended()->dictionary(QStringLiteral("r"))->boolean(key::Favorite));
    // The song was only in Recommended, so marking the row also has to add it to the library.
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("r"))->boolean(key::Favorite));
    EXPECT_EQ(owner.nowPlayingSnapshot->dictionary(key::Track), row) << "the snapshot follows the row";
}

TEST_F(PWDataManagerTest, ABrokenLinkIsMarkedOnlyWhenTheFailureIsNotTheNetwork)
{
    auto manager = makeManager();
    const DictionaryPtr web = song(QStringLiteral("w"));
    manager->library()->set(QStringLiteral("w"), web);
    // Top hot and the search below get copies of their own, so marking the library's record does
    // not mark them; the manager has to find each one.
    manager->tophot()->set(QStringLiteral("w"), web->shallowCopy());
    manager->addPlaylistWithTitle(QStringLiteral("q"), Array::create({web->shallowCopy()}), PWSearchArtist);

    owner.online = false;
    // A web song that fails while offline may be fine, so no record gets the mark.
    manager->fileNotFound(web);
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("w"))->contains(key::BrokenLink));

    owner.online = true;
    manager->fileNotFound(web);
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("w"))->boolean(key::BrokenLink));
    EXPECT_TRUE(manager->tophot()->dictionary(QStringLiteral("w"))->boolean(key::BrokenLink));
    EXPECT_TRUE(manager->searches()->dictionaryAt(0)->array(key::Tracks)->dictionaryAt(0)->boolean(key::BrokenLink));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("w")), web)
        << "the library's own record is marked where it is, not replaced by a copy";

    const RecordPtr broken = manager->library()->dictionary(QStringLiteral("w"));
    // fileRefound returns the record that the library holds from now on, and the rest of the test
    // goes on with that one.
    const RecordPtr refound = manager->fileRefound(broken);
    EXPECT_FALSE(refound->contains(key::BrokenLink));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("w")), refound);
    EXPECT_FALSE(manager->tophot()->dictionary(QStringLiteral("w"))->contains(key::BrokenLink));

    // A downloaded web song fails for a reason of its own, even offline.
    owner.online = false;
    // Once downloaded the song no longer needs the network, so being offline does not explain the
    // failure and the mark is set.
    refound->set(key::Downloaded, true);
    manager->fileNotFound(refound);
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("w"))->boolean(key::BrokenLink));
}

TEST_F(PWDataManagerTest, ARecordedStreamOfThePlayingSongIsReported)
{
    auto manager = makeManager();
    const DictionaryPtr playing = song(QStringLiteral("p"));
    playing->set(key::Index, 4);
    owner.play(playing, PWSourceTopHot, PWSourceTopHot);
    // Another record with the same ID; after the export this entry must be the playing record
    // itself.
    manager->tophot()->set(QStringLiteral("p"), song(QStringLiteral("p")));
    // The defaults outlive a test, so an old message is cleared first; the one found below can
    // then only come from exportedFile.
    UserDefaults::standard().removeObjectForKey(QStringLiteral("BriefStatusMessage"));

    manager->exportedFile(playing);
    EXPECT_TRUE(playing->boolean(key::Downloaded));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("p")), playing);
    EXPECT_EQ(manager->tophot()->dictionary(QStringLiteral("p")), playing);
    EXPECT_EQ(UserDefaults::standard().stringForKey(QStringLiteral("BriefStatusMessage")), QStringLiteral("Exported to disk"));
    EXPECT_EQ(owner.nowPlayingSnapshot->dictionary(key::Track), playing);
    UserDefaults::standard().removeObjectForKey(QStringLiteral("BriefStatusMessage"));
}

TEST_F(PWDataManagerTest, RemovingFromAPlaylistKeepsTheSongsInTheLibrary)
{
    auto manager = makeManager();
    for (const char *id : {"a", "b", "c"})
        manager->library()->set(QString::fromLatin1(id), song(QString::fromLatin1(id)));
    manager->addPlaylistWithTitle(QStringLiteral("P"), Array::fromStrings({}), PWPlaylistKindUser);
    // The playlist becomes a, b, a, c, with song a both in the row selected later and in one that
    // is not selected.
    manager->addObjects(*Array::create({manager->library()->dictionary(QStringLiteral("a")),
                                        manager->library()->dictionary(QStringLiteral("b")),
                                        manager->library()->dictionary(QStringLiteral("a")),
                                        manager->library()->dictionary(QStringLiteral("c"))}),
                        0);
    // A second playlist with the same song shows that the removal touches only the current one.
    manager->addPlaylistWithTitle(QStringLiteral("Other"), Array::create({manager->library()->dictionary(QStringLiteral("a"))}),
                                  PWPlaylistKindUser);
    // view() is called before the table is asked for, because the rows and the selection below
    // need the table.
    manager->view();
    QTableView *tracks = manager->playlistsTableView();
    ASSERT_TRUE(tracks);
    manager->setSource(PWSourcePlaylists);
    manager->setCurrentPlaylistIndex(0);
    ASSERT_EQ(manager->items()->size(), 4);

    // Only the first row is selected, yet removal goes by song: a, b, a, c becomes b, c and two
    // rows are left.
    tracks->selectionModel()->select(tracks->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    manager->deleteSelectedItems(tracks);
    // Song a was listed twice; both go.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(),
              (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(manager->items()->size(), 2);
    EXPECT_TRUE(manager->library()->contains(QStringLiteral("a")));
    EXPECT_EQ(manager->playlists()->dictionaryAt(1)->array(key::Tracks)->toStringList(), QStringList{QStringLiteral("a")});
}

TEST_F(PWDataManagerTest, RemovingFromTheLibraryAsksStopsAndTrashesLocalFiles)
{
    QTemporaryDir folder;
    const QString localPath = folder.filePath(QStringLiteral("local.mp3"));
    {
        QFile local(localPath);
        ASSERT_TRUE(local.open(QIODevice::WriteOnly));
        local.write("x");
    }
    auto manager = makeManager();
    // Two songs by Solo, one a local file and one on the web, and a third by Keeper. Choosing the
    // artist Solo must remove the first two and leave the third, in the library and in the
    // playlist.
    const DictionaryPtr local = song(QStringLiteral("l"), QStringLiteral("Solo"), QUrl::fromLocalFile(localPath).toString());
    const DictionaryPtr web = song(QStringLiteral("w"), QStringLiteral("Solo"));
    manager->library()->set(QStringLiteral("l"), local);
    manager->library()->set(QStringLiteral("w"), web);
    manager->library()->set(QStringLiteral("k"), song(QStringLiteral("k"), QStringLiteral("Keeper")));
    manager->addPlaylistWithTitle(QStringLiteral("P"), Array::create({local, web, manager->library()->dictionary(QStringLiteral("k"))}),
                                  PWPlaylistKindUser);
    manager->view();
    QTableView *artists = manager->artistsTableView();
    manager->setSource(PWSourceLibrary);
    owner.play(web, PWSourceLibrary, PWSourceLibrary);

    ScopedScriptedPresenter presenter;
    // On the "All" row nothing happens at all.
    artists->selectionModel()->select(artists->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    manager->deleteSelectedItems(artists);
    EXPECT_EQ(manager->library()->size(), 3);
    EXPECT_TRUE(presenter->alerts.empty());

    // Cancel keeps everything.
    const int solo = int(manager->allArtists().indexOf(QStringLiteral("Solo")));
    // Rules out both -1, artist not found, and 0, the "All" row on which nothing is removed.
    ASSERT_GT(solo, 0);
    artists->selectionModel()->select(artists->model()->index(solo, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    presenter->answerNextAlert(AlertSecondButtonReturn);
    manager->deleteSelectedItems(artists);
    EXPECT_EQ(manager->library()->size(), 3);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText,
              QStringLiteral("Are you sure you want to remove the selected songs from your music library?"));
    EXPECT_EQ(presenter->alerts[0].buttonTitles.first(), QStringLiteral("Remove"));

    // The selection was not changed by Cancel, so the same two songs are asked about again without
    // selecting them anew.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    manager->deleteSelectedItems(artists);
    EXPECT_EQ(manager->library()->keys(), QStringList{QStringLiteral("k")});
    EXPECT_TRUE(owner.calls.contains(QStringLiteral("stop"))) << "the playing song stops before it leaves";
    // Playlists refer to songs by id, so the ids of removed songs have to leave them as well.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), QStringList{QStringLiteral("k")});
    // Runs what is waiting in the main thread's queue before the file is looked for.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(localPath)) << "the local file went to the Trash";
}

// A file whose name is no UTF-8 (Latin-1, from an old collection) goes to the Trash by the
// Location its import gave it, as any other.
TEST_F(PWDataManagerTest, RemovingASongWhoseFileNameIsNoUTF8TrashesThatFile)
{
    QTemporaryDir folder;
    // In Latin-1 the byte E9 is an accented e. In UTF-8 it would have to be followed by
    // continuation bytes, and the dot after it is none, so the name is not valid UTF-8.
    const QByteArray bytes = QFile::encodeName(folder.path()) + "/caf\xE9.mp3";
    // The file is made with the system call and the raw bytes, since a name passed through QString
    // would not keep that byte.
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto manager = makeManager();
    // Percent-encoding works byte by byte and leaves the slashes alone, so the location ends in
    // caf%E9.mp3 and still names the exact bytes on disk.
    const QString location = QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
    manager->library()->set(QStringLiteral("l"), song(QStringLiteral("l"), QStringLiteral("Latin"), location));
    manager->view();
    QTableView *artists = manager->artistsTableView();
    manager->setSource(PWSourceLibrary);
    const int row = int(manager->allArtists().indexOf(QStringLiteral("Latin")));
    ASSERT_GT(row, 0);
    artists->selectionModel()->select(artists->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertFirstButtonReturn);
    manager->deleteSelectedItems(artists);
    EXPECT_TRUE(manager->library()->isEmpty());
    const QDeadlineTimer deadline(30000);
    // Moving to the Trash may take more than one turn of the event loop, so the loop goes on until
    // the file is gone or 30 seconds are over. access takes the raw name, as open did.
    while (::access(bytes.constData(), F_OK) == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_NE(::access(bytes.constData(), F_OK), 0) << "the file went to the Trash";
    // The file must lie in the Trash under the same raw byte, which shows that it was moved and
    // not deleted.
    const QByteArray trashed = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        + "/Trash/files/caf\xE9.mp3";
    EXPECT_EQ(::access(trashed.constData(), F_OK), 0);
    // Qt's recursive removal cannot see these names either.
    ::unlink(trashed.constData());
    ::unlink(QByteArray(QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                        + "/Trash/info/caf\xE9.mp3.trashinfo")
                 .constData());
}

TEST_F(PWDataManagerTest, RemovingOnlyBrokenLinksAsksNothing)
{
    auto manager = makeManager();
    const DictionaryPtr broken = song(QStringLiteral("b"));
    // The song is marked broken and lives on the web, so no local file is at stake and there is
    // nothing to ask about. No answer is queued for that reason.
    broken->set(key::BrokenLink, true);
    manager->library()->set(QStringLiteral("b"), broken);
    manager->view();
    manager->setSource(PWSourceLibrary);
    QTableView *tracks = manager->playlistsTableView();
    tracks->selectionModel()->select(tracks->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ScopedScriptedPresenter presenter;
    manager->deleteSelectedItems(tracks);
    EXPECT_TRUE(manager->library()->isEmpty());
    EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(PWDataManagerTest, ABrokenLinkNamingAFileThatIsThereGoesToTheTrashOnlyAfterTheQuestion)
{
    // A record a shared playlist could bring: "broken", and naming a document of the listener's.
    QTemporaryDir folder;
    const QString document = folder.filePath(QStringLiteral("thesis.odt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("years of work");
    }
    auto manager = makeManager();
    const DictionaryPtr thesis = song(QStringLiteral("t"), QStringLiteral("Artist"), QUrl::fromLocalFile(document).toString());
    // The mark says the file is gone while it still exists, so the mark alone must not decide
    // whether to ask; the file itself has to be looked at.
    thesis->set(key::BrokenLink, true);
    manager->library()->set(QStringLiteral("t"), thesis);
    manager->view();
    manager->setSource(PWSourceLibrary);
    QTableView *tracks = manager->playlistsTableView();
    // Selects the first row afresh before each attempt, so the second does not depend on what the
    // first left selected.
    const auto selectFirst = [&] {
        tracks->selectionModel()->select(tracks->model()->index(0, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };

    ScopedScriptedPresenter presenter;
    selectFirst();
    presenter->answerNextAlert(AlertSecondButtonReturn); // Cancel
    manager->deleteSelectedItems(tracks);
    ASSERT_EQ(presenter->alerts.size(), 1u) << "a file that is there is never trashed unasked";
    EXPECT_EQ(presenter->alerts[0].informativeText, QStringLiteral("Any local files will be moved to the trash."));
    // Lets any queued move to the Trash run first, otherwise the check for the file could pass too
    // early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(document));
    EXPECT_TRUE(manager->library()->contains(QStringLiteral("t")));

    selectFirst();
    presenter->answerNextAlert(AlertFirstButtonReturn); // Remove
    manager->deleteSelectedItems(tracks);
    // The count runs on over both attempts: one alert for Cancel and one for Remove.
    EXPECT_EQ(presenter->alerts.size(), 2u);
    EXPECT_TRUE(manager->library()->isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(document)) << "moved to the Trash once the listener said so";
}

TEST_F(PWDataManagerTest, RemovingIsRefusedOutsideTheLibraryAndPlaylists)
{
    auto manager = makeManager();
    manager->tophot()->set(QStringLiteral("t"), song(QStringLiteral("t")));
    manager->setSource(PWSourceTopHot);
    ScopedScriptedPresenter presenter;
    // Nothing is selected and view() has not been called, so the source alone leads to the
    // refusal.
    manager->deleteSelectedItems(manager->playlistsTableView());
    // The whole list of events is compared, so a second beep or any other recorded event would
    // fail the test.
    EXPECT_EQ(presenter->events, QStringList{QStringLiteral("beep")});
    EXPECT_EQ(manager->tophot()->size(), 1);
}
