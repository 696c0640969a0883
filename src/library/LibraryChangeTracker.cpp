#include "LibraryChangeTracker.h"

#include "LibraryFile.h"
#include "RecordKeys.h"

#include <algorithm>

namespace tunelo {

LibraryChangeTracker::~LibraryChangeTracker()
{
    unwatchAll();
}

void LibraryChangeTracker::watch(const Value &song)
{
    if (Dictionary *record = song.dictionaryPointer())
        record->setObserver(this);
}

void LibraryChangeTracker::unwatch(const Value &song)
{
    Dictionary *record = song.dictionaryPointer();
    if (record && record->observer() == this) {
        record->setObserver(nullptr);
        m_changedRecords.erase(record);
    }
}

void LibraryChangeTracker::unwatchAll()
{
    if (!m_library)
        return;
    if (m_library->observer() == this)
        m_library->setObserver(nullptr);
    for (auto song = m_library->begin(); song != m_library->end(); ++song)
        unwatch(song.value());
    m_library.reset();
    m_changedRecords.clear();
    m_changedKeys.clear();
    m_writtenEachTime.clear();
}

void LibraryChangeTracker::adopt(const DictionaryPtr &library)
{
    unwatchAll();
    m_library = library;
    m_library->setObserver(this);
    for (auto song = m_library->begin(); song != m_library->end(); ++song) {
        watch(song.value());
        if (librarySongHoldsContainers(song.value()))
            m_writtenEachTime.insert(song.keyView().toString());
    }
    m_whole = false;
}

void LibraryChangeTracker::dictionaryWillChange(const Dictionary &dictionary, const QString *key)
{
    if (&dictionary != m_library.get()) {
        m_changedRecords.insert(&dictionary);
        return;
    }
    if (!key) {
        // Cleared, filled in bulk or assigned: no telling which songs are new.
        for (auto song = m_library->begin(); song != m_library->end(); ++song)
            unwatch(song.value());
        m_whole = true;
        return;
    }
    // The record under the key is replaced or removed; if it lives on elsewhere, its changes
    // are no longer the library's.
    if (const Value *old = m_library->find(*key))
        unwatch(*old);
    m_changedKeys.insert(*key);
}

QByteArray LibraryChangeTracker::textOf(const QString &id, const Value &song)
{
    watch(song);
    if (librarySongHoldsContainers(song))
        m_writtenEachTime.insert(id);
    else
        m_writtenEachTime.remove(id);
    return librarySongText(id, song);
}

LibraryChangeTracker::Changes LibraryChangeTracker::takeChanges(const DictionaryPtr &library)
{
    if (library != m_library) {
        unwatchAll();
        m_library = library;
        m_library->setObserver(this);
        m_whole = true;
    }
    // A changed record is found again through its "ID", the key the library keeps it under. A
    // record kept under another key (which the library's rules do not allow) cannot be found
    // that way, and the whole library is written instead.
    if (!m_whole) {
        for (const Dictionary *record : m_changedRecords) {
            const QString id = record->string(key::ID);
            const Value *filed = m_library->find(id);
            if (!filed || filed->dictionaryPointer() != record) {
                m_whole = true;
                break;
            }
            m_changedKeys.insert(id);
        }
    }
    m_changedRecords.clear();

    Changes changes;
    if (m_whole) {
        changes.whole = true;
        changes.songs.reserve(size_t(m_library->size()));
        m_writtenEachTime.clear();
        for (auto song = m_library->begin(); song != m_library->end(); ++song) {
            const QString id = song.keyView().toString();
            QByteArray text = textOf(id, song.value());
            if (!text.isEmpty())
                changes.songs.emplace_back(id, std::move(text));
        }
        m_whole = false;
        m_changedKeys.clear();
        return changes;
    }

    m_changedKeys.unite(m_writtenEachTime);
    changes.songs.reserve(size_t(m_changedKeys.size()));
    for (const QString &id : std::as_const(m_changedKeys)) {
        const Value *song = m_library->find(id);
        changes.songs.emplace_back(id, song ? textOf(id, *song) : QByteArray());
    }
    m_changedKeys.clear();
    std::sort(changes.songs.begin(), changes.songs.end(),
              [](const auto &a, const auto &b) { return LibrarySongTexts::keyLess(a.first, b.first); });
    return changes;
}

} // namespace tunelo
