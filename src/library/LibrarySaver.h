#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "LibraryChangeTracker.h"
#include "LibrarySongTexts.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tunelo {

class LibraryEncipherer;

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

    // Called on the worker when a save of the changes alone could not be written because the
    // worker does not hold the rest of the library; the next requestLibrarySave then hands over
    // the whole library. It must not wait for the main thread either.
    using WholeWanted = std::function<void()>;

    explicit LibrarySaver(QString path, Report report = {}, WholeWanted wholeWanted = {});
    // Waits for the saves requested so far: a save cut off at quit would lose the last change.
    ~LibrarySaver();
    LibrarySaver(const LibrarySaver &) = delete;
    LibrarySaver &operator=(const LibrarySaver &) = delete;

    // Hands a root over and returns at once. The worker reads it without any lock, so nobody
    // may change it afterwards: pass what makeLibraryRootForSave made, and forget it.
    void requestSave(DictionaryPtr root);

    // The library's own save, from the thread that changes the records (the main thread): the
    // text of the songs that changed since the last such request is made here, the copies of
    // the playlists and searches too, and the worker puts the file together from them and the
    // texts it keeps of the other songs. The first request (and one after another library was
    // handed in) writes every song's text.
    void requestLibrarySave(const Array &searches, const Array &playlists, const DictionaryPtr &library);
    // Tells the saver that `library` was just read from the property list `plist`: the worker
    // takes the songs' texts from the list, so that the first save after the start needs no
    // more of the main thread than any other. Call it before anything changes the library.
    void adoptLoadedLibrary(const DictionaryPtr &library, QByteArray plist);
    // Returns once every save requested before the call is on disk (or was abandoned and logged).
    void waitForPendingSaves();
    // Why the latest save that ran failed; empty when it was written (or none ran yet).
    QString lastFailure();

    // What the worker keeps of the songs in memory; asked after waitForPendingSaves.
    qsizetype songTextsSize() const { return m_texts.packedSize(); }

private:
    struct Job {
        enum Kind { Root, Loaded, Songs };
        Kind kind = Root;
        quint64 ticket = 0;
        DictionaryPtr root;            // Root
        QByteArray plist;              // Loaded
        qsizetype songCount = 0;       // Loaded: the songs of the library read from it
        LibraryChangeTracker::Changes changes; // Songs
        ArrayPtr playlists;            // Songs
        ArrayPtr searches;             // Songs
    };

    void run();
    void enqueue(Job job);
    // Why the save failed, empty when the file was written.
    QString save(const DictionaryPtr &root);
    QString saveSongs(Job &job);
    void takeLoadedTexts(Job &job);
    // Makes the folder and clears old temporaries; why that failed, or empty.
    QString prepareFolder();
    // Writes the file atomically, enciphering what `produce` hands the encipherer as it comes;
    // `produce` is false when it could not make the text. Why that failed, or empty.
    QString writeEnciphered(const std::function<bool(LibraryEncipherer &)> &produce);

    const QString m_path;
    const Report m_report;
    const WholeWanted m_wholeWanted;
    QString m_lastFailure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job> m_queue;
    quint64 m_requested = 0;
    quint64 m_completed = 0;
    // Main thread only.
    LibraryChangeTracker m_tracker;
    // Worker only.
    LibrarySongTexts m_texts;
    bool m_textsComplete = false;
    std::atomic<bool> m_wholeNeeded{false};
    bool m_stopping = false;
    bool m_cleanedUp = false;
    std::thread m_worker;
};

} // namespace tunelo
