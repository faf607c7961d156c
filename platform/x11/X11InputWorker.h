#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/x11/KeycodeLending.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/X11LocalModifiers.h"
#include "platform/x11/X11TypingKeyboard.h"
#include "platform/x11/X11TypingPace.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace orvanta {

// Posts the queued input on a thread of its own, serving the requests that go ahead of the queue
// (letting go, dropping the queue, another typing's turn) between characters and in every wait.
// Owned by its X11Input, and by an X11Input::Exclusive while one lives; its members are its
// thread's but for those under `mutex` and the atomics.
struct X11InputWorker {
    using Clock = std::chrono::steady_clock;
    using Moment = Clock::time_point;

    // Made on its connection, with the keyboard extension set up (its first event `xkbEvent`);
    // `keyboard` is null when the keyboard map can't be read.
    X11InputWorker(xcb_connection_t* connection, xcb_window_t root, std::int32_t device,
                   std::uint8_t xkbEvent, std::shared_ptr<X11DisplayServer> displays,
                   X11ChangeRecord record);
    X11InputWorker(const X11InputWorker&) = delete;
    X11InputWorker& operator=(const X11InputWorker&) = delete;

    // Gives back what a host killed outright left: keys and buttons held, keycodes lent, Caps
    // Lock off.
    void giveBackEarlierRun();
    // The thread's loop, until `stopping`.
    void run();

    // Whether something ahead of the queue waits; under `mutex`.
    bool urgentLocked() const;

    // ---- shared with other threads, under `mutex` ----
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable done;
    std::deque<InputEvent> queue;
    bool busy = false;
    // Asked for by other threads, ahead of the queue.
    bool releaseAll = false;
    bool releaseKeysAsked = false;
    bool dropAsked = false;
    bool stopping = false;
    bool finished = false;
    // Other typings into the server that have the keyboard now (X11Input::Exclusive); the worker
    // parks once it let go of everything, and posts nothing until the last one goes.
    int exclusive = 0;
    bool parked = false;
    std::thread thread;
    // The modifier and Caps Lock flags the device holds as posted, for the main thread while
    // the events are on their way.
    std::atomic<std::uint64_t> deviceFlags{0};
    std::atomic<bool> working{false};
    std::atomic<bool> controlForCommand{false};

    // ---- the worker's thread ----
    xcb_connection_t* const connection;
    const xcb_window_t root;
    const std::shared_ptr<X11DisplayServer> displays;
    const X11ChangeRecord record;
    X11TypingPace pace;
    X11TypingKeyboard keyboard;
    KeycodeLending lending;
    X11LocalModifiers localModifiers;

private:
    using Stroke = TypingKeyboard::Stroke;

    bool urgent() const;
    bool sleepUntil(Moment until);
    bool serveUrgent();
    void readEvents();
    void note(const xcb_generic_event_t* event);
    void readKeymap();
    void pause(int milliseconds);

    std::optional<Stroke> strokeFor(std::uint32_t keysym) const;
    std::vector<std::uint32_t> coming(const std::vector<std::uint32_t>& rest);
    std::set<xcb_keycode_t> deviceKeycodes() const;
    void prepareTyping(bool text) { localModifiers.prepare(text, deviceKeycodes()); }
    void finishTyping() { localModifiers.finish(); }

    void noteFlags() { controlForCommand = commandControl != 0; }
    void useCommand();
    void endCommand();
    void modifiersChanged(std::uint16_t keyCode, std::uint64_t flags);
    std::vector<xcb_keycode_t> typedModifiers(std::uint64_t flags) const;
    void stroke(const Stroke& stroke, std::uint64_t flags);
    void typeText(const InputEvent& event);
    void moveTo(Point location);
    void scroll(double& carry, std::int32_t pixels, std::uint8_t forward, std::uint8_t back);
    void releaseHeldKeys();
    void releaseEverything();
    void handle(const InputEvent& event);

    // The device's physical keys: Mac key code -> the keycode its press went to.
    std::map<std::uint16_t, xcb_keycode_t> heldKeys;
    std::map<std::uint16_t, xcb_keycode_t> heldModifiers;
    // The device's Command, held but not yet posted: Control once another key or a click comes
    // with it, Super when it is let go alone.
    std::optional<std::uint16_t> command;
    xcb_keycode_t commandControl = 0;
    double carryVertical = 0;
    double carryHorizontal = 0;
    // How many times the queue was dropped: the text being typed goes with it.
    std::uint64_t drops = 0;
};

} // namespace orvanta
