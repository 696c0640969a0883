#include "WindowTitle.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tunelo {

void WindowTitle::showEmptyTitle(QWidget *window)
{
    if (!window || !window->isWindow() || !window->windowTitle().isEmpty())
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The window manager reads _NET_WM_NAME, where Qt wrote the name, before WM_NAME: with the
    // first gone and the second empty, the bar reads empty.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    static const char name[] = "_NET_WM_NAME";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
    if (!atom)
        return;
    if (atom->atom != XCB_ATOM_NONE)
        xcb_delete_property(connection, id, atom->atom);
    free(atom);
    xcb_flush(connection);
}

} // namespace tunelo
