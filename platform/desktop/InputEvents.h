#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/Workspace.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// One input event as the host posts it, in the vocabulary of the engine: the Mac's event types,
// virtual key codes, modifier flags, click states and scroll phases. A desktop back end turns it
// into its own events.
struct InputEvent {
    enum class Type {
        leftMouseDown,
        leftMouseUp,
        rightMouseDown,
        rightMouseUp,
        mouseMoved,
        leftMouseDragged,
        rightMouseDragged,
        keyDown,
        keyUp,
        flagsChanged,
        scrollWheel,
    };
    enum class Button { left, right };

    Type type = Type::mouseMoved;
    Button button = Button::left;
    // Mouse events only; key and scroll events happen wherever the pointer is.
    Point location; // global display points
    std::uint64_t flags = 0;
    // The mouse click-state field; none when the event leaves it unset.
    std::optional<std::int64_t> clickState;
    // The vertical mouse delta; 0 leaves it unset.
    std::int32_t verticalDelta = 0;

    // Key events: the virtual key code, the characters typed (UTF-16 units; empty leaves the
    // key's own) and whether the event is an auto-repeat.
    std::uint16_t keyCode = 0;
    std::u16string text;
    bool autoRepeat = false;
    // Key and flags events that are no physical key's own change: typed keys (a text, or a key
    // name with modifier names), whose modifiers are held for them alone, and the flags change
    // that says again what the device holds after them or after modifiers left held.
    bool typed = false;

    // Scroll events, continuous and in pixels: wheel 1 is vertical, wheel 2 horizontal; the
    // scroll phase and momentum phase carry the Mac's raw values.
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    std::int64_t scrollPhase = 0;
    std::int64_t momentumPhase = 0;

    // The process the event goes to; none: the system's input stream, as if from the hardware.
    std::optional<Pid> target;

    bool operator==(const InputEvent&) const = default;
};

// The user's key-repeat settings, in seconds.
struct KeyRepeat {
    double delay = 0;
    double interval = 0;

    bool operator==(const KeyRepeat&) const = default;
};

// The system's cursor: its picture, at whatever resolution the desktop keeps it, its size in
// points and its hot spot (points from its top left).
struct CursorImage {
    Image image;
    Size size;
    Point hot;

    bool operator==(const CursorImage&) const = default;
};

// Where the host's input events go, and the system's input facts it posts by: the modifier
// flags the system holds, the pointer and its cursor, the double-click interval and the
// key-repeat settings. Main thread.
class EventSink {
public:
    virtual ~EventSink() = default;

    virtual void post(const InputEvent& event) = 0;
    // Lets go of every key and button the host's own input devices hold, noted or not; after
    // the held input it knows of was released. A sink that queues its input does it at once,
    // ahead of the queue.
    virtual void releaseEverything() = 0;
    // Lets go of the keys the host's own input devices hold, the buttons staying held; at once,
    // as above, the queued input staying queued.
    virtual void releaseKeys() = 0;
    // Drops the input posted and not delivered yet: its session ended. `settled` is called, on
    // any thread, once none of the input posted before can reach an app any more: what was
    // handed on is done with, or has been waited for as long as the desktop waits for an app.
    virtual void dropQueued(std::function<void()> settled) = 0;
    // None when the desktop cannot tell.
    virtual std::optional<Point> pointerLocation() const = 0;
    // The modifier flags of the system's own keyboard state, in the Mac's flag bits.
    virtual std::uint64_t modifierFlags() const = 0;
    // Seconds between the presses of a double click.
    virtual double doubleClickInterval() const = 0;
    // None when keys do not repeat.
    virtual std::optional<KeyRepeat> keyRepeat() const = 0;
    // None when the desktop shows no cursor or cannot tell it.
    virtual std::optional<CursorImage> cursorImage() const = 0;
};

} // namespace orvanta
