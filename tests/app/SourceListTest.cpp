/*
 * Runs the source list controller against a real data manager and outline view, with a fake window
 * that records what it is asked to do and a scripted presenter that answers alerts. The fixture
 * wires these together; a test then fills the manager, calls populateOutlineContents() to build
 * the tree from it, and selects entries by click or index path. A selection decides which view the
 * pane holds and which source, filter and playlist the manager shows, and the checks read it back
 * there. The first number of an index path is the top-level row, for the built-in rows a PWSource
 * value. The cell tests need no controller: they paint into images and look at the pixels.
 */
#include "PWSourceListController.h"

#include "Alerts.h"
#include "Array.h"
#include "ImageAndTextCell.h"
#include "LibraryTypes.h"
#include "PWDataManager.h"
#include "PWOutlineView.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "SeparatorCell.h"
#include "SourceListHost.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using namespace tunelo;

namespace {

// The main window as far as the source list sees it.
class FakeHost : public SourceListHost {
public:
    // Not owned; the fixture sets it before the controller is built.
    PWDataManager *manager = nullptr;
    bool online = true;
    std::unique_ptr<QWidget> pane = std::make_unique<QWidget>();
    // A plain pointer, since the widget moves in and out of the pane and a parent would own it
    // only some of the time. The fixture deletes it in TearDown().
    QWidget *information = new QWidget;
    // Calls are kept in the order they arrive, so the checks cover the sequence as well as the
    // set.
    QStringList calls;
    bool removeEnabled = false;
    bool actionEnabled = false;

    PWDataManager *dataManager() override { return manager; }
    bool connectedToInternet() const override { return online; }
    QWidget *placeHolderView() override { return pane.get(); }
    QWidget *informationView() override { return information; }
    // The recorded word is not the method's name; the checks compare with the recorded one.
    void loadInformationForNowPlayingTrack() override { calls << QStringLiteral("loadDataForTrack"); }
    void loadErrorPage(const QString &message) override { calls << QStringLiteral("loadErrorPage: ") + message; }
    void clearURLField() override { calls << QStringLiteral("clearURLField"); }
    void setRemoveButtonEnabled(bool enabled) override { removeEnabled = enabled; }
    void setActionButtonEnabled(bool enabled) override { actionEnabled = enabled; }
    // Follows the playing record, so a test starts or ends playback by setting or clearing that
    // one field.
    bool playerHasMedia() const override { return bool(playing); }
    int nowplayingSourceType() const override { return playingSource; }
    int nowplayingPlaylistIndex() const override { return playingList; }
    int nowplayingFilterType() const override { return playingFilter; }
    QList<int> nowplayingIndexPath() const override { return playingIndexPath; }
    RecordPtr nowplayingTrack() const override { return playing; }
    int nowplayingPlaylistUID() override { return -1; }
    DictionaryPtr snapshot() override { return {}; }
    void stop() override {}

    // Null means that nothing plays. The fields below describe where the track was started, and a
    // test sets those it needs.
    RecordPtr playing;
    int playingSource = -1;
    int playingList = -1;
    int playingFilter = 0;
    QList<int> playingIndexPath;
};

// The ID is a string made from the name, so two searches of the same name would share it. The
// track list is present but empty.
DictionaryPtr search(const QString &name, int kind)
{
    return Dictionary::create({{key::ID, QString(QStringLiteral("s-") + name)}, {key::Name, name}, {key::Kind, kind},
                               {key::Tracks, Array::create()}});
}

// The ID is a number here, unlike the string a search gets.
DictionaryPtr playlist(int id, const QString &name, int kind = PWPlaylistKindUser)
{
    return Dictionary::create({{key::ID, id}, {key::Name, name}, {key::Kind, kind}, {key::Tracks, Array::create()}});
}

// Walks the model depth first, each row before the rows below it, so one flat list shows both
// order and nesting. The recursion ends because a leaf reports no rows in the model, even though
// its node lists itself as a child.
QStringList rowTitles(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    QStringList out;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        out << index.data().toString();
        out << rowTitles(model, index);
    }
    return out;
}

class SourceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Deletes the whole folder that holds the library file, here and again in TearDown(), so
        // nothing saved by one test reaches the next. The path therefore has to lead to disposable
        // data.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        // A flag left over from another test would silence the discovery notices and upset the
        // number of alerts.
        for (const QString &key : {suppress::TopHot, suppress::Recommended})
            UserDefaults::standard().removeObjectForKey(key);
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        // Set before the controller is built on the host, so that dataManager() never gives it
        // null.
        host.manager = manager.get();
        view = std::make_unique<PWOutlineView>(); // the window's outline view
        controller = std::make_unique<PWSourceListController>(host);
        controller->setOutlineView(view.get());
    }

    void TearDown() override
    {
        // Empties the pane first, so that it no longer shows a view that is deleted below.
        controller->setCurrentView(nullptr);
        // The controller works on the view, the manager and the host, so it has to go before them.
        controller.reset();
        view.reset();
        delete host.information;
        // The manager hands this view out, so it is deleted while the manager can still be asked
        // for it.
        delete manager->view();
        manager.reset();
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        for (const QString &key : {suppress::TopHot, suppress::Recommended})
            UserDefaults::standard().removeObjectForKey(key);
    }

    // A library of two searches and four playlists, the fourth named like a group.
    void fillLibrary()
    {
        // The order here gives the rows {4, 0} to {4, 2}, one for each of three kinds of search.
        manager->setSearches(Array::create({search(QStringLiteral("Björk"), PWSearchArtist),
                                            search(QStringLiteral("jazz, funk"), PWSearchTags),
                                            search(QStringLiteral("Air"), PWSearchSimilarArtists)}));
        // The rows become {6, 0} to {6, 3}. The IDs 10 to 13 differ from the positions, so a
        // mix-up of ID and index cannot pass unnoticed.
        manager->setPlaylists(Array::create({playlist(10, QStringLiteral("Road trip")),
                                             playlist(11, QStringLiteral("Smart one"), 1),
                                             playlist(12, QStringLiteral("Evening")),
                                             playlist(13, QStringLiteral("Playlists"))}));
    }

    // Needed before click(), which aims at where a row is laid out. A failed assertion in here
    // leaves this helper but not the test that called it.
    void showView()
    {
        view->resize(220, 560);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    NodePtr nodeAt(const IndexPath &path) const { return controller->treeController()->nodeAtPath(path); }

    // Sends a real mouse click, so the view and the item flags decide whether the row may be
    // selected. setSelectionIndexPath() goes to the controller directly.
    void click(const IndexPath &path)
    {
        const QModelIndex index = controller->treeController()->indexForPath(path);
        ASSERT_TRUE(index.isValid());
        // visualRect() is in viewport coordinates, so the event goes to the viewport and not to
        // the view around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Changes the node and then reports it through nodeChanged(), since the setter is called on
    // the node and not on the tree model. The category has to be a top-level row of a tree that is
    // already built.
    void enable(int category)
    {
        std::dynamic_pointer_cast<ChildNode>(nodeAt({category}))->setEnabled(true);
        controller->treeController()->nodeChanged(nodeAt({category}));
    }

    // Members are destroyed in reverse order, so the controller goes before the view, the manager
    // and the host even without the resets in TearDown().
    test::ScopedScriptedPresenter presenter;
    FakeHost host;
    std::unique_ptr<PWDataManager> manager;
    // Held by the base type although SetUp() makes a PWOutlineView; the test of the finished list
    // casts it back to reach the selection images.
    std::unique_ptr<QTreeView> view;
    std::unique_ptr<PWSourceListController> controller;
};

} // namespace

TEST_F(SourceListTest, AnEmptyLibraryGivesElevenRowsWithNowPlayingShown)
{
    controller->populateOutlineContents();
    const SourceListModel &model = *controller->treeController();
    // Seven top-level entries and the four below Library make the eleven rows. The separator
    // counts as a row with an empty title.
    EXPECT_EQ(rowTitles(model), (QStringList{
                                    QStringLiteral("Now Playing"), QStringLiteral("What's Hot?"),
                                    QStringLiteral("Recommended"), QString(), QStringLiteral("Recent Searches"),
                                    QStringLiteral("Library"), QStringLiteral("Music"), QStringLiteral("Downloads"),
                                    QStringLiteral("Imported"), QStringLiteral("Favorites"), QStringLiteral("Playlists"),
                                }));
    QStringList ids;
    for (const NodePtr &node : controller->contents())
        ids << node->urlString();
    // The separator and the three groups have no URL, which leaves the last four places empty.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("nowplaying"), QStringLiteral("tophot"), QStringLiteral("recommended"),
                                QString(), QString(), QString(), QString()}));
    QStringList library;
    for (const NodePtr &node : nodeAt({PWSourceLibrary})->children())
        library << node->urlString();
    EXPECT_EQ(library, (QStringList{QStringLiteral("music"), QStringLiteral("downloads"), QStringLiteral("imports"),
                                    QStringLiteral("favorites")}));

    // No test code has selected anything yet: populating the tree ends with Now Playing selected.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath{0}});
    EXPECT_EQ(controller->categoryOfSelectedNode(), PWSourceNowPlaying);
    EXPECT_EQ(controller->currentView(), host.information);
    EXPECT_EQ(host.information->parentWidget(), host.pane.get());
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("clearURLField"), QStringLiteral("loadDataForTrack")}))
        << "nothing is shown while the tree is being built";
    EXPECT_FALSE(host.removeEnabled);
    for (int category : {PWSourceTopHot, PWSourceRecommended})
        EXPECT_FALSE(std::dynamic_pointer_cast<ChildNode>(nodeAt({category}))->isEnabled()) << category;
    EXPECT_TRUE(view->selectionModel()->isSelected(model.indexForPath({0}))) << "the view shows the selection";
}

// The kind of a record decides the URL of its node: artist, tag or artistradio for the searches,
// smart for the playlist of kind 1 and playlist for the others.
TEST_F(SourceListTest, SearchesAndPlaylistsTakeTheirIdsByKind)
{
    fillLibrary();
    controller->populateOutlineContents();
    QStringList searches, playlists;
    for (const NodePtr &node : nodeAt({PWSourceRecentSearches})->children())
        searches << node->urlString() + QLatin1Char(':') + node->nodeTitle();
    for (const NodePtr &node : nodeAt({PWSourcePlaylists})->children())
        playlists << node->urlString() + QLatin1Char(':') + node->nodeTitle();
    // The comma in "jazz, funk" stays inside one title; the tag search is a single entry.
    EXPECT_EQ(searches, (QStringList{QStringLiteral("artist:Björk"), QStringLiteral("tag:jazz, funk"),
                                     QStringLiteral("artistradio:Air")}));
    EXPECT_EQ(playlists, (QStringList{QStringLiteral("playlist:Road trip"), QStringLiteral("smart:Smart one"),
                                      QStringLiteral("playlist:Evening"), QStringLiteral("playlist:Playlists")}));

    // Icons are given as rows are displayed: the tag search shows the tag image, the smart
    // playlist an icon of its own, so it is drawn as an entry and not as a group header.
    showView();
    // Lets pending events run, so that the rows are painted and have received their icons before
    // these are read.
    QTest::qWait(0);
    // Cache keys are compared, so this asks for the very same image and not for one that looks
    // alike.
    EXPECT_EQ(nodeAt({4, 1})->nodeIcon().cacheKey(), controller->iconForURL(QStringLiteral("tag")).cacheKey());
    EXPECT_EQ(nodeAt({4, 2})->nodeIcon().cacheKey(), controller->artistRadioImage().cacheKey());
    EXPECT_EQ(nodeAt({6, 0})->nodeIcon().cacheKey(), controller->playlistImage().cacheKey());
    EXPECT_FALSE(nodeAt({6, 1})->nodeIcon().isNull());
    EXPECT_TRUE(nodeAt({6, 1})->isDraggable());
    // Displaying a group header gives it no icon, which is what sets it apart from the entries.
    EXPECT_TRUE(nodeAt({PWSourcePlaylists})->nodeIcon().isNull());
}

TEST_F(SourceListTest, ClicksOnTheSeparatorGroupsAndDisabledEntriesSelectNothing)
{
    fillLibrary();
    controller->populateOutlineContents();
    showView();
    // The separator, the three groups and the two entries that start out disabled. After each
    // click the selection is still {0}, so a refused click does not clear it either.
    for (const IndexPath &path : {IndexPath{PWSourceSeparator}, IndexPath{PWSourceRecentSearches},
                                  IndexPath{PWSourceLibrary}, IndexPath{PWSourcePlaylists}, IndexPath{PWSourceTopHot},
                                  IndexPath{PWSourceRecommended}}) {
        click(path);
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath{0}}) << path.first();
    }
    // Once its list has arrived, What's Hot can be chosen.
    enable(PWSourceTopHot);
    // The answer is queued before the click, because the notice comes up while the selection
    // changes.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    click({PWSourceTopHot});
    EXPECT_EQ(controller->categoryOfSelectedNode(), PWSourceTopHot);
}

TEST_F(SourceListTest, TheSelectedEntryDecidesWhatThePaneShows)
{
    fillLibrary();
    controller->populateOutlineContents();
    showView();
    struct Case {
        IndexPath path;
        // In filter and playlistIndex, -1 means that the value is not checked for this case.
        int source, filter, playlistIndex;
        bool remove, action;
    };
    // Library entries switch both buttons off, playlists switch both on, and a search can be
    // removed but has no action.
    const Case cases[] = {
        {{5, 0}, PWSourceLibrary, PWFilterAllMusic, -1, false, false},
        {{5, 1}, PWSourceLibrary, PWFilterDownloads, -1, false, false},
        {{5, 2}, PWSourceLibrary, PWFilterImportedFiles, -1, false, false},
        {{5, 3}, PWSourceLibrary, PWFilterFavorites, -1, false, false},
        {{6, 3}, PWSourcePlaylists, -1, 3, true, true},
        {{6, 0}, PWSourcePlaylists, -1, 0, true, true},
        {{4, 2}, PWSourceRecentSearches, -1, 2, true, false},
    };
    for (const Case &c : cases) {
        click(c.path);
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{c.path});
        // Every case shares the manager's one view, so the source, filter and index checked below
        // are what tells the entries apart.
        EXPECT_EQ(controller->currentView(), manager->view());
        EXPECT_EQ(manager->currentSourceType(), c.source);
        if (c.filter >= 0) {
            EXPECT_EQ(manager->currentFilterType(), c.filter) << c.path.last();
        }
        if (c.playlistIndex >= 0) {
            // Searches use the same index as playlists: {4, 2} is the third search and gives 2.
            EXPECT_EQ(manager->currentPlaylistIndex(), c.playlistIndex);
        }
        EXPECT_EQ(host.removeEnabled, c.remove) << c.path.first() << "." << c.path.last();
        EXPECT_EQ(host.actionEnabled, c.action) << c.path.first() << "." << c.path.last();
    }
    // The information view was shown first. Being replaced has to take it out of the pane as well,
    // not just hide it.
    EXPECT_EQ(host.information->parentWidget(), nullptr) << "the pane holds one view";
    EXPECT_EQ(host.pane->layout()->count(), 1);

    // Back to Now Playing while offline: the error page.
    host.online = false;
    // Drops what was recorded so far, so that the comparison below sees the calls of this one
    // click.
    host.calls.clear();
    click({0});
    EXPECT_EQ(controller->currentView(), host.information);
    // The field is cleared as it is when online, but the error page replaces the request for track
    // information.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("clearURLField"),
                                       QStringLiteral("loadErrorPage: This computer’s Internet connection appears to be offline.")}));
    EXPECT_EQ(manager->view()->parentWidget(), nullptr);
}

// Group treatment has to follow from a node's place in the tree and not from its title, so each
// playlist here bears the title of a real group.
TEST_F(SourceListTest, APlaylistNamedLikeAGroupIsStillAPlaylist)
{
    manager->setPlaylists(Array::create({playlist(1, QStringLiteral("Playlists")), playlist(2, QStringLiteral("Recent Searches")),
                                         playlist(3, QStringLiteral("Library"))}));
    controller->populateOutlineContents();
    showView();
    const SourceListModel &model = *controller->treeController();
    for (int position = 0; position < 3; ++position) {
        const NodePtr node = nodeAt({PWSourcePlaylists, position});
        const QModelIndex index = model.indexForPath({PWSourcePlaylists, position});
        EXPECT_FALSE(controller->isSpecialGroup(node)) << position;
        EXPECT_FALSE(controller->outlineViewIsGroupItem(view.get(), node));
        // An entry is 20 points high, a group header 25, so a playlist mistaken for a header would
        // show in the height.
        EXPECT_EQ(controller->outlineViewHeightOfRowByItem(view.get(), node), 20);
        EXPECT_TRUE(model.flags(index).testFlag(Qt::ItemIsSelectable));
        EXPECT_TRUE(model.flags(index).testFlag(Qt::ItemIsEditable)) << "it can be renamed";
        click({PWSourcePlaylists, position});
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, position})});
        EXPECT_TRUE(host.removeEnabled) << "it can be removed";
        EXPECT_EQ(manager->currentPlaylistIndex(), position);
    }
    // Renaming in place goes through the list's own editor.
    const QModelIndex renamed = model.indexForPath({PWSourcePlaylists, 0});
    // Needs the shown view, because the editor is then found as the widget that has the keyboard
    // focus.
    view->edit(renamed);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(editor) << "an editor is open";
    EXPECT_EQ(editor->text(), QStringLiteral("Playlists"));
    EXPECT_GT(editor->geometry().left(), view->visualRect(renamed).left() + 16) << "the editor leaves the icon visible";
    // Selects the whole old title, so that the typed text replaces it instead of being added to
    // it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Mine"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the editor commits on a queued call
    EXPECT_EQ(nodeAt({PWSourcePlaylists, 0})->nodeTitle(), QStringLiteral("Mine"));

    // The real groups stay groups, whatever is named after them.
    for (int category : {PWSourceRecentSearches, PWSourceLibrary, PWSourcePlaylists}) {
        EXPECT_TRUE(controller->isSpecialGroup(nodeAt({category})));
        EXPECT_FALSE(model.flags(model.indexForPath({category})).testFlag(Qt::ItemIsSelectable));
        EXPECT_EQ(controller->outlineViewHeightOfRowByItem(view.get(), nodeAt({category})), 25);
    }
}

// Asks the controller directly, as the view would, so no window has to be shown.
TEST_F(SourceListTest, RowHeightsAndRenaming)
{
    fillLibrary();
    controller->populateOutlineContents();
    struct Case {
        IndexPath path;
        int height;
        bool editable;
    };
    // The first three entries are 46 points high, the group header 25 and the others 20. The plain
    // playlist at {6, 0} can be renamed, while the smart one beside it at {6, 1} cannot.
    const Case cases[] = {
        {{0}, 46, false}, {{1}, 46, false}, {{2}, 46, false},   {{3}, 20, false},    {{4}, 25, false},
        {{4, 0}, 20, false}, {{5, 1}, 20, false}, {{6, 0}, 20, true}, {{6, 1}, 20, false},
    };
    for (const Case &c : cases) {
        const NodePtr node = nodeAt(c.path);
        EXPECT_EQ(controller->outlineViewHeightOfRowByItem(view.get(), node), c.height) << node->nodeTitle().toStdString();
        EXPECT_EQ(controller->outlineViewShouldEditTableColumn(view.get(), SourceListModel::NameColumn, node), c.editable)
            << node->nodeTitle().toStdString();
    }
    // Compares cell pointers: the separator row gets a cell of its own, and the group header gets
    // the shared data cell.
    EXPECT_EQ(controller->outlineViewDataCellForTableColumn(view.get(), SourceListModel::NameColumn, nodeAt({3})),
              controller->separatorCell());
    EXPECT_EQ(controller->outlineViewDataCellForTableColumn(view.get(), SourceListModel::NameColumn, nodeAt({4})),
              controller->dataCell());
}

TEST_F(SourceListTest, TheDiscoveryNoticesComeUntilSilenced)
{
    controller->populateOutlineContents();
    enable(PWSourceTopHot);
    enable(PWSourceRecommended);

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->setSelectionIndexPath({PWSourceTopHot});
    // Moving away first makes the next choice of What's Hot a real change of selection.
    controller->setSelectionIndexPath({0});
    // This answer silences the notice for the entry; the first one did not, which is why the
    // notice came a second time.
    presenter->answerNextAlert(AlertFirstButtonReturn, true);
    controller->setSelectionIndexPath({PWSourceTopHot});
    controller->setSelectionIndexPath({0});
    controller->setSelectionIndexPath({PWSourceTopHot}); // silenced: the scripted presenter fails on an alert
    // Three selections of What's Hot, but two alerts.
    EXPECT_EQ(presenter->alerts.size(), 2u);
    EXPECT_EQ(presenter->alerts.at(0).informativeText,
              QStringLiteral("This playlist contains songs currently hyped on social networks like Facebook and Twitter."));
    // What's Hot is a source of its own, shown with the unfiltered list.
    EXPECT_EQ(manager->currentSourceType(), PWSourceTopHot);
    EXPECT_EQ(manager->currentFilterType(), PWFilterAllMusic);

    // The notices are silenced separately, so Recommended still shows its own after the one for
    // What's Hot was turned off.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller->setSelectionIndexPath({PWSourceRecommended});
    ASSERT_EQ(presenter->alerts.size(), 3u);
    EXPECT_TRUE(presenter->alerts.at(2).informativeText.startsWith(QStringLiteral("This playlist contains songs we think you may like.")));
    EXPECT_EQ(manager->currentSourceType(), PWSourceRecommended);
    // No answer is left over, so the alerts came exactly as often as they were expected.
    EXPECT_FALSE(presenter->hasPendingAnswers());
}

TEST_F(SourceListTest, RevealSourceSelectsEntriesAndFirstChildren)
{
    fillLibrary();
    controller->populateOutlineContents();
    enable(PWSourceTopHot);
    presenter->answerNextAlert(AlertFirstButtonReturn);
    struct Case {
        int tag;
        IndexPath selected;
    };
    // The tag is a top-level row. An entry is selected itself, while a group cannot be, so its
    // first child is taken: 5 leads to {5, 0}.
    const Case cases[] = {{1, {1}}, {5, {5, 0}}, {6, {6, 0}}, {4, {4, 0}}, {0, {0}}};
    for (const Case &c : cases) {
        controller->revealSource(c.tag);
        EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{c.selected}) << c.tag;
    }
}

TEST_F(SourceListTest, AdditionsGoWhereTheSelectionSays)
{
    controller->populateOutlineContents();
    // A selected leaf hands the addition to its group, and the new entry is selected.
    controller->setSelectionIndexPath({PWSourceLibrary, 1});
    controller->addChild(QStringLiteral("playlist"), QStringLiteral("New"), false);
    // Library starts with rows 0 to 3, so the addition becomes row 4.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourceLibrary, 4})});
    // With the flag, the group is selected again so that the next one lands beside it; an entry
    // given only a file path is titled with the file's name.
    controller->addChild(QStringLiteral("/music/Long Song.mp3"), QString(), true);
    // The entry added before was still selected, so its group receives this one too, as row 5.
    EXPECT_EQ(nodeAt({PWSourceLibrary, 5})->nodeTitle(), QStringLiteral("Long Song.mp3"));
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath{PWSourceLibrary}});

    // A top-level entry's parent is the invisible root: selecting it clears the selection, and
    // with nothing selected, additions go to the end of the top level.
    controller->setSelectionIndexPath({0});
    // An empty selection is a valid state here: the category is NotFound and the pane is left
    // without a view.
    controller->selectParentFromSelection();
    EXPECT_TRUE(controller->selectedNodes().isEmpty());
    EXPECT_EQ(controller->categoryOfSelectedNode(), PWSourceListController::NotFound);
    EXPECT_EQ(controller->currentView(), nullptr) << "no selection, no content";
    controller->addFolder(QStringLiteral("More"));
    // The built-in entries take rows 0 to 6, so the folder becomes row 7.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath{7}});
    // The selected node is now a folder and not a leaf, so the addition goes inside it, to {7, 0}.
    controller->addChild(QStringLiteral("playlist"), QStringLiteral("Inside"), false);
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({7, 0})});
}

TEST_F(SourceListTest, RemovingTheSelectedEntrySelectsTheOneInItsPlace)
{
    fillLibrary();
    controller->populateOutlineContents();
    controller->setSelectionIndexPath({PWSourcePlaylists, 1});
    // Taken before the removal, because the same node moves from {6, 2} to {6, 1} when the row
    // above it goes.
    const NodePtr third = nodeAt({PWSourcePlaylists, 2});
    controller->removeNode(nodeAt({PWSourcePlaylists, 1}));
    EXPECT_EQ(controller->selectedNodes(), NodeList{third});
    // The number is the same as before the removal, although the node behind it has changed, so
    // the controller has to act on it even when the path stays equal.
    EXPECT_EQ(manager->currentPlaylistIndex(), 1) << "the new selection is shown";

    // Three playlists are left, so row 2 is the last one and no row can move into its place.
    controller->setSelectionIndexPath({PWSourcePlaylists, 2});
    controller->removeNode(nodeAt({PWSourcePlaylists, 2}));
    EXPECT_TRUE(controller->selectedNodes().isEmpty()) << "nothing took the last one's place";
    EXPECT_EQ(controller->currentView(), nullptr);

    controller->setSelectionIndexPath({PWSourcePlaylists, 0});
    // Two are left by now; the row below the selected one goes, which does not shift the
    // selection.
    controller->removeNode(nodeAt({PWSourcePlaylists, 1}));
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 0})})
        << "removing another row keeps the selection";
}

TEST_F(SourceListTest, RevealCurrentTrackSelectsThePlayingListAndSong)
{
    // The ID doubles as the name, which keeps the records short.
    auto song = [](const char *id, const char *artist) {
        return Dictionary::create({{key::ID, QString::fromUtf8(id)}, {key::Name, QString::fromUtf8(id)},
                                   {key::Artist, QString::fromUtf8(artist)}});
    };
    // The library maps song IDs to records, while a playlist holds just the IDs in its own order.
    const DictionaryPtr library = Dictionary::create();
    for (const DictionaryPtr &record : {song("a", "Air"), song("b", "Beck"), song("c", "Cake")})
        library->set(record->string(key::ID), record);
    manager->setLibrary(library);
    // Mix lists c before b, so b is expected at row 1 of the tracks table.
    manager->setPlaylists(Array::create({playlist(20, QStringLiteral("Other")),
                                         Dictionary::create({{key::ID, 21}, {key::Name, QStringLiteral("Mix")}, {key::Kind, 0},
                                                             {key::Tracks, Array::fromStrings({QStringLiteral("c"), QStringLiteral("b")})}})}));
    controller->populateOutlineContents();
    manager->view();

    controller->revealCurrentTrack();
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath{0}}) << "nothing plays: nothing moves";

    host.playing = library->dictionary(QStringLiteral("b"));
    host.playingSource = PWSourcePlaylists;
    // A position among the playlists and not an ID: 1 means Mix, whose ID is 21.
    host.playingList = 1;
    controller->revealCurrentTrack();
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourcePlaylists, 1})});
    EXPECT_EQ(manager->currentPlaylistIndex(), 1);
    EXPECT_EQ(manager->currentIndexPath().last(), 1) << "the song's row in the tracks table";

    // In the library the filter names the entry; a song that is not in the list stops quietly.
    host.playingSource = PWSourceLibrary;
    host.playingFilter = PWFilterFavorites;
    controller->revealCurrentTrack();
    // Favorites is the fourth entry below Library, hence row 3.
    EXPECT_EQ(controller->selectionIndexPaths(), QList<IndexPath>{IndexPath({PWSourceLibrary, 3})});
    EXPECT_EQ(manager->currentFilterType(), PWFilterFavorites);
    // A row of -1 means that no song is selected; the entry is still revealed, as the two checks
    // before show.
    EXPECT_EQ(manager->currentIndexPath().last(), -1);
}

// --- The cells

namespace {

// Twice the pixels at a ratio of 2, so solid(16, c) paints as 16 points and a sampled point inside
// it shows the plain colour.
QPixmap solid(int points, const QColor &color)
{
    QPixmap pixmap(points * 2, points * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(color);
    return pixmap;
}

// Draws the cell into a white image of the frame's size.
QImage drawn(const ImageAndTextCell &cell, const QSize &size, bool highlighted)
{
    // The image keeps a pixel ratio of 1, so one point of the frame is one pixel and the checks
    // can use frame coordinates directly.
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the half-opacity checks need a known white behind
    // the icon.
    image.fill(Qt::white);
    QPainter painter(&image);
    cell.drawWithFrame(&painter, QRectF(QPointF(0, 0), size), highlighted);
    return image;
}

// Compares each channel on its own and ignores alpha. The tolerance takes up the rounding of
// blended colours.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// One matching pixel is enough. Smoothed glyph edges mix the text colour with the ground, so the
// pure colour is found just in the core of the strokes and at no fixed place.
bool containsColor(const QImage &image, const QColor &color, int tolerance = 6)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) <= tolerance && std::abs(pixel.green() - color.green()) <= tolerance
                && std::abs(pixel.blue() - color.blue()) <= tolerance)
                return true;
        }
    return false;
}

// The two title colours differ by 37 or more in each channel, far beyond the default tolerance of
// 6, so one cannot be taken for the other.
const QColor kLargeTitle(74, 89, 110);
const QColor kGroupTitle(114, 130, 147);

} // namespace

TEST(SourceListCellTest, LargeAndSmallEntriesDrawTheirLooks)
{
    ImageAndTextCell cell;
    cell.setStringValue(QStringLiteral("Now Playing"));
    cell.setImage(solid(32, Qt::red));
    cell.setAlternateImage(solid(32, Qt::green));

    const QImage large = drawn(cell, QSize(200, 46), false);
    EXPECT_TRUE(containsColor(large, kLargeTitle)) << "the large title colour";
    // The icon starts 3 points from the left and is 32 points wide, so x 19 is its middle, and y
    // 22 lies well inside it.
    EXPECT_EQ(large.pixelColor(3 + 16, 6 + 16), QColor(Qt::red)) << "icon centred in the row";
    EXPECT_EQ(drawn(cell, QSize(200, 46), true).pixelColor(19, 22), QColor(Qt::green)) << "highlighted: the alternate";

    // The cell stays disabled from here to the end, so the small entry below is tested in that
    // state as well.
    cell.setEnabled(false);
    const QImage disabled = drawn(cell, QSize(200, 46), false);
    EXPECT_FALSE(containsColor(disabled, kLargeTitle));
    EXPECT_TRUE(containsColor(disabled, QColor(170, 170, 170), 2)) << "light grey title";
    // Red at half opacity over white: the red channel stays at 255, and the other two come to
    // about half of 255, which is 127.
    EXPECT_TRUE(near(disabled.pixelColor(19, 22), QColor(255, 127, 127))) << "icon at half opacity";

    // A small entry keeps its icon when highlighted and its black title when disabled.
    cell.setImage(solid(16, Qt::blue));
    const QImage small = drawn(cell, QSize(200, 20), true);
    // The green alternate image is still set and the cell is highlighted, yet the blue icon shows,
    // mixed with white to (127, 127, 255).
    EXPECT_TRUE(near(small.pixelColor(3 + 8, 1 + 8), QColor(127, 127, 255))) << "disabled: half opacity";
    EXPECT_TRUE(containsColor(small, Qt::black, 20));
    EXPECT_FALSE(containsColor(small, kLargeTitle));
}

TEST(SourceListCellTest, GroupHeadersAndEmptyCells)
{
    ImageAndTextCell cell;
    cell.setStringValue(QStringLiteral("Playlists"));
    // A title without an image makes a group header; the cell is not told so by a flag.
    EXPECT_TRUE(cell.isGroupCell());
    const QImage header = drawn(cell, QSize(200, 25), false);
    EXPECT_TRUE(containsColor(header, kGroupTitle, 3));
    EXPECT_FALSE(containsColor(header, Qt::black, 20));

    cell.setStringValue(QString());
    EXPECT_FALSE(cell.isGroupCell());
    // Size and format match those used in drawn(), since images that differ in either do not
    // compare equal.
    QImage blank(200, 20, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    // Highlighting is on, and the empty cell still leaves every pixel white.
    EXPECT_EQ(drawn(cell, QSize(200, 20), true), blank) << "nothing at all for the separator";
}

TEST(SourceListCellTest, MetricsMakeRoomForTheIcon)
{
    ImageAndTextCell cell;
    cell.setStringValue(QStringLiteral("Favorites"));
    cell.setImage(solid(16, Qt::blue));
    ImageAndTextCell none;
    none.setStringValue(QStringLiteral("Favorites"));
    // The text-field size widened by the icon and 3 points, or by 3 points alone.
    const qreal text = QFontMetricsF(cell.font()).horizontalAdvance(QStringLiteral("Favorites"));
    // A 16-point icon plus 3 points gives the 19.
    EXPECT_DOUBLE_EQ(cell.cellSize().width(), text + 19);
    EXPECT_DOUBLE_EQ(none.cellSize().width(), text + 3);
    // The icon and its gap take 19 points from the left and from the width, which goes from 200 to
    // 181. A further 2 points inset the title, and 2 above and below turn the height of 20 into
    // 16.
    EXPECT_EQ(cell.titleRectForBounds(QRectF(10, 100, 200, 20)), QRectF(10 + 19 + 2, 102, 181, 16));
    // Without an icon the title keeps its full width of 200 and moves right by the 2 points of
    // inset alone.
    EXPECT_EQ(none.titleRectForBounds(QRectF(10, 100, 200, 20)), QRectF(12, 102, 200, 16));

    EXPECT_EQ(cell.hitTestForEvent({}, {}, nullptr), unsigned(ImageAndTextCell::HitContentArea));

    const std::unique_ptr<ImageAndTextCell> copied = cell.copy();
    // The copy shares the pixmap's data with the original instead of drawing it again.
    EXPECT_EQ(copied->image().cacheKey(), cell.image().cacheKey());
}

TEST(SourceListCellTest, TheSeparatorRunsAcrossTheWholeView)
{
    SeparatorCell cell;
    QImage image(300, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The block ends the painter, so that drawing is finished before the pixels are read.
        QPainter painter(&image);
        // The frame covers x 40 to 140, as for an indented row, while the last argument is the
        // width of the view. The line has to follow the latter.
        cell.drawWithFrame(&painter, QRectF(40, 10, 100, 20), 300);
    }
    int lineY = -1;
    // Searches downwards in column 150, which lies outside the frame, and stops at the first
    // match. If there is none, lineY stays at -1 and the assertion below fails.
    for (int y = 0; y < image.height() && lineY < 0; ++y)
        if (image.pixelColor(150, y) == QColor(174, 190, 207))
            lineY = y;
    ASSERT_GE(lineY, 10);
    // The row ends at y 30, and the white line under the grey one has to fit in as well.
    EXPECT_LT(lineY + 1, 30) << "inside the row";
    EXPECT_EQ(image.pixelColor(0, lineY), QColor(174, 190, 207)) << "from the left edge of the view";
    EXPECT_EQ(image.pixelColor(299, lineY), QColor(174, 190, 207)) << "to its right edge";
    EXPECT_EQ(image.pixelColor(299, lineY + 1), QColor(Qt::white));
    // The black ground returns after two lines, so the separator is exactly two pixels high at
    // this column.
    EXPECT_EQ(image.pixelColor(150, lineY + 2), QColor(Qt::black));
}

// The list as the window shows it: its blue-grey ground with the shaded strip at the right edge,
// the selection drawn with the selection images (the large one on the tall entries), the
// separator and the group headers.
TEST_F(SourceListTest, TheFinishedSourceListHasItsSelectionImagesAndShading)
{
    fillLibrary();
    controller->populateOutlineContents();
    enable(PWSourceTopHot);
    showView();
    // The rows add up to 3 * 46 + 3 * 25 + 12 * 20 = 453 points, so this height holds the list
    // with little to spare.
    view->resize(220, 470);
    click({PWSourceLibrary, 1});
    // A grab is a still picture, so it keeps the state after this click. Converting to RGB32 gives
    // it the same format as the selection images.
    const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    const int width = view->viewport()->width();
    // A selected row shows the selection image stretched over it, row for row from its top.
    auto showsSelector = [&](const QImage &shot, const QRect &row, const QImage &selector) {
        const int x = width - 30; // right of every title, left of the shaded strip
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const int from = std::min(selector.height() - 1, (y - row.top()) * selector.height() / row.height());
            // The middle column of the image stands for its whole width, and the tolerance of 12
            // allows for the smoothing that comes with stretching.
            if (!near(shot.pixelColor(x, y), selector.pixelColor(selector.width() / 2, from), 12))
                return false;
        }
        return true;
    };
    // The cast holds because SetUp() always creates a PWOutlineView.
    const auto *outline = static_cast<PWOutlineView *>(view.get());
    const QImage small = outline->imageSmall().convertToFormat(QImage::Format_RGB32);
    const QImage large = outline->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(small.isNull());
    ASSERT_FALSE(large.isNull());
    const QRect downloads = view->visualRect(controller->treeController()->indexForPath({PWSourceLibrary, 1}));
    const QRect music = view->visualRect(controller->treeController()->indexForPath({PWSourceLibrary, 0}));
    EXPECT_EQ(downloads.height(), 20);
    EXPECT_TRUE(showsSelector(image, downloads, small)) << "the small selection image on a 20-point row";
    // Also shows that the comparison can fail, so the match on the selected row means something.
    EXPECT_FALSE(showsSelector(image, music, small)) << "an unselected row";
    const QColor ground = QColor::fromRgbF(0.863f, 0.894f, 0.925f);
    // Uses the same column as showsSelector, clear of both titles and strip. The ground is about
    // (220, 228, 236) in whole numbers.
    EXPECT_TRUE(near(image.pixelColor(width - 30, music.center().y()), ground, 2)) << "the list's ground";
    // The strip along the right edge darkens towards the edge.
    const QColor inner = image.pixelColor(width - 10, music.center().y());
    const QColor outer = image.pixelColor(width - 2, music.center().y());
    // Blue drops from about 236 on the ground to about 226 at the outer edge.
    EXPECT_LT(outer.blue(), inner.blue());
    EXPECT_TRUE(near(outer, QColor::fromRgbF(0.824f, 0.855f, 0.886f), 4));
    // With no tolerance at all: the separator is a solid line and not smoothed like text, so its
    // exact colour has to appear.
    EXPECT_TRUE(containsColor(image, QColor(174, 190, 207), 0)) << "the separator";
    EXPECT_TRUE(containsColor(image, kGroupTitle, 3)) << "group headers";

    // A selected large entry (46 points) shows the large image and its active icon.
    click({PWSourceNowPlaying});
    const QImage nowPlaying = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect entry = view->visualRect(controller->treeController()->indexForPath({PWSourceNowPlaying}));
    EXPECT_EQ(entry.height(), 46);
    EXPECT_TRUE(showsSelector(nowPlaying, entry, large));
    // The two selection images have to differ enough for the comparison to tell them apart.
    EXPECT_FALSE(showsSelector(nowPlaying, entry, small));
    // Selecting another entry moves no rows, so the rectangle measured earlier still fits the new
    // picture.
    EXPECT_FALSE(showsSelector(nowPlaying, downloads, small)) << "the earlier selection is gone";
}
