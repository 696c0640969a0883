#pragma once

#include "PWMainController.h"
#include "PWWebViewControllerDelegate.h"

namespace tunelo {

// The controller's side of the information pages: the information line, and the searches and
// shared playlists that the pages' links start.
class MainControllerWebViewDelegate : public PWWebViewControllerDelegate {
public:
    explicit MainControllerWebViewDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }

    QLabel *urlField() override { return m_controller.urlField(); }
    void beginSearchForArtists(const QStringList &artists) override { m_controller.beginSearchForArtists(artists); }
    void beginSearchForTags(const QStringList &tags) override { m_controller.beginSearchForTags(tags); }
    void openSharedPlaylist(const QString &shareID) override { m_controller.openSharedPlaylist(shareID); }

private:
    PWMainController &m_controller;
};

} // namespace tunelo
