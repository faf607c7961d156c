#include "Orvanta_Host/covers/X11CoverWindow.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvanta::X11CoverWindow {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool hasScreenAt(const QRect& frame) {
    return QGuiApplication::screenAt(frame.center()) != nullptr;
}

void prepare(QWidget* panel) {
    if (!onX11())
        return;
    panel->setWindowFlag(Qt::BypassWindowManagerHint, false);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    // The native window, made now so that its first map carries the state.
    const auto window = static_cast<xcb_window_t>(panel->winId());
    std::vector<xcb_atom_t> states;
    for (const char* name :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        if (const auto state = atom(connection, name); state != XCB_ATOM_NONE)
            states.push_back(state);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);
    xcb_flush(connection);
}

} // namespace orvanta::X11CoverWindow
