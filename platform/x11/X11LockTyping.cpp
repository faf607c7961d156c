#include "platform/x11/X11LockTyping.h"

#include "OrvantaKit/support/SecretMemory.h"
#include "OrvantaKit/wire/Utf8.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvanta {
namespace {

using namespace keysyms;
// Named apart: the platform's files are compiled together, and the input's keysyms share names.
namespace locktyping {

using Outcome = X11LockTyping::Outcome;
using Clock = std::chrono::steady_clock;

// How often the typing looks again while a locker's dialog comes up, and moves the pointer again.
constexpr double pollSeconds = 0.05;
constexpr double wakeAgain = 0.5;

// The modifiers a key's level is reached through, held by their keys as a person holds them:
// Shift, and Mod3 and Mod5, where AltGr's levels are. A lock screen may read the modifiers as
// they stand when it handles the key, not as the key carries them (xscreensaver's dialog does),
// so they stay down until the next key that needs others, `modifierHold` after the last key.
constexpr std::uint8_t levelMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_3 | XCB_MOD_MASK_5;
// The keys that give them, by the keysym of their first level.
constexpr xkb_keysym_t levelKeys[] = {XKB_KEY_Shift_L, XKB_KEY_Shift_R, XKB_KEY_ISO_Level3_Shift,
                                      XKB_KEY_ISO_Level5_Shift};

// Lockers whose full-screen windows hold the keyboard but hand keys on only to a password
// dialog of their own, up a while after they are woken: the class their windows carry.
constexpr std::string_view lockersWithDialog[] = {"XScreenSaver"};

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double since(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// The text's code points; none when it is not UTF-8 or holds a character no key types (a
// control character would act as a key of its own in the lock screen: Return, Tab, Escape).
bool decode(std::string_view text, SecretVector<char32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence =
            readUtf8(reinterpret_cast<const std::uint8_t*>(text.data()) + i, text.size() - i);
        if (!sequence)
            return false;
        const char32_t point = sequence->point;
        if (point < 0x20 || (point >= 0x7f && point <= 0x9f))
            return false;
        out.push_back(point);
        i += sequence->length;
    }
    return true;
}

bool isKeypad(xkb_keysym_t keysym) {
    return keysym >= firstKeypad && keysym <= lastKeypad;
}

// How one key is typed: its keycode in a group of the map, with the keys of the level's modifiers
// held. A lent keycode is bound just before its key and has one group, which every group reaches.
struct Stroke {
    xcb_keycode_t keycode = 0;
    std::uint8_t group = 0;
    std::uint8_t mods = 0;
    bool lent = false;
};

struct Box {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool holds(const Box& other) const {
        return left <= other.left && top <= other.top && right >= other.right &&
               bottom >= other.bottom;
    }
};

// A mapped window that shows something, as its parent stacks it.
struct Shown {
    xcb_window_t id = 0;
    bool overrideRedirect = false;
    Box box;
};

// Who holds the keyboard, as far as X tells.
enum class Holder {
    nobody,
    // A client that shows no lock screen: a menu, an application, a locker without its window.
    notALockScreen,
    // A lock screen whose password dialog is not up yet.
    lockScreen,
    // A lock screen that reads the keys it gets.
    readable,
};

// A keycode lent to a character no group of the map has.
struct Lend {
    xcb_keycode_t keycode = 0;
    xcb_keysym_t keysym = noSymbol;
    Clock::time_point pressed;
};

// One typing on a connection of its own.
class Typist {
public:
    Typist(xcb_connection_t* connection, xcb_window_t root, const X11LockTyping::Lending& lending)
        : connection_(connection), root_(root), lending_(lending) {
        open();
    }
    ~Typist() {
        settle();
        giveBackLends();
        giveBackFocus();
        if (keymap_ != nullptr)
            xkb_keymap_unref(keymap_);
        if (context_ != nullptr)
            xkb_context_unref(context_);
        xcb_disconnect(connection_);
    }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    bool ready() const { return keymap_ != nullptr && window_ != 0; }

    // A small move of the pointer and back: lockers that blank the screen wake on it, and no
    // key reaches anything.
    void nudgePointer() {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, 1, 0, 0);
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, -1, 0,
                            0);
        roundTrip();
    }

    Holder look() {
        xcb_grab_server(connection_);
        const auto who = holder();
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return who;
    }

    // Types the key, if any, with the server grabbed while a lock screen holds the keyboard —
    // one that reads keys, unless `wakeOnly` — so that nothing can change between the look and
    // the key; whether it did. Caps Lock is off from the first key to the last, as text is the
    // characters themselves; the group and the level's modifiers the key needs stay until a key
    // needs others, at least `modifierHold` after it.
    bool intoLockScreen(const std::optional<Stroke>& stroke, bool wakeOnly) {
        if (stroke && (stroke->mods != heldMods_ || groupFor(*stroke) != heldGroup_))
            waitForLevel();
        xcb_grab_server(connection_);
        const auto who = holder();
        const bool held = who == Holder::readable || (wakeOnly && who == Holder::lockScreen);
        if (held && stroke) {
            takeFocus();
            liftCapsLock();
            holdModifiers(stroke->mods);
            holdGroup(groupFor(*stroke));
            fake(XCB_KEY_PRESS, stroke->keycode);
            fake(XCB_KEY_RELEASE, stroke->keycode);
            // The server handles the keys before it reads the next request.
            roundTrip();
            pressed(stroke->keycode);
        }
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return held;
    }

    // A key of the map that types the character, in the active group where it has one.
    std::optional<Stroke> strokeFor(char32_t point) const {
        const auto found = strokes_.find(point);
        if (found != strokes_.end())
            return found->second;
        if (spare_.empty() || xkb_utf32_to_keysym(point) == XKB_KEY_NoSymbol)
            return std::nullopt;
        return Stroke{0, group_, 0, true};
    }

    // The key whose first level in the active group gives the keysym.
    std::optional<Stroke> plainKey(xkb_keysym_t keysym) const {
        for (auto key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_);
             ++key) {
            const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
            if (key > 255 || layouts == 0)
                continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, group_ % layouts, 0, &syms) == 1 &&
                syms[0] == keysym)
                return Stroke{static_cast<xcb_keycode_t>(key), group_, 0, false};
        }
        return std::nullopt;
    }

    // Binds a keycode to the character, reusing one the lock screen has read.
    xcb_keycode_t lend(char32_t point) {
        const xcb_keysym_t keysym = xkb_utf32_to_keysym(point);
        for (const auto& lend : lends_)
            if (lend.keysym == keysym)
                return lend.keycode;
        if (!spare_.empty()) {
            const auto keycode = spare_.back();
            spare_.pop_back();
            if (lending_.lent)
                lending_.lent(keycode, std::vector<std::uint32_t>(
                                           static_cast<std::size_t>(perKeycode_), noSymbol));
            lends_.push_back(Lend{keycode, keysym, Clock::now()});
            bind(keycode, keysym);
            return keycode;
        }
        auto* oldest = &lends_.front();
        for (auto& lend : lends_)
            if (lend.pressed < oldest->pressed)
                oldest = &lend;
        if (const double left = X11LockTyping::lentKeyRead - since(oldest->pressed); left > 0)
            sleepFor(left);
        oldest->keysym = keysym;
        bind(oldest->keycode, keysym);
        return oldest->keycode;
    }

private:
    void open() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        resourceMask_ = setup->resource_id_mask;
        for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0;
             xcb_screen_next(&screens))
            if (screens.data->root == root_)
                screen_ = Box{0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels};
        if (xkb_x11_setup_xkb_extension(
                connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 0)
            return;
        const auto device = xkb_x11_get_core_keyboard_device_id(connection_);
        if (device < 0)
            return;
        device_ = static_cast<xcb_xkb_device_spec_t>(device);
        context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (context_ == nullptr)
            return;
        keymap_ = xkb_x11_keymap_new_from_device(context_, connection_, device,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap_ == nullptr)
            return;
        if (const auto state = own(xcb_xkb_get_state_reply(
                connection_, xcb_xkb_get_state(connection_, device_), nullptr)))
            group_ = state->group;
        readModifierKeys();
        index();
        readSpares();
        readMonitors();
        if (const auto* composite = xcb_get_extension_data(connection_, &xcb_composite_id);
            composite != nullptr && composite->present != 0)
            composite_ = own(xcb_composite_query_version_reply(
                             connection_, xcb_composite_query_version(connection_, 0, 3),
                             nullptr)) != nullptr;
        makeWindow();
    }

    // A key for each level modifier, from the server's modifier map.
    void readModifierKeys() {
        const auto reply = own(xcb_get_modifier_mapping_reply(
            connection_, xcb_get_modifier_mapping(connection_), nullptr));
        if (!reply)
            return;
        const auto* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        const auto per = static_cast<std::size_t>(reply->keycodes_per_modifier);
        for (std::size_t mod = 0; mod < 8; ++mod) {
            const auto bit = static_cast<std::uint8_t>(1u << mod);
            if ((levelMods & bit) == 0)
                continue;
            for (std::size_t i = 0; i < per; ++i) {
                const auto keycode = keycodes[mod * per + i];
                if (keycode != 0 && isLevelKey(keycode)) {
                    modifierKeys_.emplace_back(bit, keycode);
                    break;
                }
            }
        }
    }

    bool isLevelKey(xkb_keycode_t key) const {
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
        const xkb_keysym_t* syms = nullptr;
        if (layouts == 0 ||
            xkb_keymap_key_get_syms_by_level(keymap_, key, group_ % layouts, 0, &syms) != 1)
            return false;
        for (const auto keysym : levelKeys)
            if (syms[0] == keysym)
                return true;
        return false;
    }

    // Every character a key of the map types, through the active group where it can, else the
    // first group that has it, at the level with the fewest modifiers. Keypad keys are left out:
    // Num Lock moves them between levels.
    void index() {
        const auto groups = xkb_keymap_num_layouts(keymap_);
        for (xkb_layout_index_t turn = 0; turn < groups; ++turn) {
            const auto group = static_cast<std::uint8_t>((group_ + turn) % groups);
            for (auto key = xkb_keymap_min_keycode(keymap_);
                 key <= xkb_keymap_max_keycode(keymap_) && key <= 255; ++key)
                indexKey(key, group);
        }
    }

    void indexKey(xkb_keycode_t key, std::uint8_t group) {
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
        if (layouts == 0)
            return;
        const auto layout = group % layouts;
        const auto levels = xkb_keymap_num_levels_for_key(keymap_, key, layout);
        std::vector<xkb_keysym_t> keysyms(levels, XKB_KEY_NoSymbol);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms) == 1)
                keysyms[level] = syms[0];
            if (isKeypad(keysyms[level]))
                return;
        }
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const char32_t point = xkb_keysym_to_utf32(keysyms[level]);
            if (point < 0x20 || point == 0x7f)
                continue;
            std::array<xkb_mod_mask_t, 16> masks{};
            const auto count = xkb_keymap_key_get_mods_for_level(keymap_, key, layout, level,
                                                                 masks.data(), masks.size());
            std::uint8_t reachable = 0;
            for (const auto& [mod, keycode] : modifierKeys_)
                reachable |= mod;
            std::optional<std::uint8_t> best;
            for (std::size_t i = 0; i < count; ++i)
                if ((masks[i] & ~xkb_mod_mask_t{reachable}) == 0 &&
                    (!best || std::popcount(masks[i]) < std::popcount(*best)))
                    best = static_cast<std::uint8_t>(masks[i]);
            if (!best)
                continue;
            const Stroke stroke{static_cast<xcb_keycode_t>(key), group, *best, false};
            const auto [at, added] = strokes_.try_emplace(point, stroke);
            if (!added && at->second.group == group &&
                std::popcount(at->second.mods) > std::popcount(*best))
                at->second = stroke;
        }
    }

    // The keycodes the core map leaves empty, from the top, where no keyboard has keys.
    void readSpares() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        first_ = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first_, count), nullptr));
        if (!reply || reply->keysyms_per_keycode == 0)
            return;
        perKeycode_ = reply->keysyms_per_keycode;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const auto length =
            static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        const auto per = static_cast<std::size_t>(perKeycode_);
        for (std::size_t code = 0; code * per < length; ++code) {
            bool empty = true;
            for (std::size_t column = 0; column < per && code * per + column < length; ++column)
                empty = empty && keysyms[code * per + column] == noSymbol;
            if (empty)
                spare_.push_back(static_cast<xcb_keycode_t>(first_ + code));
        }
    }

    // The monitors a lock screen covers; the screen where RandR names none.
    void readMonitors() {
        if (const auto* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
            randr != nullptr && randr->present != 0) {
            if (const auto reply = own(xcb_randr_get_monitors_reply(
                    connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr))) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                     xcb_randr_monitor_info_next(&it))
                    monitors_.push_back(Box{it.data->x, it.data->y, it.data->x + it.data->width,
                                            it.data->y + it.data->height});
            }
        }
        if (monitors_.empty())
            monitors_.push_back(screen_);
    }

    // The window that holds the keyboard focus while the typing runs: shows nothing, takes no
    // pointer, and sits under every other window.
    void makeWindow() {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        const std::uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
        if (own(xcb_request_check(connection_, xcb_map_window_checked(connection_, window))) ==
            nullptr)
            window_ = window;
    }

    // Points the focus at the typing's window; the focus it had is given back at the end.
    void takeFocus() {
        const auto focus =
            own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        if (focus && focus->focus == window_)
            return;
        if (!focusTaken_ && focus) {
            focusTaken_ = true;
            previousFocus_ = focus->focus;
            previousRevert_ = focus->revert_to;
        }
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    }

    void giveBackFocus() {
        if (focusTaken_) {
            const auto focus = own(
                xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
            // Where the lock screen or the desktop moved it since, it stays.
            if (focus && focus->focus == window_)
                xcb_set_input_focus(connection_, previousRevert_, previousFocus_, XCB_CURRENT_TIME);
        }
        if (window_ != 0)
            xcb_destroy_window(connection_, window_);
        roundTrip();
    }

    // A lock screen covers every monitor with windows of its own at the top — one over them
    // all, or one on each (xscreensaver) — with nothing above them but its own windows.
    Holder holder() {
        if (!othersHoldKeyboard())
            return Holder::nobody;
        auto top = shownChildren(root_, 0, 0);
        std::size_t run = 0;
        while (run < top.size() && top[run].overrideRedirect)
            ++run;
        top.resize(run);
        if (top.empty())
            return Holder::notALockScreen;
        // The windows at the top that must be the lock screen's own: down to the lowest of
        // those covering a monitor; or, where the locker shows in the composite overlay window,
        // the one at the top of the others.
        std::size_t above = 1;
        std::vector<Shown> covering;
        if (const auto found = coverOf(top)) {
            for (const auto at : *found) {
                covering.push_back(top[at]);
                above = std::max(above, at + 1);
            }
        } else if (const auto inside = overlayChildren(); const auto found = coverOf(inside)) {
            for (const auto at : *found)
                covering.push_back(inside[at]);
        } else {
            return Holder::notALockScreen;
        }
        const auto lockScreen = covering.front().id;
        const auto lockClass = clientClass(lockScreen);
        const auto own = [&](xcb_window_t window) {
            return clientOf(window) == clientOf(lockScreen) ||
                   (!lockClass.empty() && windowClass(window) == lockClass);
        };
        for (const auto& window : covering)
            if (!own(window.id))
                return Holder::notALockScreen;
        bool dialog = false;
        for (std::size_t i = 0; i < above; ++i) {
            if (!own(top[i].id))
                return Holder::notALockScreen;
            dialog = dialog || !coversAMonitor(top[i].box);
        }
        for (const auto name : lockersWithDialog)
            if (className(lockClass) == name && !dialog)
                return Holder::lockScreen;
        return Holder::readable;
    }

    // For each monitor, the topmost of the windows that covers it; none when one is uncovered.
    std::optional<std::vector<std::size_t>> coverOf(const std::vector<Shown>& windows) const {
        std::vector<std::size_t> found;
        for (const auto& monitor : monitors_) {
            std::size_t at = 0;
            while (at < windows.size() && !windows[at].box.holds(monitor))
                ++at;
            if (at == windows.size())
                return std::nullopt;
            found.push_back(at);
        }
        return found;
    }

    bool coversAMonitor(const Box& box) const {
        for (const auto& monitor : monitors_)
            if (box.holds(monitor))
                return true;
        return false;
    }

    xcb_window_t clientOf(xcb_window_t window) const { return window & ~resourceMask_; }

    // The mapped windows of an InputOutput kind under `parent`, topmost first, in the root's
    // coordinates; the parent's origin is (`x`, `y`).
    std::vector<Shown> shownChildren(xcb_window_t parent, std::int32_t x, std::int32_t y) {
        const auto tree =
            own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
        if (!tree)
            return {};
        const auto* children = xcb_query_tree_children(tree.get());
        const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
        if (parent == root_)
            topLevel_.assign(children, children + count);
        std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
        std::vector<xcb_get_geometry_cookie_t> geometries(count);
        for (std::size_t i = 0; i < count; ++i) {
            attributes[i] = xcb_get_window_attributes(connection_, children[i]);
            geometries[i] = xcb_get_geometry(connection_, children[i]);
        }
        std::vector<Shown> shown;
        for (std::size_t i = count; i-- > 0;) {
            const auto attribute =
                own(xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
            const auto geometry = own(xcb_get_geometry_reply(connection_, geometries[i], nullptr));
            if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE ||
                attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            const std::int32_t left = x + geometry->x;
            const std::int32_t top = y + geometry->y;
            const std::int32_t border = 2 * geometry->border_width;
            shown.push_back(Shown{
                children[i], attribute->override_redirect != 0,
                Box{left, top, left + geometry->width + border, top + geometry->height + border}});
        }
        return shown;
    }

    // The windows in the composite overlay window, where a locker may show, above every other
    // window. Asking for the overlay window maps it while it is held, so it is let go before the
    // server grab ends; it shows nothing of its own.
    std::vector<Shown> overlayChildren() {
        if (!composite_)
            return {};
        const auto overlay = own(xcb_composite_get_overlay_window_reply(
            connection_, xcb_composite_get_overlay_window(connection_, root_), nullptr));
        if (!overlay)
            return {};
        auto inside = shownChildren(overlay->overlay_win, 0, 0);
        xcb_composite_release_overlay_window(connection_, root_);
        return inside;
    }

    // The window's WM_CLASS, instance and class name with their ends; empty when it has none.
    std::string windowClass(xcb_window_t window) {
        constexpr std::uint32_t longest = 64;
        const auto reply =
            own(xcb_get_property_reply(connection_,
                                       xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS,
                                                        XCB_ATOM_STRING, 0, longest),
                                       nullptr));
        if (!reply)
            return {};
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(value,
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    // The class of the window, or where it has none, of another top-level window of its client's
    // (xscreensaver's first window has none, its others do).
    std::string clientClass(xcb_window_t window) {
        if (auto named = windowClass(window); !named.empty())
            return named;
        for (const auto other : topLevel_)
            if (other != window && clientOf(other) == clientOf(window))
                if (auto named = windowClass(other); !named.empty())
                    return named;
        return {};
    }

    static std::string_view className(std::string_view windowClass) {
        const auto end = windowClass.find('\0');
        if (end == std::string_view::npos)
            return {};
        const auto name = windowClass.substr(end + 1);
        return name.substr(0, name.find('\0'));
    }

    bool othersHoldKeyboard() {
        const auto reply =
            own(xcb_grab_keyboard_reply(connection_,
                                        xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr));
        if (!reply)
            return false;
        if (reply->status == XCB_GRAB_STATUS_SUCCESS)
            xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        return reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    }

    // A lent keycode has one group, which every group reaches.
    std::uint8_t groupFor(const Stroke& stroke) const {
        return stroke.lent ? originalGroup_ : stroke.group;
    }

    // Caps Lock off, the first time the state is read: said first, as is a group switched.
    void liftCapsLock() {
        if (stateRead_)
            return;
        stateRead_ = true;
        const auto state = own(
            xcb_xkb_get_state_reply(connection_, xcb_xkb_get_state(connection_, device_), nullptr));
        if (!state)
            return;
        originalGroup_ = static_cast<std::uint8_t>(state->lockedGroup);
        heldGroup_ = originalGroup_;
        capsLockWasOn_ = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
        if (!capsLockWasOn_)
            return;
        lendState();
        xcb_xkb_latch_lock_state(connection_, device_, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0, 0);
    }

    void lendState() {
        if (stateLent_)
            return;
        stateLent_ = true;
        if (lending_.stateLent)
            lending_.stateLent(originalGroup_, capsLockWasOn_);
    }

    void holdGroup(std::uint8_t group) {
        if (group == heldGroup_)
            return;
        lendState();
        xcb_xkb_latch_lock_state(connection_, device_, 0, 0, 1, group, 0, 0, 0);
        heldGroup_ = group;
    }

    void holdModifiers(std::uint8_t mods) {
        for (const auto& [mod, keycode] : modifierKeys_) {
            if ((heldMods_ & mod) != 0 && (mods & mod) == 0)
                fake(XCB_KEY_RELEASE, keycode);
            if ((heldMods_ & mod) == 0 && (mods & mod) != 0)
                fake(XCB_KEY_PRESS, keycode);
        }
        heldMods_ = mods;
    }

    void waitForLevel() {
        if (const double left = X11LockTyping::modifierHold - since(lastKey_); left > 0)
            sleepFor(left);
    }

    // Lets go of the modifiers, and puts the group and Caps Lock back, once the lock screen has
    // read the last key.
    void settle() {
        if (heldMods_ != 0 || heldGroup_ != originalGroup_) {
            waitForLevel();
            holdModifiers(0);
            holdGroup(originalGroup_);
        }
        if (capsLockWasOn_)
            xcb_xkb_latch_lock_state(connection_, device_, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0,
                                     0, 0, 0, 0);
        roundTrip();
        if (stateLent_ && lending_.stateBack)
            lending_.stateBack();
    }

    void fake(std::uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    void pressed(xcb_keycode_t keycode) {
        for (auto& lend : lends_)
            if (lend.keycode == keycode)
                lend.pressed = Clock::now();
        lastKey_ = Clock::now();
    }

    void bind(xcb_keycode_t keycode, xcb_keysym_t keysym) {
        // Both levels, so a Shift held meanwhile types the same character.
        SecretVector<xcb_keysym_t> keysyms(static_cast<std::size_t>(perKeycode_), noSymbol);
        keysyms[0] = keysym;
        if (keysyms.size() > 1)
            keysyms[1] = keysym;
        xcb_change_keyboard_mapping(connection_, 1, keycode, perKeycode_, keysyms.data());
        // The server holds the binding before the key goes to it.
        roundTrip();
    }

    // Empties the lent keycodes again once the lock screen has read the last key, leaving one
    // that another client has since bound to a key of its own.
    void giveBackLends() {
        if (lends_.empty())
            return;
        if (const double left = X11LockTyping::settleSeconds - since(lastKey_); left > 0)
            sleepFor(left);
        const auto count =
            static_cast<std::uint8_t>(xcb_get_setup(connection_)->max_keycode - first_ + 1);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first_, count), nullptr));
        const auto* keysyms = reply ? xcb_get_keyboard_mapping_keysyms(reply.get()) : nullptr;
        const auto per = static_cast<std::size_t>(perKeycode_);
        for (const auto& lend : lends_) {
            const auto at = static_cast<std::size_t>(lend.keycode - first_) * per;
            bool ours = keysyms != nullptr && reply->keysyms_per_keycode == perKeycode_;
            for (std::size_t column = 0; ours && column < per; ++column)
                ours = keysyms[at + column] == noSymbol || keysyms[at + column] == lend.keysym;
            if (!ours)
                continue;
            bind(lend.keycode, noSymbol);
            if (lending_.givenBack)
                lending_.givenBack(lend.keycode);
        }
        lends_.clear();
    }

    void roundTrip() {
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    const X11LockTyping::Lending& lending_;
    std::uint32_t resourceMask_ = 0;
    Box screen_;
    std::vector<Box> monitors_;
    bool composite_ = false;
    xcb_xkb_device_spec_t device_ = 0;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::uint8_t group_ = 0;
    // Level modifier -> a key that gives it.
    std::vector<std::pair<std::uint8_t, xcb_keycode_t>> modifierKeys_;
    std::unordered_map<char32_t, Stroke> strokes_;
    // The root's children as last looked at.
    std::vector<xcb_window_t> topLevel_;
    xcb_keycode_t first_ = 0;
    std::uint8_t perKeycode_ = 0;
    std::vector<xcb_keycode_t> spare_;
    // What the lent keycodes type are characters of the password.
    SecretVector<Lend> lends_;
    Clock::time_point lastKey_ = Clock::now();
    std::uint8_t heldMods_ = 0;
    bool stateRead_ = false;
    std::uint8_t originalGroup_ = 0;
    std::uint8_t heldGroup_ = 0;
    bool capsLockWasOn_ = false;
    bool stateLent_ = false;
    xcb_window_t window_ = 0;
    bool focusTaken_ = false;
    xcb_window_t previousFocus_ = XCB_INPUT_FOCUS_POINTER_ROOT;
    std::uint8_t previousRevert_ = XCB_INPUT_FOCUS_POINTER_ROOT;
};

Outcome type(const std::string& displayName, std::string_view text,
             const X11LockTyping::Lending& lending) {
    // Every buffer below that holds the password, or the keys that type it, is secret memory:
    // reserved whole up front and wiped when it goes.
    SecretVector<char32_t> points;
    points.reserve(text.size());
    if (!decode(text, points))
        return Outcome::untypable;
    const auto connected = connectX11(displayName);
    if (!connected)
        return Outcome::noDisplay;
    const auto* extension = xcb_get_extension_data(connected->connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        xcb_disconnect(connected->connection);
        return Outcome::noDisplay;
    }
    Typist typist(connected->connection, connected->root, lending);
    if (!typist.ready())
        return Outcome::noDisplay;

    SecretVector<Stroke> strokes;
    strokes.reserve(points.size() + 1);
    for (const auto point : points) {
        const auto stroke = typist.strokeFor(point);
        if (!stroke)
            return Outcome::untypable;
        strokes.push_back(*stroke);
    }
    const auto enter = typist.plainKey(XKB_KEY_Return);
    if (!enter)
        return Outcome::untypable;
    strokes.push_back(*enter);

    typist.nudgePointer();
    // A locker maps its windows just after it takes the keyboard, and may map them anew as it
    // wakes: while something holds the keyboard, what it shows is looked at again for a while.
    const auto woken = Clock::now();
    for (auto who = typist.look(); who != Holder::lockScreen && who != Holder::readable;
         who = typist.look()) {
        if (who == Holder::nobody || since(woken) > X11LockTyping::lockScreenWithin)
            return Outcome::nothingHoldsKeyboard;
        sleepFor(pollSeconds);
    }
    // The Shift that wakes the lock screen is a key too: it goes only where a lock screen holds
    // the keyboard.
    if (!typist.intoLockScreen(typist.plainKey(XKB_KEY_Shift_L), true))
        return Outcome::nothingHoldsKeyboard;
    // A locker may pay no heed to the first move after it locks, as to the key that locked it:
    // the pointer moves again now and then while its dialog is awaited.
    auto nudged = Clock::now();
    for (auto who = typist.look(); who != Holder::readable; who = typist.look()) {
        if (who == Holder::nobody || since(woken) > X11LockTyping::dialogWithin)
            return Outcome::nothingHoldsKeyboard;
        if (since(nudged) > wakeAgain) {
            typist.nudgePointer();
            nudged = Clock::now();
        }
        sleepFor(pollSeconds);
    }

    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (i > 0)
            sleepFor(X11LockTyping::characterGap);
        if (strokes[i].lent)
            strokes[i].keycode = typist.lend(points[i]);
        // A locker's dialog may go for a moment and come back (xscreensaver's is made anew when
        // the layout it shows changes): the key waits for it.
        const auto missed = Clock::now();
        while (!typist.intoLockScreen(strokes[i], false)) {
            const auto who = typist.look();
            if ((who != Holder::lockScreen && who != Holder::readable) ||
                since(missed) > X11LockTyping::dialogWithin)
                return Outcome::letGo;
            sleepFor(pollSeconds);
        }
    }
    return Outcome::typed;
}

} // namespace locktyping
} // namespace

X11LockTyping::Outcome X11LockTyping::type(const std::string& displayName, std::string_view text,
                                           const Lending& lending) {
    // The device's input drops what it queued, lets go of every key and button, and waits while
    // the lock screen is typed into: nothing of the session goes before or between these keys.
    const X11Input::Exclusive deviceInputWaits;
    return locktyping::type(displayName, text, lending);
}

} // namespace orvanta
