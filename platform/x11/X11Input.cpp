#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/support/Log.h"
#include "platform/x11/X11Connect.h"

#include <xcb/xtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

constexpr xcb_keysym_t noSymbol = 0;
constexpr xcb_keysym_t keysymReturn = 0xff0d;
constexpr xcb_keysym_t keysymTab = 0xff09;
constexpr xcb_keysym_t keysymShiftL = 0xffe1;
constexpr xcb_keysym_t keysymControlL = 0xffe3;
constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
// Keysyms of Unicode characters beyond Latin-1 are the code point with this bit.
constexpr xcb_keysym_t unicodeKeysym = 0x1000000;

constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

// The keys of the Mac's keyboard by virtual key code, as the keysyms of the same keys on a PC
// keyboard of the US layout. Command is the Super key, Option the Alt key.
constexpr std::pair<std::uint16_t, xcb_keysym_t> keyCodeKeysyms[] = {
    {0, 'a'},       {1, 's'},       {2, 'd'},       {3, 'f'},       {4, 'h'},
    {5, 'g'},       {6, 'z'},       {7, 'x'},       {8, 'c'},       {9, 'v'},
    {10, '<'},      {11, 'b'},      {12, 'q'},      {13, 'w'},      {14, 'e'},
    {15, 'r'},      {16, 'y'},      {17, 't'},      {18, '1'},      {19, '2'},
    {20, '3'},      {21, '4'},      {22, '6'},      {23, '5'},      {24, '='},
    {25, '9'},      {26, '7'},      {27, '-'},      {28, '8'},      {29, '0'},
    {30, ']'},      {31, 'o'},      {32, 'u'},      {33, '['},      {34, 'i'},
    {35, 'p'},      {36, 0xff0d},   {37, 'l'},      {38, 'j'},      {39, '\''},
    {40, 'k'},      {41, ';'},      {42, '\\'},     {43, ','},      {44, '/'},
    {45, 'n'},      {46, 'm'},      {47, '.'},      {48, 0xff09},   {49, ' '},
    {50, '`'},      {51, 0xff08},   {53, 0xff1b},   {54, 0xffec},   {55, 0xffeb},
    {56, 0xffe1},   {57, 0xffe5},   {58, 0xffe9},   {59, 0xffe3},   {60, 0xffe2},
    {61, 0xffea},   {62, 0xffe4},   {76, 0xff8d},   {96, 0xffc2},   {97, 0xffc3},
    {98, 0xffc4},   {99, 0xffc0},   {100, 0xffc5},  {101, 0xffc6},  {103, 0xffc8},
    {109, 0xffc7},  {111, 0xffc9},  {114, 0xff63},  {115, 0xff50},  {116, 0xff55},
    {117, 0xffff},  {118, 0xffc1},  {119, 0xff57},  {120, 0xffbf},  {121, 0xff56},
    {122, 0xffbe},  {123, 0xff51},  {124, 0xff53},  {125, 0xff54},  {126, 0xff52},
};

// The modifier flags and the keys that hold them, in the order they are pressed.
constexpr std::array<std::pair<std::uint64_t, xcb_keysym_t>, 4> modifierKeys = {{
    {KeyModifiers::control.rawValue, keysymControlL},
    {KeyModifiers::option.rawValue, keysymAltL},
    {KeyModifiers::command.rawValue, keysymSuperL},
    {KeyModifiers::shift.rawValue, keysymShiftL},
}};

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
                                         std::shared_ptr<X11DisplayServer> displays) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    xcb_connection_t* connection = connected->connection;
    std::shared_ptr<X11Input> input(new X11Input());
    input->connection_ = connection;
    input->displays_ = std::move(displays);
    input->root_ = connected->root;
    input->cursor_ = X11Cursor::open(displayName, input->displays_);
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        Log::line("x11: the X server offers no XTest — the device's input can't be posted there");
        return nullptr;
    }
    // Keycodes no key of the map uses are borrowed for characters the map cannot type; from the
    // top, where no keyboard has keys.
    const auto map = input->readMap();
    for (int code = static_cast<int>(map.keysyms.size() / std::max(map.perKeycode, 1)) - 1;
         code >= 0 && input->spare_.size() < 16; --code) {
        bool empty = true;
        for (int column = 0; column < map.perKeycode; ++column)
            if (map.keysyms[static_cast<std::size_t>(code * map.perKeycode + column)] != noSymbol)
                empty = false;
        if (empty)
            input->spare_.push_back(static_cast<xcb_keycode_t>(map.first + code));
    }
    return input;
}

X11Input::~X11Input() {
    if (connection_ == nullptr)
        return;
    // Nothing stays held, and the borrowed keycodes are empty again.
    for (const auto& [macCode, keycode] : heldKeys_)
        fake(XCB_KEY_RELEASE, keycode);
    for (const auto& [keysym, keycode] : heldModifiers_)
        fake(XCB_KEY_RELEASE, keycode);
    const auto map = readMap();
    if (map.perKeycode > 0) {
        const std::vector<xcb_keysym_t> empty(static_cast<std::size_t>(map.perKeycode), noSymbol);
        for (const auto& [keysym, keycode] : bound_)
            xcb_change_keyboard_mapping(connection_, 1, keycode,
                                        static_cast<std::uint8_t>(map.perKeycode), empty.data());
    }
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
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
    map.keysyms.assign(keysyms,
                       keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return map;
}

xcb_keycode_t X11Input::keycodeFor(std::uint32_t keysym) {
    const auto map = readMap();
    if (map.perKeycode == 0)
        return 0;
    const std::size_t codes = map.keysyms.size() / static_cast<std::size_t>(map.perKeycode);
    for (std::size_t code = 0; code < codes; ++code)
        if (map.keysyms[code * static_cast<std::size_t>(map.perKeycode)] == keysym)
            return static_cast<xcb_keycode_t>(map.first + code);
    return bindSpare(keysym, map);
}

xcb_keycode_t X11Input::bindSpare(std::uint32_t keysym, const Map& map) {
    if (const auto found = bound_.find(keysym); found != bound_.end())
        return found->second;
    if (spare_.empty()) {
        Log::line("x11: the keyboard map has no free keycode — a character is not typed");
        return 0;
    }
    // The oldest binding gives its keycode up: the character it typed is long delivered.
    const xcb_keycode_t keycode = spare_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spare_.size();
    for (auto it = bound_.begin(); it != bound_.end(); ++it)
        if (it->second == keycode) {
            bound_.erase(it);
            break;
        }
    // Both levels of the first group, so Shift held meanwhile types the same character.
    std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(map.perKeycode), noSymbol);
    keysyms[0] = keysym;
    if (keysyms.size() > 1)
        keysyms[1] = keysym;
    xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(map.perKeycode),
                                keysyms.data());
    // The server must hold the binding before the key arrives.
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    bound_[keysym] = keycode;
    return keycode;
}

void X11Input::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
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

void X11Input::scroll(double& carry, std::int32_t pixels, std::uint8_t forward,
                      std::uint8_t back) {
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
    // Nothing is asked for here, but the server's notices of map changes and errors still come.
    while (auto* event = xcb_poll_for_event(connection_))
        std::free(event);
}

void X11Input::post(const InputEvent& event) {
    if (xcb_connection_has_error(connection_) != 0)
        return;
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
        break;
    case Type::keyDown:
    case Type::keyUp: {
        const bool down = event.type == Type::keyDown;
        if (!event.text.empty()) {
            // Typed text goes in as characters: the modifiers stay as they are.
            if (!down)
                break;
            for (const auto keysym : keysymsForText(event.text))
                if (const auto keycode = bindSpare(keysym, readMap()); keycode != 0) {
                    fake(XCB_KEY_PRESS, keycode);
                    fake(XCB_KEY_RELEASE, keycode);
                }
            break;
        }
        holdModifiers(event.flags);
        if (!down) {
            if (const auto held = heldKeys_.find(event.keyCode); held != heldKeys_.end()) {
                fake(XCB_KEY_RELEASE, held->second);
                heldKeys_.erase(held);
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
