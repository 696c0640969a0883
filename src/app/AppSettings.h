#pragma once

#include <QString>
#include <QVariantMap>

// The settings of the application shell that are not the library's or the web services': the web
// pages the menus open, the feedback form and the switches of the preferences window. Every
// address is a setting so that a mirror (or a test) can stand in; the defaults live here only.
namespace tunelo::settings {

// The product site; the support page is this address followed by "support/", the page of shared
// playlists this address followed by "playlists/".
inline const QString ProductSiteURL = QStringLiteral("ProductSiteURL");
inline const QString ProductSiteURLDefault = QStringLiteral("https://www.tunelo.org/");
// The maker's home page, opened by every other web-site menu item.
inline const QString HomePageURL = QStringLiteral("HomePageURL");
inline const QString HomePageURLDefault = QStringLiteral("https://www.tunelo.org/about/");
// The Echo Nest's home page, shown as the status text of the idle window.
inline const QString EchoNestHomeURL = QStringLiteral("EchoNestHomeURL");
inline const QString EchoNestHomeURLDefault = QStringLiteral("http://the.echonest.com/");
// Where the listener tells us what went wrong or what they wish for.
inline const QString FeedbackFormURL = QStringLiteral("FeedbackFormURL");
inline const QString FeedbackFormURLDefault = QStringLiteral("https://www.tunelo.org/feedback/");
// Where a shared playlist's public link is offered to the listener's friends: scheme and host,
// to which "home?status=" and "share.php?u=" with the link are added.
inline const QString TwitterShareURL = QStringLiteral("TwitterShareURL");
inline const QString TwitterShareURLDefault = QStringLiteral("https://twitter.com/");
inline const QString FacebookShareURL = QStringLiteral("FacebookShareURL");
inline const QString FacebookShareURLDefault = QStringLiteral("https://www.facebook.com/");

// Switches that no operation writes: only the preferences window sets them.
inline const QString WantsPublicShare = QStringLiteral("WantsPublicShare");
inline const QString PlayAllSourcesContinuously = QStringLiteral("PlayAllSourcesContinuously");
inline const QString UseAquaScrollers = QStringLiteral("UseAquaScrollers");

// The address defaults above, for the registration at start-up.
inline QVariantMap appAddressDefaults()
{
    return {
        {ProductSiteURL, ProductSiteURLDefault},
        {HomePageURL, HomePageURLDefault},
        {EchoNestHomeURL, EchoNestHomeURLDefault},
        {FeedbackFormURL, FeedbackFormURLDefault},
        {TwitterShareURL, TwitterShareURLDefault},
        {FacebookShareURL, FacebookShareURLDefault},
    };
}

// The stored address, else its default: an address cleared in the preferences falls back to the
// default rather than opening nothing.
QString appAddress(const QString &key);

} // namespace tunelo::settings

namespace tunelo::settings {

// The web host whose reachability decides whether the application counts as online; the default
// is JXNetwork's.
inline const QString ReachabilityHostName = QStringLiteral("ReachabilityHostName");

} // namespace tunelo::settings
