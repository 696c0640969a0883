#include "InfoWebPage.h"

#include "InfoPageServer.h"
#include "Log.h"
#include "WebSnippets.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace tunelo {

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
    // The track page's video frame asks for windows too.
    watcher.setRunsOnSubFrames(true);
    watcher.setSourceCode(m_linkClickWatcher.scriptSource(QLatin1String(InfoPageServer::schemeName)));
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
    const QUrl requested = request.requestedUrl();
    // An empty window is a page's own scratch space; there is nothing to follow.
    if (requested.isEmpty() || requested.scheme() == QLatin1String("about"))
        return;
    // The listener's gesture alone says nothing: a page's or a frame's script asks for windows in
    // it as freely as a link does. Only the watcher's mark tells a link the listener clicked.
    const std::optional<QString> link = m_linkClickWatcher.clickedLinkAddress(requested);
    if (!link || !request.isUserInitiated()) {
        logLine(QStringLiteral("Window refused: %1").arg(TuneloLinks::loggedAddress(link.value_or(requested.toString()))));
        return;
    }
    const QUrl address(*link);
    if (m_policy && canShow(address) && m_policy(*link, TuneloLinks::Cause::PageLink))
        load(address);
}

} // namespace tunelo
