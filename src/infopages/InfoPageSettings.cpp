/*
 * Reads the page addresses from the user defaults on each call, with a built-in table as fallback,
 * and tests addresses against the video site's root found that way.
 */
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
    // An empty stored value counts as unset; a key outside the table gives an empty string.
    return value.isEmpty() ? infoPageDefaults().value(key).toString() : value;
}

bool isVideoSiteAddress(const QString &address)
{
    const QString root = infoPageSetting(VideoSiteRootURL);
    // Every string starts with an empty one, so an empty root would match any address.
    if (root.isEmpty())
        return false;
    // Case-sensitive prefix match; the root's final "/" keeps longer host names from matching.
    if (address.startsWith(root))
        return true;
    // The site answers its plain-HTTP embed addresses by moving to HTTPS; the move is the same
    // site.
    if (root.startsWith(QLatin1String("http://")))
        return address.startsWith(QStringLiteral("https://") + root.mid(7));
    // A root already on HTTPS ends here: its plain-HTTP form does not match.
    return false;
}

} // namespace tunelo::settings
