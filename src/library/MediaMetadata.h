#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tunelo {

// What the import needs to know about a path on disk: the attributes a desktop metadata index
// would give, read here from the file system and the file's own tags.
struct MediaMetadata {
    // "Folder" for a directory (or a link to one); empty for anything else.
    QString kind;
    // The path is an audio file: the tag library recognised it and read its audio properties.
    bool hasMediaTypes = false;
    QStringList authors;
    std::optional<QString> album;
    std::optional<QString> title;
    std::optional<QString> genre;
    std::optional<qint64> recordingYear;
    std::optional<qint64> audioTrackNumber;
    std::optional<double> durationSeconds;
};

inline const QString FolderKind = QStringLiteral("Folder");

// The attributes of the path; empty ones when it is gone or unreadable. Only regular files are
// opened, so a FIFO, a device or a socket never blocks or is read. Tags that are missing or
// empty stay absent.
MediaMetadata metadataForPath(const QString &path);

} // namespace tunelo
