/*
 * Builds the source list tree and keeps three things in step: the nodes in m_selection, the
 * selection shown by the outline view, and the widget in the right-hand pane. Changes made in code
 * go through setSelectedNodes, which mirrors them to the view; the listener's clicks arrive
 * through viewSelectionChanged. A real change on either path ends in
 * outlineViewSelectionDidChange, which fills or clears the pane, and m_mirroring keeps the first
 * path from setting off the second. A node's root position is its category, so
 * populateOutlineContents needs an empty tree and must add its sections in the order of the
 * PWSource values.
 */
#include "PWSourceListController.h"

#include "Alerts.h"
#include "Array.h"
#include "ImageAndTextCell.h"
#include "LibraryTypes.h"
#include "PWDataManager.h"
#include "RecordKeys.h"
#include "SeparatorCell.h"
#include "SourceListHost.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLayout>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initSourceListResources()
{
    Q_INIT_RESOURCE(sourcelist);
}

namespace tunelo {

namespace {

// These ids are stored as node URLs and decide the icon, the library filter and whether a name can
// be edited. They name a kind of entry, not one entry: user playlists all carry "playlist", and
// only the position in the group tells them apart. Groups and separators have an empty URL.
const QString kNowPlaying = QStringLiteral("nowplaying");
const QString kTopHot = QStringLiteral("tophot");
const QString kRecommended = QStringLiteral("recommended");
const QString kMusic = QStringLiteral("music");
const QString kDownloads = QStringLiteral("downloads");
const QString kImports = QStringLiteral("imports");
const QString kFavorites = QStringLiteral("favorites");
const QString kArtist = QStringLiteral("artist");
const QString kArtistRadio = QStringLiteral("artistradio");
const QString kTag = QStringLiteral("tag");
const QString kPlaylist = QStringLiteral("playlist");
const QString kSmart = QStringLiteral("smart");

constexpr int kSeparatorRowHeight = 20;
constexpr int kLargeRowHeight = 46;
constexpr int kGroupRowHeight = 25;
constexpr int kRowHeight = 20;

// A node that is not a ChildNode has no flag to read and counts as enabled.
bool isEnabledNode(const NodePtr &node)
{
    const auto child = std::dynamic_pointer_cast<ChildNode>(node);
    return !child || child->isEnabled();
}

// Rows out of range are ignored, so callers can pass on the -1 of a failed search. The model test
// also covers selectionModel(), which a view has only once a model is set.
void selectTableRow(QTableView *table, int row)
{
    if (!table || !table->model() || row < 0 || row >= table->model()->rowCount())
        return;
    const QModelIndex index = table->model()->index(row, 0);
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(index);
}

} // namespace

// Members are initialized in the order of their declaration, and the delegate's initializer reads
// m_treeController, so that member has to be declared before m_itemDelegate.
PWSourceListController::PWSourceListController(SourceListHost &host, QObject *parent)
    : QObject(parent),
      m_host(host),
      m_treeController(new SourceListModel(this)),
      m_itemDelegate(new SourceListItemDelegate(m_treeController, this, this)),
      m_dataCell(new ImageAndTextCell(this)),
      m_separatorCell(new SeparatorCell(this)),
      m_playlistImage(bundleImage(QStringLiteral("playlist.svg"))),
      m_artistImage(bundleImage(QStringLiteral("artist.svg"))),
      m_artistRadioImage(bundleImage(QStringLiteral("similar-artists.svg")))
{
    m_treeController->setOutlineDelegate(this);
}

PWSourceListController::~PWSourceListController()
{
    // The view may outlive us inside the window; it must not ask a dead delegate.
    if (m_outlineView) {
        m_outlineView->setItemDelegate(nullptr);
        m_outlineView->setModel(nullptr);
    }
}

void PWSourceListController::setOutlineView(QTreeView *outlineView)
{
    m_outlineView = outlineView;
    m_treeController->setOutlineView(outlineView);
    if (!outlineView)
        return;
    outlineView->setModel(m_treeController);
    // setModel has just given the view a default selection model. setSelectionModel does not
    // delete the one it replaces, so that is done here. The selectionChanged connection further
    // down must come after the swap, or it would be made to the object that is deleted.
    QItemSelectionModel *previous = outlineView->selectionModel();
    outlineView->setSelectionModel(new SourceListSelectionModel(m_treeController, outlineView));
    delete previous;
    outlineView->setItemDelegate(m_itemDelegate);
    outlineView->setHeaderHidden(true);
    outlineView->setRootIsDecorated(false);
    outlineView->setIndentation(0);
    // This only stops the listener from folding groups; expand() called from code still works, and
    // the rowsInserted handler relies on that.
    outlineView->setItemsExpandable(false);
    outlineView->setExpandsOnDoubleClick(false);
    // Rows are 46, 25 or 20 high, see outlineViewHeightOfRowByItem; with uniform heights the view
    // would give them all the height of the first.
    outlineView->setUniformRowHeights(false);
    outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    // The background and the selection are the outline view's own (PWOutlineView).
    outlineView->setFrameShape(QFrame::NoFrame);
    // Entries are dragged within the list, and songs dropped onto playlists from the tracks table.
    outlineView->setDragEnabled(true);
    outlineView->setAcceptDrops(true);
    outlineView->setDropIndicatorShown(true);
    outlineView->setDragDropMode(QAbstractItemView::DragDrop);
    outlineView->setDefaultDropAction(Qt::MoveAction);
    outlineView->expandAll();
    // Groups are always open: the list has no disclosure triangles to open them with.
    connect(m_treeController, &QAbstractItemModel::rowsInserted, outlineView,
            [view = outlineView](const QModelIndex &parent, int first, int last) {
                // A group is inserted empty and gets its entries later, so it is expanded when
                // children arrive as well as when its own row appears.
                if (parent.isValid())
                    view->expand(parent);
                for (int row = first; row <= last; ++row)
                    view->expand(view->model()->index(row, 0, parent));
            });
    connect(outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PWSourceListController::viewSelectionChanged);
    // Nodes may have been selected before there was a view; it has to show them now.
    mirrorSelectionToView();
}

void PWSourceListController::setContents(const NodeList &contents)
{
    // The old nodes leave the tree, so they must not stay selected. outlineViewSelectionDidChange
    // is not called for this, so the clearing does not itself touch the pane.
    m_selection.clear();
    m_treeController->setContents(contents);
    if (m_outlineView)
        m_outlineView->expandAll();
}

// --- Building the tree

void PWSourceListController::populateOutlineContents()
{
    const bool wasHidden = m_outlineView ? m_outlineView->isHidden() : false;
    // Each insertion below selects the new node, which would otherwise load the pane for one entry
    // after another. While this flag is set changeItemView returns at once; an emptied selection
    // still clears the pane.
    m_outlineHidden = true;
    if (m_outlineView)
        m_outlineView->setHidden(true);

    // With nothing selected the first entry goes to {0} and becomes the selection. As it is a leaf
    // at the root, the next addChild empties the selection and appends at {1}, and so on: the
    // separator lands at {3}, the three groups at {4}, {5} and {6}.
    addChild(kNowPlaying, tr("Now Playing"), false);
    addChild(kTopHot, tr("What's Hot?"), false);
    addChild(kRecommended, tr("Recommended"), false);
    // Both lists arrive from the network; until then they cannot be chosen.
    for (int category : {PWSourceRecommended, PWSourceTopHot})
        if (const auto node = std::dynamic_pointer_cast<ChildNode>(contents().value(category)))
            node->setEnabled(false);

    addSeparatorItem();
    addRecentSection();
    addLibrarySection();
    addPlaylistsSection();

    // The flag must be down before the final selection, since that is the call that fills the
    // pane.
    m_outlineHidden = false;
    if (m_outlineView) {
        m_outlineView->setHidden(wasHidden);
        m_outlineView->expandAll();
    }
    setSelectionIndexPath({PWSourceNowPlaying});
}

// With an empty URL performAddChild sets no title either, and isSeparator recognizes the node by
// that.
void PWSourceListController::addSeparatorItem()
{
    addChild(QString(), QString(), false);
}

// The folder is added even without a data manager, so that the groups after it keep their root
// positions. insertNode leaves it selected, which is why the entries that follow land inside it.
// They keep the order of the array, because changeItemView passes an entry's row to
// setCurrentPlaylistIndex.
void PWSourceListController::addRecentSection()
{
    addFolder(tr("Recent Searches"));
    if (PWDataManager *manager = m_host.dataManager())
        if (const ArrayPtr searches = manager->searches())
            for (const Value &entry : *searches)
                if (const DictionaryPtr search = entry.toDictionary())
                    addChild(searchURLForKind(search->integer(key::Kind)), search->string(key::Name), true);
    selectParentFromSelection();
}

// revealCurrentTrack uses a filter type as the row in this group, so the order of these four
// entries and the PWFilter values have to agree.
void PWSourceListController::addLibrarySection()
{
    addFolder(tr("Library"));
    addChild(kMusic, tr("Music"), true);
    addChild(kDownloads, tr("Downloads"), true);
    addChild(kImports, tr("Imported"), true);
    addChild(kFavorites, tr("Favorites"), true);
    selectParentFromSelection();
}

void PWSourceListController::addPlaylistsSection()
{
    addFolder(tr("Playlists"));
    if (PWDataManager *manager = m_host.dataManager())
        if (const ArrayPtr playlists = manager->playlists())
            for (const Value &entry : *playlists)
                if (const DictionaryPtr playlist = entry.toDictionary())
                    addChild(playlistURLForKind(playlist->integer(key::Kind)), playlist->string(key::Name), true);
}

QString PWSourceListController::searchURLForKind(qint64 kind)
{
    if (kind == PWSearchArtist)
        return kArtist;
    if (kind == PWSearchSimilarArtists)
        return kArtistRadio;
    return kTag;
}

// Any kind but PWPlaylistKindUser counts as smart, and so cannot be renamed in the list.
QString PWSourceListController::playlistURLForKind(qint64 kind)
{
    return kind == PWPlaylistKindUser ? kPlaylist : kSmart;
}

void PWSourceListController::addFolder(const QString &title)
{
    performAddFolder(TreeAdditionObj(QString(), title, false));
}

// Groups are appended at the root whatever is selected, and only the name of the addition is used.
void PWSourceListController::performAddFolder(const TreeAdditionObj &addition)
{
    ChildNodePtr group = ChildNode::create();
    group->setNodeTitle(addition.nodeName());
    insertNode({int(contents().size())}, group);
}

void PWSourceListController::addChild(const QString &url, const QString &name, bool selectParent)
{
    performAddChild(TreeAdditionObj(url, name, selectParent));
}

void PWSourceListController::performAddChild(const TreeAdditionObj &addition)
{
    // A leaf is never given children: a selected leaf hands the addition to its group.
    if (!m_selection.isEmpty() && m_selection.first()->isLeaf())
        selectParentFromSelection();

    // The node goes after the last child of the selected group: a group at {4} with two children
    // gives {4, 2}. If nothing is selected, or the selected node is not in the tree, the path
    // stays empty and the node is appended at the root.
    IndexPath path;
    if (!m_selection.isEmpty()) {
        const std::optional<IndexPath> selected = m_treeController->pathForNode(m_selection.first());
        if (selected)
            path = *selected + IndexPath{m_selection.first()->childCount()};
    }
    if (path.isEmpty())
        path = {int(contents().size())};

    ChildNodePtr node = ChildNode::createLeaf();
    node->setURL(addition.nodeURL());
    // An empty name falls back to the last part of the URL, so a nameless user playlist shows as
    // "playlist". With an empty title it would pass for a separator until its icon is set.
    if (!addition.nodeURL().isEmpty())
        node->setNodeTitle(addition.nodeName().isEmpty() ? QFileInfo(addition.nodeURL()).fileName()
                                                         : addition.nodeName());
    insertNode(path, node);

    if (addition.selectItsParent())
        selectParentFromSelection();
}

// Only the first selected node counts. A node at the root has no parent, so the selection becomes
// empty.
void PWSourceListController::selectParentFromSelection()
{
    if (m_selection.isEmpty())
        return;
    if (const NodePtr parent = m_selection.first()->parentFromArray(contents()))
        setSelectedNodes({parent});
    else
        setSelectedNodes({});
}

// --- The tree controller

void PWSourceListController::insertNode(const IndexPath &path, const NodePtr &node)
{
    // Inserting rows can disturb the view's own selection, and the flag makes viewSelectionChanged
    // ignore that. It is a plain bool, not a counter: mirrorSelectionToView ends by setting it to
    // false, so a guarded block that called it would lose its guard.
    m_mirroring = true;
    const bool inserted = m_treeController->insertNode(path, node);
    m_mirroring = false;
    if (inserted)
        setSelectedNodes({node});
}

void PWSourceListController::removeNode(const NodePtr &node)
{
    // The path is taken while the node is still in the tree, because it is needed afterwards to
    // find what moved into its place. If the selected playlist {6, 1} of three is removed, the
    // former {6, 2} now sits at {6, 1} and is selected. If the last one is removed, nothing is
    // there, the selection stays empty and the pane is cleared.
    const std::optional<IndexPath> path = m_treeController->pathForNode(node);
    if (!path)
        return;
    const bool wasSelected = m_selection.removeAll(node) > 0;
    // The view drops its own selection of the row; the tree's selection is decided here.
    m_mirroring = true;
    m_treeController->removeNode(node);
    m_mirroring = false;
    if (wasSelected)
        if (const NodePtr successor = m_treeController->nodeAtPath(*path))
            m_selection.prepend(successor);
    mirrorSelectionToView();
    if (wasSelected)
        outlineViewSelectionDidChange();
}

// Paths are worked out at each call, since insertions and removals shift them while the nodes in
// m_selection stay the same. Nodes that are not in the tree are left out.
QList<IndexPath> PWSourceListController::selectionIndexPaths() const
{
    QList<IndexPath> paths;
    for (const NodePtr &node : m_selection)
        if (const std::optional<IndexPath> path = m_treeController->pathForNode(node))
            paths << *path;
    return paths;
}

// outlineViewShouldSelectItem is not asked here, so code can put a group or a disabled entry into
// m_selection. Where the path leads to no node the selection stays as it was.
bool PWSourceListController::setSelectionIndexPath(const IndexPath &path)
{
    const NodePtr node = m_treeController->nodeAtPath(path);
    if (!node)
        return false;
    setSelectedNodes({node});
    return true;
}

void PWSourceListController::setSelectedNodes(const NodeList &nodes)
{
    // The same nodes are still mirrored, as the view may have lost its highlight, but the pane is
    // not loaded again.
    if (nodes == m_selection) {
        mirrorSelectionToView();
        return;
    }
    m_selection = nodes;
    mirrorSelectionToView();
    outlineViewSelectionDidChange();
}

void PWSourceListController::mirrorSelectionToView()
{
    if (!m_outlineView || !m_outlineView->selectionModel())
        return;
    m_mirroring = true;
    QItemSelectionModel *selectionModel = m_outlineView->selectionModel();
    selectionModel->clearSelection();
    for (const NodePtr &node : m_selection) {
        const QModelIndex index = m_treeController->indexForNode(node);
        if (!index.isValid())
            continue;
        selectionModel->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row, from which keyboard navigation starts, without altering
        // the selection just made.
        selectionModel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    m_mirroring = false;
}

// Takes over changes that begin in the view. They are not mirrored back, because the view already
// shows them.
void PWSourceListController::viewSelectionChanged()
{
    if (m_mirroring || !m_outlineView)
        return;
    NodeList nodes;
    for (const QModelIndex &index : m_outlineView->selectionModel()->selectedIndexes())
        if (const NodePtr node = m_treeController->nodeForIndex(index))
            nodes << node;
    if (nodes == m_selection)
        return;
    m_selection = nodes;
    outlineViewSelectionDidChange();
}

// --- Rows

int PWSourceListController::categoryOfNode(const NodePtr &node) const
{
    // The first step of the path is the category: a playlist at {6, 2} gives 6, and a group gives
    // its own root position.
    const std::optional<IndexPath> path = m_treeController->pathForNode(node);
    return path && !path->isEmpty() ? path->first() : NotFound;
}

int PWSourceListController::categoryOfSelectedNode() const
{
    return m_selection.isEmpty() ? NotFound : categoryOfNode(m_selection.first());
}

bool PWSourceListController::isSeparator(const NodePtr &node) const
{
    // The leaf test matters because groups have no icon either: without it an untitled group would
    // pass for a separator.
    return node && node->nodeIcon().isNull() && node->nodeTitle().isEmpty() && node->isLeaf();
}

bool PWSourceListController::isSpecialGroup(const NodePtr &node) const
{
    return node && !node->isLeaf();
}

bool PWSourceListController::outlineViewShouldSelectItem(const QTreeView *, const NodePtr &item)
{
    return !isSeparator(item) && isEnabledNode(item) && !isSpecialGroup(item);
}

bool PWSourceListController::outlineViewIsGroupItem(const QTreeView *, const NodePtr &item)
{
    return isSpecialGroup(item);
}

int PWSourceListController::outlineViewHeightOfRowByItem(const QTreeView *, const NodePtr &item)
{
    // The separator is tested first because it also meets the category comparison that follows.
    // That comparison gives large rows to the entries above it at the root; the groups and their
    // children have higher categories.
    if (isSeparator(item))
        return kSeparatorRowHeight;
    if (categoryOfNode(item) <= PWSourceSeparator)
        return kLargeRowHeight;
    if (isSpecialGroup(item))
        return kGroupRowHeight;
    return kRowHeight;
}

bool PWSourceListController::outlineViewShouldEditTableColumn(const QTreeView *, const QString &, const NodePtr &item)
{
    // Only the listener's own playlists take a new name.
    return item && item->urlString() == kPlaylist;
}

QStyledItemDelegate *PWSourceListController::outlineViewDataCellForTableColumn(const QTreeView *, const QString &column,
                                                                              const NodePtr &item)
{
    if (column == SourceListModel::NameColumn && isSeparator(item))
        return m_separatorCell;
    return m_dataCell;
}

// One ImageAndTextCell serves many rows, so its image is set again before each is drawn. A group
// has to clear it, or it would show the icon of the row drawn before.
void PWSourceListController::outlineViewWillDisplayCell(const QTreeView *, QStyledItemDelegate *cell,
                                                        const QString &column, const NodePtr &item)
{
    auto *imageCell = qobject_cast<ImageAndTextCell *>(cell);
    if (column != SourceListModel::NameColumn || !imageCell || !item)
        return;
    if (!item->isLeaf()) {
        item->setNodeIcon({});
        imageCell->setImage({});
        return;
    }
    const QString url = item->urlString();
    if (url.isEmpty()) {
        imageCell->setImage(item->nodeIcon());
        return;
    }
    imageCell->setEnabled(isEnabledNode(item));
    item->setNodeIcon(iconForURL(url));
    imageCell->setImage(item->nodeIcon());
    const QPixmap alternate = alternateIconForURL(url);
    // The shared cell keeps the last alternate image; only the large icons ever show it.
    if (!alternate.isNull())
        imageCell->setAlternateImage(alternate);
}

// Exactly one selected node fills the pane; none or several clear it, and several leave only
// removal to offer.
void PWSourceListController::outlineViewSelectionDidChange()
{
    if (m_selection.size() == 1) {
        changeItemView();
        return;
    }
    setCurrentView(nullptr);
    m_host.setRemoveButtonEnabled(m_selection.size() > 1);
}

// --- The right-hand pane

void PWSourceListController::changeItemView()
{
    if (m_outlineHidden || m_selection.isEmpty())
        return;
    const NodePtr node = m_selection.first();
    const int category = categoryOfNode(node);
    if (node->urlString().isEmpty()) {
        setCurrentView(nullptr);
        return;
    }
    PWDataManager *manager = m_host.dataManager();
    const std::optional<IndexPath> path = m_treeController->pathForNode(node);
    // The row within the group serves as the index of the search or playlist: {6, 3} gives 3.
    // Entries at the root have no second step and get 0, which their cases do not use.
    const int position = path && path->size() > 1 ? path->at(1) : 0;

    // Off for every category first; only the playlists case turns it on again.
    m_host.setActionButtonEnabled(false);
    switch (category) {
    case PWSourceNowPlaying:
        m_host.setRemoveButtonEnabled(false);
        setCurrentView(m_host.informationView());
        m_host.clearURLField();
        if (m_host.connectedToInternet())
            m_host.loadInformationForNowPlayingTrack();
        else
            m_host.loadErrorPage(tr("This computer’s Internet connection appears to be offline."));
        break;
    case PWSourceTopHot:
    case PWSourceRecommended:
        m_host.setRemoveButtonEnabled(false);
        if (manager) {
            setCurrentView(manager->view());
            manager->setCurrentFilterType(PWFilterAllMusic);
            manager->setSource(category);
        }
        break;
    case PWSourceRecentSearches:
        m_host.setRemoveButtonEnabled(true);
        if (manager) {
            setCurrentView(manager->view());
            manager->setSource(PWSourceRecentSearches);
            manager->setCurrentPlaylistIndex(position);
        }
        break;
    case PWSourceLibrary: {
        m_host.setRemoveButtonEnabled(false);
        const QString url = node->urlString();
        // The filter follows the URL and not the row. "music" has no test of its own and takes the
        // fallback.
        const int filter = url == kDownloads   ? PWFilterDownloads
                           : url == kImports   ? PWFilterImportedFiles
                           : url == kFavorites ? PWFilterFavorites
                                               : PWFilterAllMusic;
        if (manager) {
            setCurrentView(manager->view());
            manager->setCurrentFilterType(filter);
            manager->setSource(PWSourceLibrary);
        }
        break;
    }
    case PWSourcePlaylists:
        m_host.setRemoveButtonEnabled(true);
        m_host.setActionButtonEnabled(true);
        if (manager) {
            setCurrentView(manager->view());
            manager->setSource(PWSourcePlaylists);
            manager->setCurrentPlaylistIndex(position);
        }
        break;
    default:
        break;
    }

    // The notices come last, when the pane and the buttons already match the entry.
    if (category == PWSourceTopHot)
        runSuppressibleNotice(
            tr("This playlist contains songs currently hyped on social networks like Facebook and Twitter."),
            suppress::TopHot);
    else if (category == PWSourceRecommended)
        runSuppressibleNotice(tr("This playlist contains songs we think you may like. To start getting personal "
                                 "recommendations you must first mark a few songs as favorites. You do this by "
                                 "clicking the Love button next to the song's title."),
                              suppress::Recommended);
}

void PWSourceListController::setCurrentView(QWidget *view)
{
    if (view == m_currentView)
        return;
    QWidget *pane = m_host.placeHolderView();
    // What the pane's layout really holds takes precedence over m_currentView, so a widget put
    // there by other code is removed too.
    QWidget *previous = m_currentView;
    if (pane && pane->layout() && pane->layout()->count() > 0)
        previous = pane->layout()->itemAt(0)->widget();
    if (previous) {
        if (pane && pane->layout())
            pane->layout()->removeWidget(previous);
        previous->hide();
        // The widget is detached, not deleted. Without a parent it is no longer destroyed with the
        // pane, and it can be put back later, as happens with the data manager's view.
        previous->setParent(nullptr);
    }
    if (pane)
        pane->update();
    m_currentView = view;
    if (!view || !pane)
        return;
    // A zero-margin layout gives the view the pane's whole frame at the origin and keeps it so
    // as the pane resizes.
    if (!pane->layout()) {
        auto *layout = new QVBoxLayout(pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    pane->layout()->addWidget(view);
    // hide() marked the view as explicitly hidden when it was last replaced, so adding it to the
    // layout would not be enough to make it appear again.
    view->show();
}

// --- Reveal actions

void PWSourceListController::revealSource(int tag)
{
    // Tags up to PWSourceRecommended are entries at the root. Later ones stand for groups, where
    // the first entry is selected; if the group is empty, the selection does not change.
    if (tag <= PWSourceRecommended)
        setSelectionIndexPath({tag});
    else
        setSelectionIndexPath({tag, 0});
}

void PWSourceListController::revealCurrentTrack()
{
    if (!m_host.playerHasMedia())
        return;
    const int source = m_host.nowplayingSourceType();
    IndexPath path{source};
    if (source == PWSourceLibrary)
        path << m_host.nowplayingFilterType();
    else if (source == PWSourceRecentSearches || source == PWSourcePlaylists)
        path << m_host.nowplayingPlaylistIndex();
    // This comes before any table is touched: a new selection makes changeItemView switch the
    // manager to the track's source, and the rows selected below belong to that source.
    setSelectionIndexPath(path);

    PWDataManager *manager = m_host.dataManager();
    if (!manager)
        return;
    const RecordPtr track = m_host.nowplayingTrack();
    // A lambda, so that items() is read at the moment of the call: after the source has been
    // switched and, in the browser case, after updateTracksBrowser. Without a track or a match it
    // gives -1, which selectTableRow ignores.
    const auto trackRow = [&]() -> int {
        const ArrayPtr items = manager->items();
        return items && track ? int(items->indexOf(Value(track))) : -1;
    };
    if (source == PWSourceRecentSearches || source == PWSourcePlaylists) {
        selectTableRow(manager->playlistsTableView(), trackRow());
        return;
    }
    if (source == PWSourceTopHot || source == PWSourceRecommended || source == PWSourceLibrary) {
        const QList<int> browserPath = m_host.nowplayingIndexPath();
        // The path holds the artist row and then the album row, and either may be absent.
        if (browserPath.size() > 0)
            selectTableRow(manager->artistsTableView(), browserPath.at(0));
        if (browserPath.size() > 1)
            selectTableRow(manager->albumsTableView(), browserPath.at(1));
        manager->updateTracksBrowser();
        selectTableRow(manager->playlistsTableView(), trackRow());
    }
}

// --- Images

QPixmap PWSourceListController::bundleImage(const QString &name)
{
    // The images sit in a static library, whose registration the linker drops unless something
    // refers to it.
    static const bool registered = [] {
        initSourceListResources();
        return true;
    }();
    (void)registered;
    QImageReader reader(QStringLiteral(":/images/") + name);
    const QSize points = reader.size();
    // A missing or unreadable image has no valid size and gives a null pixmap.
    if (!points.isValid())
        return {};
    // Drawn at twice the size in points, so that the icons stay sharp on dense screens.
    constexpr qreal scale = 2.0;
    // Set before read(), so that a vector image is rendered at the larger size and not enlarged
    // afterwards. A 16 by 16 image becomes 32 by 32 pixels, and the ratio of 2 makes it take up 16
    // by 16 points again.
    reader.setScaledSize(points * scale);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QPixmap PWSourceListController::cachedImage(const QString &name) const
{
    // One image per name: an entry's icon is set at every display, and the same image must be
    // seen as the same so that nothing changes.
    auto found = m_images.find(name);
    // A null pixmap is stored as well, so a missing image is not looked for at every display.
    if (found == m_images.end())
        found = m_images.insert(name, bundleImage(name));
    return *found;
}

// An empty URL would fall through to the last line and get the smart playlist icon, so
// outlineViewWillDisplayCell deals with groups and separators before it asks.
QPixmap PWSourceListController::iconForURL(const QString &url) const
{
    if (url == kNowPlaying)
        return cachedImage(QStringLiteral("now-playing-icon-inactive.svg"));
    if (url == kTopHot)
        return cachedImage(QStringLiteral("tophot-icon-inactive.svg"));
    if (url == kRecommended)
        return cachedImage(QStringLiteral("recommended-icon-inactive.svg"));
    if (url == kMusic)
        return cachedImage(QStringLiteral("music.svg"));
    if (url == kDownloads)
        return cachedImage(QStringLiteral("downloads.svg"));
    if (url == kImports)
        return cachedImage(QStringLiteral("imported.svg"));
    if (url == kFavorites)
        return cachedImage(QStringLiteral("favorites.svg"));
    if (url == kArtist)
        return m_artistImage;
    if (url == kArtistRadio)
        return m_artistRadioImage;
    if (url == kTag)
        return cachedImage(QStringLiteral("similar-tags.svg"));
    if (url == kPlaylist)
        return m_playlistImage;
    // Smart playlists (and any id a future library may bring) get an icon of their own, so that
    // they look and behave like entries, not like group headers.
    return cachedImage(QStringLiteral("smart-playlist.svg"));
}

// For an entry without an active image the result is null, which the caller tests before it
// touches the cell.
QPixmap PWSourceListController::alternateIconForURL(const QString &url) const
{
    if (url == kNowPlaying)
        return cachedImage(QStringLiteral("now-playing-icon-active.svg"));
    if (url == kTopHot)
        return cachedImage(QStringLiteral("tophot-icon-active.svg"));
    if (url == kRecommended)
        return cachedImage(QStringLiteral("recommended-icon-active.svg"));
    return {};
}

} // namespace tunelo
