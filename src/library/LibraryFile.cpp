#include "LibraryFile.h"

#include "LibraryCipher.h"
#include "Log.h"
#include "RecordKeys.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunelo {

namespace {

// Temporaries are hidden files next to the library: ".<name>.saving-XXXXXX".
const QString kTemporaryMarker = QStringLiteral(".saving-");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

LibraryLoadResult corrupt(QString error)
{
    LibraryLoadResult result;
    result.status = LibraryLoadResult::Corrupt;
    result.error = std::move(error);
    return result;
}

LibraryLoadResult unreadable(QString why)
{
    LibraryLoadResult result;
    result.status = LibraryLoadResult::Unreadable;
    result.error = std::move(why);
    return result;
}

// The whole file, or why it cannot be read. Opened without blocking and checked to be a regular
// file first: a pipe in the library's place would otherwise hang the start for good.
std::optional<QByteArray> readWholeFile(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = systemError(errno);
        return std::nullopt;
    }
    const auto fail = [&](const QString &text) -> std::optional<QByteArray> {
        *why = text;
        ::close(fd);
        return std::nullopt;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(systemError(errno));
    if (S_ISDIR(status.st_mode))
        return fail(systemError(EISDIR));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("Not a regular file"));
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(systemError(errno));
        if (got == 0)
            break; // shorter than a moment ago: what is there is what is read
        filled += got;
    }
    ::close(fd);
    bytes.truncate(filled);
    return bytes;
}

// rename(2) would replace a file of that name, and an earlier unreadable file is as precious as
// this one; so no-replace renames, falling back to link and unlink on file systems that have no
// such rename.
bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to, int *error)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return true;
        }
    }
    *error = errno;
    return false;
}

// Keeps an unreadable library out of the way of the empty library the first-run path writes, so
// that one bad read (a bug, a full disk, a file from another key) does not cost the listener
// every song and playlist. The name tells when and why; the folder stays the same so that the
// listener finds it beside the library.
QString moveAside(const QString &path, QString *why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    const QString base = QFileInfo(path).absoluteFilePath() + QStringLiteral(".unreadable-") + stamp;
    const QByteArray from = QFile::encodeName(path);
    int error = 0;
    for (int counter = 1; counter <= 1000; ++counter) {
        const QString candidate = counter == 1 ? base : base + QLatin1Char('-') + QString::number(counter);
        if (renameWithoutReplacing(from, QFile::encodeName(candidate), &error)) {
            logLine(QStringLiteral("Moved the unreadable library file to %1").arg(candidate));
            return candidate;
        }
        if (error != EEXIST)
            break;
    }
    *why = systemError(error);
    logLine(QStringLiteral("Failed moving the unreadable library file %1 aside: %2").arg(path, *why));
    return {};
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

enum class CopyMode { Plain, Track, Search };

bool describesThisRunOnly(const QString &name)
{
    return name == key::Progress || name == key::CanAbort || name == key::Abort;
}

DictionaryPtr copyDictionary(const Dictionary &source, CopyMode mode);

ArrayPtr copyArray(const Array &source, CopyMode elementMode)
{
    auto copy = Array::create();
    copy->reserve(source.size());
    for (const Value &element : source) {
        switch (element.type()) {
        case Value::Type::Null:
        case Value::Type::Object:
            break;
        case Value::Type::Array:
            copy->append(copyArray(*element.toArray(), CopyMode::Plain));
            break;
        case Value::Type::Dictionary:
            copy->append(copyDictionary(*element.toDictionary(), elementMode));
            break;
        default:
            copy->append(element);
            break;
        }
    }
    return copy;
}

// This is the only part of a save that runs on the main thread, once per change of the model,
// so it starts from a copy of the whole entry vector (reference counts only, no key comparison)
// and then fixes up the few entries that need it: containers, which must become new objects,
// and the values that are left out.
DictionaryPtr copyDictionary(const Dictionary &source, CopyMode mode)
{
    DictionaryPtr copy = source.shallowCopy();
    for (const auto &[name, value] : source) {
        if (mode == CopyMode::Track && describesThisRunOnly(name)) {
            copy->remove(name);
            continue;
        }
        switch (value.type()) {
        case Value::Type::Null:
        case Value::Type::Object:
            copy->remove(name);
            break;
        case Value::Type::Array:
            copy->set(name, copyArray(*value.toArray(),
                                      mode == CopyMode::Search && name == key::Tracks ? CopyMode::Track
                                                                                      : CopyMode::Plain));
            break;
        case Value::Type::Dictionary:
            copy->set(name, copyDictionary(*value.toDictionary(), CopyMode::Plain));
            break;
        default:
            break;
        }
    }
    return copy;
}

} // namespace

QString libraryFilePath()
{
    return QDir::homePath() + QStringLiteral("/Music/Tunelo/Tunelo Music Library.tunelo");
}

LibraryLoadResult readLibraryFile(const QString &rawPath)
{
    const QString path = UserDefaults::expandTilde(rawPath);
    if (!QFileInfo::exists(path))
        return {};

    LibraryLoadResult result = [&path] {
        QString why;
        std::optional<QByteArray> file = readWholeFile(path, &why);
        if (!file)
            return unreadable(why);
        // The length rules are decryptLibraryData's own.
        if (file->size() < 32 || file->size() % 16 != 0)
            return corrupt({});
        const QByteArray vector = file->left(16);
        // Deciphered where it lies: the ciphertext is the file from its 17th byte on.
        file->remove(0, 16);
        const std::optional<QByteArray> plist = decryptLibraryData(vector, std::move(*file));
        if (!plist)
            return corrupt({});
        QString error;
        std::optional<Value> root = XmlPropertyList::read(*plist, &error);
        if (!root)
            return corrupt(error);
        if (!root->isDictionary())
            return corrupt(QStringLiteral("The root of the property list is not a dictionary."));
        LibraryLoadResult loaded;
        loaded.status = LibraryLoadResult::Loaded;
        loaded.root = root->toDictionary();
        loaded.plist = *plist;
        return loaded;
    }();

    if (result.status == LibraryLoadResult::Unreadable)
        logLine(QStringLiteral("Error: Failed reading the library file %1: %2").arg(path, result.error));
    else if (result.status == LibraryLoadResult::Corrupt)
        logLine(QStringLiteral("Error: Failed deserializing data. %1").arg(result.error));
    if (result.status == LibraryLoadResult::Unreadable || result.status == LibraryLoadResult::Corrupt)
        result.movedAsidePath = moveAside(path, &result.moveAsideError);
    return result;
}

namespace {

// Read once before main, while the process has one thread: umask() can only be read by setting
// it, and a second thread making a file in between would get the wrong permissions.
const mode_t kProcessUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

int errnoOr(int fallback)
{
    return errno ? errno : fallback;
}

// The one atomic replacement both writers share; `write` fills the temporary and answers the
// errno of what failed, or 0.
template <class Write>
bool replaceFileAtomically(const QString &path, QString *error, FileAccess access, int *cause, Write write)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    QByteArray temporary =
        QFile::encodeName(folder + QLatin1Char('/') + QLatin1Char('.') + target.fileName() + kTemporaryMarker)
        + "XXXXXX";
    // mkostemp makes the file 0600: the library is the listener's own.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        if (cause)
            *cause = errno;
        return fail(error, QStringLiteral("Could not create a temporary file in %1: %2").arg(folder, systemError(errno)));
    }

    const auto abandon = [&](const QString &what, int number, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        if (cause)
            *cause = number;
        return fail(error, QStringLiteral("%1 %2: %3").arg(what, QFile::decodeName(temporary), systemError(number)));
    };
    if (access == FileAccess::LikeOtherFiles && ::fchmod(fd, 0666 & ~kProcessUmask) != 0)
        return abandon(QStringLiteral("Could not set the permissions of"), errno, true);
    if (const int failure = write(fd))
        return abandon(QStringLiteral("Could not write"), failure, true);
    // Without this the rename can reach the disk before the data, and a power cut then leaves an
    // empty or partial library under the real name.
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("Could not flush"), errno, true);
    if (::close(fd) != 0)
        return abandon(QStringLiteral("Could not close"), errno, false);
    if (::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return abandon(QStringLiteral("Could not rename"), errno, false);

    // Makes the rename itself durable. The new content is already in place whatever this
    // answers, and some file systems refuse fsync on a folder, so its result is not an error.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, FileAccess access, int *cause)
{
    return replaceFileAtomically(path, error, access, cause,
                                 [&](int fd) { return writeAll(fd, data.constData(), data.size()) ? 0 : errnoOr(EIO); });
}

bool writeFileAtomicallyWith(const QString &path, const std::function<int(int fd)> &write, QString *error,
                             FileAccess access, int *cause)
{
    return replaceFileAtomically(path, error, access, cause, write);
}

bool writeAllTo(int fd, const char *data, qsizetype size)
{
    return writeAll(fd, data, size);
}

bool copyFileAtomically(const QString &sourcePath, const QString &path, QString *error, FileAccess access)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Could not read %1: %2").arg(sourcePath, source.errorString()));
    return replaceFileAtomically(path, error, access, nullptr, [&](int fd) {
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        for (;;) {
            const qint64 count = source.read(chunk.data(), chunk.size());
            if (count < 0)
                return EIO;
            if (count == 0)
                return 0;
            if (!writeAll(fd, chunk.constData(), count))
                return errnoOr(EIO);
        }
    });
}

void removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QString prefix = QLatin1Char('.') + target.fileName() + kTemporaryMarker;
    QDir folder(target.absolutePath());
    const QStringList names = folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (name.size() == prefix.size() + 6)
            folder.remove(name);
}

ArrayPtr copyPlaylistsForSave(const Array &playlists)
{
    return copyArray(playlists, CopyMode::Plain);
}

ArrayPtr copySearchesForSave(const Array &searches)
{
    return copyArray(searches, CopyMode::Search);
}

QByteArray librarySongText(const QString &id, const Value &song)
{
    static const QStringList runOnly = {key::Progress, key::CanAbort, key::Abort};
    // "<dict>" of the root, "<dict>" of "Library", then the songs.
    return XmlPropertyList::writeEntry(id, song, 2, runOnly);
}

bool librarySongHoldsContainers(const Value &song)
{
    if (song.isArray())
        return true;
    const Dictionary *record = song.dictionaryPointer();
    if (!record)
        return false;
    for (auto entry = record->begin(); entry != record->end(); ++entry) {
        const Value &value = entry.value();
        if ((value.isArray() || value.isDictionary()) && !describesThisRunOnly(entry.keyView().toString()))
            return true;
    }
    return false;
}

DictionaryPtr makeLibraryRootForSave(const Array &searches, const Array &playlists, const Dictionary &library)
{
    auto songs = Dictionary::create();
    songs->reserve(library.size());
    for (const auto &[id, value] : library) {
        switch (value.type()) {
        case Value::Type::Null:
        case Value::Type::Object:
            break;
        case Value::Type::Dictionary:
            songs->set(id, copyDictionary(*value.toDictionary(), CopyMode::Track));
            break;
        case Value::Type::Array:
            songs->set(id, copyArray(*value.toArray(), CopyMode::Plain));
            break;
        default:
            songs->set(id, value);
            break;
        }
    }
    return Dictionary::create({
        {key::ApplicationVersion, QStringLiteral("1.0")},
        {key::Library, songs},
        {key::Playlists, copyArray(playlists, CopyMode::Plain)},
        {key::RecentSearches, copyArray(searches, CopyMode::Search)},
    });
}

} // namespace tunelo
