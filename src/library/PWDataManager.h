#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "LibraryTypes.h"
#include "PWDataManagerDelegate.h"
#include "PWFileDownloaderDelegate.h"
#include "RecordLists.h"
#include "TrackTableCell.h"
#include "WelcomeWindowRunner.h"

#include <QIcon>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractItemView;
class QMimeData;
class QTableView;
class QWidget;

namespace tunelo {

class LibrarySaver;
class BrowserListModel;
class TrackTableModel;

// The whole song library in memory (songs by ID, playlists, recent searches, What's Hot and
// Recommended), its file, and the controller of the track table and its artist and album
// browser. One exists; the main window's controller creates it and is its delegate.
//
// The class has one header and a source file per role: PWDataManager.cpp (containers, playlists),
// PWDataManager_File.cpp (load and save), PWDataManager_Updates.cpp (state of a song, removal),
// PWDataManager_Import.cpp (iTunes), PWDataManager_Table.cpp (sources, browser, rows, columns),
// PWDataManager_Cells.cpp (what the track cells show, editing, sorting, dragging rows).
class PWDataManager : public QObject, public PWFileDownloaderDelegate {
    Q_OBJECT
public:
    // Reads the library file at once; when there is none (or it is unreadable) the welcome
    // window runs through `runWelcomeWindow` before an empty library is saved. When the listener
    // declines the licence nothing is saved in this run (licenceDeclined).
    explicit PWDataManager(const QString &nibName = QStringLiteral("TableView"),
                           WelcomeWindowRunner runWelcomeWindow = {}, QObject *parent = nullptr);
    ~PWDataManager() override;

    void setDelegate(PWDataManagerDelegate *delegate);
    PWDataManagerDelegate *delegate() const;

    // Containers. Each accessor is safe against a read and a write from two threads at once.
    DictionaryPtr library() const;
    void setLibrary(DictionaryPtr library);
    DictionaryPtr tophot() const;
    void setTophot(DictionaryPtr tophot);
    DictionaryPtr recommended() const;
    void setRecommended(DictionaryPtr recommended);
    ArrayPtr playlists() const;
    void setPlaylists(ArrayPtr playlists);
    ArrayPtr searches() const;
    void setSearches(ArrayPtr searches);
    ArrayPtr items() const;
    void setItems(ArrayPtr items);

    // --- Playlists, recent searches, favourites
    // The library records whose "Favorite" is YES, the very objects.
    ArrayPtr favorites() const;
    // A playlist (kind 0) refers to its songs by ID and adds the ones the library lacks; a recent
    // search (any other kind) keeps the very array of records given, first in `searches`.
    void addPlaylistWithTitle(const QString &title, const ArrayPtr &tracks, int kind);
    void insertPlaylistAtIndex(int index, const QString &title, const ArrayPtr &tracks, int kind);
    void addObjects(const Array &tracks, int toPlaylist);

    // --- The library file
    static QString libraryFilePath();
    // Starts a background save of the current state; returns at once.
    void saveLibrary();
    // Blocks until every save requested so far has been written (at quit).
    void waitForPendingSaves();
    // At quit: waits for the saves, tries once more when the last one failed, and tells the
    // listener when the library still could not be written. Saves made later are not told.
    void saveLibraryBeforeQuit();
    // The listener declined the licence while the library was loaded: the start ends, and
    // this run never writes the library.
    bool licenceDeclined() const { return m_licenceDeclined; }

    // --- The state of one song, and removal
    // Whether an operation on a song the library does not hold adds the song to it.
    enum class SongEntry { EntersLibrary, StaysOut };
    // The one way an operation changes the state of a song (favourite, download, broken link,
    // play count and date, an edit of its names and tags and the move of its file): when the
    // library holds the song's "ID", `change` sets the keys the operation is about on the
    // library's own record, and `track` (a row, a search's or a web list's copy, the playing
    // record) then takes the library's values of those `keys`. The library's record is never
    // replaced, so whatever else it holds (a genre, a count, a favourite that the copy lacks or
    // has lost since it was made) stays. A song the library does not hold has `change` made to
    // `track` itself, which enters the library when `entry` says so. Returns the library's
    // record of the song afterwards, or none.
    RecordPtr changeSongState(const RecordPtr &track, const QStringList &keys,
                              const std::function<void(Record &)> &change, SongEntry entry);
    // The library's own record of the song that `track` names by its "ID", or none when the
    // library does not hold it. It, not a copy, tells where the song's file is and what its state is.
    RecordPtr libraryRecordOf(const Record &track) const;
    void addFavorite(const RecordPtr &track);
    void markFavoriteAtIndex(int row);
    RecordPtr fileRefound(const RecordPtr &track);
    void fileNotFound(const RecordPtr &track);
    void exportedFile(const RecordPtr &track);
    // Removes the rows chosen through the table that has the focus (`firstResponder`; the focus
    // widget of the window when null).
    void deleteSelectedItems(QAbstractItemView *firstResponder = nullptr);

    // --- The iTunes library
    QString iTunesLibraryPath() const;
    void mergeLibraryWithITunesLibrary();
    void removeITunesItemsFromLibrary();

    // --- Track table and browser
    // The view of the layout "TableView", loaded on the first request.
    QWidget *view();
    QTableView *playlistsTableView();
    QTableView *artistsTableView();
    QTableView *albumsTableView();

    Value currentSource() const;
    int currentSourceType() const;
    void setCurrentSourceType(int type);
    int currentUID() const;
    void setCurrentUID(int uid);
    int currentFilterType() const;
    void setCurrentFilterType(int type);
    int currentPlaylistIndex() const;
    // Every write, also of the same value, loads the list at that position.
    void setCurrentPlaylistIndex(int index);
    RecordPtr currentPlaylist() const;
    QString currentName() const;
    void setCurrentName(const QString &name);
    QStringList allArtists() const;
    void setAllArtists(const QStringList &artists);
    QStringList allAlbums() const;
    void setAllAlbums(const QStringList &albums);

    bool sourceIsContinuos(int sourceType) const;
    bool sourceHasBrowser() const;
    void setSource(int sourceType);
    void updateArtistsBrowser();
    void updateAlbumsBrowser();
    void updateTracksBrowser();
    void reloadData();
    // Selected rows of the artists list, the albums list and the tracks table (-1: none).
    QList<int> currentIndexPath() const;
    void removeAutosaveForTableColumnWithUID(const QString &uid);
    // The settings key under which the tracks table keeps the column layout of one list.
    static QString columnLayoutKey(const QString &uid);

    // Row images of the tracks table.
    QIcon abortTemplate() const { return m_abortTemplate; }
    QIcon downloadTemplate() const { return m_downloadTemplate; }
    QIcon addFavoriteTemplate() const { return m_addFavoriteTemplate; }
    QIcon removeFavoriteTemplate() const { return m_removeFavoriteTemplate; }
    QIcon speakerTemplate() const { return m_speakerTemplate; }

    // --- Cells, editing, sorting and drag and drop of the tracks table (PWDataManager_Cells.cpp)
    // A sort order: record keys, each ascending (true) or descending.
    using SortDescriptors = QList<QPair<QString, bool>>;
    SortDescriptors sortDescriptors() const { return m_sortDescriptors; }
    // Gives the tracks table a new sort order, as a click on a column header does, and re-sorts.
    void setSortDescriptors(const SortDescriptors &descriptors);

    // The value of a cell of the tracks table, by column identifier (a record key).
    QVariant tableViewObjectValue(QTableView *table, const QString &column, int row);
    // Sets the look of a cell of the tracks table just before it is drawn; the browser lists
    // are left alone.
    void tableViewWillDisplayCell(QTableView *table, TrackTableCell &cell, const QString &column, int row);
    // Applies an edit of a cell: the song's record, the tags of its file and the file's place.
    void tableViewSetObjectValue(QTableView *table, const QVariant &value, const QString &column, int row);
    bool tableViewShouldEditTableColumn(QTableView *table, const QString &column, int row) const;
    // Re-sorts the rows after the table's sort order changed from `oldDescriptors`.
    void tableViewSortDescriptorsDidChange(QTableView *table, const SortDescriptors &oldDescriptors);
    // Starts a drag of the rows: `pasteboard` receives them as TableViewDataType.
    bool tableViewWriteRowsWithIndexes(QTableView *table, const IndexSet &rows, QMimeData *pasteboard);
    // Whether the drag may be dropped at `row`; may turn the drop into one above the row. An
    // empty answer refuses it.
    Qt::DropActions tableViewValidateDrop(QTableView *table, const QMimeData *drag, int &row,
                                          TableDropOperation &operation);
    // Moves the dragged rows of the shown playlist to `row`.
    bool tableViewAcceptDrop(QTableView *table, const QMimeData *drag, int row, TableDropOperation operation);
    // The row whose button was clicked last, -1 before any.
    int clickedRow() const { return m_clickedRow; }
    // A click on a row's button cell (the delegate of the tracks table calls it).
    void tableViewClickedButton(const QString &column, int row);

signals:
    // The observation of "currentPlaylistIndex": emitted at every write.
    void currentPlaylistIndexChanged(int newIndex, int oldIndex);
    // The favourite mark or the download (or stop) button of a row was clicked; the main
    // window's controller acts on them (it also finds the row as `clickedRow`).
    void favoriteMarkClicked(int row);
    void downloadButtonClicked(int row);

private:
    DictionaryPtr loadLibrary();
    // On the main thread, after each save: tells the listener of a failure once per cause.
    void librarySaveFinished(const QString &failure);
    // Made at the first use.
    LibrarySaver &saver();
    void takeLibraryRoot(const DictionaryPtr &root);
    void observeCurrentPlaylistIndex();
    void awakeFromNib();
    void tableViewSelectionDidChange(QTableView *table);
    // Writes a changed song into What's Hot and Recommended by ID, into the recent searches and
    // the rows by content, as the state operations need.
    struct WriteBack;
    void writeBack(const WriteBack &change);
    // fileRefound and fileNotFound: the song's "Broken Link" set or cleared everywhere.
    RecordPtr markBrokenLink(const RecordPtr &track, bool broken);
    // Table side (PWDataManager_Table.cpp): the tracks table takes the rows of `items` anew
    // (their number may have changed) and keeps no selection.
    void reloadTrackRows();
    QList<int> selectedRows(QTableView *table) const;
    int selectedRow(QTableView *table) const;
    void sortItems();
    // The header shows the first key of the sort order.
    void showSortOrder();
    // The table's new sort order, as it announces it: the rows are sorted by it.
    void tableSortDescriptorsChanged(const SortDescriptors &descriptors);
    void headerClicked(int column);
    void saveColumnLayout();
    void restoreColumnLayout();

    mutable QMutex m_containersMutex;
    DictionaryPtr m_library;
    DictionaryPtr m_tophot;
    DictionaryPtr m_recommended;
    ArrayPtr m_playlists;
    ArrayPtr m_searches;
    ArrayPtr m_items;
    PWDataManagerDelegate *m_delegate = nullptr;

    QString m_nibName;
    WelcomeWindowRunner m_runWelcomeWindow;
    bool m_licenceDeclined = false;
    std::unique_ptr<LibrarySaver> m_saver;
    // The property list the library was read from, until the saver takes it.
    QByteArray m_loadedPlist;
    // The cause of failed saves the listener has been told of; empty once a save succeeds.
    QString m_toldSaveFailure;
    bool m_quitting = false;

    // Shown state
    Value m_currentSource;
    int m_currentPlaylistIndex = -1;
    int m_currentSourceType = -1;
    int m_currentUID = -1;
    int m_currentFilterType = PWFilterAllMusic;
    QString m_currentName;
    QStringList m_allArtists;
    QStringList m_allAlbums;
    QString m_autosaveName;
    // The tracks table's sort order: record keys, each ascending or not.
    SortDescriptors m_sortDescriptors;
    int m_clickedRow = -1;

    // The view and its tables, once the layout has loaded.
    QPointer<QWidget> m_view;
    QPointer<QTableView> m_playlistsTableView;
    QPointer<QTableView> m_artistsTableView;
    QPointer<QTableView> m_albumsTableView;
    TrackTableModel *m_trackModel = nullptr;
    BrowserListModel *m_artistsModel = nullptr;
    BrowserListModel *m_albumsModel = nullptr;

    QIcon m_abortTemplate;
    QIcon m_downloadTemplate;
    QIcon m_addFavoriteTemplate;
    QIcon m_removeFavoriteTemplate;
    QIcon m_speakerTemplate;

    // Whatever else the table side keeps. The type is complete only in PWDataManager_Table.cpp,
    // which makes it on first use there (a shared_ptr, so that the rest of the class may destroy
    // it without seeing the type; the constructor does not touch it).
    struct TableInternals;
    std::shared_ptr<TableInternals> m_table;

    // --- Song downloads (PWDataManager_Downloads.cpp)
public:
    // The download button of a row: asks whether to overwrite an earlier download, then starts
    // the song's download, or asks the one running for that very record to stop at its next
    // progress report.
    void downloadSongAtIndex(int row);
    // The download button of the playing song: starts at once, without either question.
    void downloadSong(const RecordPtr &track);
    // The downloads running, oldest first.
    std::vector<std::shared_ptr<PWFileDownloader>> downloads() const;

    // The PWFileDownloaderDelegate side.
    bool implementsDownloadGotExpectedContentLength() const override { return true; }
    void downloadGotExpectedContentLength(PWFileDownloader *download) override;
    bool implementsDownloadReceivedContentLength() const override { return true; }
    void downloadReceivedContentLength(PWFileDownloader *download) override;
    bool implementsDownloadCompletedForRequest() const override { return true; }
    void downloadCompletedForRequest(PWFileDownloader *download) override;
    bool implementsDownloadFailedForRequest() const override { return true; }
    void downloadFailedForRequest(PWFileDownloader *download, const URLError &error) override;

private:
    // Whether the song's download would write over the file of another song on disk.
    bool wouldReplaceAnotherSongsFile(const Record &track) const;
    static QString anotherSongsFileText(const Record &track);

    // Complete only in PWDataManager_Downloads.cpp, made there on first use. Declared last, so
    // that it goes first: the transfers still running are cancelled while the rest of the
    // manager, their delegate, is whole.
    struct DownloadsInternals;
    std::shared_ptr<DownloadsInternals> m_downloads;
};

} // namespace tunelo
