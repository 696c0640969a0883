#include "LibrarySaver.h"

#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "RecordKeys.h"
#include "Log.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace tunelo {

LibrarySaver::LibrarySaver(QString path, Report report, WholeWanted wholeWanted)
    : m_path(UserDefaults::expandTilde(path))
    , m_report(std::move(report))
    , m_wholeWanted(std::move(wholeWanted))
{
    // The worker reads the key setting; were it the first to touch the settings, their QObject
    // would belong to a thread that has no event loop.
    UserDefaults::standard();
    m_worker = std::thread([this] { run(); });
}

LibrarySaver::~LibrarySaver()
{
    waitForPendingSaves();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void LibrarySaver::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        job.ticket = ++m_requested;
        // A waiting save is replaced by a newer one of the same kind, which writes everything it
        // did; the waiters for it are served by the newer save. Waiting song changes are kept
        // and the newer ones laid over them.
        Job *waiting = m_queue.empty() ? nullptr : &m_queue.back();
        if (waiting && waiting->kind == Job::Root && job.kind == Job::Root) {
            *waiting = std::move(job);
        } else if (waiting && waiting->kind == Job::Songs && job.kind == Job::Songs) {
            if (!job.changes.whole) {
                std::vector<LibrarySongTexts::Change> merged;
                auto &older = waiting->changes.songs;
                auto &newer = job.changes.songs;
                merged.reserve(older.size() + newer.size());
                auto o = older.begin();
                for (auto &change : newer) {
                    while (o != older.end() && LibrarySongTexts::keyLess(o->first, change.first))
                        merged.push_back(std::move(*o++));
                    if (o != older.end() && o->first == change.first)
                        ++o;
                    merged.push_back(std::move(change));
                }
                std::move(o, older.end(), std::back_inserter(merged));
                job.changes.songs = std::move(merged);
                job.changes.whole = waiting->changes.whole;
            }
            *waiting = std::move(job);
        } else {
            m_queue.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
}

void LibrarySaver::requestSave(DictionaryPtr root)
{
    if (!root)
        return;
    Job job;
    job.kind = Job::Root;
    job.root = std::move(root);
    enqueue(std::move(job));
}

void LibrarySaver::requestLibrarySave(const Array &searches, const Array &playlists, const DictionaryPtr &library)
{
    if (!library)
        return;
    if (m_wholeNeeded.exchange(false))
        m_tracker.forgetSaved();
    Job job;
    job.kind = Job::Songs;
    job.changes = m_tracker.takeChanges(library);
    job.playlists = copyPlaylistsForSave(playlists);
    job.searches = copySearchesForSave(searches);
    enqueue(std::move(job));
}

void LibrarySaver::adoptLoadedLibrary(const DictionaryPtr &library, QByteArray plist)
{
    if (!library)
        return;
    m_tracker.adopt(library);
    Job job;
    job.kind = Job::Loaded;
    job.plist = std::move(plist);
    job.songCount = library->size();
    enqueue(std::move(job));
}

void LibrarySaver::waitForPendingSaves()
{
    std::unique_lock lock(m_mutex);
    const quint64 ticket = m_requested;
    m_finished.wait(lock, [&] { return m_completed >= ticket; });
}

QString LibrarySaver::lastFailure()
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void LibrarySaver::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        if (job.kind == Job::Loaded) {
            takeLoadedTexts(job);
            const quint64 ticket = job.ticket;
            job = Job();
            lock.lock();
            m_completed = std::max(m_completed, ticket);
            m_finished.notify_all();
            continue;
        }
        QString failure;
        bool tell = true;
        try {
            if (job.kind == Job::Root) {
                failure = save(job.root);
            } else if (!job.changes.whole && !m_textsComplete) {
                // Only changes, and the rest of the library is not here: the main thread is
                // asked for all of it. Nothing was lost but the time; the listener hears nothing.
                m_wholeNeeded = true;
                failure = QStringLiteral("%1: the whole library is to be written again").arg(m_path);
                tell = false;
            } else {
                failure = saveSongs(job);
            }
        } catch (const std::exception &exception) {
            // Out of memory, most likely; this save is lost, the next one may fit.
            logLine(QStringLiteral("Error: Failed saving the library: %1").arg(QString::fromLocal8Bit(exception.what())));
            failure = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(exception.what()));
        }
        const quint64 ticket = job.ticket;
        // The root (the whole library) is freed here, off the main thread, too.
        job = Job();
        if (!tell) {
            if (m_wholeWanted)
                m_wholeWanted();
        } else if (m_report) {
            m_report(failure);
        }
        lock.lock();
        m_lastFailure = failure;
        m_completed = ticket;
        m_finished.notify_all();
    }
}

void LibrarySaver::takeLoadedTexts(Job &job)
{
    std::optional<LibrarySongTexts> texts = LibrarySongTexts::fromPropertyList(job.plist);
    job.plist.clear();
    // A song the reader took but the texts lack (or the other way round) means the list was
    // not what it seemed: the first save writes every song from the records instead.
    if (texts && texts->count() == job.songCount) {
        m_texts = std::move(*texts);
        m_textsComplete = true;
        return;
    }
    m_texts.clear();
    m_textsComplete = false;
    m_wholeNeeded = true;
    logLine(QStringLiteral("The library file is not laid out as this version writes it; the next save writes it anew."));
}

QString LibrarySaver::prepareFolder()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), created);
    if (created) {
        logLine(QStringLiteral("Failed creating directory at path %1\nError: %2")
                    .arg(folder, QString::fromLocal8Bit(created.message().c_str())));
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(created.message().c_str()));
    }
    if (!m_cleanedUp) {
        removeStaleTemporaries(m_path);
        m_cleanedUp = true;
    }
    return {};
}

QString LibrarySaver::saveSongs(Job &job)
{
    if (job.changes.whole) {
        m_texts.clear();
        m_textsComplete = true;
    }
    m_texts.apply(job.changes.songs);
    job.changes.songs.clear();
    job.changes.songs.shrink_to_fit();

    if (QString failure = prepareFolder(); !failure.isEmpty())
        return failure;

    // The document XmlPropertyList::write gives for the root makeLibraryRootForSave makes, put
    // together from its parts: the root's keys in their order, the songs from the texts kept.
    return writeEnciphered([&](LibraryEncipherer &encipherer) {
        const auto put = [&](const QByteArray &bytes) { return encipherer.add(bytes); };
        bool ok = put(XmlPropertyList::header()) && put(QByteArrayLiteral("<dict>\n"))
            && put(XmlPropertyList::writeEntry(key::ApplicationVersion, QStringLiteral("1.0"), 1))
            && put(QByteArrayLiteral("\t<key>Library</key>\n"));
        if (ok && m_texts.isEmpty())
            ok = put(QByteArrayLiteral("\t<dict/>\n"));
        else if (ok)
            ok = put(QByteArrayLiteral("\t<dict>\n")) && m_texts.forEachText(put) && put(QByteArrayLiteral("\t</dict>\n"));
        return ok && put(XmlPropertyList::writeEntry(key::Playlists, Value(job.playlists), 1))
            && put(XmlPropertyList::writeEntry(key::RecentSearches, Value(job.searches), 1))
            && put(QByteArrayLiteral("</dict>\n")) && put(XmlPropertyList::footer());
    });
}

QString LibrarySaver::writeEnciphered(const std::function<bool(LibraryEncipherer &)> &produce)
{
    bool enciphered = true;
    QString error;
    int cause = 0;
    const bool written = writeFileAtomicallyWith(
        m_path,
        [&](int fd) {
            int failure = 0;
            LibraryEncipherer encipherer([&](const char *bytes, qsizetype size) {
                if (writeAllTo(fd, bytes, size))
                    return true;
                failure = errno ? errno : EIO;
                return false;
            });
            if (produce(encipherer) && encipherer.finish())
                return 0;
            if (failure)
                return failure;
            enciphered = false;
            return EIO;
        },
        &error, FileAccess::OwnerOnly, &cause);
    if (written)
        return {};
    // What the listener is told names the place and the system's reason only: the same cause
    // must read the same at every save, whatever temporary file it met.
    if (!enciphered) {
        logLine(QStringLiteral("Error: Failed enciphering the library for %1").arg(m_path));
        return QStringLiteral("%1: the library could not be put into its file format").arg(m_path);
    }
    logLine(QStringLiteral("Error: Failed writing the library: %1").arg(error));
    return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(cause)));
}

QString LibrarySaver::save(const DictionaryPtr &root)
{
    const auto internal = [this] {
        return QStringLiteral("%1: the library could not be put into its file format").arg(m_path);
    };

    if (QString failure = prepareFolder(); !failure.isEmpty())
        return failure;

    QByteArray plist;
    try {
        plist = XmlPropertyList::write(Value(root));
    } catch (const std::exception &exception) {
        logLine(QStringLiteral("Error: Failed serializing data %1").arg(QString::fromLocal8Bit(exception.what())));
        return internal();
    }
    if (plist.isEmpty()) {
        logLine(QStringLiteral("Error: Failed serializing data %1").arg(QStringLiteral("(the writer gave nothing)")));
        return internal();
    }
    // Enciphered as it is written, so that the text is the one copy of the library held.
    if (QString failure = writeEnciphered([&](LibraryEncipherer &encipherer) { return encipherer.add(plist); });
        !failure.isEmpty())
        return failure;
    // The Mac version marks the file's extension hidden in the Finder here. Linux file managers
    // have no such attribute, so there is nothing to set.
    return {};
}

} // namespace tunelo
