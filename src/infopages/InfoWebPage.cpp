#include "InfoWebPage.h"

#include "InfoPageServer.h"
#include "Log.h"
#include "WebSnippets.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace tunelo {

namespace {

// Runs in a world of its own beside each main-frame document, out of reach of the page's
// scripts. In a page from the web, a link the listener clicks that leaves the page's site (an
// application address, another site) is asked for as a window instead: the engine marks that
// request as the listener's, which it does not for a script's navigation. Links within the site
// are left to the page. Registered before any script of the page, so it sees the click first.
const char linkClickWatcher[] = R"JS(
(function () {
    if (location.protocol === '%1:')
        return;
    function clickedLink(event) {
        var path = event.composedPath();
        for (var i = 0; i < path.length; ++i) {
            var node = path[i];
            if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href'))
                return node;
        }
        return null;
    }
    window.addEventListener('click', function (event) {
        if (!event.isTrusted)
            return;
        var link = clickedLink(event);
        if (!link)
            return;
        var web = link.protocol === 'http:' || link.protocol === 'https:';
        if (link.protocol !== 'tunelo:' && !(web && link.origin !== location.origin))
            return;
        event.preventDefault();
        window.open(link.href);
    }, true);
})();
)JS";

} // namespace

InfoWebPage::InfoWebPage(QWebEngineProfile *profile, Policy policy, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_policy(std::move(policy))
{
    installLinkClickWatcher();
    connect(this, &QWebEnginePage::newWindowRequested, this, &InfoWebPage::newWindowWanted);
}

void InfoWebPage::installLinkClickWatcher()
{
    QWebEngineScript watcher;
    watcher.setName(QStringLiteral("linkClickWatcher"));
    watcher.setWorldId(QWebEngineScript::ApplicationWorld);
    watcher.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watcher.setRunsOnSubFrames(false);
    watcher.setSourceCode(QString::fromLatin1(linkClickWatcher).arg(QLatin1String(InfoPageServer::schemeName)));
    scripts().insert(watcher);
}

bool InfoWebPage::showsOwnPage() const
{
    return url().toString().startsWith(WebSnippets::resourceBaseURL().toString());
}

bool InfoWebPage::canShow(const QUrl &address) const
{
    const InfoPageServer *server = InfoPageServer::of(profile());
    return !server || server->canShow(address);
}

bool InfoWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!m_policy)
        return false;
    // Going back past the pages that are kept stops at the last of them.
    if (!canShow(url)) {
        logLine(QStringLiteral("Page no longer kept: %1").arg(url.toString()));
        return false;
    }
    // A frame inside the page (the track page's video) is outside content, and so is a page from
    // the web in the main frame: whatever they do by themselves counts as nothing the listener
    // chose. Their links reach the policy as window requests (newWindowWanted).
    TuneloLinks::Cause cause = TuneloLinks::Cause::Other;
    if (isMainFrame && showsOwnPage()) {
        if (type == NavigationTypeLinkClicked)
            cause = TuneloLinks::Cause::PageLink;
        else if (type == NavigationTypeFormSubmitted)
            cause = TuneloLinks::Cause::PageForm;
    }
    return m_policy(url.toString(QUrl::FullyEncoded), cause);
}

void InfoWebPage::newWindowWanted(QWebEngineNewWindowRequest &request)
{
    // No window is ever made: the address is followed as the link it came from, in this view,
    // in the browser or as an application address.
    const QUrl address = request.requestedUrl();
    // An empty window is a page's own scratch space; there is nothing to follow.
    if (address.isEmpty() || address.scheme() == QLatin1String("about"))
        return;
    if (!request.isUserInitiated()) {
        logLine(QStringLiteral("Window refused: %1").arg(TuneloLinks::loggedAddress(address.toString())));
        return;
    }
    if (m_policy && canShow(address) && m_policy(address.toString(QUrl::FullyEncoded), TuneloLinks::Cause::PageLink))
        load(address);
}

} // namespace tunelo
