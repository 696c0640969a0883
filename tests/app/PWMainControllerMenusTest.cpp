/*
 * Drives a real main window controller through its menus, keys and library actions, and checks the
 * outcome in the data manager, the widgets and the saved library file. The fixture builds the
 * controller on an emptied library, and a scripted presenter stands in for alerts, dialogs and
 * open panels. Its answers are used in the order they were queued, so a test queues them before
 * the action that asks. A typical test fills a playlist or the library, sets focus and selection,
 * triggers an action and reads the result. Teardown stops playback and waits for pending saves
 * before the controller and its files go.
 */
#include "PWMainController.h"

#include "AudioFixtures.h"
#include "FileViewer.h"
#include "LibrarySettings.h"
#include "LibraryTypes.h"
#include "NativePaths.h"
#include "OpenPanel.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TrackPaths.h"
#include "UserDefaults.h"
#include "WidgetModalPresenter.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;

namespace {

class PWMainControllerMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TUNELO_AUDIO_OUTPUT", "null");
        // The folder is cleared here as well as in TearDown(), because a run that was cut short
        // leaves its files behind. This and the music folder setting must be in place before the
        // controller is built, so that it starts from them.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        ASSERT_TRUE(musicFolder.isValid());
        QString why;
        tone = test::audioFixturePath(QStringLiteral("pcm16.wav"), &why);
        ASSERT_FALSE(tone.isEmpty()) << why.toStdString();
        UserDefaults::standard().setString(settings::MusicFolder, musicFolder.path());

        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        window = controller->window();
        manager = controller->dataManager();
        controller->showWindow();
        // The tracks table and the browser join the window with the Library entry.
        controller->sourceList()->revealSource(PWSourceLibrary);
        // Makes the window the active one within Qt without waiting for a window manager, so that
        // focus and key tests behave the same everywhere.
        QApplication::setActiveWindow(window);
    }

    void TearDown() override
    {
        // The handlers that tests install capture locals of the test body by reference, and those
        // are gone by the time this runs.
        setFileViewerForTesting({});
        // Google Test runs TearDown() even when an assertion in SetUp() has failed, and then the
        // controller may not exist yet.
        if (controller) {
            controller->stop();
            // A save that is still pending could write the library file again after its folder is
            // removed below, and the next test would start with it.
            manager->waitForPendingSaves();
            controller.reset();
        }
        for (const QString &key : {settings::MusicFolder, QStringLiteral("SupressDialogCleanUp"),
                                   QStringLiteral("SupressDialogITunes")})
            UserDefaults::standard().removeObjectForKey(key);
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        // This path and the one the import test writes to come from the home directory of the
        // process, so the tests need a scratch directory as their home.
        QDir(QDir::homePath() + QStringLiteral("/Music/iTunes")).removeRecursively();
        qunsetenv("TUNELO_AUDIO_OUTPUT");
    }

    // The Location is the file URL of the tone fixture, so songs with different IDs share one file
    // on disk. The Duration of 3 seconds is what the totals in later tests add up.
    RecordPtr localSong(const QString &id, const QString &name, const QString &artist = QStringLiteral("Tone Artist"))
    {
        return Dictionary::create({{key::ID, id},
                                   {key::Name, name},
                                   {key::Artist, artist},
                                   {key::Album, QStringLiteral("Tones")},
                                   {key::Duration, 3},
                                   {key::Location, QUrl::fromLocalFile(tone).toString()}});
    }

    // A song with an http Location and no Duration key. Tests set Downloaded or BrokenLink on it
    // to reach the other cases.
    RecordPtr webSong(const QString &id, const QString &name)
    {
        return Dictionary::create({{key::ID, id},
                                   {key::Name, name},
                                   {key::Artist, QStringLiteral("Web Artist")},
                                   {key::Album, QStringLiteral("Web Album")},
                                   {key::Location, QString(QStringLiteral("http://127.0.0.1:9/") + id + QStringLiteral(".mp3"))}});
    }

    // Adds a user playlist, makes it current through the last index, and returns the rows now on
    // display. Repeated calls in one test add further playlists, so the index is worked out from
    // the size: with one playlist it is 0, with two it is 1.
    ArrayPtr showPlaylist(const QList<RecordPtr> &songs)
    {
        ArrayPtr tracks = Array::create();
        for (const RecordPtr &song : songs)
            tracks->append(song);
        manager->addPlaylistWithTitle(QStringLiteral("Mix"), tracks, PWPlaylistKindUser);
        manager->setSource(PWSourcePlaylists);
        manager->setCurrentPlaylistIndex(int(manager->playlists()->size()) - 1);
        return manager->items();
    }

    // The songs in the library, shown with the artist and album browser.
    void showLibrary(const QList<RecordPtr> &songs)
    {
        // The songs go straight into the dictionary under their IDs, past the code that normally
        // adds them, so the browser has to be rebuilt explicitly afterwards.
        for (const RecordPtr &song : songs)
            manager->library()->set(song->string(key::ID), song);
        manager->setSource(PWSourceLibrary);
        manager->updateArtistsBrowser();
    }

    // Replaces the selection. Select together with Rows adds whole rows one by one, which allows
    // selections with gaps such as {0, 2}; an empty list leaves nothing selected.
    static void selectRows(QTableView *table, const QList<int> &rows)
    {
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    void focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        // The window's own focus widget is compared, which is set even when the window is not the
        // active one. A failed assertion returns from this helper, not from the calling test.
        ASSERT_EQ(window->focusWidget(), widget);
    }

    // Item states are refreshed when menu tracking begins, so the refresh is triggered before the
    // state is read; without it the item may still show the state of an earlier check. A missing
    // item fails the expectation and counts as disabled instead of being dereferenced.
    bool enabled(int menuTag, int itemTag)
    {
        controller->mainMenuDidBeginTracking();
        QAction *item = controller->menuItemWithTag(menuTag, itemTag);
        EXPECT_TRUE(item) << menuTag << "/" << itemTag;
        return item && item->isEnabled();
    }

    // Gives an empty string when no track is loaded, so isEmpty() in a test means that nothing has
    // been started.
    QString playingName() const
    {
        const RecordPtr track = controller->nowplayingTrack();
        return track ? track->string(key::Name) : QString();
    }

    QTemporaryDir musicFolder;
    ScopedScriptedPresenter presenter;
    QString tone;
    // window and manager below are borrowed from the controller and dangle once it is reset. It is
    // declared after the presenter and the music folder because members are destroyed in reverse
    // order, so it would go before what it uses.
    std::unique_ptr<PWMainController> controller;
    QMainWindow *window = nullptr;
    PWDataManager *manager = nullptr;
};

// --- Menu enabling

TEST_F(PWMainControllerMenusTest, SongItemsFollowTheFocusedTableAndItsSelection)
{
    RecordPtr downloaded = webSong(QStringLiteral("d000000000000000"), QStringLiteral("Downloaded"));
    // The flag is enough to turn the reveal item on: no file is created for this song.
    downloaded->set(key::Downloaded, true);
    showPlaylist({localSong(QStringLiteral("a000000000000000"), QStringLiteral("Local")),
                  webSong(QStringLiteral("b000000000000000"), QStringLiteral("Web")), downloaded});
    QTableView *tracks = manager->playlistsTableView();

    // info is the expected state of items 5 and 8 in menu 3, reveal that of item 6. The first case
    // selects track row 0 but focuses the source list, and everything stays off, so selection
    // without focus does not count. Rows 0 and 2 can each be revealed alone, yet not together,
    // because reveal takes a single song.
    const struct {
        const char *what;
        bool focusTracks;
        QList<int> rows;
        bool info, reveal;
    } cases[] = {
        {"source list focused", false, {0}, false, false},
        {"one local song", true, {0}, true, true},
        {"one web song", true, {1}, true, false},
        {"one downloaded web song", true, {2}, true, true},
        {"several songs", true, {0, 2}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // QTableView and QTreeView pointers do not convert to each other, so the cast gives both
        // branches a common type.
        focus(c.focusTracks ? static_cast<QWidget *>(tracks) : controller->sourceList()->outlineView());
        selectRows(tracks, c.rows);
        EXPECT_EQ(enabled(3, 5), c.info);
        EXPECT_EQ(enabled(3, 8), c.info);
        EXPECT_EQ(enabled(3, 6), c.reveal);
    }
}

TEST_F(PWMainControllerMenusTest, AnArtistRowSelectsForInfoButNotForReveal)
{
    showLibrary({localSong(QStringLiteral("a000000000000000"), QStringLiteral("One"), QStringLiteral("Alpha")),
                 localSong(QStringLiteral("b000000000000000"), QStringLiteral("Two"), QStringLiteral("Beta"))});
    QTableView *artists = manager->artistsTableView();
    manager->playlistsTableView()->clearSelection();
    focus(artists);
    for (int row : {0, 1}) { // "All" is row 0 and counts as a row
        SCOPED_TRACE(row);
        selectRows(artists, {row});
        // Cleared again after the artist is picked, so that the enabled items must come from the
        // artist row and not from a selected track.
        manager->playlistsTableView()->clearSelection();
        EXPECT_TRUE(enabled(3, 5));
        EXPECT_TRUE(enabled(3, 8));
        EXPECT_FALSE(enabled(3, 6));
    }
}

TEST_F(PWMainControllerMenusTest, PlaylistAndControlsItemsFollowTheirState)
{
    // Items 2, 3 and 4 of menu 3 depend on the selected source: off at the Library entry, on at
    // the Playlists entry, even though no playlist has been added yet.
    controller->sourceList()->setSelectionIndexPath({PWSourceLibrary});
    for (int tag : {2, 3, 4})
        EXPECT_FALSE(enabled(3, tag)) << tag;
    controller->sourceList()->setSelectionIndexPath({PWSourcePlaylists});
    for (int tag : {2, 3, 4})
        EXPECT_TRUE(enabled(3, tag)) << tag;
    EXPECT_TRUE(enabled(3, 1)) << "items without a rule keep their state";

    EXPECT_TRUE(enabled(4, 1));
    EXPECT_TRUE(enabled(4, 2));
    controller->setConnectedToInternet(false);
    EXPECT_FALSE(enabled(4, 1));
    EXPECT_FALSE(enabled(4, 2));

    EXPECT_FALSE(enabled(4, 4));
    EXPECT_FALSE(enabled(4, 6));
    EXPECT_FALSE(enabled(4, 7)) << "nothing is loaded";
    // The kind decides which item reacts. An artist search turns on item 4 and leaves item 6 off
    // until a user playlist is added below; both may be empty.
    manager->addPlaylistWithTitle(QStringLiteral("Radiohead"), Array::create(), PWSearchArtist);
    EXPECT_TRUE(enabled(4, 4));
    EXPECT_FALSE(enabled(4, 6));
    manager->addPlaylistWithTitle(QStringLiteral("Mix"), Array::create(), PWPlaylistKindUser);
    EXPECT_TRUE(enabled(4, 6));

    // Item 1 of menu 6 is checked while the window is open. The mark is worked out when tracking
    // begins, so the call is repeated after close().
    controller->mainMenuDidBeginTracking();
    EXPECT_TRUE(controller->menuItemWithTag(6, 1)->isChecked());
    window->close();
    controller->mainMenuDidBeginTracking();
    EXPECT_FALSE(controller->menuItemWithTag(6, 1)->isChecked());
}

// --- Keys

TEST_F(PWMainControllerMenusTest, SpaceInATableTogglesPlaybackButNotInATextField)
{
    showPlaylist({localSong(QStringLiteral("a000000000000000"), QStringLiteral("First")),
                  localSong(QStringLiteral("b000000000000000"), QStringLiteral("Second"))});
    QTableView *tracks = manager->playlistsTableView();
    // With no row selected, the space key has to fall back to row 0, which the name "First" proves
    // further down.
    tracks->clearSelection();

    focus(controller->searchField());
    // The text field is tried first, while nothing is loaded, so a toggle caused by its space
    // would show up as a playing name.
    QTest::keyClick(controller->searchField(), Qt::Key_Space);
    EXPECT_TRUE(playingName().isEmpty());
    EXPECT_EQ(controller->searchField()->text(), QStringLiteral(" ")) << "the field keeps its key";

    focus(tracks);
    QTest::keyClick(tracks, Qt::Key_Space);
    EXPECT_EQ(playingName(), QStringLiteral("First")) << "row 0 when none is selected";
    EXPECT_TRUE(tracks->selectionModel()->selectedRows().size() <= 1) << "space does not pick rows";
    EXPECT_TRUE(controller->player()->isPlaying());
    // The second press acts on the track that is already loaded and pauses it, rather than
    // starting a row again.
    QTest::keyClick(tracks, Qt::Key_Space);
    EXPECT_FALSE(controller->player()->isPlaying());
}

TEST_F(PWMainControllerMenusTest, DeleteRemovesFromTheTableOrBeeps)
{
    showPlaylist({localSong(QStringLiteral("a000000000000000"), QStringLiteral("First")),
                  localSong(QStringLiteral("b000000000000000"), QStringLiteral("Second"))});
    QTableView *tracks = manager->playlistsTableView();
    // Two songs of 3 seconds make 00:06, and one makes 00:03 after the deletion. updateURLField()
    // is not called in this test, so the line must follow the change by itself.
    ASSERT_EQ(controller->urlField()->text(), QStringLiteral("2 tracks, total time 00:06"));

    focus(tracks);
    selectRows(tracks, {0});
    QTest::keyClick(tracks, Qt::Key_Backspace);
    ASSERT_EQ(manager->items()->size(), 1);
    EXPECT_EQ(manager->items()->dictionaryAt(0)->string(key::Name), QStringLiteral("Second"));
    EXPECT_EQ(controller->urlField()->text(), QStringLiteral("1 tracks, total time 00:03"));
    EXPECT_FALSE(presenter->events.contains(QStringLiteral("beep")));

    // The source list with its remove button off: nothing, and no beep.
    QTreeView *sources = controller->sourceList()->outlineView();
    // The key is still sent to the source list here. The button state decides whether it does
    // anything, and a refused key is swallowed without reaching the window's beep.
    controller->setRemoveButtonEnabled(false);
    focus(sources);
    QTest::keyClick(sources, Qt::Key_Delete);
    EXPECT_FALSE(presenter->events.contains(QStringLiteral("beep")));
    EXPECT_EQ(manager->items()->size(), 1);

    // A widget that has no use for the key leaves it to the window, which beeps.
    auto *button = window->findChild<QToolButton *>(QStringLiteral("addFolderButton"));
    ASSERT_TRUE(button);
    focus(button);
    QTest::keyClick(button, Qt::Key_Delete);
    EXPECT_EQ(presenter->events.count(QStringLiteral("beep")), 1);
}

TEST_F(PWMainControllerMenusTest, ArrowsWalkThroughTheBrowserOnlyWhereThereIsOne)
{
    showLibrary({localSong(QStringLiteral("a000000000000000"), QStringLiteral("One"), QStringLiteral("Alpha")),
                 localSong(QStringLiteral("b000000000000000"), QStringLiteral("Two"), QStringLiteral("Beta"))});
    QTableView *artists = manager->artistsTableView();
    QTableView *albums = manager->albumsTableView();
    QTableView *tracks = manager->playlistsTableView();
    // Starts without a selected track, so the row found selected after the second Right key must
    // have been picked by that key.
    tracks->clearSelection();

    focus(artists);
    QTest::keyClick(artists, Qt::Key_Right);
    EXPECT_EQ(window->focusWidget(), albums);
    QTest::keyClick(albums, Qt::Key_Right);
    EXPECT_EQ(window->focusWidget(), tracks);
    EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(tracks->selectionModel()->isRowSelected(0, {})) << "the first track is picked";
    QTest::keyClick(tracks, Qt::Key_Right);
    EXPECT_EQ(window->focusWidget(), tracks) << "nothing lies right of the tracks";
    QTest::keyClick(tracks, Qt::Key_Left);
    EXPECT_EQ(window->focusWidget(), albums);
    QTest::keyClick(albums, Qt::Key_Left);
    EXPECT_EQ(window->focusWidget(), artists);

    // A playlist has no browser: the keys stay with the table.
    showPlaylist({localSong(QStringLiteral("c000000000000000"), QStringLiteral("Three"))});
    // The same table had the albums on its left a moment ago, so the result depends on the source
    // on display and not on the widget.
    focus(tracks);
    QTest::keyClick(tracks, Qt::Key_Left);
    EXPECT_EQ(window->focusWidget(), tracks);
}

TEST_F(PWMainControllerMenusTest, TheInformationLineCountsAMissingDurationAsZero)
{
    // webSong() sets no Duration, so the total is 3 + 0 seconds while the line still counts both
    // tracks.
    RecordPtr noDuration = webSong(QStringLiteral("b000000000000000"), QStringLiteral("Web"));
    showPlaylist({localSong(QStringLiteral("a000000000000000"), QStringLiteral("Local")), noDuration});
    controller->updateURLField();
    EXPECT_EQ(controller->urlField()->text(), QStringLiteral("2 tracks, total time 00:03"));
    // An empty playlist gives a full line with zeros, not an empty field.
    showPlaylist({});
    controller->updateURLField();
    EXPECT_EQ(controller->urlField()->text(), QStringLiteral("0 tracks, total time 00:00"));
}

TEST_F(PWMainControllerMenusTest, TheInformationLineStopsAtTheLongestTotalInsteadOfWrapping)
{
    // An iTunes "Total Time" or a hand-made file can give any length.
    const qint64 longest = std::numeric_limits<qint64>::max();
    struct Case {
        QList<qint64> durations;
        QString text;
    };
    // The largest value, 9223372036854775807 seconds, divided by 86400 gives about
    // 106751991167300.6 days, so the expected text is the limit itself. In the second case a plain
    // sum would pass the limit by 5 and turn negative; the third case does the same at the lower
    // end, where the sum would turn positive.
    const Case cases[] = {
        {QList<qint64>(11, longest), QStringLiteral("11 tracks, total time 106751991167300.6 days")},
        {{longest, 5}, QStringLiteral("2 tracks, total time 106751991167300.6 days")},
        {{-longest, -5}, QStringLiteral("2 tracks, total time -106751991167300.6 days")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QList<RecordPtr> songs;
        for (qsizetype i = 0; i < c.durations.size(); ++i) {
            // Pads the index with zeros to 16 digits, so 0 becomes 0000000000000000 and 10 becomes
            // 0000000000000010. The IDs are unique within a case and as long as those of the other
            // tests.
            RecordPtr song = localSong(QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')), QStringLiteral("Long"));
            song->set(key::Duration, c.durations[i]);
            songs.append(song);
        }
        showPlaylist(songs);
        controller->updateURLField();
        EXPECT_EQ(controller->urlField()->text(), c.text);
        // The next case uses the same IDs again, so the library is emptied to keep a song of this
        // case from standing in for a new one.
        manager->library()->clear();
    }
}

// --- Library actions

TEST_F(PWMainControllerMenusTest, AddToLibraryHandsTheChosenPathsOnInOrder)
{
    QSignalSpy opened(controller.get(), &PWMainController::openFilesRequested);
    // The first call gets two paths that are not in alphabetical order, so any sorting would be
    // noticed. The second gets an empty list, which stands for cancel.
    presenter->answerNextOpenPanel({QStringLiteral("/music/b.mp3"), QStringLiteral("/music/a")});
    presenter->answerNextOpenPanel({});
    controller->addToLibrary();
    controller->addToLibrary();

    ASSERT_EQ(opened.size(), 1) << "cancel hands nothing on";
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{QStringLiteral("/music/b.mp3"), QStringLiteral("/music/a")}));
    ASSERT_EQ(presenter->openPanels.size(), 2u);
    const OpenPanelRequest &panel = presenter->openPanels.front();
    EXPECT_TRUE(panel.canChooseFiles && panel.canChooseDirectories && panel.allowsMultipleSelection);
    // The extensions are joined in one filter, so files of different types appear together without
    // switching between filters.
    ASSERT_EQ(panel.nameFilters.size(), 1);
    for (const char *type : {"*.mp3", "*.aiff", "*.wav", "*.m4b", "*.sd2f"})
        EXPECT_TRUE(panel.nameFilters.first().contains(QLatin1String(type))) << type;
}

// The panel on screen, not the scripted stand-in: one choice of a folder and a file together.
TEST_F(PWMainControllerMenusTest, AddToLibraryLetsTheListenerChooseFilesAndFoldersInOnePanel)
{
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    // Symbolic links are resolved first, so that a linked temporary directory does not make the
    // expected paths differ from those the panel returns.
    const QString root = QDir(music.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Album")));
    ASSERT_TRUE(QFile::copy(tone, root + QStringLiteral("/song.wav")));
    // install() hands back the presenter it replaces. It is kept and put back after the panel has
    // closed, so that the rest of the test and the teardown run with the scripted one again.
    std::unique_ptr<ModalPresenter> scripted = ModalPresenter::install(std::make_unique<WidgetModalPresenter>());
    QSignalSpy opened(controller.get(), &PWMainController::openFilesRequested);

    bool shown = false;
    // addToLibrary() blocks in a modal loop until the panel is closed, so the test has to act from
    // a timer that fires inside that loop. The timer is a child of the controller and is deleted
    // with it.
    auto *poll = new QTimer(controller.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto *panel = qobject_cast<OpenPanel *>(QApplication::activeModalWidget());
        if (!panel || !panel->isVisible())
            return;
        // Stopped before the wait below, which processes events: another tick would enter this
        // handler a second time.
        poll->stop();
        shown = true;
        EXPECT_EQ(panel->fileList()->selectionMode(), QAbstractItemView::ExtendedSelection);
        panel->setDirectory(root);
        // The folder is read and sorted in the background: folders first, then by name.
        const auto rowName = [&](int row) {
            return panel->fileList()->model()->index(row, 0, panel->fileList()->rootIndex()).data().toString();
        };
        const bool listed = QTest::qWaitFor(
            [&] {
                // The names are checked along with the count, because both rows can be present
                // before they are in their final order.
                return panel->isDirectoryLoaded() && panel->fileList()->model()->rowCount(panel->fileList()->rootIndex()) == 2
                    && rowName(0) == QStringLiteral("Album") && rowName(1) == QStringLiteral("song.wav");
            },
            10000);
        EXPECT_TRUE(listed);
        panel->selectPaths({root + QStringLiteral("/Album"), root + QStringLiteral("/song.wav")});
        // Reached even when the listing has failed, because EXPECT does not return: the modal
        // panel has to be closed for addToLibrary() to come back.
        panel->openButton()->click();
    });
    poll->start(5);
    controller->addToLibrary();
    ModalPresenter::install(std::move(scripted));

    EXPECT_TRUE(shown) << "the files-and-folders panel";
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{root + QStringLiteral("/Album"), root + QStringLiteral("/song.wav")}));
}

TEST_F(PWMainControllerMenusTest, RemovingBrokenLinksCleansLibraryAndPlaylistsAndSaves)
{
    RecordPtr good = localSong(QStringLiteral("a000000000000000"), QStringLiteral("Good"));
    RecordPtr broken = webSong(QStringLiteral("b000000000000000"), QStringLiteral("Broken"));
    broken->set(key::BrokenLink, true);
    // The good song is listed twice around the broken one, to show that the clean-up takes out
    // single entries and does not merge duplicates.
    showPlaylist({good, broken, good});
    manager->addPlaylistWithTitle(QStringLiteral("Stale"), Array::create(), PWPlaylistKindUser);
    // An ID that the library lost long ago.
    manager->playlists()->dictionaryAt(1)->set(
        key::Tracks, Array::fromStrings({QStringLiteral("gone000000000000"), QStringLiteral("a000000000000000")}));
    RecordPtr searchRow = webSong(QStringLiteral("c000000000000000"), QStringLiteral("Searched"));
    searchRow->set(key::BrokenLink, true);
    manager->addPlaylistWithTitle(QStringLiteral("Web Artist"), Array::create({searchRow}), PWSearchArtist);
    // Earlier saves must be finished before the file is removed. Otherwise one of them could write
    // it again, and the later check for the file would pass without the clean-up having saved
    // anything.
    manager->waitForPendingSaves();
    QFile::remove(PWDataManager::libraryFilePath());

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->removeBrokenLinks();

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts.front().informativeText,
              QStringLiteral("You are about to remove all songs with broken links from your music library and playlists."));
    // The good song came in through showPlaylist() alone, so showing it as a playlist also entered
    // it into the library, where it stays.
    EXPECT_EQ(manager->library()->keys(), QStringList{QStringLiteral("a000000000000000")});
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(),
              (QStringList{QStringLiteral("a000000000000000"), QStringLiteral("a000000000000000")}));
    // The unknown ID is dropped although nothing marks it as broken: an ID without a library
    // record is treated like a broken link.
    EXPECT_EQ(manager->playlists()->dictionaryAt(1)->array(key::Tracks)->toStringList(),
              QStringList{QStringLiteral("a000000000000000")});
    EXPECT_EQ(manager->searches()->dictionaryAt(0)->array(key::Tracks)->size(), 1) << "searches are left alone";
    EXPECT_EQ(manager->items()->size(), 2) << "the shown playlist is reloaded";
    manager->waitForPendingSaves();
    EXPECT_TRUE(QFileInfo::exists(PWDataManager::libraryFilePath()));

    // Silenced, and with nothing broken, it still saves.
    QFile::remove(PWDataManager::libraryFilePath());
    UserDefaults::standard().setBool(QStringLiteral("SupressDialogCleanUp"), true);
    controller->removeBrokenLinks();
    manager->waitForPendingSaves();
    // Still the one alert from the first run, so the second run did not ask.
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(PWDataManager::libraryFilePath()));
}

TEST_F(PWMainControllerMenusTest, TheITunesLibraryIsImportedOnlyAfterConfirmationAndRemovedAgain)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Music/iTunes");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile xml(folder + QStringLiteral("/iTunes Music Library.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    // A minimal property list with one track. Total Time is given in milliseconds in this format,
    // so 3000 is 3 seconds, and the Location points to the tone fixture so that the song has a
    // real file.
    xml.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                             "<key>1</key><dict><key>Name</key><string>From iTunes</string>"
                             "<key>Artist</key><string>Someone</string>"
                             "<key>Total Time</key><integer>3000</integer>"
                             "<key>Location</key><string>%1</string></dict>"
                             "</dict></dict></plist>\n")
                  .arg(QUrl::fromLocalFile(tone).toString())
                  .toUtf8());
    xml.close();
    const qsizetype before = manager->library()->size();

    // The refused import comes first and must leave the library size unchanged, so the one song
    // counted later can only come from the confirmed run.
    presenter->answerNextAlert(AlertSecondButtonReturn); // Cancel
    controller->importITunesLibrary();
    EXPECT_EQ(manager->library()->size(), before);

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->importITunesLibrary();
    ASSERT_EQ(presenter->alerts.size(), 2u);
    EXPECT_TRUE(presenter->alerts.back().informativeText.startsWith(QStringLiteral("You are about to import your iTunes")));
    ASSERT_EQ(manager->library()->size(), before + 1);
    EXPECT_FALSE(controller->loader()->isVisible()) << "the spinner stops";

    // The playing iTunes song is stopped before its record goes.
    RecordPtr imported;
    // The test does not know the ID that the import gave the song, so it looks for the ITunes flag
    // instead.
    for (const auto &entry : *manager->library())
        if (entry.second.toDictionary()->boolean(key::ITunes))
            imported = entry.second.toDictionary();
    ASSERT_TRUE(imported);
    // The snapshot holds the imported record itself and makes it the current track, so the removal
    // has a loaded song to deal with.
    controller->setSnapshot(Dictionary::create({{key::Track, imported}}));
    ASSERT_EQ(playingName(), QStringLiteral("From iTunes"));
    controller->removeITunesImports();
    EXPECT_TRUE(playingName().isEmpty());
    EXPECT_EQ(manager->library()->size(), before);
    EXPECT_FALSE(controller->loader()->isVisible());
}

TEST_F(PWMainControllerMenusTest, TheITunesImportWithoutALibraryStillStopsTheSpinner)
{
    // The question is confirmed, so the import really starts and then finds no library file, since
    // nothing in this test creates one.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    const qsizetype before = manager->library()->size();
    controller->importITunesLibrary();
    EXPECT_EQ(manager->library()->size(), before);
    EXPECT_FALSE(controller->loader()->isVisible());
}

TEST_F(PWMainControllerMenusTest, RevealShowsTheSelectedSongsFile)
{
    QStringList shown;
    setFileViewerForTesting([&](const QString &path) { shown << path; });

    RecordPtr downloaded = webSong(QStringLiteral("d000000000000000"), QStringLiteral("Kept"));
    downloaded->set(key::Downloaded, true);
    // filePath() names the place where the downloaded copy of this record belongs. The tone is
    // copied there so that the first song has a file inside the music folder.
    const QString copy = filePath(*downloaded);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    ASSERT_TRUE(QFile::copy(tone, copy));
    RecordPtr byReference = localSong(QStringLiteral("a000000000000000"), QStringLiteral("Elsewhere"));
    RecordPtr gone = webSong(QStringLiteral("b000000000000000"), QStringLiteral("Gone"));
    // Marked as downloaded but given no file, unlike the first song, so the flag alone must not
    // lead to anything being shown.
    gone->set(key::Downloaded, true);
    showPlaylist({downloaded, byReference, gone});
    QTableView *tracks = manager->playlistsTableView();

    tracks->clearSelection();
    controller->revealInFinder();
    EXPECT_TRUE(shown.isEmpty()) << "no row, nothing shown";

    selectRows(tracks, {0});
    controller->revealInFinder();
    selectRows(tracks, {1});
    controller->revealInFinder(); // not in the music folder: shown where it plays from
    selectRows(tracks, {2});
    controller->revealInFinder(); // no file anywhere: nothing
    // Three selections give two paths, in the order they were revealed: the copy in the music
    // folder and the tone that the second song refers to.
    EXPECT_EQ(shown, (QStringList{QFileInfo(copy).absoluteFilePath(), QFileInfo(tone).absoluteFilePath()}));
}

// An iTunes library names its songs "file://localhost/...", escapes and all, and an old one
// names files in Latin-1, which is no UTF-8. Each thing done with such a song finds its file, and
// only its own: a second song with the same names lies beside it.
TEST_F(PWMainControllerMenusTest, AnITunesSongIsPlayedShownRevealedAndTrashedAtItsOwnFile)
{
    QFile toneFile(tone);
    ASSERT_TRUE(toneFile.open(QIODevice::ReadOnly));
    const QByteArray toneBytes = toneFile.readAll();
    // The "#" would begin a fragment if it stood unescaped in a URL. The byte E9 is an accented
    // letter in Latin-1 but not valid UTF-8 where it stands here.
    for (const QByteArray &fileName : {QByteArray("01 Tone #1.wav"), QByteArray("01 Tone caf\xE9.wav")}) {
        SCOPED_TRACE(fileName.toHex().toStdString());
        QTemporaryDir iTunes;
        ASSERT_TRUE(iTunes.isValid());
        // Written by their bytes: Qt cannot spell a name that is no UTF-8.
        const auto placeTone = [&](const QByteArray &relative) {
            const QByteArray bytes = QFile::encodeName(iTunes.path()) + '/' + relative;
            // Just the folder part is handed to Qt. It holds none of the undecodable bytes, so it
            // survives a conversion that the file name might not.
            EXPECT_TRUE(QDir().mkpath(QFileInfo(QFile::decodeName(bytes)).path()));
            const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::write(fd, toneBytes.constData(), size_t(toneBytes.size())), toneBytes.size());
            ::close(fd);
            return bytes;
        };
        const QByteArray pathBytes = placeTone("iTunes Music/Tone Artist/Tones/" + fileName);
        // The twin differs from the song in its folder and ID alone, so a search by file name,
        // title or album would be able to hit the wrong file.
        const QByteArray twinBytes = placeTone("iTunes Music/Tone Artist/Tones (Live)/" + fileName);
        // The same path in the string form the application uses, for comparison with the
        // information label and the file viewer.
        const QString path = pathFromNative(pathBytes);
        const auto iTunesSong = [](const QString &id, const QByteArray &file) {
            // The raw bytes are escaped one by one with the slashes kept: a space becomes %20, "#"
            // becomes %23 and the byte E9 becomes %E9. The result is plain ASCII, so no character
            // set has to be assumed.
            RecordPtr song = Dictionary::create({{key::ID, id},
                                                 {key::Name, QStringLiteral("Tone")},
                                                 {key::Artist, QStringLiteral("Tone Artist")},
                                                 {key::Album, QStringLiteral("Tones")},
                                                 {key::ITunes, true},
                                                 {key::Location, QString(QStringLiteral("file://localhost")
                                                                         + QString::fromLatin1(file.toPercentEncoding("/")))}});
            return song;
        };
        const RecordPtr song = iTunesSong(QStringLiteral("a000000000000000"), pathBytes);
        ASSERT_TRUE(song->string(key::Location).contains(QStringLiteral("%20Music/")));
        const RecordPtr twin = iTunesSong(QStringLiteral("b000000000000000"), twinBytes);
        showLibrary({song, twin});
        QTableView *tracks = manager->playlistsTableView();
        // Looks the row up by ID, because the twin has the same title and the test does not rely
        // on the order of the rows. Called again before each step that works on the selection.
        const auto selectSong = [&] {
            const ArrayPtr rows = manager->items();
            for (qsizetype row = 0; row < rows->size(); ++row)
                if (rows->dictionaryAt(row)->string(key::ID) == song->string(key::ID))
                    selectRows(tracks, {int(row)});
            ASSERT_EQ(tracks->selectionModel()->selectedRows().size(), 1);
        };
        // The presenter lives through both file names, so its records are reset for the counts
        // below to cover one round.
        presenter->alerts.clear();
        presenter->dialogCount = 0;

        // It plays from disk, as a movie, and is no broken link.
        controller->player()->playTrack(song);
        EXPECT_TRUE(controller->player()->hasMedia());
        // A file URL with the host localhost has to be treated as local; streaming would mean that
        // it was taken for a remote address.
        EXPECT_FALSE(controller->player()->isStreaming());
        EXPECT_TRUE(presenter->alerts.empty()) << "no \"File not found\"";
        EXPECT_FALSE(manager->library()->dictionary(song->string(key::ID))->contains(key::BrokenLink));
        controller->stop();

        // Its information comes from its file.
        selectSong();
        presenter->answerNextDialog([&](QDialog &dialog) {
            const auto label = [&](const char *name) {
                // A missing label gives an empty string, so the expectations fail instead of the
                // test crashing on a null pointer.
                const auto *found = dialog.findChild<QLabel *>(QString::fromLatin1(name));
                return found ? found->text() : QString();
            };
            EXPECT_EQ(label("locationString"), path);
            EXPECT_FALSE(label("sampleRateString").isEmpty());
            EXPECT_TRUE(dialog.findChild<QLineEdit *>(QStringLiteral("songName"))->isEnabled());
            return int(QDialog::Rejected);
        });
        controller->openInfoPanel(nullptr, tracks);
        // Without this, a dialog that did not open would go unnoticed, as the checks in the
        // callback would simply not run.
        EXPECT_EQ(presenter->dialogCount, 1);

        // It is shown where it lies.
        QStringList shown;
        setFileViewerForTesting([&](const QString &file) { shown << file; });
        selectSong();
        controller->revealInFinder();
        setFileViewerForTesting({});
        EXPECT_EQ(shown, QStringList{path});

        // Removed after the question, its file goes to the Trash and the twin's stays.
        selectSong();
        presenter->answerNextAlert(AlertFirstButtonReturn);
        manager->deleteSelectedItems(tracks);
        ASSERT_EQ(presenter->alerts.size(), 1u);
        EXPECT_EQ(presenter->alerts[0].messageText,
                  QStringLiteral("Are you sure you want to remove the selected songs from your music library?"));
        // Lets work queued by the deletion run before the disk is inspected.
        QCoreApplication::processEvents();
        // access() takes the raw bytes and returns 0 if the file exists, so any other result means
        // that it has left its folder.
        EXPECT_NE(::access(pathBytes.constData(), F_OK), 0) << "moved to the Trash";
        EXPECT_EQ(::access(twinBytes.constData(), F_OK), 0);
        EXPECT_TRUE(manager->library()->contains(twin->string(key::ID)));
        EXPECT_FALSE(manager->library()->contains(song->string(key::ID)));
        // Names Qt's recursive removal cannot see.
        ::unlink(twinBytes.constData());
        // The Trash keeps a file under files/ and a matching .trashinfo record under info/. Both
        // are removed by their bytes so that no copy is left for a later run.
        const QByteArray trash = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            + "/Trash/";
        ::unlink(QByteArray(trash + "files/" + fileName).constData());
        ::unlink(QByteArray(trash + "info/" + fileName + ".trashinfo").constData());
        // The next file name uses the same two IDs. The song itself is already out of the library,
        // so the twin is the one left to remove.
        manager->library()->remove(twin->string(key::ID));
    }
}

// --- The window

TEST_F(PWMainControllerMenusTest, TheContentViewIsLoweredOnceForATitleBarDifference)
{
    QWidget frame;
    frame.resize(400, 300);
    QWidget content(&frame);
    content.setGeometry(0, 22, 400, 278);
    // The frame is 300 high and the content 278, a difference of 22. The content loses 17 and ends
    // at 261, while its position and width stay as they were.
    PWMainController::fixUpContentViewHeight(frame, content);
    EXPECT_EQ(content.geometry(), QRect(0, 22, 400, 261));
    // 300 - 261 is 39, which no longer matches, so repeating the call does not shrink the content
    // further.
    PWMainController::fixUpContentViewHeight(frame, content);
    EXPECT_EQ(content.geometry(), QRect(0, 22, 400, 261)) << "the difference is now 39";

    // 300 - 279 is 21, one less than the difference that triggers the change, so the height is
    // left alone.
    content.setGeometry(0, 0, 400, 279);
    PWMainController::fixUpContentViewHeight(frame, content);
    EXPECT_EQ(content.height(), 279);
}

} // namespace
