#include "OwnerWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>
#include <QWindow>

namespace tunelo {

namespace {

bool canOwn(const QWidget *window, const QWidget *panel)
{
    if (!window || window == panel || !window->isWindow() || !window->isVisible())
        return false;
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

} // namespace

QWidget *OwnerWindow::of(const QWidget *panel)
{
    if (QWidget *modal = QApplication::activeModalWidget(); canOwn(modal, panel))
        return modal;
    if (QWidget *active = QApplication::activeWindow(); canOwn(active, panel))
        return active;
    // Without a window manager nothing may be active; the order of the top-level list is no
    // order of any kind, so the main window is looked for by what it is.
    QWidget *other = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!canOwn(window, panel))
            continue;
        if (qobject_cast<QMainWindow *>(window))
            return window;
        if (!other && window->windowType() != Qt::Tool)
            other = window;
    }
    return other;
}

void OwnerWindow::attach(QWidget *panel)
{
    if (!panel || !panel->isWindow() || panel->parentWidget())
        return;
    QWidget *owner = OwnerWindow::of(panel);
    if (!owner)
        return;
    panel->winId();
    owner->winId();
    if (QWindow *handle = panel->windowHandle())
        handle->setTransientParent(owner->windowHandle());
}

} // namespace tunelo
