#pragma once

#include <QString>

// The keys of the records the web-service clients hand to their readers. They live apart from
// the song keys (RecordKeys.h) because several spell the same words for other things.
namespace tunelo::webkey {

// PWFeedItem: blog posts, news, reviews and videos of an artist's profile
inline const QString Title = QStringLiteral("Title");
inline const QString URL = QStringLiteral("URL");
inline const QString Summary = QStringLiteral("Summary");
inline const QString Date = QStringLiteral("Date");
inline const QString Release = QStringLiteral("Release");
inline const QString Site = QStringLiteral("Site");
inline const QString Image = QStringLiteral("Image");

// PWArtistLinks
inline const QString Official = QStringLiteral("Official");
inline const QString LastFM = QStringLiteral("Last FM");
inline const QString AOL = QStringLiteral("AOL");
inline const QString MySpace = QStringLiteral("MySpace");
inline const QString Amazon = QStringLiteral("Amazon");
inline const QString ITunes = QStringLiteral("iTunes");
inline const QString Musicbrainz = QStringLiteral("Musicbrainz");

// PWSimilarArtist: "Artist" and "URL"
inline const QString Artist = QStringLiteral("Artist");

// PWInfoRequest: "Artist", "Album", "Name" and "MBID"
inline const QString Album = QStringLiteral("Album");
inline const QString Name = QStringLiteral("Name");
inline const QString MBID = QStringLiteral("MBID");

// PWReleaseEvent: "Date", "Country", "Label"
inline const QString Country = QStringLiteral("Country");
inline const QString Label = QStringLiteral("Label");

// PWReleaseTrack: "Name", "Duration"
inline const QString Duration = QStringLiteral("Duration");

} // namespace tunelo::webkey
