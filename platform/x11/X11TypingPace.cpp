#include "platform/x11/X11TypingPace.h"

#include "platform/x11/XcbReply.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvanta {
namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    const auto reply = own(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

} // namespace

X11TypingPace::X11TypingPace(xcb_connection_t* connection, xcb_window_t root, Worker worker)
    : connection_(connection), root_(root), worker_(std::move(worker)),
      inputMethods_(connection, root), wmProtocols_(intern(connection, "WM_PROTOCOLS")),
      wmPing_(intern(connection, "_NET_WM_PING")) {}

void X11TypingPace::readFocus() {
    const auto reply =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    focus_ = reply ? reply->focus : xcb_window_t(XCB_NONE);
}

// A key event went to the focused window: an app reading through an input method takes one
// message more from it before the key is done with.
void X11TypingPace::posting() {
    inputMethods_.posted(focus_, TypingKeyboard::seconds(answerSeconds));
}

void X11TypingPace::roundTrip() {
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// The top-level window of the client with the keyboard focus when it answers the window
// manager's ping; none otherwise.
std::optional<xcb_window_t> X11TypingPace::pingableFocus() {
    const auto focus =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || wmPing_ == XCB_NONE)
        return std::nullopt;
    // The focus may be a window inside the client's own; a window manager's frame holds it.
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 8 && window != XCB_NONE && window != root_ &&
                        window != XCB_INPUT_FOCUS_POINTER_ROOT;
         ++depth) {
        const auto protocols = own(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, wmProtocols_, XCB_ATOM_ATOM, 0, 32), nullptr));
        if (protocols && protocols->format == 32) {
            const auto* atoms =
                static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
            const auto count = xcb_get_property_value_length(protocols.get()) / 4;
            if (std::find(atoms, atoms + count, wmPing_) != atoms + count)
                return window;
        }
        const auto tree =
            own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree)
            break;
        window = tree->parent;
    }
    return std::nullopt;
}

// Pings the focused client as a window manager does and waits for its answer: a client answers
// once it read every event sent before, so the keys typed are read through the map as it was.
// Whether it answered within `limit`.
bool X11TypingPace::focusCaughtUp(xcb_window_t window, Clock::duration limit) {
    const std::uint32_t id = ++pings_;
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = wmProtocols_;
    ping.data.data32[0] = wmPing_;
    ping.data.data32[1] = id;
    ping.data.data32[2] = window;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&ping));
    xcb_flush(connection_);
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && xcb_connection_has_error(connection_) == 0 && !worker_.urgent()) {
        while (auto* event = xcb_poll_for_event(connection_)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            const bool pong = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                              message->type == wmProtocols_ && message->data.data32[0] == wmPing_ &&
                              message->data.data32[1] == id;
            worker_.note(event);
            std::free(event);
            if (pong)
                return true;
        }
        waitForEvents(end);
    }
    return false;
}

// Waits for the server's next event until `end`, in short steps: a request of another thread is
// seen within one.
void X11TypingPace::waitForEvents(Moment end) {
    // Letting go must come within a tenth of a second of the request.
    constexpr long long step = 10;
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    ::poll(&descriptor, 1, static_cast<int>(std::clamp<long long>(left, 1, step)));
}

void X11TypingPace::waitForClients(Moment settled) {
    if (settled > Clock::now()) {
        roundTrip();
        const auto window = pingableFocus();
        const bool answered =
            window && focusCaughtUp(*window, TypingKeyboard::seconds(answerSeconds));
        if (!answered && !worker_.sleepUntil(settled))
            return;
    }
    waitForInputMethods();
}

void X11TypingPace::waitForInputMethods(bool interruptible) {
    if (!inputMethods_.running())
        return;
    roundTrip();
    worker_.readEvents();
    const auto start = Clock::now();
    while (xcb_connection_has_error(connection_) == 0 && !(interruptible && worker_.urgent())) {
        const auto last = std::max(start, inputMethods_.lastMessage().value_or(start));
        const auto now = Clock::now();
        if (inputMethods_.caughtUp() &&
            now >= last + TypingKeyboard::seconds(inputMethodQuietSeconds))
            return;
        // Keys typed on this computer keep the input method busy: the wait has an end of its
        // own whatever goes on.
        if (now >= last + TypingKeyboard::seconds(answerSeconds) ||
            now >= start + TypingKeyboard::seconds(answerSeconds)) {
            // A key the input method kept, or one that went to another window, never comes
            // back: what is on its way now is taken as come.
            inputMethods_.level();
            return;
        }
        waitForEvents(now + TypingKeyboard::seconds(inputMethodQuietSeconds));
        worker_.readEvents();
    }
}

void X11TypingPace::afterCharacter() {
    if (!inputMethods_.running())
        return;
    roundTrip();
    if (const auto window = pingableFocus())
        focusCaughtUp(*window, TypingKeyboard::seconds(answerSeconds));
}

} // namespace orvanta
