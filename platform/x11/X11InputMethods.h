#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace orvanta {

// Follows what the X input methods (XIM: ibus, fcitx and the like) and their clients hand each
// other, to tell when the keys posted into an app are done with. An app that reads its keys
// through an input method hands each key event to it and takes it back (or what the input method
// made of it) before it looks the key up in the keyboard map; each message goes as a property
// ("_client…" one way, "_server…" the other) on a small window of the reader's at the root, and
// the reader deletes it as it reads it. So a key posted into such an app is looked up once the
// app read one message more from its input method, and every key posted is once it read as many
// as keys were posted into it and no message waits.
//
// One per X11 input, owned by its worker: it watches on the worker's connection, whose events the
// worker hands it (the worker selects the root window's substructure, where the small windows are
// made, and its properties); the worker's thread only.
class X11InputMethods {
public:
    using Clock = std::chrono::steady_clock;

    // Starts watching the windows at the root now.
    X11InputMethods(xcb_connection_t* connection, xcb_window_t root);

    // What an event of the connection says: a small window made at the root is watched from now
    // on; a message put on one or read from it is counted.
    void note(const xcb_generic_event_t* event);
    // A key event posted while `focus` had the keyboard focus. Posting after a rest (nothing
    // posted and no message for `rest`) starts with the counts level: nothing was on its way.
    void posted(xcb_window_t focus, Clock::duration rest);
    // Sets the counts level, as when every key came back: a key an input method kept (its own
    // shortcut) or posted into a window that was not focused any more never does.
    void level();

    // Whether an input method serves XIM clients on this server (names itself in XIM_SERVERS), as
    // the root window's property changes tell (its owner selects them).
    bool running() const { return running_; }
    // Whether every app that reads through an input method took back as many messages as keys
    // were posted into it, and no message waits to be read.
    bool caughtUp() const;
    // How many of the keys posted into the app that owns the window it has not taken back from
    // its input method yet (a message put for it and not read counting as not taken); none while
    // it is not known to read through an input method.
    std::optional<std::uint64_t> unanswered(xcb_window_t window) const;
    // When a message was last put or read; none before the first.
    std::optional<Clock::time_point> lastMessage() const { return last_; }

private:
    // An app that reads through an input method, by the base of its windows' ids.
    struct Client {
        // The small window its messages come to: gone with the app, whose windows' ids the
        // server then gives the next app.
        xcb_window_t window = XCB_NONE;
        std::uint64_t posted = 0;
        std::uint64_t answered = 0;
    };

    void watch(xcb_window_t window);
    void readServers();
    bool isMessage(xcb_atom_t atom, bool& toClient);
    std::uint32_t clientOf(xcb_window_t window) const { return window & ~idMask_; }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint32_t idMask_;
    xcb_atom_t servers_ = XCB_NONE;
    // Per atom, whether its name is a message's, and which way.
    std::map<xcb_atom_t, std::pair<bool, bool>> names_;
    std::set<std::pair<xcb_window_t, xcb_atom_t>> waiting_;
    std::map<std::uint32_t, Client> clients_;
    // Keys posted into windows of apps not known yet to read through an input method.
    std::map<std::uint32_t, std::uint64_t> postedElsewhere_;
    std::optional<Clock::time_point> last_;
    std::optional<Clock::time_point> lastPosted_;
    bool running_ = false;
};

} // namespace orvanta
