/*
 * Keeps cover panels above other windows on X11. prepare gives a panel to the window manager,
 * writes its state properties before it is first mapped and registers it with the one
 * StackingWatch. From then on a change of the root window's active window or stacking order queues
 * a restack, which first takes the focus from a full-screen window under a cover and then raises
 * the covers if another window lies above one. A count per window limits the first step and the
 * last order raised for limits the second, so a window manager that resists is not fought without
 * end.
 */
#include "Orvanta_Host/covers/X11CoverWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvanta::X11CoverWindow {
namespace {

// Waits for the server's answer. The 0 lets the server create a name it does not know yet, so
// XCB_ATOM_NONE stands for a failed request.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

std::vector<std::uint32_t> values(xcb_connection_t* connection, xcb_window_t window,
                                  xcb_atom_t property) {
    std::vector<std::uint32_t> out;
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    // The length is in bytes and the entries are four bytes each: 12 bytes give 3 values. A
    // missing property has format 0 and leaves the list empty.
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

// Where a window lies on the root window; none when it is gone.
std::optional<QRect> frameOf(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    auto* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    // The geometry's own x and y are relative to the parent, which may be a window manager's
    // frame, so the corner is translated to the root.
    auto* at = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    std::optional<QRect> out;
    if (geometry != nullptr && at != nullptr)
        out = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(at);
    return out;
}

// Watches the root window's active window and stacking order while covers show, and keeps the
// covers over both. Main thread: Qt hands its X events over there.
class StackingWatch final : public QAbstractNativeEventFilter {
public:
    // A window manager that hands the focus straight back would otherwise start a tug of war.
    static constexpr int takesPerWindow = 3;

    StackingWatch(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), active_(atom(connection, "_NET_ACTIVE_WINDOW")),
          stacking_(atom(connection, "_NET_CLIENT_LIST_STACKING")),
          state_(atom(connection, "_NET_WM_STATE")),
          fullScreen_(atom(connection, "_NET_WM_STATE_FULLSCREEN")) {
        // Added to what Qt listens for on the root window, not in place of it.
        auto* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, root), nullptr);
        const std::uint32_t mask = (attributes != nullptr ? attributes->your_event_mask : 0) |
                                   XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(attributes);
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    }

    void add(QWidget* panel) { panels_.emplace_back(panel); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client; the other seven hold the event's
        // type.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window != root_ || (notify->atom != active_ && notify->atom != stacking_))
            return false;
        // After Qt has handled the event, and once for a burst of them.
        if (!pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    pending_ = false;
                    restack();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void restack() {
        std::vector<QWidget*> shown;
        std::set<xcb_window_t> covers;
        // The watch does not own the panels; pointers that turned null when a panel was deleted
        // are dropped before the rest are used.
        std::erase_if(panels_, [](const QPointer<QWidget>& panel) { return panel.isNull(); });
        for (const auto& panel : panels_)
            if (panel->isVisible()) {
                shown.push_back(panel.data());
                covers.insert(static_cast<xcb_window_t>(panel->winId()));
            }
        if (shown.empty()) {
            // With no cover showing the counts start over, so next time a window can lose the
            // focus three times again.
            taken_.clear();
            return;
        }
        takeFocus(shown, covers);
        raise(shown, covers);
        xcb_flush(connection_);
    }

    // Acts only on an active full-screen window whose centre lies under a cover. In the EWMH
    // stacking order a focused full-screen window goes above those marked _NET_WM_STATE_ABOVE, so
    // raising alone may not put a cover over it.
    void takeFocus(const std::vector<QWidget*>& shown, const std::set<xcb_window_t>& covers) {
        const auto active = values(connection_, root_, active_);
        if (active.empty() || active.front() == XCB_NONE || covers.count(active.front()) != 0)
            return;
        const xcb_window_t window = active.front();
        const auto states = values(connection_, window, state_);
        if (std::find(states.begin(), states.end(), fullScreen_) == states.end())
            return;
        const auto frame = frameOf(connection_, root_, window);
        if (!frame)
            return;
        for (QWidget* panel : shown) {
            const auto cover = static_cast<xcb_window_t>(panel->winId());
            const auto covered = frameOf(connection_, root_, cover);
            if (!covered || !covered->contains(frame->center()))
                continue;
            // The count is compared before it goes up: 0, 1 and 2 let the focus be taken, and the
            // fourth try finds 3 and stops.
            if (taken_[window]++ >= takesPerWindow)
                return;
            xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, cover, XCB_CURRENT_TIME);
            return;
        }
    }

    // Raises the covers when another window is above one of them, once for each stacking order
    // seen: a manager that keeps another window on top answers every raise with the same order.
    void raise(const std::vector<QWidget*>& shown, const std::set<xcb_window_t>& covers) {
        const auto order = values(connection_, root_, stacking_);
        const auto lowestCover = std::find_if(
            order.begin(), order.end(), [&](std::uint32_t w) { return covers.count(w) != 0; });
        // The list runs from the bottom up. In [A, cover, B, cover] B follows the lowest cover, so
        // the covers are raised; [A, cover, cover] needs nothing. With no cover in the list the
        // range is empty, which counts as on top.
        const bool onTop = std::all_of(lowestCover, order.end(),
                                       [&](std::uint32_t w) { return covers.count(w) != 0; });
        if (onTop || order == raisedFor_)
            return;
        raisedFor_ = order;
        for (QWidget* panel : shown)
            panel->raise();
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t active_;
    xcb_atom_t stacking_;
    xcb_atom_t state_;
    xcb_atom_t fullScreen_;
    std::vector<QPointer<QWidget>> panels_;
    std::map<xcb_window_t, int> taken_;
    std::vector<std::uint32_t> raisedFor_;
    bool pending_ = false;
};

// Made with the first panel, for the application's whole run.
StackingWatch* watch(xcb_connection_t* connection) {
    // Built from the first caller's connection; later calls get the same object and their argument
    // is not used. Qt does not own an event filter but goes on calling it, so the object is kept.
    static StackingWatch* made = [connection] {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        auto* one = new StackingWatch(connection, screen->root);
        QCoreApplication::instance()->installNativeEventFilter(one);
        return one;
    }();
    return made;
}

} // namespace

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool hasScreenAt(const QRect& frame) {
    // The centre decides, so a screen of another size that holds it counts too.
    return QGuiApplication::screenAt(frame.center()) != nullptr;
}

void prepare(QWidget* panel) {
    if (!onX11())
        return;
    // A window manager leaves a bypassing window alone and would not act on the states below. The
    // flag has to change before winId() creates the native window.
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
    // Written straight to the property, which EWMH provides for before the window is mapped; later
    // changes are requested from the window manager by message.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    // In EWMH this value asks for the window to appear on all desktops.
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);
    xcb_flush(connection);
    watch(connection)->add(panel);
}

} // namespace orvanta::X11CoverWindow
