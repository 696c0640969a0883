#pragma once

#include <QString>
#include <QVariantMap>

// Where the web-service clients send their requests, and the keys they send: settings, so that a
// listener (or a test) can point them elsewhere. The defaults live here and nowhere else.
namespace tunelo::settings {

inline const QString EchoNestBaseURL = QStringLiteral("EchoNestBaseURL");
inline const QString EchoNestBaseURLDefault = QStringLiteral("http://developer.echonest.com/");
inline const QString EchoNestAPIKey = QStringLiteral("EchoNestAPIKey");
inline const QString EchoNestAPIKeyDefault = QStringLiteral("TUNELO0ECHONEST0KEY");

inline const QString LastFMBaseURL = QStringLiteral("LastFMBaseURL");
inline const QString LastFMBaseURLDefault = QStringLiteral("http://ws.audioscrobbler.com/");
inline const QString LastFMWebBaseURL = QStringLiteral("LastFMWebBaseURL");
inline const QString LastFMWebBaseURLDefault = QStringLiteral("http://www.last.fm/");
inline const QString LastFMAPIKey = QStringLiteral("LastFMAPIKey");
inline const QString LastFMAPIKeyDefault = QStringLiteral("tunelo0lastfm0key");

inline const QString MusicBrainzBaseURL = QStringLiteral("MusicBrainzBaseURL");
inline const QString MusicBrainzBaseURLDefault = QStringLiteral("http://musicbrainz.org/");

inline const QString ChartLyricsBaseURL = QStringLiteral("ChartLyricsBaseURL");
inline const QString ChartLyricsBaseURLDefault = QStringLiteral("http://api.chartlyrics.com/");

inline const QString SharingServiceBaseURL = QStringLiteral("SharingServiceBaseURL");
inline const QString SharingServiceBaseURLDefault = QStringLiteral("http://www.tunelo.org/");
inline const QString SharingUsername = QStringLiteral("SharingUsername");
inline const QString SharingUsernameDefault = QStringLiteral("");

// Every default above, for the registration at start-up.
QVariantMap webServiceDefaults();

// The setting's stored value, else its default; a base address always ends in "/".
QString webServiceSetting(const QString &key);

} // namespace tunelo::settings
