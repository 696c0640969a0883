#pragma once

#include "JXNetworkDelegate.h"
#include "PWMainController.h"
#include "PWPlaylistDownloaderDelegate.h"

namespace tunelo {

// The controller's side of the discovery clients and of the network watcher. A class of its own,
// like the player's, so that the controller's own operations keep their plain names.
class MainControllerSearchDelegate : public PWPlaylistDownloaderDelegate, public JXNetworkDelegate {
public:
    explicit MainControllerSearchDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }

    bool implementsSearchCompletedWithResult() const override { return true; }
    void searchCompletedWithResult(const ArrayPtr &result, PWPlaylistDownloader *request) override
    {
        m_controller.searchCompletedWithResult(result, request);
    }
    bool implementsSearchFailedWithError() const override { return true; }
    void searchFailedWithError(const QString &error, PWPlaylistDownloader *request) override
    {
        m_controller.searchFailedWithError(error, request);
    }

    bool implementsConnectedToInternetNotification() const override { return true; }
    void connectedToInternetNotification() override { m_controller.connectedToInternetNotification(); }
    bool implementsDisconnectedFromInternetNotification() const override { return true; }
    void disconnectedFromInternetNotification() override { m_controller.disconnectedFromInternetNotification(); }
    bool implementsPause() const override { return true; }
    void pause() override { m_controller.pause(); }

private:
    PWMainController &m_controller;
};

} // namespace tunelo
