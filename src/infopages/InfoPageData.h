#pragma once

#include "Array.h"
#include "Dictionary.h"

#include <QString>

namespace tunelo {

// What the information pages show of the playing song, as the page controller gathers it from
// the song information and the web-service answers. The lists hold the clients' records
// (PWFeedItem, PWArtistLinks, PWSimilarArtist, PWReleaseTrack) or names; none reads as empty.
//
// `bio`, `album_wiki` and `track_wiki` are HTML already reduced to text and application links
// (flattenHTMLIgnoringTuneloLinks, then "<br>" for line breaks) and go into a page as they are.
// `lyrics` is plain text with "<br>" between its lines. Everything else is plain text.
struct InfoPageData {
    QString artist;
    QString album;
    QString track;
    QString bio;
    QString familiarity;
    QString hotness;
    QString lyrics;
    ArrayPtr track_tags;
    ArrayPtr tags;
    ArrayPtr similar;
    ArrayPtr blogs;
    ArrayPtr videos;
    ArrayPtr news;
    ArrayPtr reviews;
    ArrayPtr images;
    ArrayPtr links;
    ArrayPtr tracklist;
    QString track_wiki;
    QString album_wiki;
    QString artwork;
    QString mbid;
    QString label;
    QString date;
    QString type;
};

} // namespace tunelo
