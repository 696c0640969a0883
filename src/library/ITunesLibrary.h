#pragma once

#include "Dictionary.h"

#include <QString>

namespace tunelo {

// The iTunes library file named by the iApps preferences
// ("~/Library/Preferences/com.apple.iApps.plist", key "iTunesRecentDatabases": the first entry
// whose file exists), else "~/Music/iTunes/iTunes Music Library.xml" when that exists. Empty,
// with a log line, when there is none.
QString iTunesLibraryPath();

// Adds the tracks of an iTunes library file to the library by reference: no file is copied, and
// each song is keyed by the digest of its iTunes "Location". Podcasts, movies and entries without
// a location are left out, and so is an entry whose values cannot be read (with a log line). A
// song already in the library is replaced whole. A path that is empty, unreadable or not an
// iTunes library adds nothing: false, with a log line, and `error` (when given) says why.
bool mergeITunesLibrary(Dictionary &library, const QString &iTunesLibraryFile, QString *error = nullptr);

// Takes every song that came from iTunes out of the library (its files are not touched).
void removeITunesItems(Dictionary &library);

} // namespace tunelo
