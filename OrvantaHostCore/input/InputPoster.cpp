/*
 * Turns pointer, key and scroll input into events and posts them to one sink. Physical keys pass
 * through postedKeyboardState, which decides what is posted, and drive a single auto-repeat timer.
 * Text and named keys bypass that state, so a flags change afterwards puts the device's modifiers
 * back. The two button flags make moves into drags and tell the release path which buttons to
 * lift. The closures set by bind share ownership of the poster, while the repeat timer refers to
 * it weakly.
 */
#include "OrvantaHostCore/input/InputPoster.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/UnicodeText.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <charconv>
#include <cmath>
#include <map>

namespace orvanta {
namespace {

using Type = InputEvent::Type;
using Button = InputEvent::Button;

// The device's fraction held within [0, 1]: the device is trusted with where it points on its
// own display, not with a point far outside it.
double fraction(double value) {
    // Written as a negation so that NaN, which fails the comparison, gives 0 just as a negative
    // value does.
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

// The whole points of the rectangle's side the fraction reaches.
double reach(double value, double side) {
    // Truncated, not rounded: 0.5 of a side of 1511 is 755.5 and gives 755.
    return std::trunc(fraction(value) * side);
}

// Matching is exact, so "Cmd" is not "cmd", unlike key names, which are lowercased first. Names
// outside the table are ignored.
KeyModifiers modifierFlags(const std::vector<std::string>& names) {
    static const std::map<std::string, KeyModifiers> byName{
        {"cmd", KeyModifiers::command},
        {"ctrl", KeyModifiers::control},
        {"option", KeyModifiers::option},
        {"shift", KeyModifiers::shift},
    };
    KeyModifiers flags;
    for (const auto& name : names)
        if (const auto found = byName.find(name); found != byName.end())
            flags.insert(found->second);
    return flags;
}

// Changes ASCII letters alone and ignores the locale; the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string asciiLower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Seconds as the log writes them: "0.25", "1".
std::string seconds(double value) {
    char buffer[32];
    // to_chars writes no terminator, so the string's length has to come from the returned end
    // pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// An empty target addresses no particular process. The typed mark stays false for physical keys
// and their repeats, and is set for text, named keys and flags changes made by postFlags.
InputEvent keyEvent(Type type, std::uint16_t keyCode, KeyModifiers flags,
                    std::optional<Pid> target = {}, bool typed = false) {
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags.rawValue;
    event.target = target;
    event.typed = typed;
    return event;
}

} // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required: bind
// calls shared_from_this and the key repeat calls weak_from_this.
std::shared_ptr<InputPoster> InputPoster::make(std::shared_ptr<EventSink> sink,
                                               std::shared_ptr<Clock> clock,
                                               std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<InputPoster>(
        new InputPoster(std::move(sink), std::move(clock), std::move(scheduler)));
}

// The default initializer of missingKeyLines_ dereferences scheduler_, so the scheduler must not
// be null and must stay declared before that member.
InputPoster::InputPoster(std::shared_ptr<EventSink> sink, std::shared_ptr<Clock> clock,
                         std::shared_ptr<Scheduler> scheduler)
    : sink_(std::move(sink)), clock_(std::move(clock)), scheduler_(std::move(scheduler)) {
    clickCounter.interval = sink_->doubleClickInterval();
}

InputPoster::~InputPoster() {
    if (repeatTimer_)
        repeatTimer_->cancel();
}

void InputPoster::bind(HostEnvironment::Input& input, HostEnvironment::LockScreen& lockScreen) {
    const auto self = shared_from_this();
    input.pointer = [self](const std::string& kind, double x, double y, Rect rect, int push) {
        self->pointer(kind, x, y, rect, push);
    };
    input.physicalKey = [self](std::int64_t usage, bool down) { self->physicalKey(usage, down); };
    input.key =
        [self](const std::optional<std::string>& text, const std::optional<std::string>& key,
               const std::vector<std::string>& modifiers) { self->postKey(text, key, modifiers); };
    input.trackpadScroll = [self](ScrollEvent event) { self->postScroll(event); };
    // Captures the sink alone, since a position query needs nothing of the poster's state.
    input.pointerLocation = [sink = sink_] { return sink->pointerLocation(); };
    input.releaseAll = [self] { self->releaseAllInput(); };
    input.releaseButtons = [self] { self->releaseMouseButtons(); };
    input.releaseKeys = [self] { self->releaseKeys(); };
    input.dropQueued = [self](std::function<void()> settled) {
        // The desktop says so on its own thread, or at once on this one.
        self->sink_->dropQueued(
            [scheduler = self->scheduler_, settled = std::move(settled)]() mutable {
                if (isMainThread())
                    settled();
                else
                    scheduler->post(std::move(settled));
            });
    };
    lockScreen.click = [self](Point point) { self->click(point); };
    // The press starts the auto-repeat and the release stops it within the same call, before the
    // timer has had a turn to fire.
    lockScreen.leftArrow = [self] {
        constexpr std::int64_t leftArrow = 80;
        self->physicalKey(leftArrow, true);
        self->physicalKey(leftArrow, false);
    };
}

void InputPoster::pointer(const std::string& kind, double x, double y, Rect rect, int push) {
    // Checked before any state changes: fraction would turn a NaN into 0 and click at the
    // rectangle's edge, and a button flag would be set for an event without a usable place.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rect.size.width) ||
        !std::isfinite(rect.size.height) || !std::isfinite(rect.minX()) ||
        !std::isfinite(rect.minY()))
        return;
    InputEvent event;
    // With a rectangle starting at x = 100 and 800 wide, a fraction of 0.25 lands at 100 + 200 =
    // 300.
    event.location =
        Point{rect.minX() + reach(x, rect.size.width), rect.minY() + reach(y, rect.size.height)};
    if (kind == "down") {
        event.type = Type::leftMouseDown;
        leftButtonHeld = true;
    } else if (kind == "up") {
        event.type = Type::leftMouseUp;
        leftButtonHeld = false;
    } else if (kind == "rightdown") {
        event.type = Type::rightMouseDown;
        event.button = Button::right;
        rightButtonHeld = true;
    } else if (kind == "rightup") {
        event.type = Type::rightMouseUp;
        event.button = Button::right;
        rightButtonHeld = false;
    } else if (rightButtonHeld) {
        event.type = Type::rightMouseDragged;
        event.button = Button::right;
    } else if (leftButtonHeld) {
        event.type = Type::leftMouseDragged;
    } else {
        event.type = Type::mouseMoved;
    }
    // A modifier still held by the system could turn a click into a Command-click or alter a drag,
    // so strays go before everything but a plain move. The flags change must reach the sink ahead
    // of the button event.
    if (event.type != Type::mouseMoved)
        releaseStrayModifiers();
    event.flags = postedKeyboardState.flags.rawValue;
    if (event.type == Type::leftMouseDown) {
        // Shift-clicks extend a selection, so this down is posted as a single click and is not
        // registered with the counter.
        if (postedKeyboardState.flags.contains(KeyModifiers::shift)) {
            event.clickState = 1;
        } else {
            // The user may have changed the setting since the last click.
            if (const double interval = sink_->doubleClickInterval();
                std::isfinite(interval) && interval >= 0)
                clickCounter.interval = interval;
            // A negative or non-finite setting has left the previous interval in place. Uptime is
            // used because changes to the wall clock do not move it.
            event.clickState =
                clickCounter.registerDown(event.location.x, event.location.y, clock_->uptime());
        }
    } else if (event.type == Type::leftMouseUp || event.type == Type::leftMouseDragged) {
        // Takes the count of the last registered down, so if that down counted as 2, its up and
        // any drag between them carry 2 as well.
        event.clickState = clickCounter.count;
    }
    event.verticalDelta = push;
    sink_->post(event);
}

// Leaves the button flags and the click counter alone: both events go out together, so no later
// move or release has a held button to deal with.
void InputPoster::click(Point point) {
    InputEvent down;
    down.type = Type::leftMouseDown;
    down.location = point;
    InputEvent up = down;
    up.type = Type::leftMouseUp;
    sink_->post(down);
    sink_->post(up);
}

void InputPoster::physicalKey(std::int64_t usage, bool down) {
    // An empty result means there is nothing to post, and the repeat is then left as it was.
    const auto translated = postedKeyboardState.press(usage, down);
    if (!translated) {
        // press can also return nothing for a usage that does have a key code, so the code is
        // looked up again before logging. The matching up stays silent.
        if (down && !hidUsageKeyCode(usage))
            missingKeyLines_.line("host: HID usage " + std::to_string(usage) +
                                  " has no key here — nothing posted");
        return;
    }
    postKeyEvent(*translated);
    // A new key down takes the repeat over from the key before it, and any key up ends it. A
    // modifier change does neither.
    if (translated->kind == MacKeyEvent::Kind::down)
        startKeyRepeat(translated->keyCode);
    else if (translated->kind == MacKeyEvent::Kind::up)
        stopKeyRepeat();
}

// Leaves the repeat alone, which lets releaseKeys use it for its ups as well.
void InputPoster::postKeyEvent(const MacKeyEvent& event) {
    const Type type = event.kind == MacKeyEvent::Kind::down ? Type::keyDown
                      : event.kind == MacKeyEvent::Kind::up ? Type::keyUp
                                                            : Type::flagsChanged;
    sink_->post(keyEvent(type, event.keyCode, event.flags));
}

// The mask is the whole modifier state to be in force afterwards, not a change to it; zero lets go
// of every modifier.
void InputPoster::postFlags(std::uint64_t flags) {
    sink_->post(keyEvent(Type::flagsChanged, flagsKeyCode, KeyModifiers{flags}, {}, true));
}

// Case does not matter, so "Return" and "return" both give 36. Both "delete" and "backspace" mean
// the backward delete, 51.
std::optional<std::uint16_t> InputPoster::keyNameCode(const std::string& name) {
    static const std::map<std::string, std::uint16_t> codes{
        {"return", 36},  {"enter", 36},     {"delete", 51}, {"backspace", 51}, {"tab", 48},
        {"escape", 53},  {"esc", 53},       {"space", 49},  {"f5", 96},        {"up", 126},
        {"down", 125},   {"left", 123},     {"right", 124}, {"home", 115},     {"end", 119},
        {"pageup", 116}, {"pagedown", 121},
    };
    const auto found = codes.find(asciiLower(name));
    if (found == codes.end())
        return std::nullopt;
    return found->second;
}

void InputPoster::postKey(const std::optional<std::string>& text,
                          const std::optional<std::string>& key,
                          const std::vector<std::string>& modifiers, std::optional<Pid> process) {
    const KeyModifiers flags = modifierFlags(modifiers);
    // Text wins over a key name; empty text counts as none and falls through to the key.
    if (text && !text->empty()) {
        const auto unicode = UnicodeText::unicode(*text);
        const auto bounds = UnicodeText::characterBoundaries(unicode);
        // Boundaries 0, 1, 3 give two characters, of one and two UTF-16 units, so a surrogate pair
        // or combining sequence goes out in one event. Comparing i + 1 with the size also keeps an
        // empty list from underflowing.
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const auto start = bounds[i];
            const auto length = bounds[i + 1] - start;
            std::u16string units(static_cast<std::size_t>(length), u'\0');
            unicode.extract(start, length, reinterpret_cast<UChar*>(units.data()));
            // Key code 0 is the same for every character; what is typed travels in the event's
            // text.
            auto down = keyEvent(Type::keyDown, 0, flags, process, true);
            down.text = units;
            auto up = down;
            up.type = Type::keyUp;
            sink_->post(down);
            sink_->post(up);
        }
        // The events carried these modifiers without a modifier key going down, so the device's
        // own state is posted again to keep them from sticking.
        if (!flags.empty())
            postFlags(postedKeyboardState.flags.rawValue);
        return;
    }
    if (!key)
        return;
    const auto code = keyNameCode(*key);
    if (!code) {
        missingKeyLines_.line("host: no key named " + WireLimits::logSafe(*key) +
                              " — nothing posted");
        return;
    }
    const auto keyFlags = KeyboardState::flagsForKeyCode(*code, flags);
    sink_->post(keyEvent(Type::keyDown, *code, keyFlags, process, true));
    sink_->post(keyEvent(Type::keyUp, *code, keyFlags, process, true));
    // If the device holds Command and the key events went out without it, the flags differ and
    // Command is put back. When they agree, no extra event is needed.
    if (keyFlags != postedKeyboardState.flags)
        postFlags(postedKeyboardState.flags.rawValue);
}

void InputPoster::postScroll(const ScrollEvent& scroll) {
    // Checked once, as the gesture opens; its later steps and the momentum do not ask the sink
    // again.
    if (scroll.phase == ScrollEvent::Phase::began)
        releaseStrayModifiers();
    InputEvent event;
    event.type = Type::scrollWheel;
    event.flags = postedKeyboardState.flags.rawValue;
    // Wheel 1 is the vertical axis and wheel 2 the horizontal, as in Core Graphics scroll events.
    event.wheel1 = scroll.dy;
    event.wheel2 = scroll.dx;
    // The enumerators' numeric values go out as they are, so renumbering either enum changes what
    // the sink receives.
    event.scrollPhase = static_cast<std::int64_t>(scroll.phase);
    event.momentumPhase = static_cast<std::int64_t>(scroll.momentum);
    sink_->post(event);
}

void InputPoster::startKeyRepeat(std::uint16_t keyCode) {
    // Ends the previous key's repeat first, so one timer at most runs and that key's hold is
    // logged with its own count.
    stopKeyRepeat();
    const auto repeat = sink_->keyRepeat();
    // A setting of no interval, or one that is not a sensible number, is a keyboard that does
    // not repeat: dividing by it would make the cap meaningless.
    if (!repeat || !std::isfinite(repeat->interval) || repeat->interval <= 0 ||
        !std::isfinite(repeat->delay) || repeat->delay < 0)
        return;
    // Besides timing the hold, a set keyDownTime_ marks the repeat as active.
    keyDownTime_ = clock_->uptime();
    repeatCount_ = 0;
    // An interval of 0.25 s allows 30 / 0.25 = 120 repeats. The INT32_MAX bound keeps the cast in
    // range for a tiny interval; one above 30 s gives 0, and the first firing then ends the repeat
    // without posting.
    repeatLimit_ = static_cast<std::int64_t>(
        std::floor(std::min(longestRepeat / repeat->interval, static_cast<double>(INT32_MAX))));
    repeatDelay_ = repeat->delay;
    const std::weak_ptr<InputPoster> weak = weak_from_this();
    const double interval = repeat->interval;
    repeatTimer_ = scheduler_->after(repeat->delay, [weak, keyCode, interval] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->repeatStep(keyCode);
        // repeatStep clears keyDownTime_ when the key is up or the cap is reached; a steady timer
        // must not be started after that.
        if (!self->keyDownTime_)
            return;
        self->repeatTimer_ = self->scheduler_->every(interval, [weak, keyCode] {
            if (const auto self = weak.lock())
                self->repeatStep(keyCode);
        });
    });
}

void InputPoster::repeatStep(std::uint16_t keyCode) {
    // Tested before posting, so a limit of 120 posts exactly 120 repeats and the next firing stops
    // the timer.
    if (!postedKeyboardState.heldKeys.contains(keyCode) || repeatCount_ >= repeatLimit_) {
        stopKeyRepeat();
        return;
    }
    // Flags are read afresh for each repeat, so a Shift pressed during the hold shows in the
    // repeats that follow.
    auto event = keyEvent(Type::keyDown, keyCode,
                          KeyboardState::flagsForKeyCode(keyCode, postedKeyboardState.flags));
    event.autoRepeat = true;
    sink_->post(event);
    ++repeatCount_;
}

void InputPoster::stopKeyRepeat() {
    // Clearing the time below makes a second call log nothing, so callers need not check whether a
    // key is repeating.
    if (keyDownTime_) {
        const double held = clock_->uptime() - *keyDownTime_;
        if (held > heldLineAfter)
            Log::line("host: key held " + std::to_string(std::llround(held * 1000)) + " ms, " +
                      std::to_string(repeatCount_) + " repeats (delay " + seconds(repeatDelay_) +
                      " s)");
    }
    keyDownTime_.reset();
    if (repeatTimer_)
        repeatTimer_->cancel();
    repeatTimer_.reset();
}

void InputPoster::releaseStrayModifiers() {
    // Keeps what the system holds, within the mask, and the device does not: system 0x120000
    // (Command and Shift) against device 0x20000 (Shift) leaves 0x100000. Caps Lock lies outside
    // the mask.
    const std::uint64_t stray =
        sink_->modifierFlags() & heldModifierMask & ~postedKeyboardState.flags.rawValue;
    if (stray == 0)
        return;
    Log::line("host: modifiers left held (flags " + std::to_string(stray) +
              ") that the device isn't holding — releasing them");
    // Posts the device's full state, so modifiers it really holds stay down while the strays drop.
    postFlags(postedKeyboardState.flags.rawValue);
}

void InputPoster::releaseMouseButtons() {
    // Both ups use the pointer's present place, or the origin when the sink cannot tell it.
    const Point location = sink_->pointerLocation().value_or(Point{0, 0});
    if (leftButtonHeld) {
        InputEvent up;
        up.type = Type::leftMouseUp;
        up.location = location;
        sink_->post(up);
    }
    if (rightButtonHeld) {
        InputEvent up;
        up.type = Type::rightMouseUp;
        up.button = Button::right;
        up.location = location;
        sink_->post(up);
    }
    leftButtonHeld = false;
    rightButtonHeld = false;
}

void InputPoster::releaseKeys() {
    // postKeyEvent does not touch the repeat, so it is stopped here, before the held keys' ups go
    // out and the sink does its own release.
    stopKeyRepeat();
    for (const auto& event : postedKeyboardState.releaseAll())
        postKeyEvent(event);
    sink_->releaseKeys();
}

void InputPoster::releaseAllInput() {
    releaseKeys();
    releaseMouseButtons();
    sink_->releaseEverything();
}

} // namespace orvanta
