#include "LibrarySaver.h"

#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "Log.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace tunelo {

LibrarySaver::LibrarySaver(QString path, Report report)
    : m_path(UserDefaults::expandTilde(path))
    , m_report(std::move(report))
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

void LibrarySaver::requestSave(DictionaryPtr root)
{
    if (!root)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Replacing a waiting root is the drop: its ticket is older than the new one, and the
        // waiters for it are served by the newer save.
        m_pending = std::move(root);
        m_pendingTicket = ++m_requested;
    }
    m_wake.notify_one();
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
        m_wake.wait(lock, [&] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        DictionaryPtr root = std::move(m_pending);
        m_pending.reset();
        const quint64 ticket = m_pendingTicket;
        lock.unlock();
        QString failure;
        try {
            failure = save(root);
        } catch (const std::exception &exception) {
            // Out of memory, most likely; this save is lost, the next one may fit.
            logLine(QStringLiteral("Error: Failed saving the library: %1").arg(QString::fromLocal8Bit(exception.what())));
            failure = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(exception.what()));
        }
        // The root (the whole library) is freed here, off the main thread, too.
        root.reset();
        if (m_report)
            m_report(failure);
        lock.lock();
        m_lastFailure = failure;
        m_completed = ticket;
        m_finished.notify_all();
    }
}

QString LibrarySaver::save(const DictionaryPtr &root)
{
    // What the listener is told names the place and the system's reason only: the same cause
    // must read the same at every save, whatever temporary file it met.
    const auto because = [this](int cause) {
        return QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(cause)));
    };
    const auto internal = [this] {
        return QStringLiteral("%1: the library could not be put into its file format").arg(m_path);
    };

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
    const QByteArray file = encryptLibraryData(plist);
    plist.clear();
    if (file.isEmpty()) {
        logLine(QStringLiteral("Error: Failed enciphering the library for %1").arg(m_path));
        return internal();
    }
    QString error;
    int cause = 0;
    if (!writeFileAtomically(m_path, file, &error, FileAccess::OwnerOnly, &cause)) {
        logLine(QStringLiteral("Error: Failed writing the library: %1").arg(error));
        return because(cause);
    }
    // The Mac version marks the file's extension hidden in the Finder here. Linux file managers
    // have no such attribute, so there is nothing to set.
    return {};
}

} // namespace tunelo
