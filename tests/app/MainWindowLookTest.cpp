// The main window as the listener meets it: the drawn lists and scroll bars in their places, the
// Edit menu, the action menu and the information line.

#include "PWMainController.h"

#include "JXScroller.h"
#include "JXTableHeaderView.h"
#include "LibraryTypes.h"
#include "PWDataManager.h"
#include "PWOutlineView.h"
#include "PWSegmentedCell.h"
#include "PWSegmentedControl.h"
#include "PWSourceListController.h"
#include "PWTableView.h"
#include "PWWebViewController.h"
#include "RecordKeys.h"
#include "TruncatingLabel.h"
#include "UserDefaults.h"
#include "WebScrollView.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace tunelo;

namespace {

// A stored user default, so it would outlast a test; the fixture removes it before and after each
// one.
const QString kUseAquaScrollers = QStringLiteral("UseAquaScrollers");

bool hasOwnScrollBars(const QAbstractScrollArea *area)
{
    return qobject_cast<JXScroller *>(area->verticalScrollBar()) && qobject_cast<JXScroller *>(area->horizontalScrollBar());
}

// Not the opposite of hasOwnScrollBars(): an area with one bar of each kind fails both.
bool hasSystemScrollBars(const QAbstractScrollArea *area)
{
    return !qobject_cast<JXScroller *>(area->verticalScrollBar()) && !qobject_cast<JXScroller *>(area->horizontalScrollBar());
}

// SetUp makes no window, so that a test can change settings first. The helpers that reach the
// tables and the Edit menu use the controller unchecked, so openWindow() must come before them.
class MainWindowLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        UserDefaults::standard().removeObjectForKey(kUseAquaScrollers);
    }

    void TearDown() override
    {
        // A test that ended before openWindow() has no controller. The order matters: pending
        // saves finish, the controller goes, and only then is its directory removed, so that no
        // late save writes into it again.
        if (controller)
            controller->dataManager()->waitForPendingSaves();
        controller.reset();
        UserDefaults::standard().removeObjectForKey(kUseAquaScrollers);
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
    }

    // The window belongs to the controller, so the pointer is good until TearDown. The size is set
    // before showing, and the wait for exposure lets tests work with a window that is really on
    // screen.
    QMainWindow *openWindow()
    {
        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        QMainWindow *window = controller->window();
        window->resize(1200, 700);
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    QList<QTableView *> tables() const
    {
        PWDataManager *manager = controller->dataManager();
        // The result is dropped; the call is there so that the view has been asked for before its
        // tables are.
        manager->view();
        return {manager->playlistsTableView(), manager->artistsTableView(), manager->albumsTableView()};
    }

    // Matches the whole title and gives null when there is none. The Edit menu test asserts every
    // title it uses before it follows the pointer.
    QAction *editItem(const QString &title) const
    {
        for (QAction *action : controller->menuWithTag(2)->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    // The Edit menu as it opens: the items enabled for the focused widget, by title.
    QStringList enabledEditItems() const
    {
        QMenu *edit = controller->menuWithTag(2);
        // Sent by hand, the signal has the items brought up to date for the focused widget without
        // a real popup, which could take the focus away.
        emit edit->aboutToShow();
        QStringList titles;
        for (QAction *action : edit->actions())
            if (!action->isSeparator() && action->isEnabled())
                titles << action->text();
        // Closing enables every item again, so the titles have to be gathered before this.
        emit edit->aboutToHide();
        return titles;
    }

    std::unique_ptr<PWMainController> controller;
};

} // namespace

TEST_F(MainWindowLookTest, TheListsAreTheDrawnOnesWithTheApplicationsScrollBars)
{
    QMainWindow *window = openWindow();
    // Found by type as well as by name, so an ordinary tree view under the same name would give
    // null.
    auto *outline = window->findChild<PWOutlineView *>(QStringLiteral("outlineView"));
    ASSERT_TRUE(outline) << "the source list";
    EXPECT_EQ(controller->sourceList()->outlineView(), outline);
    EXPECT_TRUE(hasOwnScrollBars(outline));
    for (QTableView *table : tables()) {
        SCOPED_TRACE(table->objectName().toStdString());
        auto *listLook = qobject_cast<PWTableView *>(table);
        ASSERT_TRUE(listLook);
        EXPECT_EQ(listLook->tag(), PWTableView::kListLookTag);
        EXPECT_FALSE(table->alternatingRowColors()) << "the bands are the table's own";
        auto *header = qobject_cast<JXTableHeaderView *>(table->horizontalHeader());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->height(), JXTableHeaderView::kHeight);
        EXPECT_TRUE(header->cornerView());
        EXPECT_TRUE(hasOwnScrollBars(table));
    }
    // Now Playing shows the pages in their scroll view, with the application's bars.
    WebScrollView *pages = controller->webController()->scrollView();
    EXPECT_EQ(pages->parentWidget(), controller->placeHolderView());
    EXPECT_TRUE(pages->verticalScroller() && pages->horizontalScroller());
}

TEST_F(MainWindowLookTest, ListsMadeWhileTheSystemsScrollBarsAreAskedForKeepThem)
{
    // Set before openWindow(), because the kind of scroll bar is settled when the lists are made.
    UserDefaults::standard().setBool(kUseAquaScrollers, true);
    QMainWindow *window = openWindow();
    EXPECT_TRUE(hasSystemScrollBars(window->findChild<PWOutlineView *>(QStringLiteral("outlineView"))));
    for (QTableView *table : tables()) {
        EXPECT_TRUE(hasSystemScrollBars(table)) << table->objectName().toStdString();
        EXPECT_TRUE(qobject_cast<JXTableHeaderView *>(table->horizontalHeader())) << "the header look stays";
    }
    // The information pages keep the application's own, whatever the setting.
    EXPECT_TRUE(controller->webController()->scrollView()->verticalScroller());

    // Changing the setting later leaves the lists already made as they are.
    UserDefaults::standard().setBool(kUseAquaScrollers, false);
    // With the setting now off, a table made anew would have the application's bars; the system's
    // bars show that these are still the first ones.
    EXPECT_TRUE(hasSystemScrollBars(tables().first()));
}

TEST_F(MainWindowLookTest, TheEditMenuEditsTheFocusedTextFieldOrList)
{
    QMainWindow *window = openWindow();
    // A widget has the keyboard focus only in the active window, so the waits for hasFocus() below
    // depend on this.
    QApplication::setActiveWindow(window);
    const QStringList all = {QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Cut"), QStringLiteral("Copy"),
                             QStringLiteral("Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")};
    for (const QString &title : all)
        ASSERT_TRUE(editItem(title)) << title.toStdString();
    EXPECT_EQ(editItem(QStringLiteral("Copy"))->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_TRUE(editItem(QStringLiteral("Delete"))->shortcut().isEmpty()) << "the delete key is the window's";

    // The search field.
    QLineEdit *field = controller->searchField();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    // The clipboard is shared with the whole system, and text left in it would enable Paste.
    QApplication::clipboard()->clear();
    EXPECT_EQ(enabledEditItems(), QStringList()) << "an empty field and nothing to paste";
    field->setText(QStringLiteral("Air Moon Safari"));
    // Text without a selection: nothing to cut, copy or delete. Undo is missing too, since
    // setText() clears a line edit's undo history.
    EXPECT_EQ(enabledEditItems(), QStringList{QStringLiteral("Select All")});
    editItem(QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("Air Moon Safari"));
    // Whole lists are compared, in menu order. Paste is not among them because the clipboard is
    // still empty; the first Copy comes below.
    EXPECT_EQ(enabledEditItems(), (QStringList{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Delete"),
                                               QStringLiteral("Select All")}));
    editItem(QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Air Moon Safari"));
    // Four characters, "Air" and the space after it, so the cut leaves "Moon Safari" with no space
    // in front.
    field->setSelection(0, 4);
    editItem(QStringLiteral("Cut"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("Moon Safari"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Air "));
    // The cut left the cursor at 0, where pasting would only restore the old text. At the end,
    // position 11, it gives "Moon SafariAir " and shows that Paste follows the cursor.
    field->setCursorPosition(field->text().size());
    editItem(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("Moon SafariAir "));
    // Takes back the paste alone and not the cut before it, which leaves something for Redo.
    editItem(QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("Moon Safari"));
    EXPECT_TRUE(enabledEditItems().contains(QStringLiteral("Redo")));
    // Closed, every item stays enabled, so that its key reaches whatever has the focus.
    for (const QString &title : all)
        EXPECT_TRUE(editItem(title)->isEnabled()) << title.toStdString();

    // The tracks table takes Select All; the source list (one row at a time) takes nothing.
    PWDataManager *manager = controller->dataManager();
    // The library maps each identifier to its record, and the record carries the same identifier
    // again under key::ID.
    auto songs = Dictionary::create();
    for (const char *id : {"a", "b", "c"})
        songs->set(QString::fromLatin1(id), Dictionary::create({{key::ID, QString::fromLatin1(id)}, {key::Name, QString::fromLatin1(id)}}));
    manager->setLibrary(songs);
    // The tracks table shows the selected source, so the library is selected before its three rows
    // are counted.
    controller->sourceList()->revealSource(PWSourceLibrary);
    QTableView *tracks = manager->playlistsTableView();
    ASSERT_EQ(tracks->model()->rowCount(), 3);
    tracks->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracks->hasFocus(); }));
    EXPECT_EQ(enabledEditItems(), QStringList{QStringLiteral("Select All")});
    editItem(QStringLiteral("Select All"))->trigger();
    // Counts rows in which every column is selected, so the number does not depend on how many
    // columns there are.
    EXPECT_EQ(tracks->selectionModel()->selectedRows().size(), 3);
    controller->sourceList()->outlineView()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->sourceList()->outlineView()->hasFocus(); }));
    // An empty list: even Select All, which the tracks table offered, is off here.
    EXPECT_EQ(enabledEditItems(), QStringList());
}

TEST_F(MainWindowLookTest, TheActionMenuStartsWithItsFirstItemAndTheInformationLineIsCutInTheMiddle)
{
    QMainWindow *window = openWindow();
    auto *action = window->findChild<QToolButton *>(QStringLiteral("actionButton"));
    ASSERT_TRUE(action && action->menu());
    ASSERT_FALSE(action->menu()->actions().isEmpty());
    EXPECT_EQ(action->menu()->actions().first()->text(), QStringLiteral("Rename Playlist")) << "no empty first row";
    for (QAction *item : action->menu()->actions())
        EXPECT_FALSE(item->text().isEmpty());
    EXPECT_FALSE(action->icon().isNull()) << "the button carries the action image";

    auto *line = qobject_cast<TruncatingLabel *>(controller->urlField());
    ASSERT_TRUE(line);
    const QString hint = QStringLiteral("http://www.example.org/a/very/long/address/of/a/page/about/the/artist/that/plays/now.html");
    line->setText(hint);
    // Much too narrow for the address, so the label has to shorten it. Activating the layout
    // applies the new width at once, before shownText() is read.
    line->setFixedWidth(160);
    window->layout()->activate();
    const QString shown = line->shownText();
    EXPECT_EQ(line->text(), hint) << "the line keeps the whole text";
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(hint.startsWith(shown.section(QChar(0x2026), 0, 0)));
    EXPECT_TRUE(hint.endsWith(shown.section(QChar(0x2026), 1)));
    EXPECT_FALSE(shown.section(QChar(0x2026), 0, 0).isEmpty());
    EXPECT_FALSE(shown.section(QChar(0x2026), 1).isEmpty()) << "cut in the middle, not at an end";
    // Measured against the contents rectangle, since margins and frame leave no room for text.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
}

TEST_F(MainWindowLookTest, EveryControlOfTheControlBarKeepsItsSizeAtTheNarrowestWindow)
{
    QMainWindow *window = openWindow();
    // The sizes taken at this width are the measure for the narrow window. The height stays 680 in
    // both, so only the width can change a control.
    window->resize(1100, 680);
    window->layout()->activate();
    auto *bar = window->findChild<QWidget *>(QStringLiteral("controlBar"));
    ASSERT_TRUE(bar);
    // The controls drawn at sizes of their own; the box of the playing song may give way down to
    // its least width, the ticker inside it too.
    QStringList fixed;
    for (const char *name : {"backButton", "playPauseButton", "nextButton", "stopButton", "favoriteButton", "downloadButton",
                             "volumeSlider", "artworkView", "searchTypeControl", "searchField"})
        fixed << QString::fromLatin1(name);
    QHash<QString, QSize> atDefaultWidth;
    for (const QString &name : fixed) {
        auto *control = bar->findChild<QWidget *>(name);
        ASSERT_TRUE(control) << name.toStdString();
        atDefaultWidth.insert(name, control->size());
    }

    // The window stops at its minimum width instead of 200, and the assertion after the layout
    // confirms that this is the width being tested.
    window->resize(200, 680); // as narrow as the window lets itself be made
    window->layout()->activate();
    ASSERT_EQ(window->width(), window->minimumWidth());
    for (const QString &name : fixed) {
        SCOPED_TRACE(name.toStdString());
        auto *control = bar->findChild<QWidget *>(name);
        // Height and width must both be the same as before; a control squeezed by a single pixel
        // fails.
        EXPECT_EQ(control->size(), atDefaultWidth.value(name));
    }
    auto *box = bar->findChild<QWidget *>(QStringLiteral("nowPlayingBox"));
    // The one part that may shrink, so only its lower limit is checked.
    EXPECT_GE(box->width(), box->minimumWidth());

    // Side by side inside the bar, none over another.
    QWidget *previous = nullptr;
    QLayout *row = bar->layout();
    for (int i = 0; i < row->count(); ++i) {
        // Spacers and nested layouts have no widget and are passed over. The previous widget is
        // kept, so the next one is compared with it across the gap.
        QWidget *item = row->itemAt(i)->widget();
        if (!item)
            continue;
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_TRUE(bar->rect().contains(item->geometry()));
        if (previous) {
            // QRect::right() is the last column inside the rectangle, hence the 1: a control at x
            // 10 and 30 wide has right() 39, and the next may start at 40.
            EXPECT_GE(item->x(), previous->geometry().right() + 1) << "after " << previous->objectName().toStdString();
        }
        previous = item;
    }

    // Each segment of the search type as wide as it is drawn, the third too.
    auto *types = bar->findChild<PWSegmentedControl *>(QStringLiteral("searchTypeControl"));
    for (int segment = 0; segment < types->segmentCount(); ++segment) {
        // Worked out from the control's rectangle as it stands in the narrowest window, so a
        // control too small for its segments would show as a frame that sticks out or is narrower
        // than its set width.
        const QRectF frame = PWSegmentedCell::segmentFrame(QRectF(types->rect()), *types, segment);
        EXPECT_TRUE(QRectF(types->rect()).contains(frame)) << segment;
        EXPECT_EQ(frame.width(), types->widthForSegment(segment)) << segment;
    }
}
