#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/intake/LineRation.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/input/ClickCounter.h"
#include "OrvantaKit/input/KeyTranslation.h"
#include "platform/desktop/InputEvents.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// Posts the device's keys, pointer and scrolling as the Mac's input events into one event sink,
// and keeps what all of that posting shares: the keyboard as posted, the click counter, which
// mouse buttons the host holds, and the auto-repeat of the one key held down. It keeps the
// Mac's vocabulary (key codes, flags, click states, scroll phases) and leaves turning it into a
// desktop's own events to the sink.
//
// One per bound desktop, made by the desktop binding and held by the environment's input
// closures. Main thread; its repeat timer holds it weakly.
class InputPoster : public std::enable_shared_from_this<InputPoster> {
public:
    // Nothing repeats for longer than this, whatever the device leaves held down.
    static constexpr double longestRepeat = 30.0;
    // A hold shorter than this is a plain key press and not worth a line.
    static constexpr double heldLineAfter = 0.4;
    // Key code of the left Control key, on the flags changes that bring the Mac's modifier state
    // back to what the device holds.
    static constexpr std::uint16_t flagsKeyCode = 59;
    // The modifier keys a device can leave held: Shift, Control, Option and Command.
    static constexpr std::uint64_t heldModifierMask = 0x1E0000;

    static std::shared_ptr<InputPoster> make(std::shared_ptr<EventSink> sink,
                                             std::shared_ptr<Clock> clock,
                                             std::shared_ptr<Scheduler> scheduler);
    InputPoster(const InputPoster&) = delete;
    InputPoster& operator=(const InputPoster&) = delete;
    ~InputPoster();

    // Points the environment's input closures, and the lock screen's click and Left Arrow, at
    // this poster.
    void bind(HostEnvironment::Input& input, HostEnvironment::LockScreen& lockScreen);

    // One pointer message of the device: kind "down", "up", "rightdown", "rightup", any other a
    // move (a drag while a button is held, the right one first); x and y are fractions of the
    // rectangle, held within it; a non-zero push is the vertical mouse delta. A position that is
    // not a number posts nothing.
    void pointer(const std::string& kind, double x, double y, Rect rect, int push);
    // A left click at the point, as the lock screen is clicked: down and up, nothing else set.
    void click(Point point);
    // One physical key change by HID usage, with its auto-repeat.
    void physicalKey(std::int64_t usage, bool down);
    // Types the text, one character (grapheme cluster) at a time, or else presses the named key,
    // with the modifiers named. With a process, the keys go to that process alone.
    void postKey(const std::optional<std::string>& text, const std::optional<std::string>& key,
                 const std::vector<std::string>& modifiers, std::optional<Pid> process = {});
    // One continuous scroll step.
    void postScroll(const ScrollEvent& event);

    void startKeyRepeat(std::uint16_t keyCode);
    void stopKeyRepeat();
    // Releases modifiers the system holds but the device does not.
    void releaseStrayModifiers();
    void releaseMouseButtons();
    // Stops the repeat and releases every key and modifier held.
    void releaseKeys();
    // Stops the repeat and releases every key, modifier and mouse button held.
    void releaseAllInput();

    // The key code of a key name ("return", "left", "f5", ...); none for other names.
    static std::optional<std::uint16_t> keyNameCode(const std::string& name);

    KeyboardState postedKeyboardState;
    ClickCounter clickCounter;
    bool leftButtonHeld = false;
    bool rightButtonHeld = false;

private:
    InputPoster(std::shared_ptr<EventSink> sink, std::shared_ptr<Clock> clock,
                std::shared_ptr<Scheduler> scheduler);

    void repeatStep(std::uint16_t keyCode);
    void postKeyEvent(const MacKeyEvent& event);
    void postFlags(std::uint64_t flags);

    std::shared_ptr<EventSink> sink_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    // A device may name keys this desktop has none of, once a message and without end.
    static constexpr std::size_t missingKeyLinesAMinute = 10;
    LineRation missingKeyLines_{*scheduler_, missingKeyLinesAMinute};

    // The repeating key: when it went down (uptime), its repeats, the cap on them and the delay
    // it repeats after.
    std::optional<double> keyDownTime_;
    std::int64_t repeatCount_ = 0;
    std::int64_t repeatLimit_ = 0;
    double repeatDelay_ = 0;
    // The first firing after the delay, then the steady one.
    std::optional<Timer> repeatTimer_;
};

} // namespace orvanta
