#pragma once

#include <QString>
#include <QVariantMap>

// The settings the library store reads, with their defaults in one place.
namespace tunelo::settings {

inline const QString MusicFolder = QStringLiteral("MusicFolder");
inline const QString MusicFolderDefault = QStringLiteral("~/Music/Tunelo/Tunelo Music");
inline const QString CopyImportedFilesToLibrary = QStringLiteral("CopyImportedFilesToLibrary");
inline const QString RecordAudioStreams = QStringLiteral("RecordAudioStreams");

// The library's defaults, for the registration at start-up.
QVariantMap libraryDefaults();

// "MusicFolder" with its "~" expanded, read anew at every call so that a changed setting moves
// every derived path at once; the default folder when the setting is empty.
QString musicFolderPath();

} // namespace tunelo::settings
