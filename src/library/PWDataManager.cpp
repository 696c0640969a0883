#include "PWDataManager.h"

#include "LibrarySaver.h"
#include "Log.h"
#include "RecordKeys.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSet>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tunelo {

namespace {

// Seconds from 1 January 1970 to 1 January 2001, the epoch of playlist and search IDs.
constexpr qint64 kReferenceDateOffset = 978307200;

int secondsSinceReferenceDate()
{
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateOffset);
    return int(seconds); // truncated toward zero
}

// Songs are found by their "ID" as the key the library files them under, and playlists refer to
// that key. A record filed under another key, or without an "ID" (a damaged or hand-edited
// file), takes its key as its "ID": otherwise its row could be neither removed nor changed, and
// an operation on it would reach whatever song the library files under the "ID" it holds.
void giveEverySongItsKeyAsID(const Dictionary &library)
{
    for (auto entry = library.begin(); entry != library.end(); ++entry) {
        const DictionaryPtr song = entry.value().toDictionary();
        if (!song)
            continue;
        const Value *id = song->find(key::ID);
        if (id && id->isString() && id->stringView() == entry.keyView())
            continue;
        const QString filedUnder = entry.keyView().toString();
        if (id && id->isString())
            logLine(QStringLiteral("The song filed under \"%1\" had the ID \"%2\"; it takes \"%1\".")
                        .arg(filedUnder, id->toString()));
        else
            logLine(QStringLiteral("The song filed under \"%1\" had no ID; it takes \"%1\".").arg(filedUnder));
        song->set(key::ID, filedUnder);
    }
}

} // namespace

PWDataManager::PWDataManager(const QString &nibName, WelcomeWindowRunner runWelcomeWindow, QObject *parent)
    : QObject(parent)
    , m_library(Dictionary::create())
    , m_tophot(Dictionary::create())
    , m_recommended(Dictionary::create())
    , m_playlists(Array::create())
    , m_searches(Array::create())
    , m_items(Array::create())
    , m_nibName(nibName)
    , m_runWelcomeWindow(std::move(runWelcomeWindow))
{
    m_speakerTemplate = QIcon(QStringLiteral(":/images/speaker.svg"));
    if (const DictionaryPtr root = loadLibrary())
        takeLibraryRoot(root);
#ifdef __GLIBC__
    // Reading a large library leaves tens of megabytes of the parser's scratch freed but held by
    // the allocator; hand them back now rather than keep them for the whole run.
    malloc_trim(0);
#endif
    m_abortTemplate = QIcon(QStringLiteral(":/images/stop-progress.svg"));
    m_downloadTemplate = QIcon(QStringLiteral(":/images/download.svg"));
    m_addFavoriteTemplate = QIcon(QStringLiteral(":/images/fav-active.svg"));
    m_removeFavoriteTemplate = QIcon(QStringLiteral(":/images/fav-inactive.svg"));
}

void PWDataManager::takeLibraryRoot(const DictionaryPtr &root)
{
    if (const DictionaryPtr library = root->dictionary(key::Library)) {
        // Before any record changes: the saver takes the songs as the file holds them and
        // follows every change from here on, the mending below included.
        saver().adoptLoadedLibrary(library, std::move(m_loadedPlist));
        giveEverySongItsKeyAsID(*library);
        setLibrary(library);
    }
    m_loadedPlist.clear();
    if (const ArrayPtr playlists = root->array(key::Playlists))
        setPlaylists(playlists);
    if (const ArrayPtr searches = root->array(key::RecentSearches))
        setSearches(searches);
}

void PWDataManager::setDelegate(PWDataManagerDelegate *delegate)
{
    QMutexLocker locker(&m_containersMutex);
    m_delegate = delegate;
}

PWDataManagerDelegate *PWDataManager::delegate() const
{
    QMutexLocker locker(&m_containersMutex);
    return m_delegate;
}

#define TUNELO_CONTAINER_ACCESSORS(Type, getter, setter, member) \
    Type PWDataManager::getter() const                            \
    {                                                             \
        QMutexLocker locker(&m_containersMutex);                  \
        return member;                                            \
    }                                                             \
    void PWDataManager::setter(Type value)                        \
    {                                                             \
        QMutexLocker locker(&m_containersMutex);                  \
        member = std::move(value);                                \
    }

TUNELO_CONTAINER_ACCESSORS(DictionaryPtr, library, setLibrary, m_library)
TUNELO_CONTAINER_ACCESSORS(DictionaryPtr, tophot, setTophot, m_tophot)
TUNELO_CONTAINER_ACCESSORS(DictionaryPtr, recommended, setRecommended, m_recommended)
TUNELO_CONTAINER_ACCESSORS(ArrayPtr, playlists, setPlaylists, m_playlists)
TUNELO_CONTAINER_ACCESSORS(ArrayPtr, searches, setSearches, m_searches)
TUNELO_CONTAINER_ACCESSORS(ArrayPtr, items, setItems, m_items)

#undef TUNELO_CONTAINER_ACCESSORS

ArrayPtr PWDataManager::favorites() const
{
    auto favorites = Array::create();
    for (const auto &[id, value] : *library()) {
        const DictionaryPtr track = value.toDictionary();
        if (track && track->boolean(key::Favorite))
            favorites->append(track);
    }
    return favorites;
}

namespace {

// Playlists and searches are told apart by their "ID", and the shown and the playing list are
// found by it; two made within one second would share one. The next free number keeps them apart
// while staying what the file has always held: whole seconds since the reference date.
int freeListID(const Array &playlists, const Array &searches)
{
    QSet<qint64> taken;
    for (const Array *lists : {&playlists, &searches})
        for (const Value &list : *lists)
            if (const DictionaryPtr record = list.toDictionary())
                taken.insert(record->integer(key::ID));
    int id = secondsSinceReferenceDate();
    while (taken.contains(id))
        ++id;
    return id;
}

} // namespace

void PWDataManager::insertPlaylistAtIndex(int index, const QString &title, const ArrayPtr &tracks, int kind)
{
    const ArrayPtr lists = playlists();
    const ArrayPtr recent = searches();
    auto record = Dictionary::create({
        {key::ID, freeListID(*lists, *recent)},
        {key::Kind, kind},
        {key::Name, title},
    });

    if (kind == PWPlaylistKindUser) {
        const DictionaryPtr songs = library();
        auto ids = Array::create();
        const ArrayPtr given = tracks ? tracks : Array::create();
        ids->reserve(given->size());
        for (const Value &value : *given) {
            const DictionaryPtr track = value.toDictionary();
            if (!track)
                continue;
            const QString id = track->string(key::ID);
            if (id.isEmpty())
                continue; // no entry to refer to
            if (!songs->contains(id))
                songs->set(id, track);
            ids->append(id);
        }
        record->set(key::Tracks, ids);
        lists->insert(std::clamp<qsizetype>(index, 0, lists->size()), record);
    } else {
        // A recent search keeps whole records of its own; the library is not touched.
        record->set(key::Tracks, tracks ? tracks : Array::create());
        recent->insert(0, record);
    }
    saveLibrary();
}

void PWDataManager::addPlaylistWithTitle(const QString &title, const ArrayPtr &tracks, int kind)
{
    insertPlaylistAtIndex(int(playlists()->size()), title, tracks, kind);
}

void PWDataManager::addObjects(const Array &tracks, int toPlaylist)
{
    const ArrayPtr lists = playlists();
    const DictionaryPtr playlist = lists->dictionaryAt(toPlaylist);
    if (!playlist)
        return;
    const DictionaryPtr songs = library();
    const ArrayPtr old = playlist->array(key::Tracks);
    ArrayPtr ids = old ? old->shallowCopy() : Array::create();
    for (const Value &value : tracks) {
        const DictionaryPtr track = value.toDictionary();
        if (!track)
            continue;
        const QString id = track->string(key::ID);
        if (id.isEmpty())
            continue; // no entry to refer to
        ids->append(id);
        if (!songs->contains(id))
            songs->set(id, track);
    }
    playlist->set(key::Tracks, ids);
    saveLibrary();
}

} // namespace tunelo
