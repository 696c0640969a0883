#include "InfoWebPage.h"

namespace tunelo {

InfoWebPage::InfoWebPage(QWebEngineProfile *profile, Policy policy, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_policy(std::move(policy))
{
}

bool InfoWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(isMainFrame);
    if (!m_policy)
        return false;
    return m_policy(url.toString(QUrl::FullyEncoded), type == NavigationTypeFormSubmitted);
}

} // namespace tunelo
