/*
 * Converts file names between the bytes the file system holds and QString paths without losing a
 * byte, and answers file questions and trashes files through such paths. Decoding walks the bytes
 * one UTF-8 sequence at a time and turns what does not parse into escape units; encoding reverses
 * that. The test for escape units decides the route: a path without them goes to Qt's own
 * functions for encoding, URLs and trashing, and one with them takes the byte-level code here. The
 * stat queries encode the path first, so both kinds reach the system call alike.
 */
#include "NativePaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunelo {

namespace {

// Added to a byte on decoding and subtracted on encoding: 0xE9 becomes U+DCE9 and comes back as
// 0xE9.
constexpr char16_t kEscapeBase = 0xDC00;

bool isEscapedByte(char16_t unit)
{
    // The range starts at 0x80 because a byte below that is ASCII, which decodes as itself and is
    // never escaped.
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the well-formed UTF-8 sequence at `p` (overlong forms, surrogates and code
// points past U+10FFFF are not), or 0.
int sequenceLength(const unsigned char *p, const unsigned char *end, char32_t *codePoint)
{
    // Reads the lead byte unchecked, so `p` must be before `end`. `codePoint` is written only when
    // the result is not 0.
    const unsigned char lead = *p;
    int length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Surrogates have to fail here to keep the round trip exact: ED B3 A9 would otherwise decode
    // to U+DCE9, the escape of the single byte E9. The minimum catches overlong forms such as E0
    // 80 80, whose value 0 is below 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

QByteArray percentEncoded(const QByteArray &bytes)
{
    return bytes.toPercentEncoding("/");
}

// The Trash is the listener's alone.
bool makePrivateFolder(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error goes back to the caller with errno intact; moveToTrash reads EEXIST from it
    // to tell a taken name from a real failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a link never replaces either.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

QString pathFromNative(const QByteArray &bytes)
{
    QString path;
    path.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        char32_t codePoint = 0;
        const int length = sequenceLength(p, end, &codePoint);
        if (length == 0) {
            // Only one byte is consumed, so the next gets its own chance: in "caf\xE9.mp3", E9
            // announces three bytes but '.' continues nothing, so E9 is escaped and ".mp3" decodes
            // normally.
            path.append(QChar(char16_t(kEscapeBase + *p)));
            ++p;
            continue;
        }
        if (codePoint >= 0x10000) {
            path.append(QChar(QChar::highSurrogate(codePoint)));
            path.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            path.append(QChar(char16_t(codePoint)));
        }
        p += length;
    }
    return path;
}

bool holdsUndecodedBytes(const QString &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        // U+1F4BF is stored as D83D DCBF, whose second unit falls in the escape range; the unit
        // before it tells the two apart.
        const char16_t unit = path.at(i).unicode();
        // A low surrogate right after a high one is half of a character, not a byte.
        if (isEscapedByte(unit) && !(i > 0 && path.at(i - 1).isHighSurrogate()))
            return true;
    }
    return false;
}

QByteArray nativePath(const QString &path)
{
    if (!holdsUndecodedBytes(path))
        return QFile::encodeName(path);
    QByteArray bytes;
    bytes.reserve(path.size() * 3);
    qsizetype from = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        if (!isEscapedByte(unit) || (i > 0 && path.at(i - 1).isHighSurrogate()))
            continue;
        // The text between escapes is encoded as one run, which keeps surrogate pairs whole.
        // "caf", U+DCE9, ".mp3" yields "caf", then byte E9, and the tail after the loop.
        bytes += path.mid(from, i - from).toUtf8();
        bytes += char(unit - kEscapeBase);
        from = i + 1;
    }
    bytes += path.mid(from).toUtf8();
    return bytes;
}

QString fileURLOfPath(const QString &path)
{
    if (!holdsUndecodedBytes(path))
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    return QStringLiteral("file://") + QString::fromLatin1(percentEncoded(nativePath(path)));
}

bool pathExists(const QString &path)
{
    struct stat status {};
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &status) == 0;
}

bool isRegularFileAt(const QString &path)
{
    struct stat status {};
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

qint64 fileSizeAt(const QString &path)
{
    // An empty file and a missing one both give 0.
    struct stat status {};
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &status) != 0)
        return 0;
    return qint64(status.st_size);
}

bool moveToTrash(const QString &path)
{
    if (!holdsUndecodedBytes(path))
        return QFile::moveToTrash(path);

    // The home folder's Trash in the freedesktop layout: the file under
    // files/, and beside it in info/ a note of where it came from, made first and exclusively
    // so that two trashings never take one name.
    const QByteArray source = nativePath(path);
    // lstat, so that a symbolic link is judged and moved itself, not the file it points to.
    struct stat file {};
    if (::lstat(source.constData(), &file) != 0)
        return false;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QByteArray trash = QFile::encodeName(data + QStringLiteral("/Trash"));
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    if (!QDir().mkpath(data) || !makePrivateFolder(trash) || !makePrivateFolder(files) || !makePrivateFolder(info))
        return false;
    struct stat trashStatus {};
    // A rename cannot cross disks, and copying a song across is not what a trashing is.
    if (::stat(files.constData(), &trashStatus) != 0 || trashStatus.st_dev != file.st_dev)
        return false;

    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    const QByteArray note = "[Trash Info]\nPath=" + percentEncoded(source) + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
    for (int copy = 1; copy <= 1000; ++copy) {
        // Names tried for "song.mp3" are "song.mp3", "song.mp3.2", "song.mp3.3" and so on.
        const QByteArray trashedName = copy == 1 ? name : name + '.' + QByteArray::number(copy);
        const QByteArray notePath = info + '/' + trashedName + ".trashinfo";
        const int fd = ::open(notePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = ::write(fd, note.constData(), size_t(note.size())) == note.size();
        ::close(fd);
        const QByteArray target = files + '/' + trashedName;
        if (written && renameWithoutReplacing(source, target))
            return true;
        // Saved before the unlink, which may overwrite errno. When the name is taken under files/
        // without a note in info/, the note just made is withdrawn and the next number tried; any
        // other failure ends the attempt.
        const bool taken = errno == EEXIST;
        ::unlink(notePath.constData());
        if (!written || !taken)
            return false;
    }
    return false;
}

} // namespace tunelo
