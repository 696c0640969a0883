#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The settings the library store reads, with their defaults in one place.
namespace tunelo::settings {

inline const QString MusicFolder = QStringLiteral("MusicFolder");
inline const QString MusicFolderDefault = QStringLiteral("~/Music/Tunelo/Tunelo Music");
inline const QString CopyImportedFilesToLibrary = QStringLiteral("CopyImportedFilesToLibrary");
inline const QString RecordAudioStreams = QStringLiteral("RecordAudioStreams");

// The 8-byte value the library file's key is derived from, as 16 hexadecimal digits. Reading
// and writing must agree on it: changing the default (or the setting) makes every library file
// written under the old value unreadable, and the next start treats it as corrupt.
inline const QString LibraryKeyValue = QStringLiteral("LibraryKeyValue");
inline const QString LibraryKeyValueDefault = QStringLiteral("a3f05c1e9b7d2846");

// The library's defaults, for the registration at start-up.
QVariantMap libraryDefaults();

// "MusicFolder" with its "~" expanded, read anew at every call so that a changed setting moves
// every derived path at once; the default folder when the setting is empty.
QString musicFolderPath();

// The 8 bytes of "LibraryKeyValue", read anew at every call. A stored value that is not 16
// hexadecimal digits (nor 8 raw bytes) counts as unset: a mistyped setting then reads and
// writes under the default key, not under a key nobody could reproduce.
QByteArray libraryKeyValue();

} // namespace tunelo::settings
