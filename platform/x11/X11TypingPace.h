#pragma once

#include "platform/x11/TypingKeyboard.h"
#include "platform/x11/X11InputMethods.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace orvanta {

// Paces the typing by the clients that read it, on the signs they give of having read a key:
// an app that reads its keys through an input method's XIM server takes back one message from it
// per key; GTK, Qt, Chromium and the like set their window's user time (_NET_WM_USER_TIME) to
// each key press they read; and a client that answers a window manager's ping has read every
// event sent before. Before the keyboard map changes, it waits until no client can still read a
// key typed before through it (the focused client says so, or the last key is old enough), and,
// while an input method runs, until the keys it took are back with the apps that read through
// it; while an input method runs, after each character until the focused app has read it, so the
// input method and the toolkit's module for it hold at most that one.
//
// A client is waited for only once it gave a sign, and then for `answerSeconds` at most: one
// that gives none that long is taken as silent, and not waited for again until it gives one; a
// client that answers no ping is not pinged again.
//
// One per X11 input, owned by its worker, on the worker's connection and thread.
class X11TypingPace {
public:
    using Clock = std::chrono::steady_clock;
    using Moment = Clock::time_point;

    // A client reads a key event through the keyboard map as it stands when the client reads
    // the event: a lent keycode is lent to another character only once the focused client said
    // it read its last press (a sign, or an answer to a ping) within this, or, from a client
    // that says nothing, once its last press is old enough. A busy client says so within a
    // second; one that says nothing this long is taken as silent.
    static constexpr double answerSeconds = 2;
    // A client that reads its keys through an input method (XIM) looks a key up only once the
    // input method handed it back: while an input method runs, the map changes only once every
    // such client took back as many answers as keys went to it, none waits to be read, and no
    // message went between them for this long (a client may be about to read its next key; an
    // input method answers a key within milliseconds); or once nothing went for `answerSeconds`
    // (a key the input method kept, a client that stopped reading).
    static constexpr double inputMethodQuietSeconds = 0.1;
    // An input method on a busy machine answers seconds late, but answers; keys typed on this
    // computer keep it busy as long as the person types: a wait that something more urgent
    // may cut short ends after this whatever goes on (one that nothing cuts, as when the input
    // lets go for another typing, after `answerSeconds`).
    static constexpr double busyInputMethodSeconds = 10;
    // An XIM server answers each key of xterm's through several programs, late on a busy machine:
    // this many characters may be on their way to such an app, so the typing is not held to
    // one round trip a character, and no more than these arrive after a session's end.
    static constexpr std::size_t ximCharactersAhead = 8;

    // What the pace asks of the worker it runs on.
    struct Worker {
        // Whether something more urgent waits (letting go, a drop): every wait ends for it.
        std::function<bool()> urgent;
        // Sleeps until then unless something more urgent comes; whether it slept the whole while.
        std::function<bool(Moment)> sleepUntil;
        // What an event of the connection says, to everyone on it.
        std::function<void(const xcb_generic_event_t*)> note;
        // Reads and notes the events the server sent meanwhile.
        std::function<void()> readEvents;
    };

    X11TypingPace(xcb_connection_t* connection, xcb_window_t root, Worker worker);

    // What an event of the connection says of the input methods' traffic and the keys read.
    void note(const xcb_generic_event_t* event);
    // Which window has the keyboard focus, for the key events that follow.
    void readFocus();
    // A key event goes to the focused window now.
    void posting(bool press);

    // Returns once no client can still read a key typed before through the map about to
    // change: once the focused client says so, else (a client that says nothing) once the last
    // key is `settled`; and, while an input method runs, once none of its clients still has a
    // key with it. Sooner when something more urgent comes.
    void waitForClients(Moment settled);
    // Returns once no key is between an input method and a client of its, and none went between
    // them for a moment (the client may be reading its next key); or once nothing went between
    // them for long, as a client that stopped reading leaves them.
    void waitForInputMethods(bool interruptible = true);
    // While an input method runs, a toolkit's module for it hands each key the app reads to the
    // input method over its bus and takes it back: many keys on their way at once come back out
    // of order (fcitx5's GTK module on a busy machine), and keys the input method holds still
    // reach the app after the session's end. So after each character the typing waits for the
    // focused app to have read, by the signs it gives, every key it was sent (an XIM app: all
    // but those of the last `ximCharactersAhead` characters).
    void afterCharacter();

private:
    enum class Answers { unknown, yes, no };

    // The client with the keyboard focus, as the pace follows the signs it gives.
    struct Reader {
        // The base of its windows' ids; 0: no client has the focus.
        std::uint32_t client = 0;
        // Its windows whose user time says a key press was read.
        std::vector<xcb_window_t> windows;
        std::uint64_t pressed = 0;
        std::uint64_t read = 0;
        // It gave a sign of a key read, and has not fallen silent since.
        bool signs = false;
        Answers pings = Answers::unknown;
    };

    void follow(xcb_window_t focus);
    std::optional<xcb_window_t> pingableFocus();
    bool focusCaughtUp(xcb_window_t window, Clock::duration limit);
    // Waits until the focused client read every key posted into it, by the signs it gives;
    // whether it said so.
    bool waitUntilRead();
    void waitForEvents(Moment end);
    void roundTrip();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    Worker worker_;
    X11InputMethods inputMethods_;
    std::uint32_t idMask_;
    xcb_atom_t wmProtocols_ = XCB_NONE;
    xcb_atom_t wmPing_ = XCB_NONE;
    xcb_atom_t userTime_ = XCB_NONE;
    xcb_atom_t userTimeWindow_ = XCB_NONE;
    Reader reader_;
    // The key events posted since the last character was done, and per character for the last
    // few.
    std::uint64_t characterEvents_ = 0;
    std::deque<std::uint64_t> recentEvents_;
    std::uint32_t pings_ = 0;
    // The window that had the keyboard focus when the event being posted was taken.
    xcb_window_t focus_ = XCB_NONE;
};

} // namespace orvanta
