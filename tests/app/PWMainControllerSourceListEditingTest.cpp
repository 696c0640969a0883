/*
 * Playlist editing is driven here through the real widgets of the main window: clicks on the tool
 * buttons by the source list, and drag events sent to the tree view's viewport. Each test builds a
 * PWMainController, acts on its widgets and then checks the playlists held by its data manager.
 * The library lives at one fixed path on disk, so the fixture removes that folder before and after
 * a test. For the same reason the tests end with waitForPendingSaves: a save that is still running
 * must not meet the removal in TearDown.
 */
#include "PWMainController.h"

#include "Alerts.h"
#include "Array.h"
#include "KeyedArchive.h"
#include "LibraryTypes.h"
#include "PWDataManager.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TrackTableCell.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

class MainWindowSourceListEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        // The button test expects exactly one alert when a playlist is removed, so no stored
        // answer may suppress that question.
        UserDefaults::standard().removeObjectForKey(suppress::RemovePlaylist);
        UserDefaults::standard().setBool(suppress::TopHot, true);
    }
    void TearDown() override
    {
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        // Both keys go again because the standard defaults are shared: a value left here would
        // carry over into later tests of the same process.
        UserDefaults::standard().removeObjectForKey(suppress::RemovePlaylist);
        UserDefaults::standard().removeObjectForKey(suppress::TopHot);
    }

    // As a member of the fixture it is in place before the test body builds its controller and
    // outlives it, so alerts run into the script and not into a real dialog.
    test::ScopedScriptedPresenter presenter;
};

// Names come in the order of the playlists array and duplicates are kept, so two playlists of the
// same name count as two entries.
QStringList playlistNames(PWDataManager &manager)
{
    QStringList names;
    for (const Value &value : *manager.playlists())
        names << value.toDictionary()->string(key::Name);
    return names;
}

} // namespace

TEST_F(MainWindowSourceListEditingTest, TheButtonsUnderTheListAddAndRemovePlaylists)
{
    PWMainController controller(QStringLiteral("MainWindow"), [] {});
    QMainWindow *window = controller.window();
    PWDataManager &manager = *controller.dataManager();
    auto *add = window->findChild<QToolButton *>(QStringLiteral("addFolderButton"));
    auto *remove = window->findChild<QToolButton *>(QStringLiteral("removeButton"));
    ASSERT_TRUE(add && remove);

    add->click();
    add->click();
    EXPECT_EQ(playlistNames(manager), QStringList({QStringLiteral("Untitled playlist"), QStringLiteral("Untitled playlist")}));
    // An index path is the group followed by the row in it. After two clicks the newer playlist is
    // row 1 and is selected; once it is removed below, the selection falls back to row 0.
    EXPECT_EQ(controller.sourceList()->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 1})});
    EXPECT_TRUE(remove->isEnabled());

    // The answer is queued before the click, since the alert is asked and answered while click()
    // is still running.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    remove->click();
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(playlistNames(manager), QStringList{QStringLiteral("Untitled playlist")});
    EXPECT_EQ(controller.sourceList()->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 0})});
    manager.waitForPendingSaves();
}

TEST_F(MainWindowSourceListEditingTest, SongsDroppedOnAPlaylistRowThroughTheView)
{
    {
        // A manager of its own puts the library on disk. Its scope closes before the controller is
        // built, so the two never work on the same file at once.
        PWDataManager writer(QStringLiteral("TableView"), [] {});
        auto songs = Dictionary::create();
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")})
            songs->set(id, Dictionary::create({{key::ID, id}, {key::Name, id}, {key::Artist, QStringLiteral("Air")}}));
        writer.setLibrary(songs);
        writer.setPlaylists(Array::create({Dictionary::create({{key::ID, 10}, {key::Name, QStringLiteral("Target")},
                                                               {key::Kind, 0}, {key::Tracks, Array::create()}})}));
        writer.saveLibrary();
        // The controller reads the file next, so the save has to be complete by then.
        writer.waitForPendingSaves();
    }
    // This callback runs when there is no readable library. Here that would mean the file written
    // above did not load, so it fails the test.
    PWMainController controller(QStringLiteral("MainWindow"), [] { ADD_FAILURE() << "library lost"; });
    QMainWindow *window = controller.window();
    window->resize(1000, 640);
    window->show();
    // The row's rectangle is taken from the view's layout, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    PWDataManager &manager = *controller.dataManager();
    controller.sourceList()->setSelectionIndexPath({PWSourceLibrary, 0});
    ASSERT_EQ(manager.items()->size(), 2);

    QTreeView *outline = controller.sourceList()->outlineView();
    const QModelIndex row = controller.sourceList()->treeController()->indexForPath({PWSourcePlaylists, 0});
    const QPoint middle = outline->visualRect(row).center();
    QMimeData drag;
    // The drag carries row numbers and not song IDs. The set {1} means the second of the two items
    // listed for the library, which is why the library was selected first.
    drag.setData(TableViewDataType, KeyedArchive::archivedDataWithIndexSet({1}));

    // A drag reaches an item view through its viewport, as enter, move and drop in that order. The
    // events only point at the mime data, so it has to outlive all three.
    QDragEnterEvent enter(middle, Qt::MoveAction | Qt::CopyAction, &drag, Qt::LeftButton, {});
    QApplication::sendEvent(outline->viewport(), &enter);
    QDragMoveEvent move(middle, Qt::MoveAction | Qt::CopyAction, &drag, Qt::LeftButton, {});
    QApplication::sendEvent(outline->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(middle), Qt::MoveAction | Qt::CopyAction, &drag, Qt::LeftButton, {});
    QApplication::sendEvent(outline->viewport(), &drop);

    // The expected ID is read from the list itself, so the test does not depend on whether "a" or
    // "b" is sorted into row 1.
    const QString dragged = manager.items()->dictionaryAt(1)->string(key::ID);
    EXPECT_EQ(manager.playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), QStringList{dragged});
    window->close();
    manager.waitForPendingSaves();
}
