#include "platform/x11/X11TypingPace.h"

#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace orvanta {
namespace {

// The windows of the focused client watched for its user time: the focus, the windows of the
// client above it and the windows they name; toolkits nest a few at most.
constexpr std::size_t maxReaderWindows = 16;

} // namespace

X11TypingPace::X11TypingPace(xcb_connection_t* connection, xcb_window_t root, Worker worker)
    : connection_(connection), root_(root), worker_(std::move(worker)),
      inputMethods_(connection, root), idMask_(xcb_get_setup(connection)->resource_id_mask),
      wmProtocols_(internAtom(connection, "WM_PROTOCOLS")),
      wmPing_(internAtom(connection, "_NET_WM_PING")),
      userTime_(internAtom(connection, "_NET_WM_USER_TIME")),
      userTimeWindow_(internAtom(connection, "_NET_WM_USER_TIME_WINDOW")) {}

void X11TypingPace::note(const xcb_generic_event_t* event) {
    inputMethods_.note(event);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (changed->atom != userTime_ || std::find(reader_.windows.begin(), reader_.windows.end(),
                                                changed->window) == reader_.windows.end())
        return;
    ++reader_.read;
    reader_.signs = true;
}

void X11TypingPace::readFocus() {
    const auto reply =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    focus_ = reply ? reply->focus : xcb_window_t(XCB_NONE);
    follow(focus_);
}

// Follows the client that has the focus: the window with the focus and those above it that are
// its, and the window each names for its user time, are watched for the user time's changes.
void X11TypingPace::follow(xcb_window_t focus) {
    const bool none = focus == XCB_NONE || focus == root_ || focus == XCB_INPUT_FOCUS_POINTER_ROOT;
    const std::uint32_t client = none ? 0 : focus & ~idMask_;
    if (client == reader_.client)
        return;
    reader_ = Reader{};
    reader_.client = client;
    if (none)
        return;
    // A window manager's frame holds the client's window: its windows end there.
    for (xcb_window_t window = focus; window != XCB_NONE && window != root_ &&
                                      (window & ~idMask_) == client &&
                                      reader_.windows.size() < maxReaderWindows;) {
        reader_.windows.push_back(window);
        const auto named = own(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, userTimeWindow_, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        if (named && named->format == 32 && xcb_get_property_value_length(named.get()) == 4)
            reader_.windows.push_back(
                *static_cast<const xcb_window_t*>(xcb_get_property_value(named.get())));
        const auto tree =
            own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        window = tree ? tree->parent : xcb_window_t(XCB_NONE);
    }
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (const auto window : reader_.windows)
        // A window gone meanwhile is an error event the worker drops.
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &events);
}

// A key event went to the focused window: an app reading through an input method takes one
// message more from it before the key is done with, and an app that sets its user time sets it
// once more for a press.
void X11TypingPace::posting(bool press) {
    inputMethods_.posted(focus_, TypingKeyboard::seconds(answerSeconds));
    ++characterEvents_;
    if (press && reader_.client != 0)
        ++reader_.pressed;
}

bool X11TypingPace::waitUntilRead() {
    if (!reader_.signs)
        return false;
    // A client that reads its keys late but reads them is waited for: only one that says nothing
    // for a while is not.
    auto end = Clock::now() + TypingKeyboard::seconds(answerSeconds);
    for (auto read = reader_.read;;) {
        worker_.readEvents();
        if (reader_.read >= reader_.pressed)
            return true;
        if (reader_.read != read) {
            read = reader_.read;
            end = Clock::now() + TypingKeyboard::seconds(answerSeconds);
        }
        if (worker_.urgent() || xcb_connection_has_error(connection_) != 0)
            return false;
        if (Clock::now() >= end)
            break;
        waitForEvents(end);
    }
    // Silent: what it was sent is taken as read, and it is not waited for again until it says
    // it read a key.
    reader_.read = reader_.pressed;
    reader_.signs = false;
    return false;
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
    roundTrip();
    // A ping's answer is the surest sign: the client answers once it handled everything sent
    // before. A client that answers none is not pinged again, and said to have read its keys by
    // the signs it gives. Asked however old the last key is: a client on a busy machine reads
    // its keys seconds late.
    bool known = false;
    if (reader_.pings != Answers::no) {
        const auto window = pingableFocus();
        known = window && focusCaughtUp(*window, TypingKeyboard::seconds(answerSeconds));
        if (!worker_.urgent())
            reader_.pings = known ? Answers::yes : Answers::no;
    }
    if (!known)
        known = waitUntilRead();
    if (!known && settled > Clock::now() && !worker_.sleepUntil(settled))
        return;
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
        const double longest = interruptible ? busyInputMethodSeconds : answerSeconds;
        if (now >= last + TypingKeyboard::seconds(answerSeconds) ||
            now >= start + TypingKeyboard::seconds(longest)) {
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
    recentEvents_.push_back(std::exchange(characterEvents_, 0));
    if (recentEvents_.size() > ximCharactersAhead)
        recentEvents_.pop_front();
    if (!inputMethods_.running())
        return;
    worker_.readEvents();
    if (!inputMethods_.unanswered(focus_)) {
        waitUntilRead();
        return;
    }
    // An app that reads through the XIM server is done with a key once it took back an answer
    // for it; the last few characters may be on their way.
    std::uint64_t ahead = 0;
    for (const auto events : recentEvents_)
        ahead += events;
    const auto start = Clock::now();
    while (inputMethods_.unanswered(focus_).value_or(0) > ahead) {
        if (worker_.urgent() || xcb_connection_has_error(connection_) != 0)
            return;
        const auto end = std::max(start, inputMethods_.lastMessage().value_or(start)) +
                         TypingKeyboard::seconds(answerSeconds);
        if (Clock::now() >= end) {
            inputMethods_.level();
            return;
        }
        waitForEvents(end);
        worker_.readEvents();
    }
}

} // namespace orvanta
