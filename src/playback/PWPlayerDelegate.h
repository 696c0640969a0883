#pragma once

#include "NotificationCenter.h"
#include "WebStreamerDelegate.h"

#include <memory>

class QTimer;

namespace tunelo {

// What the player needs of the main window's controller. Everything arrives on the main thread.
class PWPlayerDelegate {
public:
    virtual ~PWPlayerDelegate() = default;

    // Every 0.1 s while a song is loaded.
    virtual void updateProgress(QTimer *timer) = 0;
    // "WebStreamerStatusChangedNotification" of the current streamer.
    virtual void playbackStateChanged(const Notification &notification) = 0;
    // The end-of-movie notification, of any movie.
    virtual void movieDidEnd(const Notification &notification) = 0;
    // The library's side of a song that fails: each streamer's delegate, and the receiver of
    // fileNotFound for a missing file.
    virtual std::shared_ptr<WebStreamerDelegate> dataManager() = 0;
};

} // namespace tunelo
