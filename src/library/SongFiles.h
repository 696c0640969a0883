#pragma once

#include "Dictionary.h"

#include <QString>

namespace tunelo {

// Whether the file at a song's music-folder path (`filePath`, as it was before an edit changed
// the names) is the song's own. A song on disk is the file its "Location" names; a web song's
// only file is its downloaded copy, and only once it is marked "Downloaded". Any other file
// there (a look-alike song with the same artist, album and name, a song imported without a
// copy) belongs to someone else: it is neither retagged nor moved.
bool isSongsOwnFile(const Record &song, const QString &musicFolderPath);

// Whether the file at `musicFolderPath` is the own file of a song on disk of `library` other than
// `song`: a local song with the artist, album and name of a web song has its file where that
// web song's download or recording would go, and neither may replace it.
bool isAnotherLocalSongsFile(const Dictionary &library, const Record &song, const QString &musicFolderPath);

// The file that a song on disk plays from, is shown at and has its tags in: the file its
// "Location" names, or a downloaded web song's music-folder path. Empty for a song with none.
QString songFileOnDisk(const Record &song);

// Moves a song's file from its old music-folder path to its new one after an edit of its names,
// the one move that the table and the information window share. Only the song's own file moves
// (isSongsOwnFile), only into the music folder, and never over another file: when anything is
// in the way the file and the song stay where they were. When the move is made, a "file://"
// Location follows the file, and the album and artist folders the move left empty are removed
// (never the music folder itself). Answers whether the song's file now lies at the new path.
bool moveSongFile(Record &song, const QString &oldPath, const QString &newPath);

// The length a song's file must reach to be whole, for a download or a recorded stream: what the
// server announced, else what the file itself tells (the offset of its audio data plus the
// audio's byte count, each -1 when it tells nothing). 0 when neither is known: a connection
// that closes early then cannot be told from the end of the song.
qint64 knownSongLength(qint64 announcedLength, qint64 dataOffset, qint64 audioDataByteCount);

} // namespace tunelo
