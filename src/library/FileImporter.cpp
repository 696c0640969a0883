#include "FileImporter.h"

#include "Hash.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cmath>

namespace tunelo {

namespace {

QString absolutePath(const QString &path)
{
    if (path.isEmpty() || !QDir::isRelativePath(path))
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The text after the last "." of the last path component; none for a name that only begins
// with a dot.
QString pathExtension(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString last = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return last.mid(dot + 1);
}

RecordPtr recordFromMetadata(const MediaMetadata &metadata, const QString &path)
{
    auto record = Record::create();
    if (!metadata.authors.isEmpty())
        record->set(key::Artist, metadata.authors.first());
    if (metadata.album)
        record->set(key::Album, *metadata.album);
    if (metadata.title)
        record->set(key::Name, *metadata.title);
    if (metadata.genre)
        record->set(key::Genre, *metadata.genre);
    if (metadata.recordingYear)
        record->set(key::Year, *metadata.recordingYear);
    if (metadata.durationSeconds && std::isfinite(*metadata.durationSeconds))
        record->set(key::Duration, qint64(std::trunc(*metadata.durationSeconds)));
    if (metadata.audioTrackNumber)
        record->set(key::Position, *metadata.audioTrackNumber);
    // The plain path for now: the copy's file name takes its extension from it.
    record->set(key::Location, path);
    return record;
}

// The file at a path the file system may spell in bytes that are no UTF-8, open for reading.
bool openForReading(const QString &path, QFile &file)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Whether two files hold the same bytes: the same file, or the same size and then the same digest.
bool sameFileContents(const QString &a, const QString &b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(nativePath(a).constData(), &first) != 0 || ::stat(nativePath(b).constData(), &second) != 0
        || !S_ISREG(first.st_mode) || !S_ISREG(second.st_mode))
        return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;
    if (first.st_size != second.st_size)
        return false;
    const auto digest = [](const QString &path) -> QByteArray {
        QFile file;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!openForReading(path, file) || !hash.addData(&file))
            return {};
        return hash.result();
    };
    const QByteArray digestA = digest(a);
    return !digestA.isEmpty() && digestA == digest(b);
}

// Copies a file to a path where nothing is, never replacing what appears there meanwhile. Qt's
// copy cannot open a source whose name is no UTF-8; such a file is copied here byte by byte.
bool copyWithoutReplacing(const QString &source, const QString &destination)
{
    if (!holdsUndecodedBytes(source) && !holdsUndecodedBytes(destination))
        return QFile::copy(source, destination);
    QFile in;
    if (!openForReading(source, in))
        return false;
    const QByteArray target = nativePath(destination);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    QFile out;
    bool copied = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    while (copied && !in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        copied = !block.isEmpty() && out.write(block) == block.size();
    }
    copied = copied && out.flush();
    if (out.isOpen())
        out.close();
    else
        ::close(fd);
    if (!copied)
        ::unlink(target.constData());
    return copied;
}

// Copies an imported file to its place in the music folder and answers where it went. A file
// already there that is the same file is left as it is and taken; a different one keeps its
// place, and this file takes the next free name ("01 2.mp3", "01 3.mp3", ...), so that two
// songs never end up sharing one file. Empty when no copy could be made.
QString copyIntoMusicFolder(const QString &path, const Record &record)
{
    // Far more copies of one name than anyone keeps; past them something else is wrong.
    constexpr int kMaximumCopies = 1000;
    const QString folder = QFileInfo(filePath(record)).absolutePath();
    if (!QDir().mkpath(folder)) {
        logLine(QStringLiteral("Could not make the folder %1 for %2").arg(folder, path));
        return {};
    }
    for (int copy = 1; copy <= kMaximumCopies; ++copy) {
        const QString destination = filePath(record, copy);
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
            if (sameFileContents(path, destination))
                return destination;
            continue;
        }
        if (copyWithoutReplacing(path, destination))
            return destination;
        if (!QFileInfo::exists(destination)) {
            logLine(QStringLiteral("Could not copy %1 to %2").arg(path, destination));
            return {};
        }
    }
    logLine(QStringLiteral("No free name left for %1 in %2").arg(path, folder));
    return {};
}

} // namespace

FileImporter::FileImporter(Dictionary &library, WillAddHandler willAdd)
    : m_library(library), m_willAdd(std::move(willAdd))
{
}

void FileImporter::addFiles(const QStringList &paths)
{
    // The records reach the library when the outermost call ends, also when a handler throws,
    // so that what was imported before is not lost.
    struct Depth {
        FileImporter &importer;
        explicit Depth(FileImporter &owner) : importer(owner) { ++importer.m_callDepth; }
        ~Depth()
        {
            if (--importer.m_callDepth == 0)
                importer.flushPending();
        }
    } depth(*this);

    importPaths(paths);
}

std::vector<RecordPtr> FileImporter::addedRecords() const
{
    std::vector<RecordPtr> records;
    records.reserve(size_t(m_addedIDs.size()));
    for (const QString &id : m_addedIDs) {
        if (RecordPtr record = m_library.dictionary(id))
            records.push_back(std::move(record));
    }
    return records;
}

void FileImporter::importPaths(const QStringList &paths)
{
    // Read once for the paths of this level; a folder's entries read it again.
    const bool copyToLibrary = UserDefaults::standard().boolForKey(settings::CopyImportedFilesToLibrary);
    for (const QString &given : paths) {
        const QString path = absolutePath(given);
        const MediaMetadata metadata = metadataForPath(path);
        if (metadata.kind == FolderKind)
            importFolder(path);
        else if (metadata.hasMediaTypes)
            importAudioFile(path, metadata, copyToLibrary);
        else
            logLine(QStringLiteral("No media types, skipping %1").arg(given));
    }
}

namespace {

// The names a folder holds, all of them, as the file system spells them: Qt's listing leaves out
// every name that is no UTF-8. None, with the reason, when the folder cannot be read.
std::optional<QStringList> folderEntryNames(const QString &path, QString *why)
{
    DIR *folder = ::opendir(nativePath(path).constData());
    if (!folder) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(folder);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.append(pathFromNative(QByteArray(entry->d_name)));
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
        *why = QString::fromLocal8Bit(std::strerror(error));
        return std::nullopt;
    }
    return names;
}

} // namespace

void FileImporter::importFolder(const QString &path)
{
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0) {
        logLine(QStringLiteral("Could not read the folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const FolderIdentity identity{quint64(status.st_dev), quint64(status.st_ino)};
    // Device and inode, not the path: a bind mount can loop without any link to resolve.
    if (std::find(m_openFolders.begin(), m_openFolders.end(), identity) != m_openFolders.end()) {
        logLine(QStringLiteral("Folder lies inside itself, skipping %1").arg(path));
        return;
    }

    QString why;
    std::optional<QStringList> listed = folderEntryNames(path, &why);
    if (!listed) {
        logLine(QStringLiteral("Could not read the folder %1: %2").arg(path, why));
        return;
    }
    QStringList names = std::move(*listed);
    // Plain code-unit order: the same on every machine whatever its locale.
    std::sort(names.begin(), names.end());
    QStringList entries;
    entries.reserve(names.size());
    for (const QString &name : names)
        entries.append(joinPath(path, name));

    struct Open {
        std::vector<FolderIdentity> &folders;
        Open(std::vector<FolderIdentity> &open, FolderIdentity folder) : folders(open) { folders.push_back(folder); }
        ~Open() { folders.pop_back(); }
    } inside(m_openFolders, identity);
    importPaths(entries);
}

void FileImporter::importAudioFile(const QString &path, const MediaMetadata &metadata, bool copyToLibrary)
{
    if (m_willAdd)
        m_willAdd(path);

    RecordPtr record = recordFromMetadata(metadata, path);
    QString finalPath = path;
    if (copyToLibrary) {
        // The "Location" is still the plain path here, so an untitled song keeps the name of the
        // file it came from, and the copy is found again under the URL that replaces it.
        // A file that could not be copied (no room, no permission) is taken where it is: a
        // record of a copy that is not there would only turn up as a broken link later.
        const QString copy = copyIntoMusicFolder(path, *record);
        if (!copy.isEmpty())
            finalPath = copy;
    }
    record->set(key::Location, fileURLOfPath(finalPath));
    record->set(key::ID, trackIDForPath(finalPath));
    store(std::move(record));
}

void FileImporter::store(RecordPtr record)
{
    const QString id = record->string(key::ID);
    if (!m_addedIDSet.contains(id)) {
        m_addedIDSet.insert(id);
        m_addedIDs.append(id);
    }
    m_pending.emplace_back(id, Value(std::move(record)));
}

void FileImporter::flushPending()
{
    if (m_pending.empty())
        return;
    Dictionary::Storage pending;
    pending.swap(m_pending);
    // A later record of one ID wins, as storing them one by one would have it.
    m_library.insertMany(std::move(pending));
}

bool isLibraryFileOpenRequest(const QStringList &paths)
{
    return !paths.isEmpty() && pathExtension(paths.first()) == QStringLiteral("tunelo");
}

} // namespace tunelo
