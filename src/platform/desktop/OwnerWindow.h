#pragma once

class QWidget;

namespace tunelo {

// The window that an alert or a panel belongs to. A window manager keeps a window in front of
// the one it is transient for, and without one nothing does: a parentless dialog goes behind
// the main window the moment that is raised, while still blocking every click on it.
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
