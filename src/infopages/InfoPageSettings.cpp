#include "InfoPageSettings.h"

#include "UserDefaults.h"

namespace tunelo::settings {

QVariantMap infoPageDefaults()
{
    return {
        {VideoSiteRootURL, VideoSiteRootURLDefault},
        {LastFMHomePage, LastFMHomePageDefault},
        {EchoNestHomePage, EchoNestHomePageDefault},
        {ChartLyricsHomePage, ChartLyricsHomePageDefault},
        {MusicBrainzHomePage, MusicBrainzHomePageDefault},
    };
}

QString infoPageSetting(const QString &key)
{
    const QString value = UserDefaults::standard().stringForKey(key);
    return value.isEmpty() ? infoPageDefaults().value(key).toString() : value;
}

} // namespace tunelo::settings
