#pragma once

#include <QByteArray>
#include <QString>

namespace tunelo {

// The file system names files with bytes. Most names are UTF-8, but an old collection holds
// names in Latin-1 and other encodings, which Qt cannot name: its folder listings leave them
// out and its file functions turn their bytes into something else. A path here keeps every
// byte that is no part of UTF-8 as the code unit U+DC00 + byte (a lone low surrogate, which no
// UTF-8 text decodes to), so that the path reaches the system call as the listing gave it.
// For a path that is UTF-8 throughout these are QFile::decodeName and QFile::encodeName.
QString pathFromNative(const QByteArray &bytes);
QByteArray nativePath(const QString &path);

// Whether the path holds bytes that are not UTF-8, which Qt's file functions cannot name.
bool holdsUndecodedBytes(const QString &path);

// "file://" and the path's bytes percent-encoded: what QUrl::fromLocalFile gives for a UTF-8
// path, and for any other the very bytes the file system holds.
QString fileURLOfPath(const QString &path);

// What the file system says of the path (links followed), for any path.
bool pathExists(const QString &path);
bool isRegularFileAt(const QString &path);
qint64 fileSizeAt(const QString &path); // 0 for none

// Moves the file to the desktop's Trash (freedesktop), as QFile::moveToTrash does; a file whose
// name Qt cannot spell goes to the Trash of the home folder when it lies on the same disk.
bool moveToTrash(const QString &path);

} // namespace tunelo
