/*
 * Defines string constants for use as lookup keys, where the text of the literal has to match
 * exactly, including spaces and case. Each is an inline variable, so the program holds one object
 * per key however many sources include the header. Changing a literal makes entries stored under
 * the earlier text unreachable, while renaming an identifier alone leaves stored data untouched.
 */
#pragma once

#include <QString>

// The keys of the records the application shares between its parts: songs, playlists, recent
// searches, the library file's root and the now-playing snapshot. One spelling, one place.
namespace tunelo::key {

// Songs
inline const QString ID = QStringLiteral("ID");
inline const QString Name = QStringLiteral("Name");
inline const QString Artist = QStringLiteral("Artist");
inline const QString Album = QStringLiteral("Album");
inline const QString Genre = QStringLiteral("Genre");
inline const QString Year = QStringLiteral("Year");
inline const QString Position = QStringLiteral("Position");
inline const QString Duration = QStringLiteral("Duration");
inline const QString Location = QStringLiteral("Location");
inline const QString Info = QStringLiteral("Info");
inline const QString Hotness = QStringLiteral("Hotness");
inline const QString Familiarity = QStringLiteral("Familiarity");
// The text has a space that the identifier lacks: looking up "FoundDate" would miss an entry
// stored under "Found Date".
inline const QString FoundDate = QStringLiteral("Found Date");
inline const QString PlayCount = QStringLiteral("Play Count");
inline const QString PlayDate = QStringLiteral("Play Date");
// The literal starts with a lower-case i, unlike the identifier.
inline const QString ITunes = QStringLiteral("iTunes");
inline const QString Favorite = QStringLiteral("Favorite");
inline const QString Downloaded = QStringLiteral("Downloaded");
inline const QString BrokenLink = QStringLiteral("Broken Link");
inline const QString Index = QStringLiteral("Index");
inline const QString CanAbort = QStringLiteral("Can Abort");
// Separate from "Can Abort", so one record can hold both entries.
inline const QString Abort = QStringLiteral("Abort");
inline const QString Progress = QStringLiteral("Progress");

// Playlists and recent searches ("ID", "Name" as above)
inline const QString Kind = QStringLiteral("Kind");
inline const QString Tracks = QStringLiteral("Tracks");
inline const QString ShareID = QStringLiteral("Share ID");
// Kept apart from "Name", so one record can carry both without either overwriting the other.
inline const QString SharedName = QStringLiteral("Shared Name");
inline const QString Description = QStringLiteral("Description");
inline const QString Tags = QStringLiteral("Tags");

// The library file's root
inline const QString ApplicationVersion = QStringLiteral("Application Version");
inline const QString Library = QStringLiteral("Library");
inline const QString Playlists = QStringLiteral("Playlists");
inline const QString RecentSearches = QStringLiteral("Recent Searches");

// The now-playing snapshot
inline const QString Track = QStringLiteral("Track");
inline const QString PlaylistItems = QStringLiteral("Playlist Items");
// Neither "Index" nor "Index Path" matches this key, so the three can sit in one record.
inline const QString PlaylistIndex = QStringLiteral("Playlist Index");
inline const QString PlaylistUID = QStringLiteral("Playlist UID");
inline const QString SourceType = QStringLiteral("Source Type");
inline const QString FilterType = QStringLiteral("Filter Type");
inline const QString IndexPath = QStringLiteral("Index Path");

// A shared playlist
inline const QString Username = QStringLiteral("Username");

} // namespace tunelo::key
