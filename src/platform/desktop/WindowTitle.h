#pragma once

class QWidget;

namespace tunelo {

// What the window manager shows in a window's title bar.
class WindowTitle {
public:
    // Qt never lets a title bar read empty: it puts the application's name in place of an empty
    // title. A panel whose title is empty on purpose calls this after the window exists and
    // before it shows, and again after any new title.
    static void showEmptyTitle(QWidget *window);
};

} // namespace tunelo
