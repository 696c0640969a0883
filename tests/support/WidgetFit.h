#pragma once

#include <QStringList>

class QWidget;

namespace tunelo::test {

// The controls of a window that a listener would see cut off: a visible label, button, field or
// box that reaches outside the window, or whose one-line text does not fit its width. Each entry
// names the control and what is wrong. Lay the window out (show it, or resize and process
// events) before asking.
QStringList controlsThatDoNotFit(QWidget *window);

} // namespace tunelo::test
