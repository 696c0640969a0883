#include "TuneloLinks.h"

#include "InfoPageSettings.h"
#include "Log.h"
#include "WebServiceKeys.h"
#include "WebSnippets.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringDecoder>

#include <functional>

namespace tunelo {

namespace {

const QString scheme = QStringLiteral("tunelo://");
const QString tagSearch = QStringLiteral("tunelo://search/tag/");
const QString artistSearch = QStringLiteral("tunelo://search/artist/");
const QString similarSearch = QStringLiteral("tunelo://search/artist/similar");
const QString openPlaylist = QStringLiteral("tunelo://open/playlist/");

QString localized(const char *text)
{
    return QCoreApplication::translate("PWWebViewController", text);
}

QStringList names(const ArrayPtr &list)
{
    return list ? list->toStringList() : QStringList();
}

// The argument of a search link: its last path component decoded. No value when the link has
// none (the start page's form sent empty gives "tunelo://search/artist/", whose last component
// would be the word "artist") or when it does not decode.
std::optional<QString> searchArgument(const QString &address, const QString &prefix)
{
    QString rest = address.mid(prefix.size());
    while (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.isEmpty()) {
        logLine(QStringLiteral("Empty search ignored: %1").arg(address));
        return std::nullopt;
    }
    std::optional<QString> argument = TuneloLinks::decoded(TuneloLinks::lastPathComponent(address));
    if (!argument)
        logLine(QStringLiteral("Undecodable URL ignored: %1").arg(address));
    return argument;
}

} // namespace

QString TuneloLinks::loggedAddress(const QString &address)
{
    constexpr qsizetype loggedLength = 300;
    return address.size() > loggedLength ? address.left(loggedLength) + QStringLiteral("...") : address;
}

std::optional<QString> TuneloLinks::applicationAddress(const QString &text)
{
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    return scheme + text.mid(scheme.size());
}

QString TuneloLinks::lastPathComponent(const QString &address)
{
    QString path = address;
    while (path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

std::optional<QString> TuneloLinks::decoded(const QString &component)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(component.toUtf8());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

TuneloLinks::Navigation TuneloLinks::decideNavigation(const QString &address, Cause cause, const QByteArray &formBody)
{
    using Kind = Navigation::Kind;
    // Our own pages, served from memory with their resources, and the emptied view.
    if (address.startsWith(WebSnippets::resourceBaseURL().toString()) || address == QLatin1String("about:blank"))
        return {Kind::LoadInPlace, address};
    // The track page's video frame, and the site's pages opened from a "Watch video..." link.
    if (settings::isVideoSiteAddress(address))
        return {Kind::LoadInPlace, address};
    // Only what the listener chose acts or leaves for the browser. A frame loading (a video on
    // some other host), a page from the web moving by itself, a redirect or the history does
    // neither: it would start searches or open browser windows without anyone asking.
    const bool chosenInPage = cause == Cause::PageLink || cause == Cause::PageForm;
    if (chosenInPage && address.startsWith(scheme)) {
        QString target = address;
        if (cause == Cause::PageForm) {
            const QStringList pieces = QString::fromUtf8(formBody).split(u'=');
            if (pieces.size() > 1)
                target += pieces.at(1);
        }
        return {Kind::Dispatch, target};
    }
    // Only web pages go to the browser: a link must not get to start whatever program the desktop
    // has for some other scheme.
    if (cause == Cause::PageLink
        && (address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"))))
        return {Kind::OpenInBrowser, address};
    logLine(QStringLiteral("Navigation refused: %1").arg(loggedAddress(address)));
    return {Kind::Refuse, address};
}

bool TuneloLinks::followNavigation(TuneloLinkTarget &target, const QString &address, Cause cause,
                                   const QByteArray &formBody)
{
    const Navigation navigation = decideNavigation(address, cause, formBody);
    switch (navigation.kind) {
    case Navigation::Kind::LoadInPlace:
        return true;
    case Navigation::Kind::OpenInBrowser:
        target.openInBrowser(QUrl(navigation.address, QUrl::TolerantMode));
        return false;
    case Navigation::Kind::Dispatch:
        handleURLString(target, navigation.address);
        return false;
    case Navigation::Kind::Refuse:
        return false;
    }
    return false;
}

void TuneloLinks::handleURLString(TuneloLinkTarget &target, const QString &address)
{
    static const QHash<QString, std::function<void(TuneloLinkTarget &)>> pages = {
        {QStringLiteral("tunelo://current/artist"), [](TuneloLinkTarget &t) { t.loadArtistPage(false, false); }},
        {QStringLiteral("tunelo://current/artist/more"), [](TuneloLinkTarget &t) { t.loadArtistPage(true, false); }},
        {QStringLiteral("tunelo://current/artist/less"), [](TuneloLinkTarget &t) { t.loadArtistPage(false, false); }},
        {QStringLiteral("tunelo://current/album"), [](TuneloLinkTarget &t) { t.loadAlbumPage(); }},
        {QStringLiteral("tunelo://current/track"), [](TuneloLinkTarget &t) { t.loadTrackPage(); }},
        {QStringLiteral("tunelo://current/images"), [](TuneloLinkTarget &t) { t.resetImageIndex(); t.loadImagesPage(); }},
        {QStringLiteral("tunelo://current/images/more"), [](TuneloLinkTarget &t) { t.loadImagesPage(); }},
        {QStringLiteral("tunelo://current/videos"), [](TuneloLinkTarget &t) { t.loadFeedPage(PWInfoPage::Videos); }},
        {QStringLiteral("tunelo://current/news"), [](TuneloLinkTarget &t) { t.loadFeedPage(PWInfoPage::News); }},
        {QStringLiteral("tunelo://current/blogs"), [](TuneloLinkTarget &t) { t.loadFeedPage(PWInfoPage::Blogs); }},
        {QStringLiteral("tunelo://current/reviews"), [](TuneloLinkTarget &t) { t.loadFeedPage(PWInfoPage::Reviews); }},
    };
    if (const auto page = pages.constFind(address); page != pages.constEnd()) {
        (*page)(target);
        return;
    }

    if (address.startsWith(tagSearch)) {
        // A tag keeps its "+" signs: tags such as "drum+bass" are written that way.
        if (const std::optional<QString> tag = searchArgument(address, tagSearch))
            target.beginSearchForTags({*tag});
        return;
    }
    if (address == similarSearch) {
        QStringList artists = {target.artist()};
        if (const ArrayPtr similar = target.similar())
            for (const Value &entry : *similar)
                if (const DictionaryPtr record = entry.toDictionary())
                    artists.append(record->string(webkey::Artist));
        target.beginSearchForArtists(artists);
        return;
    }
    if (address == QLatin1String("tunelo://search/artist/alltags")) {
        target.beginSearchForTags(names(target.tags()));
        return;
    }
    if (address.startsWith(artistSearch)) {
        // The start page's form writes blanks as "+".
        if (std::optional<QString> name = searchArgument(address, artistSearch)) {
            name->replace(u'+', u' ');
            if (name->trimmed().isEmpty())
                logLine(QStringLiteral("Empty search ignored: %1").arg(address));
            else
                target.beginSearchForArtists({*name});
        }
        return;
    }
    if (address == QLatin1String("tunelo://search/song/alltags")) {
        const QStringList trackTags = names(target.trackTags());
        target.beginSearchForTags(trackTags.isEmpty() ? names(target.tags()) : trackTags);
        return;
    }
    if (address.startsWith(openPlaylist)) {
        QString rest = address.mid(openPlaylist.size());
        while (rest.endsWith(u'/'))
            rest.chop(1);
        // Share ids go to the sharing service as they came, escapes and all.
        if (!rest.isEmpty()) {
            target.openSharedPlaylist(lastPathComponent(address));
            return;
        }
    }
    logLine(QStringLiteral("Unknown URL event: %1").arg(address));
}

std::optional<QString> TuneloLinks::hintForLink(const QString &linkAddress, PWInfoPage currentPage)
{
    if (linkAddress.isEmpty())
        return QString();
    const auto argument = [&linkAddress] {
        const QString component = lastPathComponent(linkAddress);
        return decoded(component).value_or(component).replace(u'+', u' ');
    };
    if (linkAddress == similarSearch)
        return localized("Search for songs by artists like these");
    if (linkAddress.endsWith(QLatin1String("/alltags")))
        return localized("Search for songs with all of these tags");
    if (linkAddress.startsWith(artistSearch))
        return localized("Search for songs by %1").arg(argument());
    if (linkAddress.startsWith(tagSearch))
        return localized("Search for songs tagged %1").arg(argument());
    if (linkAddress.startsWith(QLatin1String("http://")))
        return currentPage == PWInfoPage::Images ? QStringLiteral("Click to enlarge") : linkAddress;
    return std::nullopt;
}

} // namespace tunelo
