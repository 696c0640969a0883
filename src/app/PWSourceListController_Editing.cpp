/*
 * Changes the source list on the listener's behalf: renaming, adding and removing playlists,
 * removing recent searches, and handling dropped songs and entries. An entry's position in its
 * tree group is also the index of its record in the library's matching list, so an edit that adds,
 * removes or moves one has to do the same to the other. A drag passes through writing, validation
 * and acceptance, and the dragged nodes are kept in the controller between those steps. Once lists
 * have moved or gone, the playing snapshot is corrected so that it still points at the list being
 * played.
 */
#include "PWSourceListController.h"

#include "Alerts.h"
#include "Array.h"
#include "KeyedArchive.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "PWDataManager.h"
#include "RecordKeys.h"
#include "SourceListHost.h"
#include "TrackTableCell.h"
#include "UserDefaults.h"

#include <QItemSelectionModel>
#include <QMimeData>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <functional>

namespace tunelo {

namespace {

// The node id given to new playlists, and the id an entry must have to take dropped songs.
const QString kPlaylistURL = QStringLiteral("playlist");

QString untitledPlaylist()
{
    return PWSourceListController::tr("Untitled playlist");
}

// The list of records a group's entries stand for.
ArrayPtr recordsOfCategory(PWDataManager &manager, int category)
{
    // The manager's own list is returned, so inserting into or removing from the result changes
    // the library. Other categories give null, which callers test for or rule out beforehand.
    if (category == PWSourcePlaylists)
        return manager.playlists();
    if (category == PWSourceRecentSearches)
        return manager.searches();
    return {};
}

} // namespace

// --- Helpers

NodePtr PWSourceListController::group(int category) const
{
    // A category number doubles as the index of its group at the top level of the tree. A leaf
    // found at that index is not a group and gives null.
    const NodePtr node = m_treeController->nodeAtPath({category});
    return node && !node->isLeaf() ? node : NodePtr();
}

int PWSourceListController::positionInGroup(const NodePtr &node) const
{
    const std::optional<IndexPath> path = m_treeController->pathForNode(node);
    // Only a path of two steps, group then entry, has a position: {PWSourcePlaylists, 3} gives 3,
    // while the group itself, a deeper node or one outside the tree gives -1.
    return path && path->size() == 2 ? path->at(1) : -1;
}

void PWSourceListController::followPlayingListPosition()
{
    PWDataManager *manager = m_host.dataManager();
    const DictionaryPtr now = m_host.snapshot();
    if (!manager || !now)
        return;
    // A snapshot without a source type reads as -1, which matches neither list, so nothing is
    // changed.
    const ArrayPtr lists = recordsOfCategory(*manager, int(now->integer(key::SourceType, -1)));
    if (!lists)
        return;
    // The two fallbacks differ on purpose, -1 here and -2 for the records, so a snapshot without a
    // UID does not match a record without an ID. If no record matches, the stored index stays as
    // it was.
    const qint64 uid = now->integer(key::PlaylistUID, -1);
    for (qsizetype position = 0; position < lists->size(); ++position)
        if (const DictionaryPtr list = lists->dictionaryAt(position); list && list->integer(key::ID, -2) == uid) {
            now->set(key::PlaylistIndex, position);
            return;
        }
}

// --- Renaming

void PWSourceListController::editPlaylist()
{
    if (!m_outlineView || m_selection.isEmpty())
        return;
    const NodePtr node = m_selection.first();
    // Asks the same rule that the outline view is given, so the command cannot open an editor on
    // an entry that refuses renaming.
    if (!outlineViewShouldEditTableColumn(m_outlineView, SourceListModel::NameColumn, node))
        return;
    const QModelIndex index = m_treeController->indexForNode(node);
    m_outlineView->edit(index);
}

bool PWSourceListController::controlTextShouldEndEditing(const QString &text)
{
    return !text.isEmpty();
}

void PWSourceListController::controlTextDidEndEditing(const NodePtr &item, const QString &text)
{
    PWDataManager *manager = m_host.dataManager();
    if (!manager || categoryOfNode(item) != PWSourcePlaylists)
        return;
    // The record of the edited entry itself, which is the shown one whenever the editing began
    // from the selection.
    const int position = positionInGroup(item);
    const DictionaryPtr playlist = manager->playlists()->dictionaryAt(position);
    if (!playlist)
        return;
    playlist->set(key::Name, QString(text));
    // The manager holds the name of the shown list separately, so it is updated only when the
    // renamed playlist is the one on show.
    if (manager->currentSourceType() == PWSourcePlaylists && manager->currentPlaylistIndex() == position)
        manager->setCurrentName(text);
    manager->saveLibrary();
}

// --- Adding

void PWSourceListController::selectForAddition()
{
    const NodePtr playlists = group(PWSourcePlaylists);
    if (!playlists)
        return;
    // Selects the last playlist, or the group itself when it is empty. With three playlists the
    // path is {PWSourcePlaylists, 2}.
    if (playlists->childCount() > 0)
        setSelectionIndexPath({PWSourcePlaylists, playlists->childCount() - 1});
    else
        setSelectionIndexPath({PWSourcePlaylists});
}

void PWSourceListController::addPlaylist()
{
    PWDataManager *manager = m_host.dataManager();
    if (!manager || !group(PWSourcePlaylists))
        return;
    // The order matters: the selection marks the place, the record is added, and the node comes
    // last. Inserting a node selects it, and by then its record must already exist at that
    // position.
    selectForAddition();
    manager->addPlaylistWithTitle(untitledPlaylist(), Array::create(), PWPlaylistKindUser);
    addChild(kPlaylistURL, untitledPlaylist(), false);
}

void PWSourceListController::addPlaylistFromSelection()
{
    PWDataManager *manager = m_host.dataManager();
    if (!manager || !group(PWSourcePlaylists))
        return;

    // Taken first: showing another list below clears the table's selection.
    auto tracks = Array::create();
    const ArrayPtr items = manager->items();
    if (QTableView *table = manager->playlistsTableView(); table && table->selectionModel() && items) {
        QList<int> rows;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            rows << index.row();
        // The selection model does not promise row order; sorting makes the playlist follow the
        // table, so rows picked as 5, 2, 3 are added as 2, 3, 5.
        std::sort(rows.begin(), rows.end());
        for (int row : rows)
            if (const DictionaryPtr track = items->dictionaryAt(row))
                tracks->append(track);
    }

    QString name;
    // Keeps a name only while every track agrees. Artists A, A give "A"; A, B or a track without
    // an artist clears the name and stops, and the untitled name is used below, as it is for no
    // tracks.
    for (const Value &value : *tracks) {
        const QString artist = value.toDictionary()->string(key::Artist);
        if (artist.isEmpty() || (!name.isEmpty() && artist != name)) {
            name.clear();
            break;
        }
        name = artist;
    }
    if (name.isEmpty())
        name = untitledPlaylist();

    selectForAddition();
    manager->addPlaylistWithTitle(name, tracks, PWPlaylistKindUser);
    addChild(kPlaylistURL, name, false);
}

// --- Removing

void PWSourceListController::removePlaylist()
{
    PWDataManager *manager = m_host.dataManager();
    if (!manager || m_selection.isEmpty())
        return;
    const int category = categoryOfSelectedNode();
    // A negative position means that a group is selected, and groups cannot be removed.
    if ((category != PWSourcePlaylists && category != PWSourceRecentSearches) || positionInGroup(m_selection.first()) < 0)
        return;

    UserDefaults &defaults = UserDefaults::standard();
    if (manager->currentSourceType() == PWSourcePlaylists && !defaults.boolForKey(suppress::RemovePlaylist)) {
        ModalPresenter &presenter = ModalPresenter::current();
        presenter.activateApplication();
        presenter.beep();
        AlertRequest request;
        request.messageText = tr("Are you sure you want to remove the selected playlist?");
        request.informativeText = tr("This action cannot be undone.");
        // The order is tied to the check below: the first title answers with
        // AlertFirstButtonReturn, so "Remove" has to stay first.
        request.buttonTitles = {tr("Remove"), tr("Cancel")};
        request.showsSuppressionButton = true;
        const AlertResponse response = presenter.runAlert(request);
        if (response.suppressionButtonChecked)
            defaults.setBool(suppress::RemovePlaylist, true);
        if (response.buttonCode != AlertFirstButtonReturn)
            return;
    }

    if (m_host.nowplayingPlaylistUID() == manager->currentUID())
        m_host.stop();

    // A copy, because removeNode changes m_selection while the loops below still need the full
    // set.
    const NodeList removed = m_selection;
    const NodePtr owner = group(category);
    const ArrayPtr records = recordsOfCategory(*manager, category);
    QList<int> positions;
    for (const NodePtr &node : removed) {
        const int position = positionInGroup(node);
        // The checks above looked at the first selected node only; others that belong to another
        // group or to none are passed over here.
        if (position < 0 || categoryOfNode(node) != category)
            continue;
        positions << position;
        // Column settings are stored under the record's ID, which must be read before the record
        // is removed.
        if (const DictionaryPtr record = records->dictionaryAt(position))
            manager->removeAutosaveForTableColumnWithUID(QString::number(record->integer(key::ID)));
    }
    // From the back, so that the positions noted stay true while records go.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    // With positions 1 and 3, record 3 goes first and record 1 second; the other way round, index
    // 3 would by then mean the former record 4.
    for (int position : positions)
        if (position < records->size())
            records->removeAt(position);

    // Nodes are found by identity, with their position looked up afresh, so earlier removals do
    // not disturb later ones.
    for (const NodePtr &node : removed)
        if (positionInGroup(node) >= 0 && categoryOfNode(node) == category)
            removeNode(node);

    if (!positions.isEmpty()) {
        // The positions are sorted downwards, so the last is the smallest. If 2 and 3 were removed
        // from four entries, two remain, 2 is past the end, and entry 1 is selected. An emptied
        // group hands the selection to Now Playing. Otherwise the selection made by removeNode
        // stands.
        const int first = positions.last();
        if (!owner || owner->childCount() == 0)
            setSelectionIndexPath({PWSourceNowPlaying});
        else if (first >= owner->childCount())
            setSelectionIndexPath({category, owner->childCount() - 1});
    }
    // A list that still plays may have moved up.
    followPlayingListPosition();
    manager->saveLibrary();
}

// --- Drag and drop

bool PWSourceListController::outlineViewWriteItems(const NodeList &items, QMimeData *pasteboard)
{
    if (items.isEmpty() || !pasteboard)
        return false;
    // One unsuitable node refuses the whole drag, and the nodes of the previous drag are then left
    // in place.
    for (const NodePtr &node : items) {
        const int category = categoryOfNode(node);
        if (!node || !node->isLeaf() || positionInGroup(node) < 0
            || (category != PWSourceRecentSearches && category != PWSourcePlaylists))
            return false;
    }
    // The data is empty because the format only marks the kind of drag; the nodes themselves
    // travel in m_dragNodesArray.
    pasteboard->setData(TuneloNodesPBoardType, QByteArray());
    setDragNodesArray(items);
    return true;
}

Qt::DropAction PWSourceListController::outlineViewValidateDrop(const QMimeData *drag, NodePtr &item, int &childIndex)
{
    if (!drag)
        return Qt::IgnoreAction;
    if (drag->hasFormat(TableViewDataType)) {
        if (!item || !item->isLeaf() || item->urlString() != kPlaylistURL || categoryOfNode(item) != PWSourcePlaylists)
            return Qt::IgnoreAction;
        // Songs go onto the entry as a whole, so any proposed place between rows is dropped.
        childIndex = -1;
        return Qt::MoveAction;
    }
    if (!drag->hasFormat(TuneloNodesPBoardType) || m_dragNodesArray.isEmpty())
        return Qt::IgnoreAction;
    // Only the first dragged node is judged, and acceptNodeDrop moves that same one.
    const NodePtr dragged = m_dragNodesArray.first();
    const int draggedCategory = categoryOfNode(dragged);
    const int from = positionInGroup(dragged);
    if (from < 0 || (draggedCategory != PWSourcePlaylists && draggedCategory != PWSourceRecentSearches))
        return Qt::IgnoreAction;
    const NodePtr playlists = group(PWSourcePlaylists);
    // The list view proposes a drop onto a row while the pointer is over its middle; an entry
    // dropped onto a playlist takes that playlist's place.
    if (item && childIndex < 0 && item->isLeaf() && categoryOfNode(item) == PWSourcePlaylists) {
        const int onto = positionInGroup(item);
        // childIndex counts places before the dragged entry is taken out. Dragging entry 0 onto
        // entry 2 gives 3, which acceptNodeDrop lowers to 2; dragging entry 3 onto entry 1 gives 1
        // directly.
        childIndex = (draggedCategory == PWSourcePlaylists && from < onto) ? onto + 1 : onto;
        item = playlists;
    }
    // An index equal to childCount is allowed and means after the last playlist. If the group is
    // missing, the comparison of item with playlists already refuses, so childCount is not called
    // on null.
    if (!item || item != playlists || childIndex < 0 || childIndex > playlists->childCount())
        return Qt::IgnoreAction;
    // Its own place and the one just after it would not move a playlist.
    if (draggedCategory == PWSourcePlaylists && (childIndex == from || childIndex == from + 1))
        return Qt::IgnoreAction;
    return Qt::MoveAction;
}

bool PWSourceListController::outlineViewAcceptDrop(const QMimeData *drag, const NodePtr &item, int childIndex)
{
    if (!drag)
        return false;
    if (drag->hasFormat(TableViewDataType))
        return acceptSongDrop(drag, item);
    if (!drag->hasFormat(TuneloNodesPBoardType))
        return false;
    return acceptNodeDrop(drag, childIndex);
}

bool PWSourceListController::acceptSongDrop(const QMimeData *drag, const NodePtr &item)
{
    PWDataManager *manager = m_host.dataManager();
    const int target = positionInGroup(item);
    if (!manager || target < 0 || categoryOfNode(item) != PWSourcePlaylists)
        return false;
    QString problem;
    // The drag carries row numbers, not songs; they are resolved below against the manager's
    // current items, and rows without a record are skipped.
    const std::optional<IndexSet> rows = KeyedArchive::unarchiveIndexSet(drag->data(TableViewDataType), &problem);
    if (!rows) {
        logLine(QStringLiteral("Dropped songs could not be read: %1").arg(problem));
        return false;
    }
    const ArrayPtr items = manager->items();
    Array tracks;
    for (qsizetype row : *rows)
        if (const DictionaryPtr track = items ? items->dictionaryAt(row) : DictionaryPtr())
            tracks.append(track);
    manager->addObjects(tracks, target);
    return true;
}

bool PWSourceListController::acceptNodeDrop(const QMimeData *, int childIndex)
{
    PWDataManager *manager = m_host.dataManager();
    if (!manager || m_dragNodesArray.isEmpty())
        return false;
    const NodePtr dragged = m_dragNodesArray.first();
    const int from = positionInGroup(dragged);
    const int category = categoryOfNode(dragged);
    const ArrayPtr source = recordsOfCategory(*manager, category);
    const DictionaryPtr record = source ? source->dictionaryAt(from) : DictionaryPtr();
    // Nothing has been changed up to this point, so a drop without a record can still be refused
    // whole.
    if (!record)
        return false;
    // Noted before the move, because the snapshot still carries the ID under which the list was
    // started; a search turned playlist is inserted without passing that ID on.
    const bool draggedIsPlaying = m_host.snapshot() && record->integer(key::ID, -1) == m_host.nowplayingPlaylistUID();

    int to = childIndex;
    qint64 kind = PWPlaylistKindUser;
    if (category == PWSourceRecentSearches) {
        // A search leaves a different list, so childIndex needs no correction for the gap.
        source->removeAt(from);
        const ArrayPtr tracks = record->array(key::Tracks);
        manager->insertPlaylistAtIndex(childIndex, record->string(key::Name), tracks ? tracks : Array::create(),
                                       PWPlaylistKindUser);
    } else {
        // Taking the record out first shifts later ones down by one: moving from 0 to place 3
        // inserts at 2. The tree move below uses the same number, which keeps node and record
        // aligned.
        to = childIndex > from ? childIndex - 1 : childIndex;
        source->removeAt(from);
        source->insert(std::clamp<qsizetype>(to, 0, source->size()), record);
        kind = record->integer(key::Kind, PWPlaylistKindUser);
    }
    // A search becomes a playlist; a moved playlist keeps the id of its kind.
    dragged->setURL(playlistURLForKind(kind));

    // Raised so that selection changes caused by the rows moving are not taken for the listener's;
    // the selection is set explicitly right after.
    m_mirroring = true;
    m_treeController->moveNode(dragged, {PWSourcePlaylists, to});
    m_mirroring = false;
    m_selection = {dragged};
    mirrorSelectionToView();
    // Always reacted to: the same entry selected at a new position is another list.
    outlineViewSelectionDidChange();

    if (draggedIsPlaying) {
        if (const DictionaryPtr now = m_host.snapshot()) {
            // Read after the selection change above, so that the manager's values describe the
            // list at its new place.
            now->set(key::PlaylistUID, manager->currentUID());
            now->set(key::PlaylistIndex, manager->currentPlaylistIndex());
            now->set(key::SourceType, manager->currentSourceType());
            const QList<int> positions = manager->currentIndexPath();
            Array::Storage path;
            path.reserve(size_t(positions.size()));
            for (int position : positions)
                path.emplace_back(qint64(position));
            now->set(key::IndexPath, std::make_shared<Array>(std::move(path)));
        }
        manager->reloadData();
    } else {
        // Another list may be playing, and this move can have shifted its position.
        followPlayingListPosition();
    }
    manager->saveLibrary();
    return true;
}

} // namespace tunelo
