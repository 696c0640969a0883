/*
 * Sets up the controller of the information web view with its delegate and passes it the playing
 * track or an error message; until setUpWebController has run, the accessors return null and the
 * load calls do nothing.
 */
#include "PWMainController.h"

#include "MainControllerWebViewDelegate.h"
#include "PWWebViewController.h"
#include "WebScrollView.h"

#include <QWebEngineView>

namespace tunelo {

void PWMainController::setUpWebController()
{
    m_webViewDelegate = std::make_unique<MainControllerWebViewDelegate>(*this);
    m_webController = std::make_unique<PWWebViewController>();
    // The controller gets a bare pointer; m_webViewDelegate keeps the ownership.
    m_webController->setDelegate(m_webViewDelegate.get());
}

PWWebViewController *PWMainController::webController() const
{
    return m_webController.get();
}

QWidget *PWMainController::informationView()
{
    return m_webController ? static_cast<QWidget *>(m_webController->scrollView()) : nullptr;
}

void PWMainController::loadInformationForNowPlayingTrack()
{
    if (m_webController)
        m_webController->loadDataForTrack(nowplayingTrack());
}

void PWMainController::loadErrorPage(const QString &message)
{
    if (m_webController)
        m_webController->loadErrorPage(message);
}

} // namespace tunelo
