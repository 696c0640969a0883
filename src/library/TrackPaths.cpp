#include "TrackPaths.h"

#include "LibrarySettings.h"
#include "NativePaths.h"
#include "RecordKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace tunelo {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TrackPaths", text);
}

bool isOnlyDots(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

// One path component from outside text, or the stand-in when nothing usable is left. A byte of
// a file name that was no UTF-8 (an untitled song named after its file) is read as Latin-1, the
// likeliest encoding of an old collection, so that every name made here is UTF-8.
QString safeComponent(const QString &text, const QString &standIn)
{
    QString component;
    component.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        const bool undecodedByte = c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF
            && !(i > 0 && text.at(i - 1).isHighSurrogate());
        if (undecodedByte)
            c = QChar(char16_t(c.unicode() - 0xDC00));
        if (c == QLatin1Char('/'))
            component.append(QLatin1Char('-'));
        else if (c.category() == QChar::Other_Control)
            component.append(QLatin1Char('_'));
        else
            component.append(c);
    }
    if (isOnlyDots(component)) // also the empty text
        return standIn;
    return component;
}

// A file system takes at most this many bytes for one name.
constexpr qsizetype kMaximumComponentBytes = 255;
// No real extension comes near this; a longer one is cut so that a name still fits before it.
constexpr qsizetype kMaximumExtensionBytes = 32;

qsizetype utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The longest start of the text whose UTF-8 form takes at most `bytes`, cut between characters
// (never inside a surrogate pair).
QString truncatedToUtf8Bytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype length = utf8Length(codePoint);
        if (used + length > bytes)
            break;
        used += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

qsizetype utf8Bytes(const QString &text)
{
    return text.toUtf8().size();
}

// The last path component of a location: of the path of a URL (its query and fragment left
// out, its escapes decoded; an escaped "/" stays inside the component), or of a plain path.
QString lastPathComponent(const QString &location)
{
    const bool isURL = !location.startsWith(QLatin1Char('/')) && location.contains(QLatin1String("://"));
    QString path = location;
    if (isURL) {
        const QUrl url(location);
        path = url.isValid() ? url.path(QUrl::FullyEncoded) : QString();
    }
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return isURL ? QUrl::fromPercentEncoding(last.toUtf8()) : last;
}

// The text after the last "." of a file name; none for a name without one or that only begins
// with one.
QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : fileName.mid(dot + 1);
}

QString completeBaseName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

QString folderComponent(const QString &text, const QString &standIn)
{
    return truncatedToUtf8Bytes(safeComponent(text, standIn), kMaximumComponentBytes);
}

} // namespace

QString localFileOfLocation(const QString &location)
{
    const QUrl url(location);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // Decoded to bytes first: a file whose name is no UTF-8 keeps those very bytes.
    const QString path = pathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    // A NUL would end the name at the system call, naming some other file.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return {};
    return path;
}

bool isWebLocation(const QString &location)
{
    return location.startsWith(QLatin1String("http://")) || location.startsWith(QLatin1String("https://"));
}

QString artistFolderName(const Record &track)
{
    return folderComponent(track.string(key::Artist), tr("Unknown Artist"));
}

QString albumFolderName(const Record &track)
{
    return folderComponent(track.string(key::Album), tr("Unknown Album"));
}

QString trackFileName(const Record &track)
{
    return trackFileName(track, 1);
}

QString trackFileName(const Record &track, int copy)
{
    const QString lastComponent = lastPathComponent(track.string(key::Location));

    // A song without a title keeps the name of the file it came from (an imported file, or the
    // last part of its web address), so the import, the download and the recording of one song
    // agree on its path; only a song with neither gets the plain stand-in.
    const QString standIn = safeComponent(completeBaseName(lastComponent), tr("Unknown Title"));
    QString name = safeComponent(track.string(key::Name), standIn);

    QString extension = extensionOf(lastComponent);
    if (extension.isEmpty())
        extension = QStringLiteral("mp3");
    extension = truncatedToUtf8Bytes(safeComponent(extension, QStringLiteral("mp3")), kMaximumExtensionBytes);

    // The name gives way, never the extension (which decides how the file is played) or the
    // copy number (which keeps two files apart).
    const QString suffix = copy > 1 ? QStringLiteral(" %1").arg(copy) : QString();
    const qsizetype room = kMaximumComponentBytes - utf8Bytes(suffix) - 1 - utf8Bytes(extension);
    name = truncatedToUtf8Bytes(name, room);
    return name + suffix + QLatin1Char('.') + extension;
}

QString artistPath(const Record &track)
{
    return settings::musicFolderPath() + QLatin1Char('/') + artistFolderName(track);
}

QString basePath(const Record &track)
{
    return artistPath(track) + QLatin1Char('/') + albumFolderName(track);
}

QString filePath(const Record &track)
{
    return filePath(track, 1);
}

QString filePath(const Record &track, int copy)
{
    return basePath(track) + QLatin1Char('/') + trackFileName(track, copy);
}

QString downloadedCopyPath(const Record &track)
{
    const QString root = artistPath(track);
    if (!QFileInfo(root).isDir())
        return {};
    const QString wanted = trackFileName(track).toLower();
    QStringList matches;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().toLower() == wanted)
            matches.append(path);
    }
    if (matches.isEmpty())
        return {};
    std::sort(matches.begin(), matches.end());
    return matches.first();
}

} // namespace tunelo
