#pragma once

#include "Dictionary.h"

#include <QString>

#include <condition_variable>
#include <functional>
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
    // Called on the worker after each save with why it failed, or with an empty text when it
    // was written. The reason is the same for the same cause, save after save; it must not wait
    // for the main thread.
    using Report = std::function<void(const QString &failure)>;

    explicit LibrarySaver(QString path, Report report = {});
    // Waits for the saves requested so far: a save cut off at quit would lose the last change.
    ~LibrarySaver();
    LibrarySaver(const LibrarySaver &) = delete;
    LibrarySaver &operator=(const LibrarySaver &) = delete;

    // Hands a root over and returns at once. The worker reads it without any lock, so nobody
    // may change it afterwards: pass what makeLibraryRootForSave made, and forget it.
    void requestSave(DictionaryPtr root);
    // Returns once every save requested before the call is on disk (or was abandoned and logged).
    void waitForPendingSaves();
    // Why the latest save that ran failed; empty when it was written (or none ran yet).
    QString lastFailure();

private:
    void run();
    // Why the save failed, empty when the file was written.
    QString save(const DictionaryPtr &root);

    const QString m_path;
    const Report m_report;
    QString m_lastFailure;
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
