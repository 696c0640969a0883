#pragma once

#include <QStringList>

class QLabel;

namespace tunelo {

// What the information page controller asks of its owner, the main window's controller.
class PWWebViewControllerDelegate {
public:
    virtual ~PWWebViewControllerDelegate() = default;

    // The main window's information line, where the hint for the link under the mouse goes.
    virtual QLabel *urlField() = 0;
    // Starts a search for songs by these artists, shown as the newest recent search.
    virtual void beginSearchForArtists(const QStringList &artists) = 0;
    // Starts a search for songs with these tags.
    virtual void beginSearchForTags(const QStringList &tags) = 0;
    // Fetches a shared playlist and adds it to the library.
    virtual void openSharedPlaylist(const QString &shareID) = 0;
};

} // namespace tunelo
