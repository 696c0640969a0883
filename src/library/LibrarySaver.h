#pragma once

#include "Dictionary.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tunelo {

// The library file's one writer: a thread of its own that serialises, enciphers and writes
// each requested root, one at a time and in the order requested, so that the file always ends
// with the latest state. A request still waiting when a newer one arrives is dropped, because
// the newer one holds the whole library again. Safe to use from any thread; the worker needs
// no event loop.
class LibrarySaver {
public:
    explicit LibrarySaver(QString path);
    // Waits for the saves requested so far: a save cut off at quit would lose the last change.
    ~LibrarySaver();
    LibrarySaver(const LibrarySaver &) = delete;
    LibrarySaver &operator=(const LibrarySaver &) = delete;

    // Hands a root over and returns at once. The worker reads it without any lock, so nobody
    // may change it afterwards: pass what makeLibraryRootForSave made, and forget it.
    void requestSave(DictionaryPtr root);
    // Returns once every save requested before the call is on disk (or was abandoned and logged).
    void waitForPendingSaves();

private:
    void run();
    void save(const DictionaryPtr &root);

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    DictionaryPtr m_pending;
    quint64 m_requested = 0;
    quint64 m_pendingTicket = 0;
    quint64 m_completed = 0;
    bool m_stopping = false;
    bool m_cleanedUp = false;
    std::thread m_worker;
};

} // namespace tunelo
