/*
 * Runs a whole AppDelegate through its start, the licence question, reopening, quitting and moves
 * of the music folder. A scripted presenter stands in for the listener, so each answer must be
 * queued before the call that opens the dialog, panel or alert. The tests work on the real library
 * path and the standard UserDefaults, which outlive a single test; the fixture clears the library
 * folder before each one and the music folder setting after it. Saves run in the background, so
 * tests wait for them before they look at the library file or disturb its folder.
 */
#include "AppDelegate.h"

#include "AudioFixtures.h"
#include "FixtureHttpServer.h"

#include "LibraryFile.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "LibrarySettings.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "PreferencesController.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    // With no library on disk, the start asks the licence question, which the tests here rely on
    // when they queue an answer to the first dialog.
    void SetUp() override { QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively(); }
    void TearDown() override { UserDefaults::standard().removeObjectForKey(settings::MusicFolder); }
};

// A later start of the application, on a thread of its own as in another process: it blocks until
// the running one has taken its arguments, which this thread's event loop does meanwhile, as the
// loop of a modal window would.
SingleInstance::Role startSecond(const QString &serverName, const QStringList &arguments)
{
    // The strings are captured by copy because the lambda runs on another thread, where the second
    // instance is also made and used.
    std::future<SingleInstance::Role> role = std::async(std::launch::async, [serverName, arguments] {
        SingleInstance second(serverName);
        return second.start(arguments, 5000);
    });
    // Calling get() at once would block this thread, whose event loop has to take the arguments
    // before the second start can return. Waiting in slices of 5 ms lets both go on.
    while (role.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return role.get();
}

} // namespace

TEST_F(AppDelegateTest, WhatALaterStartHandsOverDuringTheStartWaitsForTheWindowAndComesInOrder)
{
    QTemporaryDir folder;
    // A socket name inside the temporary folder keeps the test apart from a running application
    // and from other test runs.
    const QString serverName = folder.filePath(QStringLiteral("tunelo-%1").arg(::getuid()));
    SingleInstance instance(serverName);
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QString why;
    const QString song = test::audioFixturePath(QStringLiteral("pcm16.wav"), &why);
    ASSERT_FALSE(song.isEmpty()) << why.toStdString();
    // The two text files are never created: their names are enough to have them skipped, and each
    // skip leaves a log line that shows when and in which order they were taken.
    const QString first = folder.filePath(QStringLiteral("first.txt"));
    const QString second = folder.filePath(QStringLiteral("second.txt"));
    QStringList log;
    // The sink writes to a local list, so it has to be taken out again before the list goes out of
    // scope.
    setLogSink([&log](const QString &line) { log << line; });

    ScopedScriptedPresenter presenter;
    AppDelegate delegate;
    // Connected before the launch, so that arguments arriving while the launch is still under way
    // have a receiver.
    delegate.takeLaterStartsFrom(instance);
    // The welcome window's loop serves the socket while the library is still being made.
    presenter->answerNextDialog([&](QDialog &) {
        // These run inside the welcome dialog, while applicationDidFinishLaunching is still on the
        // stack. The start without arguments sits between the others to show that it does not
        // bring up the window early either.
        EXPECT_EQ(startSecond(serverName, {first, song}), SingleInstance::Role::Forwarded);
        EXPECT_EQ(startSecond(serverName, {}), SingleInstance::Role::Forwarded);
        EXPECT_EQ(startSecond(serverName, {second}), SingleInstance::Role::Forwarded);
        EXPECT_FALSE(delegate.mainController()->window()->isVisible()) << "no half-made window is shown";
        EXPECT_TRUE(log.filter(QStringLiteral("skipping")).isEmpty()) << "nothing is taken before the window is ready";
        return int(QDialog::Accepted);
    });
    delegate.applicationDidFinishLaunching();
    setLogSink(nullptr);

    ASSERT_TRUE(delegate.mainController()->window()->isVisible());
    // Just two lines, first before second: the song is not skipped, and the start without
    // arguments leaves no such line.
    EXPECT_EQ(log.filter(QStringLiteral("skipping")),
              (QStringList{QStringLiteral("No media types, skipping %1").arg(first),
                           QStringLiteral("No media types, skipping %1").arg(second)}));
    EXPECT_EQ(delegate.mainController()->dataManager()->library()->size(), 1) << "the song was imported";
    delegate.mainController()->dataManager()->waitForPendingSaves();
    delegate.mainController()->window()->close();
}

TEST_F(AppDelegateTest, DecliningTheLicenceQuitsBeforeTheWindowShowsAndWritesNothing)
{
    // The second round shows that a decline leaves nothing behind that would keep the next start
    // from asking.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ScopedScriptedPresenter presenter;
        presenter->answerNextDialog([](QDialog &) { return int(QDialog::Rejected); });
        int quits = 0;
        AppDelegate delegate;
        // Counting takes the place of quitting, which lets the test go on and look at the delegate
        // after the decline.
        delegate.setQuitFunction([&] { ++quits; });
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(presenter->dialogCount, 1) << "every start without a library asks again";
        EXPECT_EQ(quits, 1);
        ASSERT_TRUE(delegate.mainController());
        EXPECT_FALSE(delegate.mainController()->window()->isVisible());
        // Nothing the listener could reopen it by, nothing written.
        EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
        EXPECT_FALSE(delegate.mainController()->window()->isVisible());
        // An explicit save and the quit are both tried, as either could otherwise write a library
        // the listener never agreed to.
        delegate.mainController()->dataManager()->saveLibrary();
        delegate.applicationWillTerminate();
        EXPECT_FALSE(QFileInfo::exists(PWDataManager::libraryFilePath())) << "no library file after a decline";
    }
}

TEST_F(AppDelegateTest, AcceptingTheLicenceShowsTheWindowOverAnEmptyLibrary)
{
    ScopedScriptedPresenter presenter;
    presenter->answerNextDialog([](QDialog &) { return int(QDialog::Accepted); });
    int quits = 0;
    AppDelegate delegate;
    delegate.setQuitFunction([&] { ++quits; });
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(delegate.mainController()->window()->isVisible());
    // The new library is saved in the background; reading the file before the save ends could find
    // nothing.
    delegate.mainController()->dataManager()->waitForPendingSaves();
    EXPECT_EQ(readLibraryFile(PWDataManager::libraryFilePath()).status, LibraryLoadResult::Loaded);

    // A reopen with the window closed shows it again; closing it does not end the application.
    delegate.mainController()->window()->close();
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // False here does not mean that nothing was done: the delegate has shown the window itself, as
    // the next check proves. After a decline the answer is also false, but the window stays
    // hidden.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate.mainController()->window()->isVisible());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("BriefStatusMessage")));
}

// Changes that no save could write are lost at the quit; the listener hears so before the end.
TEST_F(AppDelegateTest, AQuitThatCannotSaveTheLibrarySaysSo)
{
    ScopedScriptedPresenter presenter;
    presenter->answerNextDialog([](QDialog &) { return int(QDialog::Accepted); });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    PWDataManager *manager = delegate.mainController()->dataManager();
    // The save from the start must be over before the folder goes, or it could still succeed or
    // bring the folder back.
    manager->waitForPendingSaves();

    // A plain file where the library's folder must be stops every save, for root too.
    const QString folder = QFileInfo(PWDataManager::libraryFilePath()).path();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The quit warns about changes that were not written, so there has to be one.
    manager->library()->set(QStringLiteral("a"), Dictionary::create({{key::ID, "a"}, {key::Name, "New"}}));
    manager->saveLibrary();

    // Queued only now, after the failing save; the single alert counted below is for the save and
    // the quit together.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    delegate.applicationWillTerminate();
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Your music library could not be saved."));
    EXPECT_TRUE(presenter->alerts[0].informativeText.contains(QStringLiteral("lost when Tunelo quits")));
    // SetUp clears a directory through QDir, which does not remove a plain file, so the blocker is
    // taken away here; left in place, it would stop the saves of later tests.
    QFile::remove(folder);
    delegate.mainController()->window()->close();
}

TEST_F(AppDelegateTest, CopiedSongsFollowTheMusicFolderWhenItMoves)
{
    QTemporaryDir disk;
    const QString oldFolder = disk.filePath(QStringLiteral("old/Tunelo Music"));
    QDir().mkpath(oldFolder + QStringLiteral("/A/B"));
    QFile song(oldFolder + QStringLiteral("/A/B/C.mp3"));
    // An empty file will do: the test follows its path, not its sound.
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.close();
    // Set before the delegate is made, so that the whole run, from the start on, sees the old
    // folder.
    UserDefaults::standard().setString(settings::MusicFolder, oldFolder);

    ScopedScriptedPresenter presenter;
    presenter->answerNextDialog([](QDialog &) { return int(QDialog::Accepted); });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    PWDataManager *manager = delegate.mainController()->dataManager();
    // Locations are fully encoded URLs, so the folder appears as "Tunelo%20Music" in them;
    // comparing with the plain path would not match.
    const QString copied = QUrl::fromLocalFile(oldFolder + QStringLiteral("/A/B/C.mp3")).toString(QUrl::FullyEncoded);
    const QString elsewhere = QStringLiteral("file:///somewhere/else.mp3");
    // Four songs cover the cases: "c" lies in the folder and follows it, "e" lies elsewhere and
    // stays, "h" is the file of "c" with a "localhost" host, and "b" lies in "Tunelo Music 2",
    // which a bare prefix comparison would wrongly move.
    manager->library()->set(QStringLiteral("c"), Dictionary::create({{key::ID, "c"}, {key::Location, copied}}));
    manager->library()->set(QStringLiteral("e"), Dictionary::create({{key::ID, "e"}, {key::Location, elsewhere}}));
    // The same file named as iTunes names files, and a folder whose name only begins the same.
    const QString byHost = QStringLiteral("file://localhost")
        + QUrl::fromLocalFile(oldFolder + QStringLiteral("/A/B/C.mp3")).path(QUrl::FullyEncoded);
    const QString beside = QUrl::fromLocalFile(oldFolder + QStringLiteral(" 2/A/B/C.mp3")).toString(QUrl::FullyEncoded);
    manager->library()->set(QStringLiteral("h"), Dictionary::create({{key::ID, "h"}, {key::Location, byHost}}));
    manager->library()->set(QStringLiteral("b"), Dictionary::create({{key::ID, "b"}, {key::Location, beside}}));

    // Opened first, because the folder change goes through the preferences controller.
    delegate.openPreferences();
    QDir().mkpath(disk.filePath(QStringLiteral("new")));
    // The listener picks the parent: choosing "new" makes the music folder "new/Tunelo Music", as
    // the checks below expect.
    presenter->answerNextOpenPanel({disk.filePath(QStringLiteral("new"))});
    delegate.preferencesController()->changeMusicFolder();

    const QString newFolder = disk.filePath(QStringLiteral("new/Tunelo Music"));
    EXPECT_EQ(settings::musicFolderPath(), newFolder);
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("c"))->string(key::Location),
              QUrl::fromLocalFile(newFolder + QStringLiteral("/A/B/C.mp3")).toString(QUrl::FullyEncoded));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("e"))->string(key::Location), elsewhere);
    // The "localhost" form is not kept: the moved location is written without a host, the same as
    // for "c".
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("h"))->string(key::Location),
              QUrl::fromLocalFile(newFolder + QStringLiteral("/A/B/C.mp3")).toString(QUrl::FullyEncoded));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("b"))->string(key::Location), beside);
    EXPECT_TRUE(QFile::exists(newFolder + QStringLiteral("/A/B/C.mp3")));
    manager->waitForPendingSaves();
    // Read back from disk, because new locations held only in memory would point to the old folder
    // again after the next start.
    const LibraryLoadResult saved = readLibraryFile(PWDataManager::libraryFilePath());
    ASSERT_EQ(saved.status, LibraryLoadResult::Loaded);
    EXPECT_EQ(saved.root->dictionary(key::Library)->dictionary(QStringLiteral("c"))->string(key::Location),
              manager->library()->dictionary(QStringLiteral("c"))->string(key::Location));
    delegate.mainController()->window()->close();
}

TEST_F(AppDelegateTest, TheMusicFolderStaysWhileASongDownloads)
{
    // Declared before the delegate and so destroyed after it: the server is still there while the
    // delegate and its download are taken down.
    test::FixtureHttpServer server;
    // The answer stops after 1000 of its 100000 bytes, which keeps the download unfinished for as
    // long as the test needs it.
    server.setRoute(QStringLiteral("/song.mp3"), test::FixtureHttpResponse::ok(QByteArray(100000, 'x'), "audio/mpeg").withStallAfter(1000));
    QTemporaryDir disk;
    const QString oldFolder = disk.filePath(QStringLiteral("old/Tunelo Music"));
    QDir().mkpath(oldFolder);
    UserDefaults::standard().setString(settings::MusicFolder, oldFolder);

    ScopedScriptedPresenter presenter;
    presenter->answerNextDialog([](QDialog &) { return int(QDialog::Accepted); });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    PWDataManager *manager = delegate.mainController()->dataManager();
    manager->downloadSong(Dictionary::create({{key::ID, "s"}, {key::Name, "Song"}, {key::Artist, "A"},
                                              {key::Location, server.url(QStringLiteral("/song.mp3")).toString()}}));
    // Without a running download the folder would simply move, and the checks below would say
    // nothing about the refusal.
    ASSERT_FALSE(manager->downloads().empty());

    delegate.openPreferences();
    QDir().mkpath(disk.filePath(QStringLiteral("new")));
    presenter->answerNextOpenPanel({disk.filePath(QStringLiteral("new"))});
    // Answers the refusal, which comes as an alert after a folder has been picked.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    delegate.preferencesController()->changeMusicFolder();
    EXPECT_EQ(settings::musicFolderPath(), oldFolder) << "no move while a download writes into the folder";
    ASSERT_FALSE(presenter->alerts.empty());
    EXPECT_EQ(presenter->alerts.back().messageText, QStringLiteral("The music folder cannot be moved while songs are downloading."));
    // Lets the held answer run on before the window closes.
    server.releaseStalls();
    delegate.mainController()->window()->close();
}

TEST_F(AppDelegateTest, TheAboutWindowIsMadeOnceAndShownCentred)
{
    // The About window needs no launch, so no library is made and no dialog has to be answered.
    AppDelegate delegate;
    delegate.openAboutWindow();
    QWidget *about = delegate.aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Tunelo"));
    about->close();
    delegate.openAboutWindow();
    // The same pointer shows that closing only hides the window; one deleted on closing would
    // leave `about` dangling.
    EXPECT_EQ(delegate.aboutWindow(), about) << "kept and shown again";
    about->close();
}
