#pragma once

#include "Dictionary.h"

#include <QString>

namespace tunelo {

// The file on this machine that a song's "Location" names: a "file" URL whose host is empty or
// "localhost" (iTunes writes "file://localhost/..."), its path percent-decoded. Anything else (a
// web address, another host's file, a relative or malformed URL) names no local file: empty.
// Every place that turns a Location into a path goes through this one rule. Bytes that are no
// UTF-8 come back as NativePaths.h keeps them, so the path names the very file; the other way,
// a path becomes a Location through fileURLOfPath.
QString localFileOfLocation(const QString &location);

// Whether a Location is a web address ("http://" or "https://"): the only kind that a song from
// a web answer (a search, What's Hot, Recommended, a shared playlist) may hold. Such a song with
// any other Location is left out of the answer, so that no answer can name a file of this
// machine for removal, the Trash or the editors to act on.
bool isWebLocation(const QString &location);

// Where a song's file lives in the music folder: music folder / artist / album / name.extension.
// Derived from the record at every call, never stored. Each part taken from the record stays one
// path component: "/" becomes "-", control characters are replaced, and a part that is empty or
// only dots gets a stand-in, so the path always lies inside the music folder whatever the record
// (names come from web services and from tags) holds. No component is longer than a file system
// takes (255 bytes of UTF-8): a longer one is cut at a character boundary, a file name before
// its extension. Import, download, recording, the editors and the downloaded-copy lookup all
// take their paths from here, so they agree on where a song's file is.

QString artistFolderName(const Record &track);
QString albumFolderName(const Record &track);
// "Name" + "." + the extension of the last component of the path of "Location" (a web address's
// query and fragment are no part of it), "mp3" when it has none.
QString trackFileName(const Record &track);
// The same name with " <copy>" before the extension, for copy numbers from 2 on ("01 2.mp3"):
// where an import puts a different file whose name is taken. Copy 1 is trackFileName.
QString trackFileName(const Record &track, int copy);

QString artistPath(const Record &track); // music folder / artist
QString basePath(const Record &track);   // music folder / artist / album
QString filePath(const Record &track);   // music folder / artist / album / file name
QString filePath(const Record &track, int copy); // ... / the numbered file name

// The downloaded copy of the song: the first file below `artistPath` (in path order) whose name,
// lowercased, is the song's file name lowercased. Empty when there is none.
QString downloadedCopyPath(const Record &track);

} // namespace tunelo
