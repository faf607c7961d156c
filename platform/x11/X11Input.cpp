#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/support/Log.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <xcb/xtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

constexpr xcb_keysym_t noSymbol = 0;
constexpr xcb_keysym_t keysymReturn = 0xff0d;
constexpr xcb_keysym_t keysymTab = 0xff09;
constexpr xcb_keysym_t keysymShiftL = 0xffe1;
constexpr xcb_keysym_t keysymControlL = 0xffe3;
constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymCapsLock = 0xffe5;
constexpr xcb_keysym_t keysymLevelThree = 0xfe03;
// The keypad's keysyms, whose keys Num Lock moves between levels.
constexpr xcb_keysym_t firstKeypad = 0xff80;
constexpr xcb_keysym_t lastKeypad = 0xffbd;
// The Mac's Caps Lock key.
constexpr std::uint16_t capsLockKeyCode = 57;
constexpr auto settle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(X11Input::settleSeconds));
constexpr auto keep = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(X11Input::keepSeconds));
// Keysyms of Unicode characters beyond Latin-1 are the code point with this bit.
constexpr xcb_keysym_t unicodeKeysym = 0x1000000;

constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

// The keys of the Mac's keyboard by virtual key code, as the keysyms of the same keys on a PC
// keyboard of the US layout. Command is the Super key, Option the Alt key.
constexpr std::pair<std::uint16_t, xcb_keysym_t> keyCodeKeysyms[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},
    {6, 'z'},      {7, 'x'},      {8, 'c'},      {9, 'v'},      {10, '<'},     {11, 'b'},
    {12, 'q'},     {13, 'w'},     {14, 'e'},     {15, 'r'},     {16, 'y'},     {17, 't'},
    {18, '1'},     {19, '2'},     {20, '3'},     {21, '4'},     {22, '6'},     {23, '5'},
    {24, '='},     {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},     {29, '0'},
    {30, ']'},     {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},
    {36, 0xff0d},  {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},
    {42, '\\'},    {43, ','},     {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},
    {48, 0xff09},  {49, ' '},     {50, '`'},     {51, 0xff08},  {53, 0xff1b},  {54, 0xffec},
    {55, 0xffeb},  {56, 0xffe1},  {57, 0xffe5},  {58, 0xffe9},  {59, 0xffe3},  {60, 0xffe2},
    {61, 0xffea},  {62, 0xffe4},  {76, 0xff8d},  {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},
    {99, 0xffc0},  {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8}, {109, 0xffc7}, {111, 0xffc9},
    {114, 0xff63}, {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57},
    {120, 0xffbf}, {121, 0xff56}, {122, 0xffbe}, {123, 0xff51}, {124, 0xff53}, {125, 0xff54},
    {126, 0xff52},
};

// The modifier flags and the keys that hold them, in the order they are pressed.
constexpr std::array<std::pair<std::uint64_t, xcb_keysym_t>, 4> modifierKeys = {{
    {KeyModifiers::control.rawValue, keysymControlL},
    {KeyModifiers::option.rawValue, keysymAltL},
    {KeyModifiers::command.rawValue, keysymSuperL},
    {KeyModifiers::shift.rawValue, keysymShiftL},
}};

bool isKeypad(xcb_keysym_t keysym) {
    return keysym >= firstKeypad && keysym <= lastKeypad;
}

std::vector<char32_t> codePoints(const std::u16string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000) {
            points.push_back(0x10000 + ((unit - 0xd800) << 10) + (text[i + 1] - 0xdc00));
            ++i;
        } else if (unit < 0xd800 || unit >= 0xe000) {
            points.push_back(unit);
        }
    }
    return points;
}

} // namespace

std::optional<std::uint32_t> X11Input::keysymForKeyCode(std::uint16_t keyCode) {
    for (const auto& [code, keysym] : keyCodeKeysyms)
        if (code == keyCode)
            return keysym;
    return std::nullopt;
}

std::vector<std::uint32_t> X11Input::keysymsForText(const std::u16string& text) {
    std::vector<std::uint32_t> keysyms;
    for (const char32_t point : codePoints(text)) {
        if (point == '\n' || point == '\r')
            keysyms.push_back(keysymReturn);
        else if (point == '\t')
            keysyms.push_back(keysymTab);
        else if ((point >= 0x20 && point < 0x7f) || (point >= 0xa0 && point < 0x100))
            keysyms.push_back(point);
        else if (point >= 0x100 && point <= 0x10ffff)
            keysyms.push_back(unicodeKeysym | point);
        // Other control characters type nothing.
    }
    return keysyms;
}

std::shared_ptr<X11Input> X11Input::open(const std::string& displayName,
                                         std::shared_ptr<X11DisplayServer> displays, Later later) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    xcb_connection_t* connection = connected->connection;
    std::shared_ptr<X11Input> input(new X11Input());
    input->connection_ = connection;
    input->displays_ = std::move(displays);
    input->root_ = connected->root;
    input->later_ = std::move(later);
    input->cursor_ = X11Cursor::open(displayName, input->displays_);
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        Log::line("x11: the X server offers no XTest — the device's input can't be posted there");
        return nullptr;
    }
    // Keycodes no key of the map uses are lent to characters the map cannot type; from the
    // top, where no keyboard has keys.
    const auto& map = input->map();
    for (auto code = static_cast<int>(map.keycodes()) - 1; code >= 0; --code) {
        const auto keycode = static_cast<xcb_keycode_t>(map.first + code);
        if (map.empty(keycode))
            input->spares_.push_back(Spare{keycode, noSymbol, {}});
    }
    return input;
}

X11Input::~X11Input() {
    if (connection_ == nullptr)
        return;
    // Nothing stays held, Caps Lock is as the device left it, and the lent keycodes are empty
    // again.
    for (const auto& [macCode, keycode] : heldKeys_)
        fake(XCB_KEY_RELEASE, keycode);
    heldKeys_.clear();
    for (const auto& [keysym, keycode] : heldModifiers_)
        fake(XCB_KEY_RELEASE, keycode);
    heldModifiers_.clear();
    restoreCapsLock();
    giveBack(true);
    roundTrip();
    xcb_disconnect(connection_);
}

std::size_t X11Input::Map::keycodes() const {
    return perKeycode > 0 ? keysyms.size() / static_cast<std::size_t>(perKeycode) : 0;
}

xcb_keysym_t X11Input::Map::at(xcb_keycode_t keycode, int column) const {
    if (keycode < first || column < 0 || column >= perKeycode)
        return noSymbol;
    const auto index = static_cast<std::size_t>(keycode - first) * perKeycode + column;
    return index < keysyms.size() ? keysyms[index] : noSymbol;
}

bool X11Input::Map::empty(xcb_keycode_t keycode) const {
    for (int column = 0; column < perKeycode; ++column)
        if (at(keycode, column) != noSymbol)
            return false;
    return true;
}

xcb_keycode_t X11Input::Map::plain(xcb_keysym_t keysym) const {
    for (std::size_t code = 0; code < keycodes(); ++code) {
        const auto keycode = static_cast<xcb_keycode_t>(first + code);
        if (at(keycode, 0) == keysym)
            return keycode;
    }
    return 0;
}

X11Input::Map X11Input::readMap() const {
    Map map;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    map.first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto reply = own(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
    if (!reply)
        return map;
    map.perKeycode = reply->keysyms_per_keycode;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return map;
}

const X11Input::Map& X11Input::map() {
    if (!map_)
        map_ = readMap();
    return *map_;
}

void X11Input::readEvents() {
    // Nothing is asked for here, but the server's notices of map changes and errors still come.
    while (auto* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY)
            map_.reset();
        std::free(event);
    }
}

std::optional<X11Input::Stroke> X11Input::strokeOnMap(xcb_keysym_t keysym) {
    const auto& keys = map();
    const xcb_keycode_t levelThreeKey = keys.plain(keysymLevelThree);
    // Plain, with Shift, then at the third and fourth levels (with the level-three key, and
    // Shift); group 2 is not reached.
    struct Level {
        int column;
        bool shift;
        bool levelThree;
    };
    constexpr Level levels[] = {
        {0, false, false}, {1, true, false}, {4, false, true}, {5, true, true}};
    for (const auto& level : levels) {
        if (level.levelThree && levelThreeKey == 0)
            break;
        for (std::size_t code = 0; code < keys.keycodes(); ++code) {
            const auto keycode = static_cast<xcb_keycode_t>(keys.first + code);
            if (keys.at(keycode, level.column) != keysym)
                continue;
            // Keypad keys change their level with Num Lock.
            if (isKeypad(keys.at(keycode, 0)) || isKeypad(keys.at(keycode, 1)))
                continue;
            return Stroke{keycode, level.shift, level.levelThree};
        }
    }
    return std::nullopt;
}

xcb_keycode_t X11Input::keycodeFor(xcb_keysym_t keysym) {
    if (const auto keycode = map().plain(keysym); keycode != 0)
        return keycode;
    const auto* spare = lend(keysym);
    return spare != nullptr ? spare->keycode : 0;
}

bool X11Input::isOurs(const Spare& spare) {
    // Another client may have given the keycode a key of its own since.
    const auto& keys = map();
    for (int column = 0; column < keys.perKeycode; ++column) {
        const auto keysym = keys.at(spare.keycode, column);
        if (keysym != noSymbol && keysym != spare.keysym)
            return false;
    }
    return true;
}

bool X11Input::isHeld(xcb_keycode_t keycode) const {
    for (const auto& [macCode, held] : heldKeys_)
        if (held == keycode)
            return true;
    return false;
}

X11Input::Spare* X11Input::lend(xcb_keysym_t keysym) {
    Spare* oldest = nullptr;
    for (auto& spare : spares_) {
        if (!isOurs(spare))
            continue;
        if (spare.keysym == keysym)
            return &spare;
        if (!isHeld(spare.keycode) && (oldest == nullptr || spare.used < oldest->used))
            oldest = &spare;
    }
    if (oldest == nullptr) {
        Log::line("x11: the keyboard map has no free keycode — a character is not typed");
        return nullptr;
    }
    if (oldest->keysym != noSymbol) {
        // Every spare is lent: the one used longest ago is bound anew, once no client can still
        // be reading its last character.
        roundTrip();
        std::this_thread::sleep_until(oldest->used + settle);
    }
    bind(oldest->keycode, keysym);
    oldest->keysym = keysym;
    // The server holds the binding before the key arrives.
    roundTrip();
    return oldest;
}

void X11Input::bind(xcb_keycode_t keycode, xcb_keysym_t keysym) {
    const auto& keys = map();
    if (keys.perKeycode == 0)
        return;
    // Both levels of the first group, so Shift held meanwhile types the same character.
    std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(keys.perKeycode), noSymbol);
    keysyms[0] = keysym;
    if (keysyms.size() > 1)
        keysyms[1] = keysym;
    xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(keys.perKeycode),
                                keysyms.data());
    std::copy(keysyms.begin(), keysyms.end(),
              map_->keysyms.begin() +
                  static_cast<std::ptrdiff_t>(keycode - keys.first) * keys.perKeycode);
}

void X11Input::noteUse(xcb_keycode_t keycode) {
    for (auto& spare : spares_)
        if (spare.keycode == keycode && spare.keysym != noSymbol) {
            spare.used = std::chrono::steady_clock::now();
            planGiveBack();
        }
}

bool X11Input::giveBack(bool all) {
    bool left = false;
    bool changed = false;
    for (auto& spare : spares_) {
        if (spare.keysym == noSymbol)
            continue;
        if (isHeld(spare.keycode) ||
            (!all && std::chrono::steady_clock::now() < spare.used + keep)) {
            left = true;
            continue;
        }
        if (!changed) {
            // The last presses reach the server before their wait begins.
            roundTrip();
            changed = true;
        }
        if (all)
            std::this_thread::sleep_until(spare.used + settle);
        if (isOurs(spare))
            bind(spare.keycode, noSymbol);
        spare.keysym = noSymbol;
    }
    if (changed)
        xcb_flush(connection_);
    return left;
}

void X11Input::planGiveBack() {
    if (!later_ || giveBackPlanned_)
        return;
    giveBackPlanned_ = true;
    // A little past the keeping, so the last use is that old when it runs.
    later_(keepSeconds * 1.1, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->giveBackPlanned_ = false;
        if (xcb_connection_has_error(self->connection_) != 0)
            return;
        self->readEvents();
        if (self->giveBack(false))
            self->planGiveBack();
        self->finish();
    });
}

bool X11Input::capsLockOn() const {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return reply && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
}

void X11Input::toggleCapsLock() {
    const auto keycode = map().plain(keysymCapsLock);
    if (keycode == 0) {
        Log::line("x11: the keyboard map has no Caps Lock key — Caps Lock is left as it is");
        return;
    }
    fake(XCB_KEY_PRESS, keycode);
    fake(XCB_KEY_RELEASE, keycode);
}

void X11Input::restoreCapsLock() {
    if (!capsLockOwed_)
        return;
    capsLockOwed_ = false;
    if (!capsLockOn())
        toggleCapsLock();
}

void X11Input::typeText(const InputEvent& event) {
    // The character goes in on the press; its release has nothing left to do.
    if (event.type != Type::keyDown)
        return;
    const auto keysyms = keysymsForText(event.text);
    if (keysyms.empty())
        return;
    // Text is the characters themselves: Caps Lock would turn letters the map has into capitals.
    if (capsLockOn()) {
        toggleCapsLock();
        capsLockOwed_ = true;
    }
    for (const auto keysym : keysyms) {
        // A character lent a keycode before is on the map now, through that keycode.
        auto stroke = strokeOnMap(keysym);
        if (!stroke)
            if (const auto* spare = lend(keysym))
                stroke = Stroke{spare->keycode, false, false};
        if (!stroke)
            continue;
        type(*stroke, event.flags);
        noteUse(stroke->keycode);
    }
}

void X11Input::type(const Stroke& stroke, std::uint64_t flags) {
    // Exactly the named modifiers and the level's keys are down while the character is pressed;
    // the modifiers the device holds are as before afterwards.
    std::set<xcb_keysym_t> wanted;
    for (const auto& [flag, keysym] : modifierKeys)
        if ((flags & flag) != 0)
            wanted.insert(keysym);
    if (stroke.shift)
        wanted.insert(keysymShiftL);
    if (stroke.levelThree)
        wanted.insert(keysymLevelThree);
    std::vector<xcb_keycode_t> lifted;
    std::vector<xcb_keycode_t> pressed;
    for (const auto& [keysym, keycode] : heldModifiers_)
        if (!wanted.contains(keysym)) {
            fake(XCB_KEY_RELEASE, keycode);
            lifted.push_back(keycode);
        }
    for (const auto keysym : wanted)
        if (!heldModifiers_.contains(keysym))
            if (const auto keycode = map().plain(keysym); keycode != 0) {
                fake(XCB_KEY_PRESS, keycode);
                pressed.push_back(keycode);
            }
    fake(XCB_KEY_PRESS, stroke.keycode);
    fake(XCB_KEY_RELEASE, stroke.keycode);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
    for (const auto keycode : lifted)
        fake(XCB_KEY_PRESS, keycode);
}

void X11Input::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
}

void X11Input::roundTrip() {
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11Input::holdModifiers(std::uint64_t flags) {
    for (const auto& [flag, keysym] : modifierKeys) {
        const bool wanted = (flags & flag) != 0;
        const auto held = heldModifiers_.find(keysym);
        if (wanted && held == heldModifiers_.end()) {
            if (const auto keycode = keycodeFor(keysym); keycode != 0) {
                fake(XCB_KEY_PRESS, keycode);
                heldModifiers_[keysym] = keycode;
            }
        } else if (!wanted && held != heldModifiers_.end()) {
            fake(XCB_KEY_RELEASE, held->second);
            heldModifiers_.erase(held);
        }
    }
}

void X11Input::moveTo(Point location) {
    if (!displays_)
        return;
    if (const auto pixel = displays_->pixelAt(location))
        fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(pixel->x),
             static_cast<std::int16_t>(pixel->y));
}

void X11Input::scroll(double& carry, std::int32_t pixels, std::uint8_t forward, std::uint8_t back) {
    carry += static_cast<double>(pixels) / pixelsPerStep;
    // Whole steps go out now; the rest waits for the next event of the gesture.
    const double steps = std::trunc(carry);
    carry -= steps;
    const std::uint8_t button = steps > 0 ? forward : back;
    for (double i = 0; i < std::fabs(steps); ++i) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
}

void X11Input::finish() {
    xcb_flush(connection_);
    readEvents();
}

void X11Input::post(const InputEvent& event) {
    if (xcb_connection_has_error(connection_) != 0)
        return;
    readEvents();
    const bool text =
        (event.type == Type::keyDown || event.type == Type::keyUp) && !event.text.empty();
    if (text) {
        typeText(event);
        finish();
        return;
    }
    // The Caps Lock key sets Caps Lock itself, whatever text did to it.
    if (event.type == Type::flagsChanged && event.keyCode == capsLockKeyCode)
        capsLockOwed_ = false;
    restoreCapsLock();
    switch (event.type) {
    case Type::mouseMoved:
    case Type::leftMouseDragged:
    case Type::rightMouseDragged:
        moveTo(event.location);
        break;
    case Type::leftMouseDown:
    case Type::rightMouseDown:
        holdModifiers(event.flags);
        moveTo(event.location);
        fake(XCB_BUTTON_PRESS, event.type == Type::leftMouseDown ? 1 : 3);
        break;
    case Type::leftMouseUp:
    case Type::rightMouseUp:
        moveTo(event.location);
        fake(XCB_BUTTON_RELEASE, event.type == Type::leftMouseUp ? 1 : 3);
        break;
    case Type::flagsChanged:
        holdModifiers(event.flags);
        // The Caps Lock key's own change: the server's Caps Lock follows the device's.
        if (event.keyCode == capsLockKeyCode &&
            capsLockOn() != ((event.flags & KeyModifiers::capsLock.rawValue) != 0))
            toggleCapsLock();
        break;
    case Type::keyDown:
    case Type::keyUp: {
        holdModifiers(event.flags);
        if (event.type == Type::keyUp) {
            if (const auto held = heldKeys_.find(event.keyCode); held != heldKeys_.end()) {
                const auto keycode = held->second;
                fake(XCB_KEY_RELEASE, keycode);
                heldKeys_.erase(held);
                noteUse(keycode);
            }
            break;
        }
        const auto keysym = keysymForKeyCode(event.keyCode);
        if (!keysym)
            break;
        const auto keycode = keycodeFor(*keysym);
        if (keycode == 0)
            break;
        // A repeat presses the key again without a release between, as a held key does.
        fake(XCB_KEY_PRESS, keycode);
        heldKeys_[event.keyCode] = keycode;
        noteUse(keycode);
        break;
    }
    case Type::scrollWheel:
        if (event.scrollPhase == 1) {
            carryVertical_ = 0;
            carryHorizontal_ = 0;
        }
        holdModifiers(event.flags);
        scroll(carryVertical_, event.wheel1, wheelUp, wheelDown);
        scroll(carryHorizontal_, event.wheel2, wheelLeft, wheelRight);
        break;
    }
    finish();
}

std::optional<Point> X11Input::pointerLocation() const {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply || !displays_)
        return std::nullopt;
    return displays_->pointAt({reply->root_x, reply->root_y});
}

std::uint64_t X11Input::modifierFlags() const {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply)
        return 0;
    std::uint64_t flags = 0;
    if ((reply->mask & XCB_MOD_MASK_SHIFT) != 0)
        flags |= KeyModifiers::shift.rawValue;
    if ((reply->mask & XCB_MOD_MASK_LOCK) != 0)
        flags |= KeyModifiers::capsLock.rawValue;
    if ((reply->mask & XCB_MOD_MASK_CONTROL) != 0)
        flags |= KeyModifiers::control.rawValue;
    if ((reply->mask & XCB_MOD_MASK_1) != 0)
        flags |= KeyModifiers::option.rawValue;
    if ((reply->mask & XCB_MOD_MASK_4) != 0)
        flags |= KeyModifiers::command.rawValue;
    return flags;
}

double X11Input::doubleClickInterval() const {
    // X has no system-wide setting: this is what the common toolkits count by.
    return 0.4;
}

std::optional<KeyRepeat> X11Input::keyRepeat() const {
    // The X server repeats a held key itself.
    return std::nullopt;
}

std::optional<CursorImage> X11Input::cursorImage() const {
    return cursor_ ? cursor_->image() : std::nullopt;
}

} // namespace orvanta
