#include "TrackPaths.h"

#include "LibrarySettings.h"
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

// One path component from outside text, or the stand-in when nothing usable is left.
QString safeComponent(const QString &text, const QString &standIn)
{
    QString component;
    component.reserve(text.size());
    for (const QChar c : text) {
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

// The last path component of a location string (a path or a URL).
QString lastPathComponent(const QString &location)
{
    QString path = location;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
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

} // namespace

QString artistFolderName(const Record &track)
{
    return safeComponent(track.string(key::Artist), tr("Unknown Artist"));
}

QString albumFolderName(const Record &track)
{
    return safeComponent(track.string(key::Album), tr("Unknown Album"));
}

QString trackFileName(const Record &track)
{
    const QString location = track.string(key::Location);
    const QString lastComponent = lastPathComponent(location);

    // A song without a title keeps the name of the file it came from (an imported file, or the
    // last part of its web address), so the import, the download and the recording of one song
    // agree on its path; only a song with neither gets the plain stand-in.
    QString standIn = completeBaseName(lastComponent);
    if (location.contains(QLatin1String("://")))
        standIn = QUrl::fromPercentEncoding(standIn.toUtf8());
    standIn = safeComponent(standIn, tr("Unknown Title"));
    const QString name = safeComponent(track.string(key::Name), standIn);

    QString extension = extensionOf(lastComponent);
    if (extension.isEmpty())
        extension = QStringLiteral("mp3");
    return name + QLatin1Char('.') + safeComponent(extension, QStringLiteral("mp3"));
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
    return basePath(track) + QLatin1Char('/') + trackFileName(track);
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
