#pragma once

// The numbers the library and the window share for sources, filters and searches.
namespace tunelo {

// The top-level entries of the source list, by position.
enum PWSourceType : int {
    PWSourceNowPlaying = 0,
    PWSourceTopHot = 1,
    PWSourceRecommended = 2,
    PWSourceSeparator = 3,
    PWSourceRecentSearches = 4,
    PWSourceLibrary = 5,
    PWSourcePlaylists = 6,
};

// What the Library source shows.
enum PWFilterType : int {
    PWFilterAllMusic = 0,
    PWFilterDownloads = 1,
    PWFilterImportedFiles = 2,
    PWFilterFavorites = 3,
};

// The kind of a discovery request and of a recent search.
enum PWSearchType : int {
    PWSearchArtist = 1,
    PWSearchSimilarArtists = 2,
    PWSearchHottestArtists = 3,
    PWSearchRecommended = 4,
    PWSearchTags = 5,
};

// A playlist made by the listener (any other kind shows as a smart playlist).
constexpr int PWPlaylistKindUser = 0;

} // namespace tunelo
