#pragma once

#include "Dictionary.h"
#include "LibrarySongTexts.h"

#include <QSet>
#include <QString>

#include <unordered_set>
#include <vector>

namespace tunelo {

// Follows, on the main thread, which songs of the library changed since the save last asked,
// so that a save writes the text of those songs only: it watches the library dictionary (songs
// added, replaced, removed) and each song record in it (keys set or removed). A song whose
// record holds a container is written at every save, since what changes inside the container
// is not told to the record.
class LibraryChangeTracker final : public DictionaryObserver {
public:
    LibraryChangeTracker() = default;
    ~LibraryChangeTracker();
    LibraryChangeTracker(const LibraryChangeTracker &) = delete;
    LibraryChangeTracker &operator=(const LibraryChangeTracker &) = delete;

    // Starts watching `library` as it is now, taken to be what the save already holds.
    void adopt(const DictionaryPtr &library);
    // The next changes are the whole library.
    void forgetSaved() { m_whole = true; }

    struct Changes {
        // When set, `songs` is every song of the library, and what the save held goes.
        bool whole = false;
        // Sorted by key, each key once; an empty text: the song is gone.
        std::vector<LibrarySongTexts::Change> songs;
    };
    // What changed in `library` since the last call (all of it when this is another library
    // than the one watched), and watches it from now on.
    Changes takeChanges(const DictionaryPtr &library);

    void dictionaryWillChange(const Dictionary &dictionary, const QString *key) override;

private:
    void watch(const Value &song);
    void unwatch(const Value &song);
    void unwatchAll();
    // The song's text, and whether it must be written at every save from now on.
    QByteArray textOf(const QString &id, const Value &song);

    DictionaryPtr m_library;
    bool m_whole = true;
    std::unordered_set<const Dictionary *> m_changedRecords;
    QSet<QString> m_changedKeys;
    QSet<QString> m_writtenEachTime;
};

} // namespace tunelo
