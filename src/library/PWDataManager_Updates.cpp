#include "PWDataManager.h"

#include "Alerts.h"
#include "ModalPresenter.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "RecordLists.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSet>
#include <QTableView>

#include <algorithm>

namespace tunelo {

namespace {

const QString kBriefStatusMessage = QStringLiteral("BriefStatusMessage");

bool isFileLocation(const QString &location)
{
    return location.startsWith(QLatin1String("file://"));
}

// Index is removed from a copy, so the caller's record keeps its own. The result is what searches
// are compared with, since equality takes in every key.
DictionaryPtr copyWithoutIndex(const Record &track)
{
    DictionaryPtr copy = track.shallowCopy();
    copy->remove(key::Index);
    return copy;
}

void setFavorite(Record &track, bool loved)
{
    if (loved)
        track.set(key::Favorite, true);
    else
        track.remove(key::Favorite);
}

// The record `songs` holds under the song's "ID". A song without an ID has no entry: stored
// under "", every other such song would replace it.
RecordPtr songRecord(const DictionaryPtr &songs, const Record &track)
{
    const QString id = track.string(key::ID);
    return id.isEmpty() || !songs ? RecordPtr() : songs->dictionary(id);
}

} // namespace

// How one state operation writes a changed song back into the places other than the library
// that hold it (the library's record is changed through changeSongState).
struct PWDataManager::WriteBack {
    enum Store { IfPresent, NotTouched };

    QString id;                 // the song's key in the dictionaries
    RecordPtr updated;          // the new version of the record
    RecordPtr searchLookup;     // found in each search's "Tracks" by equal content
    RecordPtr itemsLookup;      // found in the rows by equal content
    Store tophot = IfPresent;
    Store recommended = IfPresent;
    // Rebuild the rows when one of these sources is shown, or when the favourites filter is on.
    QList<int> refreshForSources;
    bool refreshForFavoritesFilter = false;
};

RecordPtr PWDataManager::libraryRecordOf(const Record &track) const
{
    return songRecord(library(), track);
}

RecordPtr PWDataManager::changeSongState(const RecordPtr &track, const QStringList &keys,
                                         const std::function<void(Record &)> &change, SongEntry entry)
{
    if (!track)
        return {};
    const QString id = track->string(key::ID);
    const DictionaryPtr songs = library();
    const RecordPtr own = songRecord(songs, *track);
    if (!own) {
        if (change)
            change(*track);
        if (entry == SongEntry::StaysOut || id.isEmpty() || !songs)
            return {};
        songs->set(id, track);
        return track;
    }
    if (change)
        change(*own);
    if (own != track) {
        for (const QString &changed : keys) {
            if (const Value *value = own->find(changed))
                track->set(changed, *value);
            else
                track->remove(changed);
        }
    }
    return own;
}

void PWDataManager::writeBack(const WriteBack &change)
{
    const auto store = [&](const DictionaryPtr &container, WriteBack::Store rule) {
        if (!change.id.isEmpty() && rule == WriteBack::IfPresent && container->contains(change.id))
            container->set(change.id, change.updated);
    };
    store(tophot(), change.tophot);
    store(recommended(), change.recommended);

    for (const Value &value : *searches()) {
        const DictionaryPtr search = value.toDictionary();
        const ArrayPtr tracks = search ? search->array(key::Tracks) : ArrayPtr();
        if (!tracks)
            continue;
        const qsizetype at = tracks->indexOf(change.searchLookup);
        if (at < 0)
            continue;
        ArrayPtr replaced = tracks->shallowCopy();
        replaced->replace(at, change.updated);
        search->set(key::Tracks, replaced);
    }

    const ArrayPtr rows = items();
    const qsizetype row = rows->indexOf(change.itemsLookup);
    if (row >= 0)
        rows->replace(row, change.updated);
    // A row that is the changed record itself (a playlist's row is the library's own record)
    // is no longer equal to what it was, yet it is to be redrawn all the same.
    if ((row >= 0 || containsObjectIdenticalTo(*rows, change.updated)) && m_playlistsTableView)
        m_playlistsTableView->viewport()->update();

    if (change.refreshForSources.contains(currentSourceType())
        || (change.refreshForFavoritesFilter && currentFilterType() == PWFilterFavorites))
        updateTracksBrowser();
}

void PWDataManager::addFavorite(const RecordPtr &track)
{
    if (!track)
        return;
    WriteBack change;
    change.id = track->string(key::ID);
    change.searchLookup = copyWithoutIndex(*track);
    const bool loved = !track->boolean(key::Favorite);
    changeSongState(track, {key::Favorite}, [loved](Record &song) { setFavorite(song, loved); },
                    SongEntry::EntersLibrary);
    change.updated = track;
    change.itemsLookup = track;
    change.recommended = WriteBack::NotTouched;
    change.refreshForFavoritesFilter = true;
    writeBack(change);
    saveLibrary();
}

void PWDataManager::markFavoriteAtIndex(int row)
{
    const DictionaryPtr track = items()->dictionaryAt(row);
    if (!track)
        return;
    PWDataManagerDelegate *owner = delegate();
    const RecordPtr playing = owner ? owner->nowplayingTrack() : RecordPtr();
    const bool isPlaying = playing && *playing == *track;

    WriteBack change;
    change.id = track->string(key::ID);
    change.searchLookup = copyWithoutIndex(*track);
    // What the row shows is what the click turns round, whatever the library's record says.
    const bool loved = !track->boolean(key::Favorite);
    changeSongState(track, {key::Favorite}, [loved](Record &song) { setFavorite(song, loved); },
                    SongEntry::EntersLibrary);
    change.updated = track;
    change.itemsLookup = track;
    change.refreshForFavoritesFilter = true;
    writeBack(change);
    if (isPlaying)
        if (const DictionaryPtr snapshot = owner->snapshot())
            snapshot->set(key::Track, track);
    saveLibrary();
}

RecordPtr PWDataManager::markBrokenLink(const RecordPtr &track, bool broken)
{
    // The library's own record is changed where it is, so that the playlists' rows, a running
    // download and the playing song that hold it keep holding the library's record; any other
    // record is copied, as the song's other holders are written with the copy.
    const QString id = track->string(key::ID);
    const DictionaryPtr songs = library();
    const bool isOwn = !id.isEmpty() && songs && songs->dictionary(id) == track;
    WriteBack change;
    change.id = id;
    change.searchLookup = track->shallowCopy();
    change.itemsLookup = change.searchLookup;
    change.updated = isOwn ? track : track->shallowCopy();
    changeSongState(change.updated, {key::BrokenLink}, [broken](Record &song) {
        if (broken)
            song.set(key::BrokenLink, true);
        else
            song.remove(key::BrokenLink);
    }, SongEntry::StaysOut);
    change.refreshForSources = {PWSourceLibrary, PWSourceTopHot, PWSourceRecommended};
    writeBack(change);
    saveLibrary();
    return change.updated;
}

RecordPtr PWDataManager::fileRefound(const RecordPtr &track)
{
    if (!track)
        return track;
    return markBrokenLink(track, false);
}

void PWDataManager::fileNotFound(const RecordPtr &track)
{
    if (!track)
        return;
    // Offline, a web song that fails may be perfectly fine: leave it unmarked.
    PWDataManagerDelegate *owner = delegate();
    if (isWebLocation(track->string(key::Location)) && !track->boolean(key::Downloaded)
        && !(owner && owner->connectedToInternet()))
        return;
    markBrokenLink(track, true);
}

void PWDataManager::exportedFile(const RecordPtr &track)
{
    if (!track)
        return;
    const DictionaryPtr before = track->shallowCopy();
    const DictionaryPtr beforeWithoutIndex = copyWithoutIndex(*track);

    // Whether this is the playing song is asked of the record as it was before the change (the
    // playing record may be this very object). The row position it was played from is no part of
    // which song it is.
    PWDataManagerDelegate *owner = delegate();
    const RecordPtr playing = owner ? owner->nowplayingTrack() : RecordPtr();
    const bool isPlaying = playing && *copyWithoutIndex(*playing) == *beforeWithoutIndex;

    changeSongState(track, {key::Downloaded}, [](Record &song) { song.set(key::Downloaded, true); },
                    SongEntry::EntersLibrary);

    WriteBack change;
    change.id = track->string(key::ID);
    change.updated = track;
    change.searchLookup = beforeWithoutIndex;
    change.itemsLookup = before;
    change.recommended = WriteBack::NotTouched;
    change.refreshForSources = {PWSourceLibrary, PWSourceTopHot};
    writeBack(change);

    if (isPlaying) {
        if (const DictionaryPtr snapshot = owner->snapshot())
            snapshot->set(key::Track, track);
        UserDefaults::standard().setString(kBriefStatusMessage, tr("Exported to disk"));
    }
    saveLibrary();
}

void PWDataManager::deleteSelectedItems(QAbstractItemView *firstResponder)
{
    const int source = currentSourceType();
    if (source != PWSourcePlaylists && source != PWSourceLibrary) {
        ModalPresenter::current().beep();
        return;
    }

    if (!firstResponder)
        firstResponder = qobject_cast<QAbstractItemView *>(QApplication::focusWidget());
    const ArrayPtr rows = items();
    auto chosen = Array::create();
    QList<int> selection;
    if (firstResponder && firstResponder == m_playlistsTableView) {
        selection = selectedRows(m_playlistsTableView);
        for (int row : selection)
            if (const DictionaryPtr record = rows->dictionaryAt(row))
                chosen->append(record);
    } else if (firstResponder && (firstResponder == m_artistsTableView || firstResponder == m_albumsTableView)) {
        // A browser row stands for every song the table shows for it; "All" stands for nothing.
        if (selectedRow(static_cast<QTableView *>(firstResponder)) <= 0)
            return;
        *chosen = *rows;
    } else {
        return;
    }

    PWDataManagerDelegate *owner = delegate();

    if (source == PWSourcePlaylists) {
        const bool showsPlayingList = owner && currentUID() == owner->nowplayingPlaylistUID();
        if (showsPlayingList) {
            const RecordPtr playing = owner->nowplayingTrack();
            if (playing && chosen->indexOf(playing) >= 0)
                owner->stop();
        }
        auto remaining = Array::create();
        for (const Value &row : *rows)
            if (chosen->indexOf(row) < 0)
                remaining->append(row);
        std::stable_sort(remaining->begin(), remaining->end(), [](const Value &a, const Value &b) {
            return a.toDictionary()->integer(key::Index) < b.toDictionary()->integer(key::Index);
        });
        auto ids = Array::create();
        for (const Value &row : *remaining)
            ids->append(row.toDictionary()->string(key::ID));
        if (const DictionaryPtr playlist = currentPlaylist())
            playlist->set(key::Tracks, ids);
        setItems(remaining);
        reloadTrackRows();
        if (!selection.isEmpty() && m_playlistsTableView && m_playlistsTableView->model()) {
            const int first = std::min<int>(*std::min_element(selection.begin(), selection.end()),
                                            int(remaining->size()) - 1);
            if (first >= 0)
                m_playlistsTableView->selectionModel()->select(
                    m_playlistsTableView->model()->index(first, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        if (showsPlayingList) {
            if (const DictionaryPtr snapshot = owner->snapshot()) {
                snapshot->set(key::PlaylistItems, remaining->shallowCopy());
                auto path = Array::create();
                for (int position : currentIndexPath())
                    path->append(position);
                snapshot->set(key::IndexPath, path);
            }
        }
        saveLibrary();
        return;
    }

    // The Library: the songs leave it, and their local files go to the Trash. Broken links alone
    // go without a question, but only while no row names a file that is there: a file reaches
    // the Trash only when the listener said "Remove" (a shared playlist can bring a record that
    // is "broken" and names any file of theirs).
    QSet<QString> ids;
    QStringList files;
    int broken = 0;
    for (const Value &row : *chosen) {
        const DictionaryPtr record = row.toDictionary();
        ids.insert(record->string(key::ID));
        if (record->contains(key::BrokenLink))
            ++broken;
        const QString location = record->string(key::Location);
        if (isFileLocation(location)) {
            const QString file = localFileOfLocation(location);
            if (pathExists(file))
                files.append(file);
        }
    }
    const bool asked = broken < chosen->size() || !files.isEmpty();
    if (asked
        && !runConfirmationAlert(tr("Are you sure you want to remove the selected songs from your music library?"),
                                 tr("Any local files will be moved to the trash."), tr("Remove"))) {
        saveLibrary();
        return;
    }
    if (owner && ids.contains(owner->nowplayingTrackID()))
        owner->stop();

    for (const Value &value : *playlists()) {
        const DictionaryPtr playlist = value.toDictionary();
        const ArrayPtr tracks = playlist ? playlist->array(key::Tracks) : ArrayPtr();
        if (!tracks)
            continue;
        const bool holdsAny = std::any_of(tracks->begin(), tracks->end(),
                                          [&](const Value &id) { return ids.contains(id.toString()); });
        if (!holdsAny)
            continue;
        auto kept = Array::create();
        for (const Value &id : *tracks)
            if (!ids.contains(id.toString()))
                kept->append(id);
        playlist->set(key::Tracks, kept);
    }
    const DictionaryPtr songs = library();
    for (const QString &id : ids)
        songs->remove(id);

    if (m_playlistsTableView && m_playlistsTableView->selectionModel())
        m_playlistsTableView->selectionModel()->clearSelection();
    updateArtistsBrowser();

    if (!files.isEmpty()) {
        // Nobody waits for the Trash; a file that cannot go there stays where it is.
        QMetaObject::invokeMethod(
            this,
            [files] {
                for (const QString &file : files)
                    moveToTrash(file);
            },
            Qt::QueuedConnection);
    }
    saveLibrary();
}

} // namespace tunelo
