#pragma once

#include <QString>
#include <QVariantMap>

// Addresses the information pages link to or let load in place: settings, with their defaults here.
namespace tunelo::settings {

// The video site whose pages and embedded players load inside the view (plain HTTP, ending in "/").
inline const QString VideoSiteRootURL = QStringLiteral("VideoSiteRootURL");
inline const QString VideoSiteRootURLDefault = QStringLiteral("http://www.youtube.com/");

// The home pages that the pages' "Source:" footers name.
inline const QString LastFMHomePage = QStringLiteral("LastFMHomePage");
inline const QString LastFMHomePageDefault = QStringLiteral("http://www.last.fm/");
inline const QString EchoNestHomePage = QStringLiteral("EchoNestHomePage");
inline const QString EchoNestHomePageDefault = QStringLiteral("http://the.echonest.com/");
inline const QString ChartLyricsHomePage = QStringLiteral("ChartLyricsHomePage");
inline const QString ChartLyricsHomePageDefault = QStringLiteral("http://www.chartlyrics.com/");
inline const QString MusicBrainzHomePage = QStringLiteral("MusicBrainzHomePage");
inline const QString MusicBrainzHomePageDefault = QStringLiteral("http://musicbrainz.org/");

// Every default above, for the registration at start-up.
QVariantMap infoPageDefaults();

// The setting's stored value, else its default.
QString infoPageSetting(const QString &key);

// Whether a web address (as the engine or PageMarkup writes it) lies on the video site: under
// its root address, or under the same address over HTTPS.
bool isVideoSiteAddress(const QString &address);

} // namespace tunelo::settings
