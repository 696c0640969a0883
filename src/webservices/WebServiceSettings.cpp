/*
 * Answers a setting from the stored user defaults first and from a table of built-in values
 * second, so a lookup works even when nothing was registered.
 */
#include "WebServiceSettings.h"

#include "UserDefaults.h"

namespace tunelo::settings {

QVariantMap webServiceDefaults()
{
    return {
        {EchoNestBaseURL, EchoNestBaseURLDefault},
        {EchoNestAPIKey, EchoNestAPIKeyDefault},
        {LastFMBaseURL, LastFMBaseURLDefault},
        {LastFMWebBaseURL, LastFMWebBaseURLDefault},
        {LastFMAPIKey, LastFMAPIKeyDefault},
        {MusicBrainzBaseURL, MusicBrainzBaseURLDefault},
        {ChartLyricsBaseURL, ChartLyricsBaseURLDefault},
        {SharingServiceBaseURL, SharingServiceBaseURLDefault},
        {SharingUsername, SharingUsernameDefault},
    };
}

QString webServiceSetting(const QString &key)
{
    QString value = UserDefaults::standard().stringForKey(key);
    // An empty stored value counts as unset, so clearing a setting brings its default back.
    if (value.isEmpty())
        value = webServiceDefaults().value(key).toString();
    // The key's own ending decides, so a new base address needs a key ending in "BaseURL" to get
    // its slash.
    if (key.endsWith(QLatin1String("BaseURL")) && !value.endsWith(QLatin1Char('/')))
        value.append(QLatin1Char('/'));
    return value;
}

} // namespace tunelo::settings
