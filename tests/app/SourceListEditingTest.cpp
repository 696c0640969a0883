/*
 * Drives a real PWSourceListController, with its tree view and a PWDataManager, through the edits
 * a user makes to the source list: renaming, adding, removing and dragging. The fixture fills the
 * manager with records, build() turns them into tree nodes, and a test then acts through the
 * controller or its model. Results are checked on three sides: the node titles, the manager's
 * records, and the library file as a second manager reads it. EditingHost stands in for the main
 * window and holds what is playing, so tests can see whether playback follows a list or stops. The
 * library folder and the standard defaults outlive a test, so the fixture clears both before and
 * after.
 */
#include "PWSourceListController.h"

#include "Alerts.h"
#include "Array.h"
#include "KeyedArchive.h"
#include "LibraryTypes.h"
#include "PWDataManager.h"
#include "PWOutlineView.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "SourceListHost.h"
#include "TrackTableCell.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using namespace tunelo;

namespace {

// The main window as far as editing the source list sees it, with a playing list to follow.
class EditingHost : public SourceListHost {
public:
    PWDataManager *manager = nullptr;
    std::unique_ptr<QWidget> pane = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> information = std::make_unique<QWidget>();
    // Null while nothing plays. The playback queries below all derive from this pointer, so
    // setting or resetting it changes them together.
    DictionaryPtr now;
    // Counts the calls of stop(), which tells "stopped" apart from "was never playing".
    int stops = 0;

    PWDataManager *dataManager() override { return manager; }
    bool connectedToInternet() const override { return true; }
    QWidget *placeHolderView() override { return pane.get(); }
    QWidget *informationView() override { return information.get(); }
    void loadInformationForNowPlayingTrack() override {}
    void loadErrorPage(const QString &) override {}
    void clearURLField() override {}
    void setRemoveButtonEnabled(bool) override {}
    void setActionButtonEnabled(bool) override {}
    bool playerHasMedia() const override { return bool(now); }
    // Reports -1 with nothing playing, so that no valid source type is claimed by accident.
    int nowplayingSourceType() const override { return now ? int(now->integer(key::SourceType)) : -1; }
    int nowplayingPlaylistIndex() const override { return now ? int(now->integer(key::PlaylistIndex)) : -1; }
    int nowplayingFilterType() const override { return 0; }
    QList<int> nowplayingIndexPath() const override { return {}; }
    RecordPtr nowplayingTrack() const override { return {}; }
    // Gives -1 in two cases: nothing plays, or the playing record carries no PlaylistUID.
    int nowplayingPlaylistUID() override { return now ? int(now->integer(key::PlaylistUID, -1)) : -1; }
    // Hands out the pointer itself, not a copy. The tests that expect PlaylistIndex or SourceType
    // to change look at this same dictionary afterwards, so a copy here would hide the
    // controller's updates from them.
    DictionaryPtr snapshot() override { return now; }
    void stop() override
    {
        ++stops;
        // From here on playerHasMedia() is false and the source type, index and UID all read -1.
        now.reset();
    }

    // Playing from the list of this source at this position, as a chosen song leaves it.
    void play(int sourceType, int position, const DictionaryPtr &list)
    {
        // The position goes stale as soon as lists move, while the UID, taken from the list's own
        // ID, keeps naming the same list. Tests compare the two to see that playback followed the
        // list and not the place.
        now = Dictionary::create({{key::SourceType, sourceType},
                                  {key::PlaylistIndex, position},
                                  {key::PlaylistUID, list->integer(key::ID)}});
    }
};

DictionaryPtr song(const QString &id, const QString &artist)
{
    // The concatenation is wrapped in QString because in Qt the + may yield a string builder
    // expression, which is not itself a QString.
    auto record = Dictionary::create({{key::ID, id}, {key::Name, QString(QStringLiteral("Song ") + id)},
                                      {key::Location, QString(QStringLiteral("http://example.com/") + id + QStringLiteral(".mp3"))}});
    // A null artist leaves the key out altogether. An empty but non-null string would still be
    // stored, which is a different case for code that compares artists.
    if (!artist.isNull())
        record->set(key::Artist, artist);
    return record;
}

// Tracks holds song IDs here, which refer to entries of the library. The default kind makes a user
// playlist; passing another kind gives one that refuses dropped songs.
DictionaryPtr playlist(int id, const QString &name, QStringList tracks = {}, int kind = PWPlaylistKindUser)
{
    return Dictionary::create({{key::ID, id}, {key::Name, name}, {key::Kind, kind},
                               {key::Tracks, Array::fromStrings(tracks)}});
}

// Unlike a playlist, a search keeps whole song records in Tracks, so its songs need not be in the
// library.
DictionaryPtr search(int id, const QString &name, const ArrayPtr &tracks)
{
    return Dictionary::create({{key::ID, id}, {key::Name, name}, {key::Kind, int(PWSearchArtist)}, {key::Tracks, tracks}});
}

QStringList namesOf(const ArrayPtr &lists)
{
    QStringList names;
    // Each entry must be a dictionary, as its record is dereferenced without a check.
    for (const Value &value : *lists)
        names << value.toDictionary()->string(key::Name);
    return names;
}

class SourceListEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing beforehand as well keeps a library left by an aborted run from being loaded by
        // the manager created below.
        removeLibraryFolder();
        // A stored suppression would make removePlaylist() skip its question, so each test starts
        // without one.
        UserDefaults::standard().removeObjectForKey(suppress::RemovePlaylist);
        // The callback is the one readBack() uses to report a lost library. It does nothing here,
        // since starting with no library file is the normal case.
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        // The host keeps a bare pointer, so it is set before the controller gets the host and
        // could ask it for the manager.
        host.manager = manager.get();
        view = std::make_unique<QTreeView>();
        controller = std::make_unique<PWSourceListController>(host);
        controller->setOutlineView(view.get());
    }

    void TearDown() override
    {
        // The controller lets go of its current view before it is destroyed, and so before the
        // manager's view is deleted further down.
        controller->setCurrentView(nullptr);
        controller.reset();
        view.reset();
        // The test frees the manager's view itself, and does so while the manager is still there
        // to name it.
        delete manager->view();
        // A save still under way could write the folder again after it was removed, so this wait
        // has to come before removeLibraryFolder().
        manager->waitForPendingSaves();
        manager.reset();
        removeLibraryFolder();
        UserDefaults::standard().removeObjectForKey(suppress::RemovePlaylist);
    }

    // Takes the folder from the library file's path and deletes everything in it, not just that
    // one file.
    static void removeLibraryFolder() { QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively(); }

    // Songs a to e, two searches and three playlists (the second a smart one).
    void fillLibrary()
    {
        // Only records are set here. The tree does not show them until build() is called.
        auto songs = Dictionary::create();
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                  QStringLiteral("e")})
            songs->set(id, song(id, QStringLiteral("Artist ") + id));
        manager->setLibrary(songs);
        // Song "x" is deliberately absent from the library above; the test that turns "Newest"
        // into a playlist checks that it gets added there.
        manager->setSearches(Array::create({search(20, QStringLiteral("Newest"), Array::create({song(QStringLiteral("x"), QStringLiteral("X"))})),
                                            search(21, QStringLiteral("Older"), Array::create())}));
        // The IDs 10 to 12 differ from the positions 0 to 2, so a mix-up of ID and index shows up
        // as a failure.
        setPlaylists({playlist(10, QStringLiteral("One"), {QStringLiteral("a")}),
                      playlist(11, QStringLiteral("Smart"), {}, 1), playlist(12, QStringLiteral("Three"))});
    }

    void setPlaylists(std::initializer_list<Value> lists) { manager->setPlaylists(Array::create(lists)); }

    void build()
    {
        // The manager's records must be in place by now, because the node count is compared with
        // them right away.
        controller->populateOutlineContents();
        // A missing group counts as -1, which fails the comparison instead of dereferencing null.
        // A failed ASSERT leaves build() alone; the calling test carries on.
        ASSERT_EQ(nodeAt({PWSourcePlaylists}) ? nodeAt({PWSourcePlaylists})->childCount() : -1,
                  int(manager->playlists()->size()));
    }

    // The source constants double as top-level rows: {PWSourcePlaylists} is the group and
    // {PWSourcePlaylists, 2} its third entry.
    NodePtr nodeAt(const IndexPath &path) const { return controller->treeController()->nodeAtPath(path); }
    // A QModelIndex is meant for short use. After an edit that moves rows, ask for it again by
    // path instead of keeping the old one.
    QModelIndex indexAt(const IndexPath &path) const { return controller->treeController()->indexForPath(path); }

    // The titles of a group's entries, which must be the names of its records in order.
    QStringList titlesOf(int category) const
    {
        QStringList titles;
        // The group itself has to exist, as its node is dereferenced at once.
        for (const NodePtr &node : nodeAt({category})->children())
            titles << node->nodeTitle();
        return titles;
    }

    void expectTreeAndRecordsInStep() const
    {
        // Comparing names in order catches an edit that reached the tree but not the records, or
        // the reverse, and also one that put an entry at different places in the two.
        EXPECT_EQ(titlesOf(PWSourcePlaylists), namesOf(manager->playlists()));
        EXPECT_EQ(titlesOf(PWSourceRecentSearches), namesOf(manager->searches()));
    }

    // The library as the next start reads it.
    std::unique_ptr<PWDataManager> readBack() const
    {
        // Saving may still be pending after an edit. Without the wait the second manager could
        // read the file as it was before.
        manager->waitForPendingSaves();
        return std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] { ADD_FAILURE() << "library lost"; });
    }

    // The payload is a set of row numbers in the table shown, not song IDs. Which songs it means
    // therefore depends on what manager->items() holds when the drop happens.
    std::unique_ptr<QMimeData> songDrag(const IndexSet &rows) const
    {
        auto drag = std::make_unique<QMimeData>();
        drag->setData(TableViewDataType, KeyedArchive::archivedDataWithIndexSet(rows));
        return drag;
    }

    // Members are destroyed in reverse order, so being declared first keeps the presenter in place
    // for as long as the host, manager, view and controller exist.
    test::ScopedScriptedPresenter presenter;
    EditingHost host;
    std::unique_ptr<PWDataManager> manager;
    std::unique_ptr<QTreeView> view;
    std::unique_ptr<PWSourceListController> controller;
};

} // namespace

TEST_F(SourceListEditingTest, RenamingStoresTheNameAndRefusesAnEmptyOne)
{
    fillLibrary();
    build();
    controller->setSelectionIndexPath({PWSourcePlaylists, 2});
    SourceListModel *model = controller->treeController();
    const QModelIndex third = indexAt({PWSourcePlaylists, 2});

    // The refusal must show in the return value and must leave both the node and the record
    // untouched; the next two checks look at each.
    EXPECT_FALSE(model->setData(third, QString(), Qt::EditRole));
    EXPECT_EQ(nodeAt({PWSourcePlaylists, 2})->nodeTitle(), QStringLiteral("Three"));
    EXPECT_EQ(manager->playlists()->dictionaryAt(2)->string(key::Name), QStringLiteral("Three"));

    EXPECT_TRUE(model->setData(third, QStringLiteral("Night drive"), Qt::EditRole));
    expectTreeAndRecordsInStep();
    // Read through a second manager, so a name changed in memory alone would not pass.
    EXPECT_EQ(readBack()->playlists()->dictionaryAt(2)->string(key::Name), QStringLiteral("Night drive"));
}

TEST_F(SourceListEditingTest, TheTitleEditorStaysOpenOnAnEmptyName)
{
    fillLibrary();
    build();
    view->resize(220, 560);
    // The title editor is a child widget of the viewport and receives real key events, so the view
    // is shown first.
    view->show();
    controller->setSelectionIndexPath({PWSourcePlaylists, 0});
    // editPlaylist() takes no argument and works on the current selection, which is why each call
    // here follows a setSelectionIndexPath().
    controller->editPlaylist();
    auto *editor = view->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's item delegates queue the commit and close that Return causes. Without running the
    // events, the editor would still be open whatever the outcome.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->indexWidget(indexAt({PWSourcePlaylists, 0})), editor) << "the editor closed on an empty name";
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->string(key::Name), QStringLiteral("One"));

    // A search is not offered for editing at all.
    QTest::keyClick(editor, Qt::Key_Escape);
    // The first editor has to be gone before the next steps, or an open editor found later might
    // be this one.
    ASSERT_EQ(view->indexWidget(indexAt({PWSourcePlaylists, 0})), nullptr);
    controller->setSelectionIndexPath({PWSourceRecentSearches, 0});
    controller->editPlaylist();
    EXPECT_EQ(view->indexWidget(indexAt({PWSourceRecentSearches, 0})), nullptr);

    // Enter with a name ends the editing and stores it.
    controller->setSelectionIndexPath({PWSourcePlaylists, 2});
    controller->editPlaylist();
    // Looked up by its index this time: a closed editor is deleted later, not at once, so a plain
    // child search could still find the old one.
    auto *second = qobject_cast<QLineEdit *>(view->indexWidget(indexAt({PWSourcePlaylists, 2})));
    ASSERT_NE(second, nullptr);
    second->setText(QStringLiteral("Renamed"));
    QTest::keyClick(second, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->indexWidget(indexAt({PWSourcePlaylists, 2})), nullptr);
    EXPECT_EQ(manager->playlists()->dictionaryAt(2)->string(key::Name), QStringLiteral("Renamed"));
    expectTreeAndRecordsInStep();
}

TEST_F(SourceListEditingTest, TheTitleEditorShowsTheSelectedNameInTheListsColours)
{
    // The window's list, whose own palette leaves its selection to the drawn selection images.
    view = std::make_unique<PWOutlineView>();
    // The assignment above has destroyed the plain tree view, so the controller must be given its
    // successor before build() and the selection make use of it.
    controller->setOutlineView(view.get());
    fillLibrary();
    build();
    view->resize(220, 560);
    view->show();
    // Showing a window is asynchronous, so the test waits for it to be on screen and ends here if
    // that never happens.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    controller->setSelectionIndexPath({PWSourcePlaylists, 0});
    controller->editPlaylist();
    auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(indexAt({PWSourcePlaylists, 0})));
    ASSERT_NE(editor, nullptr);
    // The selection has to cover the whole name, as the pixel counts below depend on letters drawn
    // over the selection colour.
    ASSERT_EQ(editor->selectedText(), QStringLiteral("One")) << "the editor opens with the whole name selected";

    const QPalette colours = editor->palette();
    // These checks read the palette alone; the grabbed image further down shows whether those
    // colours are really painted.
    EXPECT_EQ(colours.color(QPalette::Active, QPalette::Highlight), QColor(174, 190, 207));
    EXPECT_EQ(colours.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(colours.color(QPalette::Active, QPalette::Text), QColor(Qt::black));

    // The name's letters show dark on the selection's blue-grey.
    const QImage shown = editor->grab().toImage();
    int letters = 0, selection = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            // A comparison adds 0 or 1. The selection colour has a grey value of (174*11 + 190*16
            // + 207*5) / 32 = 187, far above 90, so the background is never counted as a letter.
            letters += qGray(pixel.rgb()) < 90;
            // Exact equality counts plain background only; pixels blended at the edges of letters
            // fall out of both counts.
            selection += pixel == QColor(174, 190, 207);
        }
    // How many pixels a name covers varies with font and screen scale, so these are low bounds and
    // not exact numbers.
    EXPECT_GT(letters, 10);
    EXPECT_GT(selection, 20);
}

TEST_F(SourceListEditingTest, AnEmptyPlaylistIsAppendedAndShown)
{
    // Also into an empty Playlists group.
    build();
    controller->addPlaylist();
    // A second list with the same name is wanted: duplicates are kept as they are, without a
    // number added.
    controller->addPlaylist();
    EXPECT_EQ(titlesOf(PWSourcePlaylists), QStringList({QStringLiteral("Untitled playlist"), QStringLiteral("Untitled playlist")}));
    expectTreeAndRecordsInStep();
    // The list added last, at position 1, is the selected one, and the manager must agree that it
    // is the one shown.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 1})});
    EXPECT_EQ(manager->currentSourceType(), int(PWSourcePlaylists));
    EXPECT_EQ(manager->currentPlaylistIndex(), 1);
    EXPECT_EQ(manager->items()->size(), 0);
    EXPECT_EQ(readBack()->playlists()->size(), 2);
}

TEST_F(SourceListEditingTest, APlaylistFromTheSelectionIsNamedByItsArtist)
{
    struct Case {
        const char *what;
        // Also sets how many songs get selected: the first artists.size() of the four.
        QList<QString> artists; // null: no "Artist" at all
        QString name;
    };
    const Case cases[] = {
        {"one artist", {QStringLiteral("Air"), QStringLiteral("Air"), QStringLiteral("Air")}, QStringLiteral("Air")},
        {"two artists", {QStringLiteral("Air"), QStringLiteral("Björk")}, QStringLiteral("Untitled playlist")},
        {"one without artist", {QStringLiteral("Air"), QString(), QStringLiteral("Air")}, QStringLiteral("Untitled playlist")},
        {"nothing selected", {}, QStringLiteral("Untitled playlist")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto songs = Dictionary::create();
        QStringList ids;
        for (int i = 0; i < 4; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            // Songs beyond the case's artists belong to "Other". They reveal a name taken from
            // unselected rows: with nothing selected all four are by "Other", yet the new list
            // must be "Untitled playlist".
            songs->set(id, song(id, i < c.artists.size() ? c.artists.at(i) : QStringLiteral("Other")));
            if (i < c.artists.size())
                ids << id;
        }
        manager->setLibrary(songs);
        manager->setPlaylists(Array::create());
        manager->setSearches(Array::create());
        // Drops the tree of the previous case, so that each case builds from an empty one.
        controller->setContents({});
        build();
        // The Library's Music entry shows every song; select the chosen ones there.
        controller->setSelectionIndexPath({PWSourceLibrary, 0});
        QTableView *table = manager->playlistsTableView();
        ASSERT_NE(table, nullptr);
        // Rows are matched by ID, since the table's order need not be the order in which the songs
        // were added.
        for (qsizetype row = 0; row < manager->items()->size(); ++row)
            if (ids.contains(manager->items()->dictionaryAt(row)->string(key::ID)))
                table->selectionModel()->select(table->model()->index(int(row), 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);

        controller->addPlaylistFromSelection();
        // The next line reads record 0, so the test must not go on without it.
        ASSERT_EQ(manager->playlists()->size(), 1);
        const DictionaryPtr made = manager->playlists()->dictionaryAt(0);
        EXPECT_EQ(made->string(key::Name), c.name);
        QStringList stored = made->array(key::Tracks)->toStringList();
        // Sorting takes the table's order out of the comparison; ids is already sorted, running
        // from "s0" upwards.
        stored.sort();
        EXPECT_EQ(stored, ids);
        expectTreeAndRecordsInStep();
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 0})});
    }
}

TEST_F(SourceListEditingTest, RemovingSelectsTheNeighbourOrNowPlaying)
{
    struct Case {
        int count;
        int removed;
        // A path of one element is a top-level entry, and one of two elements a playlist.
        IndexPath selected;
    };
    // Removing the only list falls back to Now Playing. Removing the last of three selects the one
    // before it, position 1. Removing the first keeps position 0, which then holds "List 1".
    const Case cases[] = {
        {1, 0, {PWSourceNowPlaying}},
        {3, 2, {PWSourcePlaylists, 1}},
        {3, 0, {PWSourcePlaylists, 0}},
    };
    // With the question silenced, removePlaylist() acts at once; the check after the loop confirms
    // that no alert came up.
    UserDefaults::standard().setBool(suppress::RemovePlaylist, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.removed);
        auto lists = Array::create();
        for (int i = 0; i < c.count; ++i)
            lists->append(playlist(100 + i, QStringLiteral("List %1").arg(i)));
        manager->setPlaylists(lists);
        controller->setContents({});
        build();
        controller->setSelectionIndexPath({PWSourcePlaylists, c.removed});
        controller->removePlaylist();
        expectTreeAndRecordsInStep();
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{c.selected});
        EXPECT_EQ(manager->playlists()->size(), c.count - 1);
        // Now Playing has no position within a group, so only a selected playlist is compared with
        // the manager's index and name.
        if (c.selected.size() == 2) {
            EXPECT_EQ(manager->currentPlaylistIndex(), c.selected.at(1)) << "the selected list is shown";
            EXPECT_EQ(manager->currentName(), titlesOf(PWSourcePlaylists).at(c.selected.at(1)));
        }
    }
    EXPECT_TRUE(presenter->alerts.empty());
    // The last case leaves two of its three lists, and the file must agree.
    EXPECT_EQ(readBack()->playlists()->size(), 2);
}

TEST_F(SourceListEditingTest, TheRemovalQuestionAndItsSilencing)
{
    fillLibrary();
    build();
    controller->setSelectionIndexPath({PWSourcePlaylists, 0});
    // Cancel with the box ticked: nothing goes, and the question never comes again.
    presenter->answerNextAlert(AlertSecondButtonReturn, true);
    controller->removePlaylist();
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Are you sure you want to remove the selected playlist?"));
    EXPECT_EQ(presenter->alerts[0].informativeText, QStringLiteral("This action cannot be undone."));
    EXPECT_EQ(presenter->alerts[0].buttonTitles, QStringList({QStringLiteral("Remove"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(presenter->alerts[0].showsSuppressionButton);
    EXPECT_EQ(manager->playlists()->size(), 3);
    expectTreeAndRecordsInStep();
    // The ticked box is remembered even though the answer was Cancel.
    EXPECT_TRUE(UserDefaults::standard().boolForKey(suppress::RemovePlaylist));

    // Cancelling left "One" selected, so this call removes it, and the alert count stays at 1
    // because of the stored setting.
    controller->removePlaylist();
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(namesOf(manager->playlists()), QStringList({QStringLiteral("Smart"), QStringLiteral("Three")}));

    // A recent search goes without a question whatever the setting.
    UserDefaults::standard().removeObjectForKey(suppress::RemovePlaylist);
    controller->setSelectionIndexPath({PWSourceRecentSearches, 0});
    controller->removePlaylist();
    // Still the one alert from before, although the setting that would silence the question has
    // just been cleared.
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(namesOf(manager->searches()), QStringList{QStringLiteral("Older")});
    expectTreeAndRecordsInStep();
    const auto reread = readBack();
    EXPECT_EQ(namesOf(reread->searches()), QStringList{QStringLiteral("Older")});
    EXPECT_EQ(reread->playlists()->size(), 2);
}

TEST_F(SourceListEditingTest, RemovingThePlayingListStopsAndAnotherOneFollowsThePlayingList)
{
    fillLibrary();
    build();
    UserDefaults::standard().setBool(suppress::RemovePlaylist, true);
    // "Three", with ID 12, plays from position 2 while other lists are edited.
    host.play(PWSourcePlaylists, 2, manager->playlists()->dictionaryAt(2));

    controller->setSelectionIndexPath({PWSourcePlaylists, 0});
    controller->removePlaylist();
    EXPECT_EQ(host.stops, 0);
    ASSERT_TRUE(host.now);
    // "One" was removed from above it, so "Three" went from position 2 to 1 and playback has to
    // name the new place.
    EXPECT_EQ(host.now->integer(key::PlaylistIndex), 1) << "the playing list moved up one place";

    // Position 1 now holds the playing list itself, so its removal must stop playback exactly
    // once.
    controller->setSelectionIndexPath({PWSourcePlaylists, 1});
    controller->removePlaylist();
    EXPECT_EQ(host.stops, 1);
    expectTreeAndRecordsInStep();
}

TEST_F(SourceListEditingTest, SongsAreDroppedOntoUserPlaylistsOnly)
{
    fillLibrary();
    build();
    // The row numbers in the drag refer to this table, so the Music entry with all five songs has
    // to be showing before the drop.
    controller->setSelectionIndexPath({PWSourceLibrary, 0});
    ASSERT_EQ(manager->items()->size(), 5);
    // The IDs are read from the rows shown instead of assuming that the table runs from a to e.
    const QString first = manager->items()->dictionaryAt(0)->string(key::ID);
    const QString third = manager->items()->dictionaryAt(2)->string(key::ID);
    SourceListModel *model = controller->treeController();
    const auto drag = songDrag({0, 2});

    struct Refused {
        const char *what;
        QModelIndex parent;
        // Qt's convention for drops: -1 means onto the parent itself, another number means before
        // that child row.
        int row;
    };
    const Refused refused[] = {
        {"a recent search", indexAt({PWSourceRecentSearches, 0}), -1},
        {"the Recent Searches group", indexAt({PWSourceRecentSearches}), -1},
        {"a library entry", indexAt({PWSourceLibrary, 1}), -1},
        {"a smart playlist", indexAt({PWSourcePlaylists, 1}), -1},
        {"between two playlists", indexAt({PWSourcePlaylists}), 1},
        {"below the rows", QModelIndex(), -1},
    };
    // Both calls are checked because a drop must be refused by itself, not just through the
    // question that normally comes first.
    for (const Refused &r : refused) {
        EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, r.row, 0, r.parent)) << r.what;
        EXPECT_FALSE(model->dropMimeData(drag.get(), Qt::MoveAction, r.row, 0, r.parent)) << r.what;
    }
    // Position 1 is the smart playlist, whose track list must still be empty after the refused
    // drops.
    EXPECT_EQ(manager->playlists()->dictionaryAt(1)->array(key::Tracks)->size(), 0);

    const QModelIndex onto = indexAt({PWSourcePlaylists, 0});
    ASSERT_TRUE(model->canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, onto));
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, -1, 0, onto));
    // Duplicates stay: the first playlist already held "a".
    const QStringList expected{QStringLiteral("a"), first, third};
    // With the table in the order a to e, rows 0 and 2 are "a" and "c", and the list becomes a, a,
    // c.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), expected);
    EXPECT_EQ(readBack()->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), expected);

    // Rows that are not there, and data that is not an index set, add nothing.
    EXPECT_TRUE(model->dropMimeData(songDrag({40}).get(), Qt::MoveAction, -1, 0, onto));
    // The format is the right one but the payload cannot be decoded, so the drop reports false.
    // The missing row above is different: its index set is valid, so the drop succeeds and adds no
    // song.
    QMimeData garbage;
    garbage.setData(TableViewDataType, QByteArrayLiteral("not an archive"));
    EXPECT_FALSE(model->dropMimeData(&garbage, Qt::MoveAction, -1, 0, onto));
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), expected);
}

TEST_F(SourceListEditingTest, OnlyEntriesOfSearchesAndPlaylistsCanBeDragged)
{
    fillLibrary();
    build();
    SourceListModel *model = controller->treeController();
    // mimeData() leaves its result to the caller, hence the unique_ptr around it. Null means no
    // drag starts, as here for top-level rows and a library entry.
    for (const IndexPath &path : {IndexPath{0}, IndexPath{3}, IndexPath{PWSourcePlaylists}, IndexPath{PWSourceLibrary, 0}})
        EXPECT_EQ(std::unique_ptr<QMimeData>(model->mimeData({indexAt(path)})), nullptr) << path.first();
    for (const IndexPath &path : {IndexPath{PWSourceRecentSearches, 1}, IndexPath{PWSourcePlaylists, 2}}) {
        const std::unique_ptr<QMimeData> drag(model->mimeData({indexAt(path)}));
        ASSERT_NE(drag, nullptr);
        // The node type is the sole format, so this drag cannot be taken for one of songs.
        EXPECT_EQ(drag->formats(), QStringList{TuneloNodesPBoardType});
        // Starting the drag also records the nodes in the controller. The tests on moving lists
        // therefore call mimeData() anew before each drop.
        EXPECT_EQ(controller->dragNodesArray(), NodeList{nodeAt(path)});
    }
}

TEST_F(SourceListEditingTest, APlaylistMovesWithinPlaylists)
{
    setPlaylists({playlist(10, QStringLiteral("P0")), playlist(11, QStringLiteral("P1")), playlist(12, QStringLiteral("P2")),
                  playlist(13, QStringLiteral("P3")), playlist(14, QStringLiteral("P4")), playlist(15, QStringLiteral("P5"))});
    build();
    // P3 plays while shown; moving another list must leave playback on P3, at its new place.
    controller->setSelectionIndexPath({PWSourcePlaylists, 3});
    host.play(PWSourcePlaylists, 3, manager->playlists()->dictionaryAt(3));
    SourceListModel *model = controller->treeController();
    const QModelIndex playlists = indexAt({PWSourcePlaylists});
    const std::unique_ptr<QMimeData> drag(model->mimeData({indexAt({PWSourcePlaylists, 2})}));
    ASSERT_NE(drag, nullptr);

    // Its own place and the one after it would not move it; Playlists' own row is no place.
    for (int row : {2, 3})
        EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, row, 0, playlists)) << row;
    // Row -1 on the group itself is refused, although the same row on a playlist is accepted
    // further down.
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, playlists));
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 0, 0, indexAt({PWSourceRecentSearches})));
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 0, 0, indexAt({PWSourceLibrary})));

    // Between positions 4 and 5.
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, 5, 0, playlists));
    // Row 5 is counted with P2 still in place. Taking P2 out of position 2 shifts the later lists
    // up by one, so it is inserted at 4, between P4 and P5.
    const QStringList moved{QStringLiteral("P0"), QStringLiteral("P1"), QStringLiteral("P3"), QStringLiteral("P4"),
                            QStringLiteral("P2"), QStringLiteral("P5")};
    EXPECT_EQ(namesOf(manager->playlists()), moved);
    expectTreeAndRecordsInStep();
    // P3 was selected before; the moved list takes over the selection.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 4})});
    EXPECT_EQ(manager->currentPlaylistIndex(), 4);
    EXPECT_EQ(manager->currentName(), QStringLiteral("P2"));
    EXPECT_EQ(namesOf(readBack()->playlists()), moved);
    ASSERT_TRUE(host.now);
    EXPECT_EQ(host.now->integer(key::PlaylistUID), 13);
    // P3 kept its UID but went from position 3 to 2 when P2 was taken out above it.
    EXPECT_EQ(host.now->integer(key::PlaylistIndex), 2);
    EXPECT_EQ(host.stops, 0);

    // Dropped onto a row, it takes that row's place, upwards and downwards.
    const std::unique_ptr<QMimeData> again(model->mimeData({indexAt({PWSourcePlaylists, 4})}));
    // Upwards: P2 goes from position 4 to 0 and pushes P0 down to 1.
    ASSERT_TRUE(model->dropMimeData(again.get(), Qt::MoveAction, -1, 0, indexAt({PWSourcePlaylists, 0})));
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->string(key::Name), QStringLiteral("P2"));
    const std::unique_ptr<QMimeData> down(model->mimeData({indexAt({PWSourcePlaylists, 0})}));
    // Downwards: P2 leaves position 0 and must end at 1, after P0. Inserting it before the target
    // would put it back where it started.
    ASSERT_TRUE(model->dropMimeData(down.get(), Qt::MoveAction, -1, 0, indexAt({PWSourcePlaylists, 1})));
    EXPECT_EQ(manager->playlists()->dictionaryAt(1)->string(key::Name), QStringLiteral("P2"));
    expectTreeAndRecordsInStep();
}

TEST_F(SourceListEditingTest, ASearchDroppedIntoPlaylistsBecomesAPlaylist)
{
    fillLibrary();
    build();
    controller->setSelectionIndexPath({PWSourceRecentSearches, 0});
    // The search plays under ID 20, which is gone after the drop, so playback can follow only if
    // the playing record is rewritten.
    host.play(PWSourceRecentSearches, 0, manager->searches()->dictionaryAt(0));
    SourceListModel *model = controller->treeController();
    const std::unique_ptr<QMimeData> drag(model->mimeData({indexAt({PWSourceRecentSearches, 0})}));
    ASSERT_NE(drag, nullptr);
    // Anywhere among the playlists, also at the end.
    EXPECT_TRUE(model->canDropMimeData(drag.get(), Qt::MoveAction, 3, 0, indexAt({PWSourcePlaylists})));

    // The drop goes to the front, although the end was accepted too, and shifts the three existing
    // playlists down by one.
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, 0, 0, indexAt({PWSourcePlaylists})));
    expectTreeAndRecordsInStep();
    EXPECT_EQ(namesOf(manager->searches()), QStringList{QStringLiteral("Older")});
    const DictionaryPtr made = manager->playlists()->dictionaryAt(0);
    EXPECT_EQ(made->string(key::Name), QStringLiteral("Newest"));
    EXPECT_EQ(made->integer(key::Kind), int(PWPlaylistKindUser));
    EXPECT_NE(made->integer(key::ID), 20) << "a new playlist, not the search";
    // The search held the whole record of "x", while the playlist keeps just its ID. That is why
    // the song must also be in the library, or the ID would refer to nothing.
    EXPECT_EQ(made->array(key::Tracks)->toStringList(), QStringList{QStringLiteral("x")});
    EXPECT_TRUE(manager->library()->contains(QStringLiteral("x")));
    const NodePtr node = nodeAt({PWSourcePlaylists, 0});
    EXPECT_EQ(node->urlString(), QStringLiteral("playlist"));
    // A search's title cannot be edited, so this shows that the node really changed its kind along
    // with the record.
    EXPECT_TRUE(controller->outlineViewShouldEditTableColumn(view.get(), SourceListModel::NameColumn, node));
    // Equal cache keys mean the same image data, so this compares icons without comparing pixels.
    EXPECT_EQ(controller->iconForURL(node->urlString()).cacheKey(), controller->playlistImage().cacheKey());

    // The list that played is shown now as a playlist, and playback follows it there.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 0})});
    ASSERT_TRUE(host.now);
    // Source type, position and UID all have to change together; the old type with the new
    // position would point to the remaining search "Older".
    EXPECT_EQ(host.now->integer(key::SourceType), int(PWSourcePlaylists));
    EXPECT_EQ(host.now->integer(key::PlaylistIndex), 0);
    EXPECT_EQ(host.now->integer(key::PlaylistUID), made->integer(key::ID));

    const auto reread = readBack();
    EXPECT_EQ(namesOf(reread->searches()), QStringList{QStringLiteral("Older")});
    EXPECT_EQ(reread->playlists()->dictionaryAt(0)->string(key::Name), QStringLiteral("Newest"));
}

TEST_F(SourceListEditingTest, ANodeDropWithoutTheNodeTypeChangesNothing)
{
    fillLibrary();
    build();
    SourceListModel *model = controller->treeController();
    // A genuine drag is begun first, so the controller has a dragged node on record. The foreign
    // data must be refused in spite of that.
    const std::unique_ptr<QMimeData> drag(model->mimeData({indexAt({PWSourcePlaylists, 2})}));
    QMimeData other;
    other.setText(QStringLiteral("Three"));
    EXPECT_FALSE(model->canDropMimeData(&other, Qt::MoveAction, 0, 0, indexAt({PWSourcePlaylists})));
    // Calls the controller's accept step directly, without the model's question before it, so it
    // has to check the data's type itself.
    EXPECT_FALSE(controller->outlineViewAcceptDrop(&other, nodeAt({PWSourcePlaylists}), 0));
    EXPECT_EQ(namesOf(manager->playlists()),
              QStringList({QStringLiteral("One"), QStringLiteral("Smart"), QStringLiteral("Three")}));
    expectTreeAndRecordsInStep();
}
