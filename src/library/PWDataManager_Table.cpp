// PWDataManager, the table side: the shown source and list, the artist and album browser, the
// rows of the tracks table, the column layouts, and the view that holds the three tables.

#include "PWDataManager.h"

#include "BackgroundRelease.h"

#include "BrowserListModel.h"
#include "JXScrollView.h"
#include "JXTableHeaderView.h"
#include "PWProgressCell.h"
#include "PWTableView.h"
#include "RecordKeys.h"
#include "RecordLists.h"
#include "TrackTableCellDelegate.h"
#include "TrackTableModel.h"
#include "UserDefaults.h"

#include "ui_TableView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMutexLocker>
#include <QSet>
#include <QTableView>
#include <QThread>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace tunelo {

namespace {

constexpr int kBrowserListWidth = 178;
const QString kFileURLPrefix = QStringLiteral("file://");

// First widths of the tracks table's columns, before a list has a saved layout of its own.
int defaultColumnWidth(const QString &identifier)
{
    static const QHash<QString, int> widths = {
        {key::Index, 40},       {QStringLiteral("Playing"), 19}, {key::Favorite, 19},
        {key::Name, 220},       {key::Artist, 150},              {key::Album, 150},
        {key::Duration, 60},    {key::Genre, 90},                {key::Hotness, 64},
        {key::Familiarity, 76}, {key::FoundDate, 130},           {key::PlayCount, 72},
        {key::PlayDate, 130},   {QStringLiteral("DL"), 28},      {key::Progress, 90},
    };
    return widths.value(identifier, 100);
}

bool passesFilter(const Record &record, int filterType)
{
    switch (filterType) {
    case PWFilterDownloads:
        return record.boolean(key::Downloaded);
    case PWFilterImportedFiles:
        return record.string(key::Location).startsWith(kFileURLPrefix);
    case PWFilterFavorites:
        return record.boolean(key::Favorite);
    default:
        return true;
    }
}

// The record's string under the key, or nullptr when it has none (or a value of another type):
// such records are left out of the browser lists and never match a name.
const Value *stringValue(const Record &record, const QString &key)
{
    const Value *value = record.find(key);
    return value && value->isString() ? value : nullptr;
}

// A record of the shown dictionary: the stored value (which holds the shared record) and the
// record itself, read once.
struct SourceRecord {
    const Value *stored;
    const Record *record;
};

// The names of the records, each once, in the order first met.
QStringList distinctNames(const std::vector<SourceRecord> &records, const QString &key)
{
    QSet<QString> seen;
    QStringList names;
    for (const SourceRecord &entry : records) {
        const Value *name = stringValue(*entry.record, key);
        if (!name)
            continue;
        QString text = name->toString();
        const qsizetype before = seen.size();
        seen.insert(text);
        if (seen.size() != before)
            names.append(std::move(text));
    }
    return names;
}

// "The Beatles" sorts as "Beatles"; "Theory" keeps its name, and "the " alone sorts as "".
QStringView artistSortName(const QString &name)
{
    if (name.size() > 3 && QStringView(name).first(4).compare(u"the ", Qt::CaseInsensitive) == 0)
        return QStringView(name).sliced(4);
    return name;
}

void sortArtistNames(QStringList &names)
{
    std::vector<std::pair<QStringView, qsizetype>> keyed;
    keyed.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        keyed.emplace_back(artistSortName(names.at(i)), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto &entry : keyed)
        sorted.append(names.at(entry.second));
    names = std::move(sorted);
}

// Keeps the three tables at their frames: the layout's top widget has no layout manager, because
// the browser comes and goes with the source.
class FrameKeeper : public QObject {
public:
    FrameKeeper(std::function<void()> apply, QObject *parent)
        : QObject(parent)
        , m_apply(std::move(apply))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_apply();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_apply;
};

struct Counter {
    explicit Counter(int &count)
        : m_count(count)
    {
        ++m_count;
    }
    ~Counter() { --m_count; }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;

private:
    int &m_count;
};

} // namespace

struct PWDataManager::TableInternals {
    TableInternals() = default;
    ~TableInternals();
    TableInternals(const TableInternals &) = delete;
    TableInternals &operator=(const TableInternals &) = delete;

    // allArtists, allAlbums and currentName are read from any thread.
    mutable QMutex propertiesMutex;
    // The source type whose container is shown; the container is looked up anew at each read, so
    // a container replaced through its setter is the one shown.
    int sourceContainer = -1;
    // Above zero while the lists reload: the selection changes that a reload makes (rows taken
    // away from under the selection, the "All" row chosen) are not the listener's and must not
    // run the cascade a second time in the middle of a rebuild.
    int reloading = 0;
    // Above zero while the column layout is changed by the program, not by the listener.
    int layoutBusy = 0;
    // The view, when it has no parent of its own at the end: a view controller owns its view.
    QPointer<QWidget> view;
    // What of the view calls back into the manager; taken away with the manager, since a window
    // may keep the view longer.
    std::vector<QMetaObject::Connection> connections;
    QPointer<QObject> frameKeeper;

    // The table side's state of a manager, made on first use: the rest of the class never needs it.
    static TableInternals &of(const PWDataManager &manager);

    static void applyFrames(PWDataManager &manager);
    static void applyColumnVisibility(PWDataManager &manager);
    static void applySortIndicator(PWDataManager &manager);
    static void setAutosaveName(PWDataManager &manager, const QString &name);
    static void reloadBrowserList(PWDataManager &manager, QTableView *table, BrowserListModel *model,
                                  const QStringList &names);
    // A browser list without a selection reads as its "All" row; the list shows it so. Answers
    // whether it selected the row.
    static bool selectAllRowIfNone(QTableView *table);
    // The browser row to read: the selected one, or 0 ("All") when there is none or when it lies
    // beyond the list (the list of another source was longer).
    static int browserRow(const PWDataManager &manager, QTableView *table, const QStringList &names);
    // The records of the shown dictionary that pass the filter and, when given, the names.
    static std::vector<SourceRecord> browserRecords(const Dictionary &source, int filterType,
                                                    const QString *artist, const QString *album);
};

PWDataManager::TableInternals::~TableInternals()
{
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    delete frameKeeper.data();
    if (view && !view->parent())
        delete view.data();
}

PWDataManager::TableInternals &PWDataManager::TableInternals::of(const PWDataManager &manager)
{
    // The properties it guards may be read from any thread, so even the first use may race.
    static QMutex creation;
    QMutexLocker locker(&creation);
    // The manager is never a const object; only the state of its table side is made here.
    std::shared_ptr<TableInternals> &slot = const_cast<PWDataManager &>(manager).m_table;
    if (!slot)
        slot = std::make_shared<TableInternals>();
    return *slot;
}

// --- The view

QWidget *PWDataManager::view()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_view) {
        // "TableView" is the one layout this class has; m_nibName names it for the caller.
        auto *widget = new QWidget;
        Ui::TableView ui;
        ui.setupUi(widget);
        m_view = widget;
        TableInternals::of(*this).view = widget;
        m_playlistsTableView = ui.playlistsTableView;
        m_artistsTableView = ui.artistsTableView;
        m_albumsTableView = ui.albumsTableView;
        awakeFromNib();
    }
    return m_view;
}

QTableView *PWDataManager::playlistsTableView()
{
    return m_playlistsTableView;
}

QTableView *PWDataManager::artistsTableView()
{
    return m_artistsTableView;
}

QTableView *PWDataManager::albumsTableView()
{
    return m_albumsTableView;
}

void PWDataManager::awakeFromNib()
{
    if (!m_trackModel)
        m_trackModel = new TrackTableModel(this, this);
    if (!m_artistsModel)
        m_artistsModel = new BrowserListModel(BrowserListModel::Artists, this);
    if (!m_albumsModel)
        m_albumsModel = new BrowserListModel(BrowserListModel::Albums, this);

    TableInternals &table = TableInternals::of(*this);
    QTableView *tracks = m_playlistsTableView;
    tracks->setModel(m_trackModel);
    m_artistsTableView->setModel(m_artistsModel);
    m_albumsTableView->setModel(m_albumsModel);
    // The tables' own scroll bars, then their headers with the corner views, before anything
    // connects to a header: adopting a header replaces the one the layout made, and a scroll bar
    // replaced after the corner view was put in would sit above it.
    for (QTableView *list : {tracks, m_artistsTableView.data(), m_albumsTableView.data()}) {
        JXScrollView::installCustomScrollers(list);
        auto *header = new JXTableHeaderView(list);
        header->adoptTable(list);
        // What the layout gave the header it replaces.
        header->setStretchLastSection(true);
    }
    m_trackModel->resetRows();
    {
        Counter reloading(table.reloading);
        m_artistsModel->setNames(allArtists());
        m_albumsModel->setNames(allAlbums());
        TableInternals::selectAllRowIfNone(m_artistsTableView);
        TableInternals::selectAllRowIfNone(m_albumsTableView);
    }

    QHeaderView *header = tracks->horizontalHeader();
    {
        Counter busy(table.layoutBusy);
        // Columns keep the order of the layout; a list's layout saves widths and hidden columns.
        header->setSectionsMovable(false);
        for (int column = 0; column < m_trackModel->columnCount(); ++column)
            header->resizeSection(column, defaultColumnWidth(m_trackModel->identifierAt(column)));
    }
    tracks->setItemDelegateForColumn(TrackTableModel::columnForIdentifier(key::Progress), new PWProgressCell(tracks));

    for (QTableView *list : {m_artistsTableView.data(), m_albumsTableView.data()}) {
        table.connections.push_back(
            connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, list] {
                if (TableInternals::of(*this).reloading > 0)
                    return;
                if (TableInternals::selectAllRowIfNone(list))
                    return; // the "All" row just chosen runs the cascade itself
                tableViewSelectionDidChange(list);
            }));
    }
    // Sorting is the manager's: a header click changes the sort order, which the table marks in
    // its header and announces (the view's own sorting stays off, so the model is never asked
    // to sort).
    header->setSectionsClickable(true);
    table.connections.push_back(connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        if (TableInternals::of(*this).layoutBusy == 0)
            headerClicked(column);
    }));
    if (auto *sortingTable = qobject_cast<PWTableView *>(tracks))
        table.connections.push_back(connect(sortingTable, &PWTableView::sortDescriptorsChanged, this,
                                            [this](const SortDescriptors &descriptors) {
                                                tableSortDescriptorsChanged(descriptors);
                                            }));
    tracks->setItemDelegate(new TrackTableCellDelegate(m_trackModel, this, tracks));
    table.connections.push_back(connect(tracks, &QAbstractItemView::doubleClicked, this, [this] {
        if (PWDataManagerDelegate *target = delegate())
            target->songSelected(m_playlistsTableView);
    }));
    // Column autosaving: every change the listener makes is kept at once under the list's key.
    auto saveWhenListenerChanged = [this] {
        if (TableInternals::of(*this).layoutBusy == 0)
            saveColumnLayout();
    };
    table.connections.push_back(connect(header, &QHeaderView::sectionResized, this, saveWhenListenerChanged));
    table.connections.push_back(connect(header, &QHeaderView::sectionMoved, this, saveWhenListenerChanged));

    table.frameKeeper = new FrameKeeper([this] { TableInternals::applyFrames(*this); }, m_view);
    m_view->installEventFilter(table.frameKeeper);

    // The source may have been chosen before the view was asked for.
    TableInternals::applyFrames(*this);
    restoreColumnLayout();
    TableInternals::applyColumnVisibility(*this);
    TableInternals::applySortIndicator(*this);
}

void PWDataManager::TableInternals::applyFrames(PWDataManager &manager)
{
    if (!manager.m_view || !manager.m_playlistsTableView)
        return;
    const bool browser = manager.sourceHasBrowser();
    manager.m_artistsTableView->setHidden(!browser);
    manager.m_albumsTableView->setHidden(!browser);
    // The children live in the view's own coordinates, so the view's rectangle there, not its
    // position in its parent, is the frame the tables divide.
    const QRect frame = manager.m_view->rect();
    if (browser) {
        manager.m_artistsTableView->setGeometry(0, 0, kBrowserListWidth, frame.height());
        manager.m_albumsTableView->setGeometry(kBrowserListWidth, 0, kBrowserListWidth, frame.height());
        manager.m_playlistsTableView->setGeometry(2 * kBrowserListWidth, 0,
                                                  std::max(0, frame.width() - 2 * kBrowserListWidth),
                                                  frame.height());
    } else {
        manager.m_playlistsTableView->setGeometry(frame);
    }
}

void PWDataManager::TableInternals::applyColumnVisibility(PWDataManager &manager)
{
    if (!manager.m_playlistsTableView || !manager.m_trackModel)
        return;
    const int type = manager.currentSourceType();
    const bool ownLibrary = type == PWSourceLibrary || type == PWSourcePlaylists;
    const bool browser = manager.sourceHasBrowser();
    const std::pair<QString, bool> hidden[] = {
        {key::PlayCount, !ownLibrary}, {key::PlayDate, !ownLibrary}, {key::Hotness, ownLibrary},
        {key::Familiarity, ownLibrary}, {key::FoundDate, ownLibrary}, {key::Index, browser},
    };
    Counter busy(of(manager).layoutBusy);
    for (const auto &[identifier, hide] : hidden) {
        const int column = TrackTableModel::columnForIdentifier(identifier);
        if (column >= 0)
            manager.m_playlistsTableView->setColumnHidden(column, hide);
    }
}

void PWDataManager::TableInternals::applySortIndicator(PWDataManager &manager)
{
    if (!manager.m_playlistsTableView)
        return;
    Counter busy(of(manager).layoutBusy);
    if (auto *sortingTable = qobject_cast<PWTableView *>(manager.m_playlistsTableView.data())) {
        // The header cells carry the marks; the style's indicator is not drawn.
        sortingTable->horizontalHeader()->setSortIndicatorShown(false);
        sortingTable->markSortDescriptors(manager.m_sortDescriptors);
        return;
    }
    QHeaderView *header = manager.m_playlistsTableView->horizontalHeader();
    const int column = manager.m_sortDescriptors.isEmpty()
        ? -1
        : TrackTableModel::columnForIdentifier(manager.m_sortDescriptors.first().first);
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, manager.m_sortDescriptors.first().second ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder);
}

// --- The shown state

Value PWDataManager::currentSource() const
{
    switch (TableInternals::of(*this).sourceContainer) {
    case PWSourcePlaylists:
        return playlists();
    case PWSourceRecentSearches:
        return searches();
    case PWSourceTopHot:
        return tophot();
    case PWSourceRecommended:
        return recommended();
    case PWSourceLibrary:
        return library();
    default:
        return m_currentSource;
    }
}

int PWDataManager::currentSourceType() const
{
    return m_currentSourceType;
}

void PWDataManager::setCurrentSourceType(int type)
{
    m_currentSourceType = type;
}

int PWDataManager::currentUID() const
{
    return m_currentUID;
}

void PWDataManager::setCurrentUID(int uid)
{
    m_currentUID = uid;
}

int PWDataManager::currentFilterType() const
{
    return m_currentFilterType;
}

void PWDataManager::setCurrentFilterType(int type)
{
    m_currentFilterType = type;
}

int PWDataManager::currentPlaylistIndex() const
{
    return m_currentPlaylistIndex;
}

void PWDataManager::setCurrentPlaylistIndex(int index)
{
    const int oldIndex = m_currentPlaylistIndex;
    m_currentPlaylistIndex = index;
    // The list loads first, so that whoever else follows the index finds its rows in place.
    observeCurrentPlaylistIndex();
    emit currentPlaylistIndexChanged(index, oldIndex);
}

RecordPtr PWDataManager::currentPlaylist() const
{
    const ArrayPtr lists = currentSource().toArray();
    if (!lists || m_currentPlaylistIndex < 0 || m_currentPlaylistIndex >= lists->size())
        return {};
    return lists->dictionaryAt(m_currentPlaylistIndex);
}

QString PWDataManager::currentName() const
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    return m_currentName;
}

void PWDataManager::setCurrentName(const QString &name)
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    m_currentName = name;
}

QStringList PWDataManager::allArtists() const
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    return m_allArtists;
}

void PWDataManager::setAllArtists(const QStringList &artists)
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    m_allArtists = artists;
}

QStringList PWDataManager::allAlbums() const
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    return m_allAlbums;
}

void PWDataManager::setAllAlbums(const QStringList &albums)
{
    QMutexLocker locker(&TableInternals::of(*this).propertiesMutex);
    m_allAlbums = albums;
}

bool PWDataManager::sourceIsContinuos(int sourceType) const
{
    return sourceType == PWSourceLibrary || sourceType == PWSourcePlaylists;
}

bool PWDataManager::sourceHasBrowser() const
{
    return currentSource().isDictionary();
}

void PWDataManager::setSource(int sourceType)
{
    Q_ASSERT(QThread::currentThread() == thread());
    switch (sourceType) {
    case PWSourcePlaylists:
    case PWSourceRecentSearches:
    case PWSourceTopHot:
    case PWSourceRecommended:
    case PWSourceLibrary:
        TableInternals::of(*this).sourceContainer = sourceType;
        m_currentSource = currentSource();
        break;
    default:
        break; // Now Playing and the separator never come here; the shown container stays
    }
    m_currentSourceType = sourceType;
    TableInternals::applyFrames(*this);
    if (sourceHasBrowser()) {
        m_currentUID = sourceType;
        TableInternals::setAutosaveName(*this, QString::number(sourceType));
        updateArtistsBrowser();
    }
    // A playlist or a recent search loads its rows when the caller sets the list's position.
    TableInternals::applyColumnVisibility(*this);
}

void PWDataManager::observeCurrentPlaylistIndex()
{
    if (m_currentPlaylistIndex == -1)
        return;
    RecordPtr list = currentPlaylist();
    if (!list) {
        // A dictionary source has no lists by position; its rows stay.
        if (!currentSource().toArray())
            return;
        // Nothing that can be shown at that position of the lists (an entry of a damaged file
        // that is no list): an empty list, rather than the rows of the one shown before.
        list = Dictionary::create();
    }
    m_currentUID = int(list->integer(key::ID));
    setCurrentName(list->string(key::Name));

    const ArrayPtr tracks = list->array(key::Tracks);
    if (m_currentSourceType == PWSourcePlaylists) {
        // The library's own records, so that what the rows change reaches the library; a song
        // listed twice is one record whose "Index" ends as its later position.
        auto rows = Array::create();
        const DictionaryPtr songs = library();
        qint64 position = 0;
        if (tracks && songs) {
            for (const Value &id : *tracks) {
                const Value *found = id.isString() ? songs->find(id.toString()) : nullptr;
                const RecordPtr song = found ? found->toDictionary() : RecordPtr();
                if (!song)
                    continue; // a song no longer in the library: the rows after it close up
                song->set(key::Index, position++);
                rows->append(song);
            }
        }
        setItems(rows);
    } else if (m_currentSourceType == PWSourceRecentSearches) {
        setItems(indexedArray(tracks ? *tracks : Array()));
    }

    TableInternals::setAutosaveName(*this, QString::number(m_currentUID));
    // A list is first shown in its own order. The rows were just built in "Index" order, so
    // there is nothing to re-sort: sorting would only move the earlier row of a song listed twice.
    if (m_sortDescriptors.isEmpty()) {
        m_sortDescriptors = {{key::Index, true}};
        TableInternals::applySortIndicator(*this);
    }
    if (m_trackModel) {
        // A new list: row widgets (download progress), the selection and the scroll position of
        // the last one go.
        m_trackModel->resetRows();
        if (m_playlistsTableView) {
            m_playlistsTableView->scrollToTop();
            m_playlistsTableView->clearSelection();
        }
    }
    if (PWDataManagerDelegate *target = delegate())
        target->updateURLField();
}

// --- The browser and the rows

std::vector<SourceRecord> PWDataManager::TableInternals::browserRecords(const Dictionary &source, int filterType,
                                                                       const QString *artist, const QString *album)
{
    std::vector<SourceRecord> records;
    records.reserve(size_t(source.size()));
    for (const auto &entry : source) {
        const Value &stored = entry.second;
        // The container holds the record for as long as the caller holds the container.
        const Record *record = stored.toDictionary().get();
        if (!record)
            continue;
        // Names are compared exactly: a name holding "*" or "?" is a name, not a pattern.
        if (artist) {
            const Value *name = stringValue(*record, key::Artist);
            if (!name || name->toString() != *artist)
                continue;
        }
        if (album) {
            const Value *name = stringValue(*record, key::Album);
            if (!name || name->toString() != *album)
                continue;
        }
        if (passesFilter(*record, filterType))
            records.push_back({&stored, record});
    }
    return records;
}

int PWDataManager::TableInternals::browserRow(const PWDataManager &manager, QTableView *table,
                                              const QStringList &names)
{
    const int row = manager.selectedRow(table);
    return row > 0 && row < names.size() ? row : 0;
}

bool PWDataManager::TableInternals::selectAllRowIfNone(QTableView *table)
{
    if (!table || !table->model() || table->model()->rowCount() == 0)
        return false;
    QItemSelectionModel *selection = table->selectionModel();
    if (selection->hasSelection())
        return false;
    selection->setCurrentIndex(table->model()->index(0, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

void PWDataManager::TableInternals::reloadBrowserList(PWDataManager &manager, QTableView *table,
                                                      BrowserListModel *model, const QStringList &names)
{
    if (!model)
        return;
    Counter reloadingLists(of(manager).reloading);
    // A single-selection view moves a selection whose row goes to a neighbouring row; a row
    // beyond the new list is to read as "All" instead, so it goes before the rows do.
    if (table && manager.selectedRow(table) >= names.size())
        table->selectionModel()->clear();
    model->setNames(names);
    selectAllRowIfNone(table);
}

void PWDataManager::updateArtistsBrowser()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const DictionaryPtr source = currentSource().toDictionary();
    QStringList names;
    if (source)
        names = distinctNames(TableInternals::browserRecords(*source, m_currentFilterType, nullptr, nullptr),
                              key::Artist);
    sortArtistNames(names);
    names.prepend(tr("All (%1 %2)").arg(QString::number(names.size()), tr("Artists")));
    setAllArtists(names);
    TableInternals::reloadBrowserList(*this, m_artistsTableView, m_artistsModel, names);
    updateAlbumsBrowser();
}

void PWDataManager::updateAlbumsBrowser()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const DictionaryPtr source = currentSource().toDictionary();
    QStringList names;
    if (source) {
        const QStringList artists = allArtists();
        const int artistRow = TableInternals::browserRow(*this, m_artistsTableView, artists);
        const QString *artist = artistRow > 0 ? &artists.at(artistRow) : nullptr;
        names = distinctNames(TableInternals::browserRecords(*source, m_currentFilterType, artist, nullptr),
                              key::Album);
    }
    // Albums keep a plain character order: no article rule, case counts.
    std::sort(names.begin(), names.end());
    names.prepend(tr("All (%1 %2)").arg(QString::number(names.size()), tr("Albums")));
    setAllAlbums(names);
    TableInternals::reloadBrowserList(*this, m_albumsTableView, m_albumsModel, names);
    updateTracksBrowser();
}

void PWDataManager::updateTracksBrowser()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A playlist or a recent search has no browser to rebuild its rows from; it only redraws.
    if (const DictionaryPtr source = currentSource().toDictionary()) {
        const QStringList artists = allArtists();
        const QStringList albums = allAlbums();
        const int artistRow = TableInternals::browserRow(*this, m_artistsTableView, artists);
        const int albumRow = TableInternals::browserRow(*this, m_albumsTableView, albums);
        const std::vector<SourceRecord> records = TableInternals::browserRecords(
            *source, m_currentFilterType, artistRow > 0 ? &artists.at(artistRow) : nullptr,
            albumRow > 0 ? &albums.at(albumRow) : nullptr);
        Array chosen;
        chosen.reserve(qsizetype(records.size()));
        for (const SourceRecord &entry : records)
            chosen.append(*entry.stored);
        // The rows they replace are freed elsewhere: letting go of a hundred thousand copies
        // should hold up neither the main thread nor another thread's read of the containers.
        ArrayPtr replaced = items();
        setItems(indexedArray(chosen));
        releaseInBackground(std::move(replaced));
        sortItems();
    }
    if (m_trackModel)
        m_trackModel->reload();
    if (PWDataManagerDelegate *target = delegate())
        target->updateURLField();
}

void PWDataManager::reloadTrackRows()
{
    if (m_trackModel)
        m_trackModel->resetRows();
}

void PWDataManager::reloadData()
{
    if (sourceHasBrowser())
        updateArtistsBrowser();
    else if (m_trackModel)
        m_trackModel->reload();
}

void PWDataManager::showSortOrder()
{
    TableInternals::applySortIndicator(*this);
}

void PWDataManager::sortItems()
{
    if (const ArrayPtr rows = items())
        TrackTableModel::sortRecords(*rows, m_sortDescriptors);
}

// --- Selections

void PWDataManager::tableViewSelectionDidChange(QTableView *table)
{
    if (!table)
        return;
    if (table == m_artistsTableView) {
        updateAlbumsBrowser();
        if (m_albumsTableView && m_albumsModel && m_albumsModel->rowCount() > 0)
            m_albumsTableView->selectionModel()->setCurrentIndex(
                m_albumsModel->index(0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else if (table == m_albumsTableView) {
        updateTracksBrowser();
        if (m_playlistsTableView)
            m_playlistsTableView->clearSelection();
    }
    // The tracks table's own selection changes nothing here.
}

QList<int> PWDataManager::selectedRows(QTableView *table) const
{
    if (!table || !table->selectionModel())
        return {};
    // By ranges, not indexes: a whole selected table of many rows is a few ranges.
    std::set<int> rows;
    for (const QItemSelectionRange &range : table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.insert(row);
    return QList<int>(rows.begin(), rows.end());
}

int PWDataManager::selectedRow(QTableView *table) const
{
    const QList<int> rows = selectedRows(table);
    if (rows.isEmpty())
        return -1;
    if (rows.size() == 1)
        return rows.first();
    // Of several, the one the listener reached last, as a table view's selected row reads.
    const int current = table->selectionModel()->currentIndex().row();
    return rows.contains(current) ? current : rows.last();
}

QList<int> PWDataManager::currentIndexPath() const
{
    return {selectedRow(m_artistsTableView), selectedRow(m_albumsTableView), selectedRow(m_playlistsTableView)};
}

// --- Column layouts

QString PWDataManager::columnLayoutKey(const QString &uid)
{
    return QStringLiteral("TrackTableColumns ") + uid;
}

void PWDataManager::removeAutosaveForTableColumnWithUID(const QString &uid)
{
    // Only that list's own key: another list whose number ends with the same digits keeps its layout.
    UserDefaults::standard().removeObjectForKey(columnLayoutKey(uid));
}

void PWDataManager::TableInternals::setAutosaveName(PWDataManager &manager, const QString &name)
{
    if (name == manager.m_autosaveName)
        return;
    manager.saveColumnLayout();
    manager.m_autosaveName = name;
    manager.restoreColumnLayout();
}

void PWDataManager::saveColumnLayout()
{
    if (!m_playlistsTableView || m_autosaveName.isEmpty())
        return;
    UserDefaults::standard().setObject(columnLayoutKey(m_autosaveName),
                                       m_playlistsTableView->horizontalHeader()->saveState());
}

void PWDataManager::restoreColumnLayout()
{
    if (!m_playlistsTableView || m_autosaveName.isEmpty())
        return;
    const QByteArray state = UserDefaults::standard().objectForKey(columnLayoutKey(m_autosaveName)).toByteArray();
    if (!state.isEmpty()) {
        Counter busy(TableInternals::of(*this).layoutBusy);
        QHeaderView *header = m_playlistsTableView->horizontalHeader();
        header->restoreState(state);
        // A saved state carries these too; they are the table's, whatever a list once saved.
        header->setSectionsClickable(true);
        header->setSectionsMovable(false);
        if (qobject_cast<JXTableHeaderView *>(header))
            header->setMinimumSectionSize(JXTableHeaderView::kMinimumSectionSize);
    }
    // Which columns a source shows is its rule, not part of what a list saved, and the sort
    // order belongs to the table, not to the list.
    TableInternals::applyColumnVisibility(*this);
    TableInternals::applySortIndicator(*this);
}

} // namespace tunelo
