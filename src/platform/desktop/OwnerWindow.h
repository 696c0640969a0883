#pragma once

class QWidget;

namespace tunelo {

// The window that an alert or a panel belongs to, which it is made transient for so that it
// stays in front of it. An alert that stands on the wrong window (a second alert on the main
// window rather than on the first alert, a dialog on none) can end up behind the main window,
// without a window manager to raise it, while it still blocks every click there.
class OwnerWindow {
public:
    // The modal window in front, else the active window, else the application's main window,
    // else any other visible window; never `panel` itself, a menu or a tool tip. Null while no
    // window shows (a start's welcome, for instance).
    static QWidget *of(const QWidget *panel = nullptr);
    // Makes a top-level panel that has no parent widget transient for its owner. Called just
    // before the panel shows: the window system reads the owner when the panel is mapped.
    static void attach(QWidget *panel);
};

} // namespace tunelo
