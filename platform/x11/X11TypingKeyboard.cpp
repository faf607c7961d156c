#include "platform/x11/X11TypingKeyboard.h"

#include "OrvantaKit/support/Log.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace orvanta {
namespace {

using namespace keysyms;

constexpr xcb_keysym_t keysymShiftR = 0xffe2;
constexpr xcb_keysym_t keysymLevelThree = 0xfe03;
constexpr xcb_keysym_t keysymLevelFive = 0xfe11;
// The row of the modifier map Caps Lock's key is in.
constexpr int lockModifier = 1;

bool isKeypad(xcb_keysym_t keysym) {
    return keysym >= firstKeypad && keysym <= lastKeypad;
}

// One key's entry of the keyboard extension's map on the wire: its types, groups, width and
// keysyms.
struct SymMap {
    std::array<std::uint8_t, 4> types{};
    std::uint8_t groupInfo = 0;
    std::uint8_t width = 0;
    std::vector<xcb_keysym_t> keysyms;

    void append(std::vector<std::uint8_t>& out) const {
        const auto at = out.size();
        out.resize(at + 8 + keysyms.size() * 4);
        std::memcpy(out.data() + at, types.data(), 4);
        out[at + 4] = groupInfo;
        out[at + 5] = width;
        const auto count = static_cast<std::uint16_t>(keysyms.size());
        std::memcpy(out.data() + at + 6, &count, 2);
        std::memcpy(out.data() + at + 8, keysyms.data(), keysyms.size() * 4);
    }
};

} // namespace

X11TypingKeyboard::X11TypingKeyboard(xcb_connection_t* connection, xcb_window_t root,
                                     std::int32_t device, std::uint8_t xkbEvent, Worker worker)
    : connection_(connection), root_(root), device_(device), xkbEvent_(xkbEvent),
      worker_(std::move(worker)), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (context_ != nullptr)
        reread();
}

X11TypingKeyboard::~X11TypingKeyboard() {
    if (keymap_ != nullptr)
        xkb_keymap_unref(keymap_);
    if (context_ != nullptr)
        xkb_context_unref(context_);
}

bool X11TypingKeyboard::reread() {
    if (!stale_ && keymap_ != nullptr)
        return false;
    stale_ = false;
    auto* fresh =
        xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (fresh == nullptr) {
        Log::line("x11: the keyboard map can't be read — keys are left as they are");
        return false;
    }
    if (keymap_ != nullptr)
        xkb_keymap_unref(keymap_);
    keymap_ = fresh;
    if (auto state = own(xcb_xkb_get_state_reply(
            connection_, xcb_xkb_get_state(connection_, static_cast<std::uint16_t>(device_)),
            nullptr)))
        group_ = state->group;
    readModifierKeys();
    return true;
}

void X11TypingKeyboard::note(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        stale_ = true;
        return;
    }
    if (type != xkbEvent_ || xkbEvent_ == 0)
        return;
    const auto* any = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
    if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkbType == XCB_XKB_MAP_NOTIFY) {
        stale_ = true;
        return;
    }
    if (any->xkbType != XCB_XKB_STATE_NOTIFY)
        return;
    const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
    if (state->group == group_)
        return;
    group_ = state->group;
    if (!stale_) {
        readModifierKeys();
        index(lent_);
    }
}

const xkb_keysym_t* X11TypingKeyboard::symsAt(xkb_keycode_t key, xkb_layout_index_t layout,
                                              xkb_level_index_t level, int& count) const {
    const xkb_keysym_t* syms = nullptr;
    count = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms);
    return syms;
}

// The layout a key follows in the active group: groups past its own wrap around.
std::optional<xkb_layout_index_t> X11TypingKeyboard::layoutOf(xkb_keycode_t key) const {
    const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
    if (layouts == 0)
        return std::nullopt;
    return group_ % layouts;
}

xcb_keysym_t X11TypingKeyboard::keysymAt(xkb_keycode_t key, xkb_level_index_t level) const {
    const auto layout = layoutOf(key);
    if (!layout)
        return noSymbol;
    int count = 0;
    const auto* syms = symsAt(key, *layout, level, count);
    return count == 1 ? syms[0] : noSymbol;
}

std::vector<std::uint8_t> X11TypingKeyboard::keycodes() const {
    std::vector<std::uint8_t> out;
    if (keymap_ == nullptr)
        return out;
    for (auto key = xkb_keymap_min_keycode(keymap_);
         key <= xkb_keymap_max_keycode(keymap_) && key <= 255; ++key)
        out.push_back(static_cast<std::uint8_t>(key));
    return out;
}

bool X11TypingKeyboard::empty(std::uint8_t keycode) const {
    const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout)
        for (xkb_level_index_t level = 0;
             level < xkb_keymap_num_levels_for_key(keymap_, keycode, layout); ++level) {
            int count = 0;
            symsAt(keycode, layout, level, count);
            if (count > 0)
                return false;
        }
    return true;
}

std::optional<TypingKeyboard::Keysyms> X11TypingKeyboard::oneGroup(std::uint8_t keycode) const {
    if (xkb_keymap_num_layouts_for_key(keymap_, keycode) != 1)
        return std::nullopt;
    return Keysyms{keysymAt(keycode, 0), keysymAt(keycode, 1)};
}

void X11TypingKeyboard::readModifierKeys() {
    levelKeys_ = {};
    capsLockKey_ = 0;
    modifierKeys_.clear();
    auto reply = own(xcb_get_modifier_mapping_reply(
        connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!reply)
        return;
    const auto* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
        for (int i = 0; i < per; ++i) {
            const auto keycode = keycodes[mod * per + i];
            if (keycode == 0)
                continue;
            const auto keysym = keysymAt(keycode, 0);
            if (keysym == keysymCapsLock && capsLockKey_ == 0)
                capsLockKey_ = keycode;
            if (mod != lockModifier)
                modifierKeys_.insert(keycode);
            const bool levels = keysym == keysymShiftL || keysym == keysymShiftR ||
                                keysym == keysymLevelThree || keysym == keysymLevelFive;
            if (levels && (levelKeys_[mod] == 0 || keysym == keysymShiftL))
                levelKeys_[mod] = keycode;
        }
    if (capsLockKey_ == 0)
        capsLockKey_ = position("CAPS");
}

std::uint8_t X11TypingKeyboard::levelMods() const {
    std::uint8_t mods = 0;
    for (int mod = 0; mod < 8; ++mod)
        if (levelKeys_[mod] != 0)
            mods = static_cast<std::uint8_t>(mods | (1u << mod));
    return mods;
}

void X11TypingKeyboard::index(const std::set<std::uint8_t>& lent) {
    lent_ = lent;
    strokes_.clear();
    if (keymap_ == nullptr)
        return;
    const std::uint8_t reachable = levelMods();
    for (auto key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_);
         ++key) {
        if (key > 255 || lent.contains(static_cast<std::uint8_t>(key)))
            continue;
        const auto layout = layoutOf(key);
        if (!layout)
            continue;
        const auto levels = xkb_keymap_num_levels_for_key(keymap_, key, *layout);
        // Keypad keys change their level with Num Lock.
        bool keypad = false;
        for (xkb_level_index_t level = 0; level < levels; ++level)
            keypad = keypad || isKeypad(keysymAt(key, level));
        if (keypad)
            continue;
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const auto keysym = keysymAt(key, level);
            if (keysym == noSymbol)
                continue;
            std::array<xkb_mod_mask_t, 16> masks{};
            const auto count = xkb_keymap_key_get_mods_for_level(keymap_, key, *layout, level,
                                                                 masks.data(), masks.size());
            std::optional<std::uint8_t> best;
            for (std::size_t i = 0; i < count; ++i) {
                if ((masks[i] & ~static_cast<xkb_mod_mask_t>(reachable)) != 0)
                    continue;
                const auto mods = static_cast<std::uint8_t>(masks[i]);
                if (!best || std::popcount(mods) < std::popcount(*best))
                    best = mods;
            }
            if (!best)
                continue;
            const auto found = strokes_.find(keysym);
            if (found == strokes_.end() || std::popcount(found->second.mods) > std::popcount(*best))
                strokes_[keysym] = Stroke{static_cast<std::uint8_t>(key), *best};
        }
    }
}

std::optional<TypingKeyboard::Stroke> X11TypingKeyboard::mapped(std::uint32_t keysym) const {
    if (const auto found = strokes_.find(keysym); found != strokes_.end())
        return found->second;
    return std::nullopt;
}

xcb_keycode_t X11TypingKeyboard::position(const char* name) const {
    if (keymap_ == nullptr || name == nullptr)
        return 0;
    const auto key = xkb_keymap_key_by_name(keymap_, name);
    return key == XKB_KEYCODE_INVALID || key > 255 ? 0 : static_cast<xcb_keycode_t>(key);
}

xcb_keycode_t X11TypingKeyboard::position(std::uint16_t macKeyCode) const {
    return position(X11Input::keyNameForKeyCode(macKeyCode));
}

bool X11TypingKeyboard::change(const std::map<std::uint8_t, Keysyms>& changes) {
    const auto first = changes.begin()->first;
    const auto last = changes.rbegin()->first;
    const auto count = static_cast<std::uint8_t>(last - first + 1);
    auto reply =
        own(xcb_xkb_get_map_reply(connection_,
                                  xcb_xkb_get_map(connection_, static_cast<std::uint16_t>(device_),
                                                  0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, first, count,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                  nullptr));
    if (!reply || reply->nKeySyms != count || reply->firstKeySym != first) {
        Log::line("x11: the keyboard map can't be read — a character is not typed");
        return false;
    }
    const auto* data = static_cast<const std::uint8_t*>(xcb_xkb_get_map_map(reply.get()));
    const auto* end = reinterpret_cast<const std::uint8_t*>(reply.get()) + 32 +
                      static_cast<std::size_t>(reply->length) * 4;
    std::vector<std::uint8_t> values;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        SymMap map;
        if (data + 8 > end)
            return false;
        std::memcpy(map.types.data(), data, 4);
        map.groupInfo = data[4];
        map.width = data[5];
        std::uint16_t syms = 0;
        std::memcpy(&syms, data + 6, 2);
        if (data + 8 + syms * 4 > end)
            return false;
        map.keysyms.resize(syms);
        std::memcpy(map.keysyms.data(), data + 8, syms * 4u);
        data += 8 + syms * 4;
        const auto keycode = static_cast<std::uint8_t>(first + i);
        if (const auto found = changes.find(keycode); found != changes.end()) {
            const auto& [one, two] = found->second;
            if (one == noSymbol) {
                map = SymMap{};
            } else {
                // One group of the two-level type, the second character with Shift.
                map.types = {1, 1, 1, 1};
                map.groupInfo = 1;
                map.width = 2;
                map.keysyms = {one, two != noSymbol ? two : one};
            }
        }
        total += map.keysyms.size();
        map.append(values);
    }
    const auto cookie = xcb_xkb_set_map_checked(
        connection_, static_cast<std::uint16_t>(device_), XCB_XKB_MAP_PART_KEY_SYMS, 0,
        reply->minKeyCode, reply->maxKeyCode, 0, 0, first, count, static_cast<std::uint16_t>(total),
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, values.data());
    if (auto* error = xcb_request_check(connection_, cookie)) {
        Log::line("x11: the X server refused a change of the keyboard map (error " +
                  std::to_string(error->error_code) + ") — a character is not typed");
        std::free(error);
        return false;
    }
    return true;
}

void X11TypingKeyboard::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                             std::int16_t y) {
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
        worker_.posting(type == XCB_KEY_PRESS);
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
}

void X11TypingKeyboard::roundTrip() {
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::uint8_t X11TypingKeyboard::lockedGroup() {
    const auto state = own(xcb_xkb_get_state_reply(
        connection_, xcb_xkb_get_state(connection_, static_cast<std::uint16_t>(device_)), nullptr));
    return state ? state->lockedGroup : 0;
}

bool X11TypingKeyboard::capsLockOn() {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return reply && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
}

void X11TypingKeyboard::toggleCapsLock() {
    if (capsLockKey_ == 0) {
        Log::line("x11: the keyboard map has no Caps Lock key — Caps Lock is left as it is");
        return;
    }
    fake(XCB_KEY_PRESS, capsLockKey_);
    fake(XCB_KEY_RELEASE, capsLockKey_);
}

// The keysyms a keycode holds now on the core map, each once.
std::vector<std::uint32_t> X11TypingKeyboard::keysymsOf(xcb_keycode_t keycode) {
    const auto reply = own(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr));
    std::vector<std::uint32_t> out;
    if (!reply)
        return out;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply.get()); ++i)
        if (keysyms[i] != noSymbol && std::find(out.begin(), out.end(), keysyms[i]) == out.end())
            out.push_back(keysyms[i]);
    return out;
}

// The lock typing notes no characters, as they are a password's: its keycodes are given back
// while they hold one character, the shape of a lending, other than what they held before.
void X11TypingKeyboard::giveBackEarlierRun(const X11ChangeRecord& record) {
    const auto earlier = record.read().keyboard;
    if (earlier.empty())
        return;
    std::map<std::uint8_t, Keysyms> emptied;
    std::vector<std::uint8_t> noted;
    std::size_t given = 0;
    for (const auto& key : earlier.lent) {
        noted.push_back(key.keycode);
        const auto holds = keysymsOf(key.keycode);
        const bool stillLent =
            key.lent.empty() ? holds.size() == 1 && holds != key.before : holds == key.lent;
        if (!stillLent)
            continue;
        ++given;
        if (key.before.empty()) {
            emptied[key.keycode] = {};
            continue;
        }
        std::vector<xcb_keysym_t> keysyms(key.before.begin(), key.before.end());
        xcb_change_keyboard_mapping(connection_, 1, key.keycode,
                                    static_cast<std::uint8_t>(keysyms.size()), keysyms.data());
    }
    if (!emptied.empty())
        change(emptied);
    roundTrip();
    record.noteGivenBack(noted);
    const bool capsLockBack = earlier.capsLockLifted && !capsLockOn();
    if (capsLockBack)
        toggleCapsLock();
    // The layout the lock typing switched from for a key of another.
    const bool groupBack = earlier.groupBefore && *earlier.groupBefore != lockedGroup();
    if (groupBack)
        xcb_xkb_latch_lock_state(connection_, static_cast<std::uint16_t>(device_), 0, 0, 1,
                                 *earlier.groupBefore, 0, 0, 0);
    roundTrip();
    record.noteCapsLockLifted(false);
    record.noteGroupSwitched(std::nullopt);
    if (given > 0 || capsLockBack || groupBack)
        Log::line("x11: what an earlier run lent the keyboard to type is given back (" +
                  std::to_string(given) + (given == 1 ? " keycode" : " keycodes") +
                  (capsLockBack ? ", and Caps Lock is on again" : "") +
                  (groupBack ? ", and its layout" : "") + ")");
}

} // namespace orvanta
