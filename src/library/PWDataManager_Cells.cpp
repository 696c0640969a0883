// PWDataManager, the cells of the tracks table: what each cell shows and how it looks, editing a
// song in place (its record, its tags, the place of its file), re-sorting, and dragging rows out
// of the table and within a playlist.

#include "PWDataManager.h"

#include "KeyedArchive.h"
#include "Log.h"
#include "PWTableView.h"
#include "RecordKeys.h"
#include "RecordLists.h"
#include "SongFiles.h"
#include "SongTags.h"
#include "TrackPaths.h"
#include "TrackTableModel.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTableView>

#include <algorithm>
#include <unordered_set>

namespace tunelo {

namespace {

const QString kDownloadColumn = QStringLiteral("DL");
const QString kWebURLPrefix = QStringLiteral("http://");
const QString kFileURLPrefix = QStringLiteral("file://");

// Same content, whatever "Index" each holds: the rows of a rebuilt list are numbered anew.
bool sameSong(const Record &a, const Record &b)
{
    if (a.value(key::Index) == b.value(key::Index))
        return a == b;
    const DictionaryPtr renumbered = a.shallowCopy();
    renumbered->set(key::Index, b.value(key::Index));
    return *renumbered == b;
}

void selectRows(QTableView *table, int first, int last)
{
    if (!table || !table->model() || first > last)
        return;
    QItemSelection rows(table->model()->index(first, 0),
                        table->model()->index(last, table->model()->columnCount() - 1));
    table->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The edit arrives while the cell's editor is still open; moving the tracks table's current
// cell would close that editor under the delegate that is committing it, so only the selection
// moves there.
void scrollToAndSelectRow(QTableView *table, int row, bool moveCurrent)
{
    if (!table || !table->model() || row < 0 || row >= table->model()->rowCount())
        return;
    const QModelIndex index = table->model()->index(row, 0);
    table->scrollTo(index);
    const auto command = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    if (moveCurrent)
        table->selectionModel()->setCurrentIndex(index, command);
    else
        table->selectionModel()->select(index, command);
}

ArrayPtr indexPathArray(const QList<int> &positions)
{
    Array::Storage values;
    values.reserve(size_t(positions.size()));
    for (int position : positions)
        values.emplace_back(qint64(position));
    return std::make_shared<Array>(std::move(values));
}

} // namespace

// --- Values and looks

QVariant PWDataManager::tableViewObjectValue(QTableView *table, const QString &column, int row)
{
    if (table != m_playlistsTableView || !m_trackModel)
        return {};
    const RecordPtr record = m_trackModel->record(row);
    if (!record)
        return {};
    if (column == key::Progress) {
        // The live indicator that the running download keeps in the record.
        const DictionaryPtr holder = record->dictionary(key::Progress);
        QObject *indicator = holder ? holder->value(key::Progress).toObject() : nullptr;
        return indicator ? QVariant::fromValue(indicator) : QVariant();
    }
    const QString text = TrackTableModel::cellText(*record, column, row);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

void PWDataManager::tableViewWillDisplayCell(QTableView *table, TrackTableCell &cell, const QString &column, int row)
{
    if (table != m_playlistsTableView || !m_trackModel)
        return;
    const RecordPtr record = m_trackModel->record(row);
    if (!record)
        return;
    PWDataManagerDelegate *owner = delegate();
    const bool online = owner ? owner->connectedToInternet() : true;
    const QString location = record->string(key::Location);
    const bool downloaded = record->boolean(key::Downloaded);

    switch (cell.kind) {
    case TrackCellKind::Text:
        // Offline, a web song that is not on disk cannot be played: grey, before any red.
        if (!online && location.startsWith(kWebURLPrefix) && !downloaded)
            cell.textColor = QColor::fromRgbF(0.5, 0.5, 0.5);
        else if (record->contains(key::BrokenLink))
            cell.textColor = QColor::fromRgbF(1, 0, 0);
        else
            cell.textColor = Qt::black;
        break;
    case TrackCellKind::Button:
        if (column == kDownloadColumn) {
            const bool offered = online && !downloaded && !record->boolean(key::BrokenLink)
                && !location.startsWith(kFileURLPrefix);
            cell.enabled = offered;
            cell.transparent = !offered;
            cell.image = record->boolean(key::CanAbort) ? TrackCellImage::Abort : TrackCellImage::Download;
        } else {
            cell.image = record->boolean(key::Favorite) ? TrackCellImage::AddFavorite : TrackCellImage::RemoveFavorite;
        }
        break;
    case TrackCellKind::Image: {
        if (!owner || currentUID() != owner->nowplayingPlaylistUID())
            break;
        // A browser source lists each song once, so its ID names the row; a playlist may list a
        // song twice, so there the row's position in the list does.
        bool playing = false;
        if (sourceHasBrowser()) {
            const QString playingID = owner->nowplayingTrackID();
            playing = !playingID.isEmpty() && record->string(key::ID) == playingID;
        } else {
            const Value *index = record->find(key::Index);
            playing = index && index->isNumber() && index->toInteger() == owner->nowplayingTrackIndex();
        }
        if (playing)
            cell.image = TrackCellImage::Speaker;
        break;
    }
    case TrackCellKind::Progress:
        break;
    }
}

void PWDataManager::tableViewClickedButton(const QString &column, int row)
{
    m_clickedRow = row;
    if (column == kDownloadColumn)
        emit downloadButtonClicked(row);
    else
        emit favoriteMarkClicked(row);
}

// --- Editing

bool PWDataManager::tableViewShouldEditTableColumn(QTableView *, const QString &, int) const
{
    // Which columns can be edited at all is the layout's business.
    return true;
}

void PWDataManager::tableViewSetObjectValue(QTableView *table, const QVariant &value, const QString &column, int row)
{
    if (value.typeId() != QMetaType::QString)
        return;
    const QString text = value.toString();
    if (text.isEmpty())
        return;
    if (table != m_playlistsTableView) {
        saveLibrary();
        return;
    }
    const ArrayPtr rows = items();
    const RecordPtr record = rows && row >= 0 && row < rows->size() ? rows->dictionaryAt(row) : RecordPtr();
    if (!record)
        return;

    // The edit is made to the library's record of the song when it holds one: the row may be a
    // copy (a search's, What's Hot's, or a Library row made before a later change) that lacks
    // what the library's record has gained since, or names an older place for the file. So the
    // song's file is also judged from the library's record; the row takes the new values after.
    const auto edit = [&](Record &song) {
        const QString oldPath = filePath(song);
        // Only the song's own file at its music-folder path is retagged and moved; a look-alike
        // song's file there (or one left by a blocked move) is not this song's business.
        const bool ownFile = QFileInfo(oldPath).isFile() && isSongsOwnFile(song, oldPath);
        SongTags tags;
        if (ownFile && tags.examineFile(oldPath)) {
            if (column == key::Name)
                tags.setTitle(text);
            else if (column == key::Artist)
                tags.setArtist(text);
            else if (column == key::Album)
                tags.setAlbum(text);
            if (!tags.writeTags())
                logLine(QStringLiteral("Could not write the tags of %1").arg(oldPath));
        }
        song.set(column, text);
        moveSongFile(song, oldPath, filePath(song));
    };
    const RecordPtr stored = changeSongState(record, {column, key::Location}, edit, SongEntry::EntersLibrary);

    const QString id = record->string(key::ID);
    // Web answers may lack IDs; stored under "", every such song would replace the last one.
    if (id.isEmpty())
        logLine(QStringLiteral("Not storing a song without an ID: %1").arg(record->string(key::Name)));

    PWDataManagerDelegate *owner = delegate();
    if (owner && !id.isEmpty() && id == owner->nowplayingTrackID())
        owner->updateNowplayingTrack(record);

    if (sourceHasBrowser()) {
        updateArtistsBrowser();
        if (column == key::Artist) {
            const int artistRow = int(allArtists().indexOf(text));
            if (artistRow >= 0)
                scrollToAndSelectRow(m_artistsTableView, artistRow, true);
        } else if (column == key::Album) {
            const int albumRow = int(allAlbums().indexOf(text));
            if (albumRow >= 0)
                scrollToAndSelectRow(m_albumsTableView, albumRow, true);
        }
        // The rebuilt rows are copies of the library's record, which the edited row may not equal.
        if (const ArrayPtr shown = items()) {
            for (qsizetype position = 0; position < shown->size(); ++position) {
                const DictionaryPtr candidate = shown->dictionaryAt(position);
                if (candidate && sameSong(*candidate, stored ? *stored : *record)) {
                    scrollToAndSelectRow(m_playlistsTableView, int(position), false);
                    break;
                }
            }
        }
    } else if (m_trackModel) {
        m_trackModel->reload();
    }
    saveLibrary();
}

// --- Sorting

void PWDataManager::setSortDescriptors(const SortDescriptors &descriptors)
{
    // The table marks its header and announces the new order, which comes back here.
    if (auto *table = qobject_cast<PWTableView *>(m_playlistsTableView.data())) {
        table->setSortDescriptors(descriptors);
        return;
    }
    tableSortDescriptorsChanged(descriptors);
}

void PWDataManager::tableSortDescriptorsChanged(const SortDescriptors &descriptors)
{
    const SortDescriptors old = m_sortDescriptors;
    m_sortDescriptors = descriptors;
    showSortOrder();
    tableViewSortDescriptorsDidChange(m_playlistsTableView, old);
}

void PWDataManager::headerClicked(int column)
{
    const QString identifier = TrackTableModel::columnIdentifiers().value(column);
    if (!TrackTableModel::isSortable(identifier)) {
        showSortOrder(); // the header may have moved its indicator already
        return;
    }
    // The clicked column's key goes first (a second click turns it round); the earlier keys
    // stay behind it and order what it leaves equal.
    SortDescriptors descriptors = m_sortDescriptors;
    bool ascending = true;
    if (!descriptors.isEmpty() && descriptors.first().first == identifier)
        ascending = !descriptors.first().second;
    descriptors.removeIf([&](const auto &descriptor) { return descriptor.first == identifier; });
    descriptors.prepend({identifier, ascending});
    setSortDescriptors(descriptors);
}

void PWDataManager::tableViewSortDescriptorsDidChange(QTableView *table, const SortDescriptors &)
{
    if (table != m_playlistsTableView)
        return;
    // The rows keep their record objects through the sort, so the selected songs are found again
    // by identity, a song listed twice included.
    std::unordered_set<const Dictionary *> selected;
    if (const ArrayPtr rows = items())
        for (int row : selectedRows(table))
            if (row < rows->size())
                selected.insert(rows->dictionaryAt(row).get());

    sortItems();

    PWDataManagerDelegate *owner = delegate();
    if (owner && currentUID() == owner->nowplayingPlaylistUID() && owner->nowplayingSourceType() != PWSourceLibrary) {
        // The next and previous songs follow the order the listener now sees.
        if (const DictionaryPtr snapshot = owner->snapshot())
            if (const ArrayPtr rows = items())
                snapshot->set(key::PlaylistItems, rows->shallowCopy());
    }

    if (!m_trackModel)
        return;
    m_trackModel->reload();
    if (!table || selected.empty())
        return;
    QItemSelection reselected;
    const ArrayPtr rows = items();
    for (qsizetype row = 0; rows && row < rows->size(); ++row)
        if (selected.count(rows->dictionaryAt(row).get()))
            reselected.select(m_trackModel->index(int(row), 0),
                              m_trackModel->index(int(row), m_trackModel->columnCount() - 1));
    table->selectionModel()->select(reselected, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// --- Drag and drop

bool PWDataManager::tableViewWriteRowsWithIndexes(QTableView *, const IndexSet &rows, QMimeData *pasteboard)
{
    if (!pasteboard)
        return false;
    pasteboard->clear();
    pasteboard->setData(TableViewDataType, KeyedArchive::archivedDataWithIndexSet(rows));
    return true;
}

Qt::DropActions PWDataManager::tableViewValidateDrop(QTableView *, const QMimeData *drag, int &,
                                                     TableDropOperation &operation)
{
    if (m_currentSourceType != PWSourcePlaylists)
        return {};
    // Only rows of this table can be placed; files and text dragged in from elsewhere cannot.
    if (!drag || !drag->hasFormat(TableViewDataType))
        return {};
    if (operation == TableDropOperation::On)
        operation = TableDropOperation::Above;
    // Only a playlist shown in its own order can be reordered: a drop writes the shown order
    // back into the playlist, and any other order would replace the playlist's own one with it.
    if (m_sortDescriptors.isEmpty() || m_sortDescriptors.first().first != key::Index
        || !m_sortDescriptors.first().second)
        return {};
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

bool PWDataManager::tableViewAcceptDrop(QTableView *table, const QMimeData *drag, int row, TableDropOperation)
{
    const RecordPtr playlist = currentPlaylist();
    const ArrayPtr rows = items();
    if (!drag || !playlist || !rows)
        return false;
    QString problem;
    const std::optional<IndexSet> dragged = KeyedArchive::unarchiveIndexSet(drag->data(TableViewDataType), &problem);
    if (!dragged) {
        logLine(QStringLiteral("Dropped rows could not be read: %1").arg(problem));
        return false;
    }
    // Positions beyond the rows come from a drag that no longer fits them; they are left out.
    IndexSet moving;
    for (qsizetype position : *dragged)
        if (position >= 0 && position < rows->size())
            moving.insert(position);
    if (moving.empty())
        return false;

    const qsizetype dropRow = std::clamp<qsizetype>(row, 0, rows->size());
    Array moved;
    for (qsizetype position : moving)
        moved.append(rows->at(position));
    const DictionaryPtr songs = library();
    for (const Value &entry : moved) {
        const DictionaryPtr song = entry.toDictionary();
        const QString id = song ? song->string(key::ID) : QString();
        if (song && songs && !id.isEmpty() && !songs->contains(id))
            songs->set(id, song);
    }

    const qsizetype target =
        dropRow - qsizetype(std::count_if(moving.begin(), moving.end(), [&](qsizetype p) { return p < dropRow; }));
    Array reordered;
    for (qsizetype position = 0; position < rows->size(); ++position)
        if (!moving.count(position))
            reordered.append(rows->at(position));
    for (qsizetype i = 0; i < moved.size(); ++i)
        reordered.insert(target + i, moved.at(i));

    auto trackIDs = Array::create();
    for (const Value &entry : reordered)
        if (const DictionaryPtr song = entry.toDictionary())
            trackIDs->append(song->string(key::ID));
    playlist->set(key::Tracks, trackIDs);

    PWDataManagerDelegate *owner = delegate();
    if (owner && currentUID() == owner->nowplayingPlaylistUID()) {
        const RecordPtr playing = owner->nowplayingTrack();
        if (playing) {
            const qsizetype position = reordered.indexOf(Value(playing));
            if (position >= 0)
                playing->set(key::Index, position);
        }
        if (const DictionaryPtr snapshot = owner->snapshot()) {
            snapshot->set(key::PlaylistItems, indexedArray(reordered));
            if (playing)
                snapshot->set(key::Track, playing);
            snapshot->set(key::PlaylistIndex, currentPlaylistIndex());
            snapshot->set(key::SourceType, currentSourceType());
            snapshot->set(key::IndexPath, indexPathArray(currentIndexPath()));
        }
    }

    setItems(indexedArray(reordered));
    reloadTrackRows();
    selectRows(table, int(target), int(target + moved.size() - 1));
    saveLibrary();
    return true;
}

} // namespace tunelo
