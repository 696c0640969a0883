#pragma once

#include "Array.h"
#include "Dictionary.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tunelo {

// "~/Music/Tunelo/Tunelo Music Library.tunelo" with the home folder filled in.
QString libraryFilePath();

struct LibraryLoadResult {
    // Unreadable: the file could not be read at all (no permission, a folder or a pipe in its
    // place, an input error). Corrupt: it was read but is no library (its length, its cipher or
    // its property list is wrong).
    enum Status { Missing, Unreadable, Corrupt, Loaded };
    Status status = Missing;
    // The PWLibraryRoot read, with new mutable containers throughout; set when Loaded.
    DictionaryPtr root;
    // Unreadable: the system's reason. Corrupt: the parser's description of what failed, empty
    // when the file was rejected before parsing.
    QString error;
    // Where an unreadable or corrupt file was moved to, so that it is not lost under the next
    // save; empty when it was neither or could not be moved.
    QString movedAsidePath;
    // Why it could not be moved, when it could not.
    QString moveAsideError;
    // Loaded: the property list as read, which holds the text of every song (see
    // LibrarySaver::adoptLoadedLibrary).
    QByteArray plist;
};

// Reads, deciphers and parses the library file ("~" is expanded). A missing file is Missing;
// anything else that does not give a dictionary root, a file of zero bytes included, is
// Unreadable or Corrupt: it is logged ("Error: Failed reading the library file ..." or "Error:
// Failed deserializing data. ...") and moved aside within its folder under
// "<name>.unreadable-<local time>" (a counter appended when that name is taken).
LibraryLoadResult readLibraryFile(const QString &path);

// Replaces the file at `path` with `data` so that a crash or power cut at any moment leaves
// either the old or the new content: a temporary in the same folder, written and flushed to
// disk, renamed over the target, then the folder flushed. On failure the old file is untouched,
// the temporary is gone, `error` (when given) says why and `cause` (when given) holds the errno.
// The library is the listener's own and readable by them alone; a song file in the music
// folder is readable as any file they make (their umask decides), so that a media server or
// another account they share music with can play it.
enum class FileAccess { OwnerOnly, LikeOtherFiles };
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         FileAccess access = FileAccess::OwnerOnly, int *cause = nullptr);

// The same replacement with content made while it is written: `write` is handed the open
// temporary and answers 0, or the errno of what failed.
bool writeFileAtomicallyWith(const QString &path, const std::function<int(int fd)> &write, QString *error = nullptr,
                             FileAccess access = FileAccess::OwnerOnly, int *cause = nullptr);
// Writes all of it to `fd`, going on after interruptions and short writes; false with errno set
// when that failed.
bool writeAllTo(int fd, const char *data, qsizetype size);

// The same replacement with the content of the file at `sourcePath` (a downloaded song, say).
bool copyFileAtomically(const QString &sourcePath, const QString &path, QString *error = nullptr,
                        FileAccess access = FileAccess::OwnerOnly);

// Removes the temporaries that writeFileAtomically leaves beside `path` when its process is
// killed mid-write. Only for the file's one writer: another writer's temporary would go too.
void removeStaleTemporaries(const QString &path);

// The PWLibraryRoot to hand to the save worker: "Application Version" "1.0" and deep copies of
// the three containers, made on the calling (main) thread so that the worker never reads a
// record the main thread is changing. Left out: "Progress", "Can Abort" and "Abort" of the song
// records (the library's values and each search's "Tracks"), which describe this run only, and
// every value that cannot live in a property list (live objects), anywhere in the tree.
DictionaryPtr makeLibraryRootForSave(const Array &searches, const Array &playlists, const Dictionary &library);

// The same copies of the playlists and of the recent searches alone.
ArrayPtr copyPlaylistsForSave(const Array &playlists);
ArrayPtr copySearchesForSave(const Array &searches);

// One song of "Library" as the file holds it: its key line and its record, at the depth the
// songs lie in the file, with what makeLibraryRootForSave leaves out left out. Empty when the
// value cannot be written at all.
QByteArray librarySongText(const QString &id, const Value &song);
// Whether the song's text can change without the song's record being told: it holds a
// container (an array, a dictionary) that is written to the file.
bool librarySongHoldsContainers(const Value &song);

} // namespace tunelo
