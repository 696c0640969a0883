#include "InfoWebPage.h"

namespace tunelo {

InfoWebPage::InfoWebPage(QWebEngineProfile *profile, Policy policy, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_policy(std::move(policy))
{
}

bool InfoWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!m_policy)
        return false;
    // A frame inside the page (the track page's video) is outside content: whatever it does
    // counts as nothing the listener chose in our page.
    TuneloLinks::Cause cause = TuneloLinks::Cause::Other;
    if (isMainFrame && type == NavigationTypeLinkClicked)
        cause = TuneloLinks::Cause::PageLink;
    else if (isMainFrame && type == NavigationTypeFormSubmitted)
        cause = TuneloLinks::Cause::PageForm;
    return m_policy(url.toString(QUrl::FullyEncoded), cause);
}

} // namespace tunelo
