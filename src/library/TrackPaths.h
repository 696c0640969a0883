#pragma once

#include "Dictionary.h"

#include <QString>

namespace tunelo {

// Where a song's file lives in the music folder: music folder / artist / album / name.extension.
// Derived from the record at every call, never stored. Each part taken from the record stays one
// path component: "/" becomes "-", control characters are replaced, and a part that is empty or
// only dots gets a stand-in, so the path always lies inside the music folder whatever the record
// (names come from web services and from tags) holds.

QString artistFolderName(const Record &track);
QString albumFolderName(const Record &track);
// "Name" + "." + the extension of "Location" ("mp3" when it has none).
QString trackFileName(const Record &track);

QString artistPath(const Record &track); // music folder / artist
QString basePath(const Record &track);   // music folder / artist / album
QString filePath(const Record &track);   // music folder / artist / album / file name

// The downloaded copy of the song: the first file below `artistPath` (in path order) whose name,
// lowercased, is the song's file name lowercased. Empty when there is none.
QString downloadedCopyPath(const Record &track);

} // namespace tunelo
