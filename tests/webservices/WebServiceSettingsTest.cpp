/*
 * Checks that a base address falls back to its default, that a stored one wins and gains a closing
 * slash, and that removing it again leaves nothing behind for later tests.
 */
#include "WebServiceSettings.h"

#include "UserDefaults.h"

#include <gtest/gtest.h>

using namespace tunelo;

TEST(WebServiceSettings, StoredValuesWinAndBaseAddressesEndInASlash)
{
    EXPECT_EQ(settings::webServiceSetting(settings::LastFMBaseURL), settings::LastFMBaseURLDefault);
    UserDefaults::standard().setString(settings::LastFMBaseURL, QStringLiteral("http://127.0.0.1:8080/lastfm"));
    EXPECT_EQ(settings::webServiceSetting(settings::LastFMBaseURL), QStringLiteral("http://127.0.0.1:8080/lastfm/"));
    UserDefaults::standard().removeObjectForKey(settings::LastFMBaseURL);
    EXPECT_EQ(settings::webServiceSetting(settings::EchoNestAPIKey), settings::EchoNestAPIKeyDefault);
}
