#include "platform/x11/X11InputWorker.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/XcbReply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

// The Mac's key codes the device's modifier keys come as.
constexpr std::uint16_t capsLockKeyCode = 57;
constexpr std::uint16_t commandKeyCode = 55;
constexpr std::uint16_t rightCommandKeyCode = 54;
constexpr std::uint64_t modifierMask = 0x1E0000;

constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;
constexpr std::uint8_t lastButton = 5;

// The keysyms of the text waiting behind the character being typed that are looked at for
// lending ahead: far more than the spare keycodes hold.
constexpr std::size_t lookAhead = 4096;

// How often an idle worker reads the events its connection was sent.
constexpr double drainEvery = 1;

// The device's modifier keys and the flag each holds.
std::uint64_t modifierFlag(std::uint16_t keyCode) {
    switch (keyCode) {
    case 54:
    case 55:
        return KeyModifiers::command.rawValue;
    case 56:
    case 60:
        return KeyModifiers::shift.rawValue;
    case 58:
    case 61:
        return KeyModifiers::option.rawValue;
    case 59:
    case 62:
        return KeyModifiers::control.rawValue;
    default:
        return 0;
    }
}

bool isText(const InputEvent& event) {
    return event.type == Type::keyDown && !event.text.empty();
}

} // namespace

X11InputWorker::X11InputWorker(xcb_connection_t* connection, xcb_window_t root, std::int32_t device,
                               std::uint8_t xkbEvent, std::shared_ptr<X11DisplayServer> displays,
                               X11ChangeRecord record)
    : connection(connection), root(root), displays(std::move(displays)), record(std::move(record)),
      pace(connection, root,
           {[this] { return urgent(); }, [this](Moment until) { return sleepUntil(until); },
            [this](const xcb_generic_event_t* event) { note(event); }, [this] { readEvents(); }}),
      keyboard(connection, root, device, xkbEvent,
               {[this](bool press) { pace.posting(press); },
                [this](Moment settled, bool interruptible) {
                    if (!interruptible) {
                        keyboard.roundTrip();
                        std::this_thread::sleep_until(settled);
                        pace.waitForInputMethods(false);
                        return true;
                    }
                    pace.waitForClients(settled);
                    return !urgent();
                },
                [this] { readEvents(); }}),
      lending(keyboard, this->record), localModifiers(connection, root, keyboard, this->record,
                                                      [this](bool press) { pace.posting(press); }) {
    if (keyboard.keymap() == nullptr)
        return;
    lending.refresh();
    keyboard.index(lending.keycodes());
}

void X11InputWorker::giveBackEarlierRun() {
    releaseEverything();
    keyboard.giveBackEarlierRun(record);
}

// ---- the keyboard map and the server's events ----

void X11InputWorker::readKeymap() {
    if (!keyboard.reread())
        return;
    lending.refresh();
    keyboard.index(lending.keycodes());
}

void X11InputWorker::readEvents() {
    while (auto* event = xcb_poll_for_event(connection)) {
        note(event);
        std::free(event);
    }
    readKeymap();
}

// What an event from the server says of the keyboard map, the active layout and the input
// methods' messages.
void X11InputWorker::note(const xcb_generic_event_t* event) {
    pace.note(event);
    keyboard.note(event);
}

// ---- requests of other threads, ahead of the queue ----

bool X11InputWorker::urgentLocked() const {
    if (dropAsked || stopping)
        return true;
    if (exclusive > 0)
        return !parked;
    return releaseAll || releaseKeysAsked;
}

bool X11InputWorker::urgent() const {
    std::lock_guard lock(mutex);
    return urgentLocked();
}

// Sleeps until `until` unless another thread asks for something ahead of the queue; whether it
// slept the whole while.
bool X11InputWorker::sleepUntil(Moment until) {
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, until, [&] { return urgentLocked(); });
}

// Serves what other threads asked for; whether keys or buttons were let go. While another typing
// has the keyboard only the queue is dropped: no key of ours goes between its keys, and the
// letting go waits for its end.
bool X11InputWorker::serveUrgent() {
    bool all = false;
    bool keys = false;
    {
        std::lock_guard lock(mutex);
        // Stopping drops what is queued too: a text being typed ends at once, however much of it
        // is left.
        if (dropAsked || stopping) {
            dropAsked = false;
            queue.clear();
            ++drops;
        }
        if (exclusive > 0 && parked)
            return false;
        all = std::exchange(releaseAll, false);
        keys = std::exchange(releaseKeysAsked, false);
    }
    if (all || keys)
        pace.readFocus();
    if (all)
        releaseEverything();
    else if (keys)
        releaseHeldKeys();
    if (all || keys)
        xcb_flush(connection);
    return all || keys;
}

// A moment between the events of a combination; cut short by a request of another thread, which
// the next character then serves.
void X11InputWorker::pause(int milliseconds) {
    xcb_flush(connection);
    sleepUntil(Clock::now() + std::chrono::milliseconds(milliseconds));
}

// ---- the device's keys ----

std::set<xcb_keycode_t> X11InputWorker::deviceKeycodes() const {
    std::set<xcb_keycode_t> devices;
    for (const auto& [code, keycode] : heldModifiers)
        devices.insert(keycode);
    for (const auto& [code, keycode] : heldKeys)
        devices.insert(keycode);
    if (commandControl != 0)
        devices.insert(commandControl);
    return devices;
}

// The device's Command goes with another key: it is Control here.
void X11InputWorker::useCommand() {
    if (!command || commandControl != 0)
        return;
    commandControl = keyboard.position("LCTL");
    if (commandControl != 0)
        keyboard.fake(XCB_KEY_PRESS, commandControl);
    noteFlags();
}

void X11InputWorker::endCommand() {
    if (!command)
        return;
    if (commandControl != 0) {
        keyboard.fake(XCB_KEY_RELEASE, commandControl);
    } else if (const auto super = keyboard.position(*command); super != 0) {
        // Alone, it is the Super key, for the desktop's own shortcuts.
        keyboard.fake(XCB_KEY_PRESS, super);
        keyboard.fake(XCB_KEY_RELEASE, super);
    }
    command.reset();
    commandControl = 0;
    noteFlags();
}

// A change of the device's physical modifiers: the key that changed, and the flags held now.
void X11InputWorker::modifiersChanged(std::uint16_t keyCode, std::uint64_t flags) {
    if (const auto flag = modifierFlag(keyCode); flag != 0) {
        const bool isCommand = keyCode == commandKeyCode || keyCode == rightCommandKeyCode;
        if (isCommand) {
            if (command == keyCode)
                endCommand();
            else if ((flags & flag) != 0 && !command)
                command = keyCode;
        } else if (const auto held = heldModifiers.find(keyCode); held != heldModifiers.end()) {
            keyboard.fake(XCB_KEY_RELEASE, held->second);
            heldModifiers.erase(held);
        } else if ((flags & flag) != 0) {
            if (const auto keycode = keyboard.position(keyCode); keycode != 0) {
                keyboard.fake(XCB_KEY_PRESS, keycode);
                heldModifiers[keyCode] = keycode;
            }
        }
    }
    // Whatever the flags no longer hold is let go.
    for (auto it = heldModifiers.begin(); it != heldModifiers.end();) {
        if ((flags & modifierFlag(it->first)) != 0) {
            ++it;
            continue;
        }
        keyboard.fake(XCB_KEY_RELEASE, it->second);
        it = heldModifiers.erase(it);
    }
    if ((flags & KeyModifiers::command.rawValue) == 0)
        endCommand();
    noteFlags();
}

// ---- typed keys and text ----

std::vector<xcb_keycode_t> X11InputWorker::typedModifiers(std::uint64_t flags) const {
    std::vector<xcb_keycode_t> keys;
    const auto add = [&](const char* name) {
        if (const auto keycode = keyboard.position(name); keycode != 0)
            keys.push_back(keycode);
    };
    // Command is the shortcut key of the Mac: Control is that of this computer.
    if ((flags & (KeyModifiers::control.rawValue | KeyModifiers::command.rawValue)) != 0)
        add("LCTL");
    if ((flags & KeyModifiers::option.rawValue) != 0)
        add("LALT");
    if ((flags & KeyModifiers::shift.rawValue) != 0)
        add("LFSH");
    return keys;
}

// One typed key: exactly the modifiers given and the level's keys are down while it is pressed,
// the device's own modifiers as before afterwards; a combination with a moment between its
// events.
void X11InputWorker::stroke(const Stroke& stroke, std::uint64_t flags) {
    const bool combination = (flags & modifierMask) != 0;
    std::vector<xcb_keycode_t> wanted = typedModifiers(flags);
    for (int mod = 0; mod < 8; ++mod)
        if ((stroke.mods & (1u << mod)) != 0 && keyboard.levelKey(mod) != 0)
            wanted.push_back(keyboard.levelKey(mod));
    std::vector<xcb_keycode_t> held;
    for (const auto& [code, keycode] : heldModifiers)
        held.push_back(keycode);
    if (commandControl != 0)
        held.push_back(commandControl);
    std::vector<xcb_keycode_t> lifted;
    std::vector<xcb_keycode_t> pressed;
    for (const auto keycode : held)
        if (std::find(wanted.begin(), wanted.end(), keycode) == wanted.end()) {
            keyboard.fake(XCB_KEY_RELEASE, keycode);
            lifted.push_back(keycode);
        }
    for (const auto keycode : wanted)
        if (std::find(held.begin(), held.end(), keycode) == held.end() &&
            std::find(pressed.begin(), pressed.end(), keycode) == pressed.end()) {
            keyboard.fake(XCB_KEY_PRESS, keycode);
            pressed.push_back(keycode);
        }
    if (combination)
        pause(X11Input::combinationGaps[0]);
    keyboard.fake(XCB_KEY_PRESS, stroke.keycode);
    if (combination)
        pause(X11Input::combinationGaps[1]);
    keyboard.fake(XCB_KEY_RELEASE, stroke.keycode);
    if (combination)
        pause(X11Input::combinationGaps[2]);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        keyboard.fake(XCB_KEY_RELEASE, *it);
    for (const auto keycode : lifted)
        keyboard.fake(XCB_KEY_PRESS, keycode);
}

std::optional<TypingKeyboard::Stroke> X11InputWorker::strokeFor(std::uint32_t keysym) const {
    if (const auto onMap = keyboard.mapped(keysym))
        return onMap;
    return lending.strokeFor(keysym);
}

// The keysyms the map lacks of the text events waiting behind the one being typed, for lending
// ahead.
std::vector<std::uint32_t> X11InputWorker::coming(const std::vector<std::uint32_t>& rest) {
    std::vector<std::uint32_t> keysyms = rest;
    {
        std::lock_guard lock(mutex);
        for (const auto& event : queue) {
            if (keysyms.size() >= lookAhead)
                break;
            if (!isText(event))
                continue;
            const auto more = X11Input::keysymsForText(event.text);
            keysyms.insert(keysyms.end(), more.begin(), more.end());
        }
    }
    std::erase_if(keysyms, [&](std::uint32_t keysym) { return keyboard.mapped(keysym); });
    return keysyms;
}

void X11InputWorker::typeText(const InputEvent& event) {
    const auto keysyms = X11Input::keysymsForText(event.text);
    if (keysyms.empty())
        return;
    // Text is the characters themselves: Caps Lock would turn letters the map has into
    // capitals, and a modifier held on this computer's keyboard into shortcuts.
    prepareTyping(true);
    const auto dropped = drops;
    for (std::size_t i = 0; i < keysyms.size();) {
        // Letting go goes first (and typing goes on as it began); a drop takes the text too.
        const bool letGo = serveUrgent();
        if (drops != dropped)
            return;
        if (letGo)
            prepareTyping(true);
        auto found = strokeFor(keysyms[i]);
        if (!found) {
            lending.lendFor(
                coming({keysyms.begin() + static_cast<std::ptrdiff_t>(i), keysyms.end()}));
            if (urgent())
                continue;
            found = strokeFor(keysyms[i]);
        }
        ++i;
        if (!found)
            continue;
        stroke(*found, event.flags);
        pace.afterCharacter();
        lending.used(found->keycode, Clock::now());
    }
}

// ---- pointer ----

void X11InputWorker::moveTo(Point location) {
    if (!displays)
        return;
    if (const auto pixel = displays->pixelAt(location))
        keyboard.fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(pixel->x),
                      static_cast<std::int16_t>(pixel->y));
}

void X11InputWorker::scroll(double& carry, std::int32_t pixels, std::uint8_t forward,
                            std::uint8_t back) {
    carry += static_cast<double>(pixels) / X11Input::pixelsPerStep;
    // Whole steps go out now; the rest waits for the next event of the gesture.
    const double steps = std::trunc(carry);
    carry -= steps;
    const std::uint8_t button = steps > 0 ? forward : back;
    for (double i = 0; i < std::fabs(steps); ++i) {
        keyboard.fake(XCB_BUTTON_PRESS, button);
        keyboard.fake(XCB_BUTTON_RELEASE, button);
    }
}

// ---- letting go ----

// The device's keys and modifiers let go, its buttons left held (a route's gap).
void X11InputWorker::releaseHeldKeys() {
    for (const auto& [code, keycode] : heldKeys)
        keyboard.fake(XCB_KEY_RELEASE, keycode);
    heldKeys.clear();
    for (const auto& [code, keycode] : heldModifiers)
        keyboard.fake(XCB_KEY_RELEASE, keycode);
    heldModifiers.clear();
    if (commandControl != 0)
        keyboard.fake(XCB_KEY_RELEASE, commandControl);
    command.reset();
    commandControl = 0;
    noteFlags();
}

// Every key and button the server holds goes up but the keys this computer's keyboards hold,
// which are the person's: the device's, those of typed keys, and what a host killed outright
// left held. Caps Lock and the modifiers typing lifted are as they were before it.
void X11InputWorker::releaseEverything() {
    releaseHeldKeys();
    if (auto keys =
            own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr))) {
        const auto holders = localModifiers.keyboards().holders();
        for (int code = 8; code < 256; ++code) {
            const auto keycode = static_cast<xcb_keycode_t>(code);
            if ((keys->keys[code / 8] & (1u << (code % 8))) == 0)
                continue;
            if (holders && !holders->heldByTest(keycode) &&
                !holders->othersHolding(keycode).empty())
                continue;
            keyboard.fake(XCB_KEY_RELEASE, keycode);
        }
    }
    if (auto pointer =
            own(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)))
        for (std::uint8_t button = 1; button <= lastButton; ++button)
            if ((pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) != 0)
                keyboard.fake(XCB_BUTTON_RELEASE, button);
    finishTyping();
}

// ---- one event ----

void X11InputWorker::handle(const InputEvent& event) {
    if (isText(event)) {
        typeText(event);
        return;
    }
    if (event.typed && event.type == Type::keyDown) {
        // A named key typed with its modifiers: the key of its position.
        if (const auto keycode = keyboard.position(event.keyCode); keycode != 0) {
            prepareTyping(false);
            stroke(Stroke{keycode, 0}, event.flags);
        }
        return;
    }
    // The rest of a typed key, and the flags said after it, change nothing held.
    if (event.typed)
        return;
    if (event.type == Type::flagsChanged && event.keyCode == capsLockKeyCode) {
        // The Caps Lock key sets Caps Lock itself, whatever text did to it.
        localModifiers.forgetCapsLock();
        if (keyboard.capsLockOn() != ((event.flags & KeyModifiers::capsLock.rawValue) != 0))
            keyboard.toggleCapsLock();
        return;
    }
    switch (event.type) {
    case Type::mouseMoved:
    case Type::leftMouseDragged:
    case Type::rightMouseDragged:
        moveTo(event.location);
        break;
    case Type::leftMouseDown:
    case Type::rightMouseDown:
        if ((event.flags & KeyModifiers::command.rawValue) != 0)
            useCommand();
        moveTo(event.location);
        keyboard.fake(XCB_BUTTON_PRESS, event.type == Type::leftMouseDown ? 1 : 3);
        break;
    case Type::leftMouseUp:
    case Type::rightMouseUp:
        moveTo(event.location);
        keyboard.fake(XCB_BUTTON_RELEASE, event.type == Type::leftMouseUp ? 1 : 3);
        break;
    case Type::flagsChanged:
        modifiersChanged(event.keyCode, event.flags);
        break;
    case Type::keyDown: {
        const auto keycode = keyboard.position(event.keyCode);
        if (keycode == 0)
            break;
        useCommand();
        // A repeat presses the key again without a release between, as a held key does.
        keyboard.fake(XCB_KEY_PRESS, keycode);
        heldKeys[event.keyCode] = keycode;
        break;
    }
    case Type::keyUp:
        if (const auto held = heldKeys.find(event.keyCode); held != heldKeys.end()) {
            keyboard.fake(XCB_KEY_RELEASE, held->second);
            heldKeys.erase(held);
        }
        break;
    case Type::scrollWheel:
        if (event.scrollPhase == 1) {
            carryVertical = 0;
            carryHorizontal = 0;
        }
        if ((event.flags & KeyModifiers::command.rawValue) != 0)
            useCommand();
        scroll(carryVertical, event.wheel1, wheelUp, wheelDown);
        scroll(carryHorizontal, event.wheel2, wheelLeft, wheelRight);
        break;
    }
}

// ---- the loop ----

void X11InputWorker::run() {
    // When the lent keycodes are next due to be given back; none while nothing is lent.
    bool giveBackPending = false;
    Moment giveBackDue{};
    for (;;) {
        std::optional<InputEvent> event;
        bool park = false;
        {
            std::unique_lock lock(mutex);
            const auto ready = [&] { return urgentLocked() || (exclusive == 0 && !queue.empty()); };
            // A give back waits while another typing has the keyboard.
            const bool giveBackWaits = giveBackPending && exclusive == 0;
            const auto drainDue = Clock::now() + TypingKeyboard::seconds(drainEvery);
            const bool woken = wake.wait_until(
                lock, giveBackWaits ? std::min(giveBackDue, drainDue) : drainDue, ready);
            if (stopping)
                break;
            if (!woken && !(giveBackWaits && Clock::now() >= giveBackDue)) {
                // Idle: the events the server sends meanwhile (an input method's traffic with its
                // clients above all) are read, not left to pile up.
                lock.unlock();
                if (xcb_connection_has_error(connection) == 0)
                    readEvents();
                continue;
            }
            park = exclusive > 0 && !parked;
            if (!urgentLocked() && exclusive == 0 && !queue.empty()) {
                event = std::move(queue.front());
                queue.pop_front();
            }
            busy = true;
            working = true;
        }
        if (xcb_connection_has_error(connection) == 0) {
            readEvents();
            // A drop asked for since the event was taken takes it too.
            const auto dropped = drops;
            serveUrgent();
            if (drops != dropped)
                event.reset();
            // The keys that follow go to the focused window: counted for it, for the signs it
            // gives of having read them.
            if (event && (event->type == Type::keyDown || event->type == Type::keyUp ||
                          event->type == Type::flagsChanged))
                pace.readFocus();
            if (park) {
                // Another typing takes the keyboard: it finds the keycodes lent free.
                lending.giveBack(true);
                giveBackPending = false;
                keyboard.roundTrip();
            }
            if (event)
                handle(*event);
            bool textNext = false;
            {
                std::lock_guard lock(mutex);
                textNext = exclusive == 0 && !queue.empty() &&
                           (isText(queue.front()) || queue.front().typed);
            }
            // Caps Lock and the local modifiers are the person's again as soon as the typing is
            // done.
            if (!textNext)
                finishTyping();
            xcb_flush(connection);
            if (!park && (!event || !textNext)) {
                const auto due = lending.giveBack(false);
                giveBackPending = due.has_value();
                giveBackDue = due.value_or(Moment{});
            }
            xcb_flush(connection);
        }
        std::lock_guard lock(mutex);
        busy = false;
        if (park && exclusive > 0)
            parked = true;
        if (queue.empty() && !urgentLocked()) {
            working = false;
            done.notify_all();
        }
        if (parked)
            done.notify_all();
    }
    if (xcb_connection_has_error(connection) == 0) {
        readEvents();
        releaseEverything();
        lending.giveBack(true);
        keyboard.roundTrip();
    }
    std::lock_guard lock(mutex);
    working = false;
    finished = true;
    done.notify_all();
}

} // namespace orvanta
