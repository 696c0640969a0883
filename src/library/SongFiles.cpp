#include "SongFiles.h"

#include "LibrarySettings.h"
#include "Log.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "TrackPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace tunelo {

namespace {

QString cleanAbsolute(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString &path, const QString &folder)
{
    return cleanAbsolute(path).startsWith(cleanAbsolute(folder) + QLatin1Char('/'));
}

// The album folder and then the artist folder of a song's music-folder path, each only when it
// is empty (rmdir refuses a folder that still holds anything), and never the music folder itself.
void removeEmptyFolders(const QString &songPath)
{
    const QString musicFolder = settings::musicFolderPath();
    QDir folder = QFileInfo(songPath).dir();
    for (int level = 0; level < 2; ++level) {
        if (!isInside(folder.absolutePath(), musicFolder))
            return;
        const QString name = folder.dirName();
        if (!folder.cdUp() || !folder.rmdir(name))
            return;
    }
}

} // namespace

bool isSongsOwnFile(const Record &song, const QString &musicFolderPath)
{
    const QString wanted = cleanAbsolute(musicFolderPath);
    if (wanted.isEmpty())
        return false;
    const QString location = song.string(key::Location);
    if (isWebLocation(location))
        return song.boolean(key::Downloaded);
    const QString file = localFileOfLocation(location);
    return !file.isEmpty() && cleanAbsolute(file) == wanted;
}

bool isAnotherLocalSongsFile(const Dictionary &library, const Record &song, const QString &musicFolderPath)
{
    for (const auto &[id, value] : library) {
        const DictionaryPtr other = value.toDictionary();
        if (!other || other.get() == &song || isWebLocation(other->string(key::Location)))
            continue;
        if (isSongsOwnFile(*other, musicFolderPath))
            return true;
    }
    return false;
}

QString songFileOnDisk(const Record &song)
{
    const QString location = song.string(key::Location);
    if (isWebLocation(location))
        return song.boolean(key::Downloaded) ? filePath(song) : QString();
    return localFileOfLocation(location);
}

bool moveSongFile(Record &song, const QString &oldPath, const QString &newPath)
{
    const bool own = QFileInfo(oldPath).isFile() && isSongsOwnFile(song, oldPath);
    if (!own)
        return false;
    if (cleanAbsolute(oldPath) == cleanAbsolute(newPath))
        return true;
    if (!isInside(newPath, settings::musicFolderPath())) {
        logLine(QStringLiteral("Not moving %1 outside the music folder: %2").arg(oldPath, newPath));
        return false;
    }

    QDir().mkpath(QFileInfo(newPath).path());
    // QFile::rename never replaces a file: another song's file at the new path keeps its place,
    // and this one stays where it was, its "Location" with it.
    if (!QFile::rename(oldPath, newPath)) {
        logLine(QStringLiteral("Could not move %1 to %2").arg(oldPath, newPath));
        removeEmptyFolders(newPath); // the folders just made for it, if nothing else is there
        return false;
    }
    if (!isWebLocation(song.string(key::Location)))
        song.set(key::Location, fileURLOfPath(newPath));
    removeEmptyFolders(oldPath);
    return true;
}

qint64 knownSongLength(qint64 announcedLength, qint64 dataOffset, qint64 audioDataByteCount)
{
    if (announcedLength > 0)
        return announcedLength;
    if (audioDataByteCount > 0)
        return std::max<qint64>(0, dataOffset) + audioDataByteCount;
    return 0;
}

} // namespace tunelo
