#include "platform/x11/X11LockTyping.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/SecretMemory.h"
#include "OrvantaKit/wire/Utf8.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11ScreenLockers.h"
#include "platform/x11/X11SecretRequests.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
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

// How often the typing looks again while a lock screen comes up, and moves the pointer again.
constexpr double pollSeconds = 0.05;
constexpr double wakeAgain = 0.5;

// Lockers whose full-screen windows hold the keyboard but hand keys on only to a password
// dialog of their own, up a while after they are woken: the class their windows carry.
constexpr std::string_view lockersWithDialog[] = {"XScreenSaver"};

// Window types of windows that never take the keyboard: a notification daemon's popups stack
// themselves over everything, a locker's cover too.
constexpr const char* noKeyboardTypes[] = {"_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                           "_NET_WM_WINDOW_TYPE_TOOLTIP"};
// Window types of menus, which hold the keyboard while they are open.
constexpr const char* menuTypes[] = {"_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                     "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                     "_NET_WM_WINDOW_TYPE_COMBO"};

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

// Another program's name for the log: printable ASCII, and not without end.
std::string printable(std::string_view name) {
    constexpr std::size_t longest = 64;
    std::string shown;
    for (const char c : name.substr(0, longest))
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    return shown;
}

bool isKeypad(xkb_keysym_t keysym) {
    return keysym >= firstKeypad && keysym <= lastKeypad;
}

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
    // A screen locker's full-screen windows are there but not shown yet: it fades its cover in
    // first (xscreensaver, seconds long on a busy machine), holding the keyboard meanwhile.
    lockerStarting,
    // A lock screen whose password dialog is not up yet.
    lockScreen,
    // A lock screen that reads the keys it gets.
    readable,
};

// A character the keys of the map do not type as the keyboard stands, and the keycode lent to it.
struct Lend {
    char32_t point = 0;
    xcb_keycode_t keycode = 0;
};

// One typing on a connection of its own.
class Typist {
public:
    Typist(xcb_connection_t* connection, xcb_window_t root, X11LockTyping::Lending lending)
        : connection_(connection), root_(root), lending_(std::move(lending)),
          requests_(connection) {
        open();
    }
    ~Typist() {
        giveBackFocus();
        giveBackLends();
        if (state_ != nullptr)
            xkb_state_unref(state_);
        if (keymap_ != nullptr)
            xkb_keymap_unref(keymap_);
        if (context_ != nullptr)
            xkb_context_unref(context_);
        xcb_disconnect(connection_);
    }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    bool ready() const { return state_ != nullptr && window_ != 0 && requests_.ready(); }

    // Whether keycodes lent here went out in a typing that the lock screen may not have read yet.
    bool keepsLends() const { return lent_ && typed_.has_value(); }

    // Takes over the keycodes an earlier typing lent and typed through, with when its Return went:
    // bound still, and given back by this one once the lock screen has read both typings. Before
    // `plan`.
    void adopt(SecretVector<Lend> lends, Clock::time_point typed) {
        if (lends.empty())
            return;
        lends_ = std::move(lends);
        adopted_ = lends_.size();
        lent_ = true;
        typed_ = typed;
    }

    // The keycodes lent, for a later typing to take over: this one gives none of them back.
    std::pair<SecretVector<Lend>, Clock::time_point> handOver() {
        lent_ = false;
        return {std::move(lends_), typed_.value_or(Clock::now())};
    }

    // Returns once the lock screen has read every key typed, as far as X shows it, or `stop` says
    // so. A client reads a key through the keyboard map as the map stands when it gets to the key,
    // and one that heard of a change to the map meanwhile reads it anew then (Xlib reads the map
    // again at the next key after any change it heard of, however long ago the key went): a lent
    // keycode given back before the lock screen got to it types nothing there. The signs: the lock
    // screen let go of the keyboard (it unlocked, or ended), or the dialog typed into is gone with
    // its client (xscreensaver's ends once it has checked the password); without either, a while
    // that no lock screen takes to read a password on a busy machine.
    void awaitRead(const std::function<bool()>& stop) {
        while (!stop() && typed_ && since(*typed_) < X11LockTyping::lentKeysKept) {
            if (!othersHoldKeyboard())
                return;
            if (reader_ != 0 && !clientShows(reader_))
                return;
            sleepFor(pollSeconds);
        }
    }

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

    // Presses and lets go of the key, with the server grabbed, where a lock screen holds the
    // keyboard (one whose dialog may not be up yet); whether it did.
    bool wake(xcb_keycode_t keycode) {
        xcb_grab_server(connection_);
        const auto who = holder();
        const bool held = who == Holder::readable || who == Holder::lockScreen;
        if (held) {
            takeFocus();
            requests_.key(keycode);
            requests_.send();
            roundTrip();
        }
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return held;
    }

    // Binds the keycodes the text needs, with the server grabbed, where a lock screen holds the
    // keyboard; whether one does. Before the lock screen is woken: a locker's dialog started
    // after it reads the map whole, and one running already reads it as it hears of the change,
    // before any key.
    bool lend() {
        // Said before the server is held still: saying it writes a file.
        for (std::size_t i = adopted_; i < lends_.size(); ++i)
            if (lending_.lent)
                lending_.lent(lends_[i].keycode, std::vector<std::uint32_t>(lentWidth_, noSymbol));
        xcb_grab_server(connection_);
        const auto who = holder();
        const bool held = who == Holder::readable || who == Holder::lockScreen;
        if (held)
            lendAll();
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        if (!held) {
            for (std::size_t i = adopted_; i < lends_.size(); ++i)
                if (lending_.givenBack)
                    lending_.givenBack(lends_[i].keycode);
            lends_.resize(adopted_);
        }
        return held;
    }

    // Looks, and where a lock screen reads keys, types every key, with the server grabbed;
    // whether it did.
    bool typeAll(const SecretVector<char32_t>& points) {
        xcb_grab_server(connection_);
        const bool held = holder() == Holder::readable;
        if (held) {
            takeFocus();
            for (const auto point : points)
                requests_.key(keycodeFor(point));
            requests_.key(enter_);
            requests_.send();
            roundTrip();
            typed_ = Clock::now();
            reader_ = dialogClient_;
        }
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return held;
    }

    // Notes what the text needs of the map: the keys that type its characters as the keyboard
    // stands, and the characters to lend keycodes to. False when they don't fit, or Return has
    // no key.
    bool plan(const SecretVector<char32_t>& points) {
        lends_.reserve(adopted_ + points.size());
        enter_ = keyOf(XKB_KEY_Return).value_or(0);
        if (enter_ == 0)
            return false;
        for (const auto point : points) {
            if (asItStands(point) != 0 || lentTo(point) != nullptr)
                continue;
            if (xkb_utf32_to_keysym(point) == XKB_KEY_NoSymbol ||
                lends_.size() - adopted_ == spare_.size())
                return false;
            lends_.push_back(Lend{point, 0});
        }
        // From the longest runs of free keycodes first: each run is one change to the map, which
        // every client hears of and some take a while over.
        std::vector<std::vector<xcb_keycode_t>> runs;
        for (std::size_t i = 0; i < spare_.size(); ++i) {
            if (i == 0 || spare_[i] != spare_[i - 1] + 1)
                runs.emplace_back();
            runs.back().push_back(spare_[i]);
        }
        std::stable_sort(runs.begin(), runs.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        std::size_t next = adopted_;
        for (const auto& run : runs)
            for (const auto keycode : run)
                if (next < lends_.size())
                    lends_[next++].keycode = keycode;
        return true;
    }

    // Says what covered the screen at the last look where it was no known screen locker, so that
    // a person can tell why nothing was typed.
    void sayWhatCovers() {
        if (stranger_ == 0)
            return;
        const auto process = processName(stranger_);
        const auto classes = clientClass(stranger_);
        const auto windows = className(classes);
        Log::line("host: the screen is covered by " +
                  (process.empty() ? std::string("a program of unknown process")
                                   : "\"" + printable(process) + "\"") +
                  (windows.empty() ? std::string()
                                   : " (windows of class \"" + printable(windows) + "\")") +
                  ", which holds the keyboard and is no screen locker the host knows");
    }

    // The key of the first level of Shift, which wakes a lock screen.
    std::optional<xcb_keycode_t> shiftKey() const { return keyOf(XKB_KEY_Shift_L); }

    // Gives the focus back to where it was, once the keys went: they went to the grab's holder.
    void giveBackFocus() {
        if (focusTaken_) {
            focusTaken_ = false;
            const auto focus = own(
                xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
            // Where the lock screen or the desktop moved it since, it stays.
            if (focus && focus->focus == window_)
                xcb_set_input_focus(connection_, previousRevert_, previousFocus_, XCB_CURRENT_TIME);
        }
        if (window_ != 0)
            xcb_destroy_window(connection_, window_);
        window_ = 0;
        roundTrip();
    }

private:
    void open() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        resourceMask_ = setup->resource_id_mask;
        for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0;
             xcb_screen_next(&screens))
            if (screens.data->root == root_)
                screen_ = Box{0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels};
        std::uint8_t xkbEvents = 0;
        if (xkb_x11_setup_xkb_extension(
                connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvents, nullptr) == 0)
            return;
        xkbEvents_ = xkbEvents;
        const auto device = xkb_x11_get_core_keyboard_device_id(connection_);
        if (device < 0)
            return;
        device_ = static_cast<xcb_xkb_device_spec_t>(device);
        // Changes to the keys' symbols made by others from here on, so that a keycode another
        // client rebinds while it is lent stays theirs.
        const std::uint16_t changes = XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(connection_, device_, changes, 0, changes, 0xffff, 0xffff, nullptr);
        context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (context_ == nullptr)
            return;
        keymap_ = xkb_x11_keymap_new_from_device(context_, connection_, device,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap_ == nullptr)
            return;
        readKeyTypes();
        readSpares();
        readMonitors();
        internAtoms();
        if (const auto* composite = xcb_get_extension_data(connection_, &xcb_composite_id);
            composite != nullptr && composite->present != 0)
            composite_ = own(xcb_composite_query_version_reply(
                             connection_, xcb_composite_query_version(connection_, 0, 3),
                             nullptr)) != nullptr;
        if (const auto* res = xcb_get_extension_data(connection_, &xcb_res_id);
            res != nullptr && res->present != 0)
            if (const auto version = own(xcb_res_query_version_reply(
                    connection_, xcb_res_query_version(connection_, 1, 2), nullptr)))
                clientIds_ = version->server_major > 1 ||
                             (version->server_major == 1 && version->server_minor >= 2);
        makeWindow();
        state_ = xkb_x11_state_new_from_device(keymap_, connection_, device);
    }

    // The key type a lent keycode gets: the first whose levels Shift and Caps Lock choose and
    // which keeps neither for case conversion (XKB's ALPHABETIC), so that neither a client's
    // Caps Lock conversion nor its levels change the character; and the keyboard's keycodes.
    void readKeyTypes() {
        const auto reply = own(xcb_xkb_get_map_reply(
            connection_,
            xcb_xkb_get_map(connection_, device_, XCB_XKB_MAP_PART_KEY_TYPES, /*partial*/ 0,
                            /*types*/ 0, 0, /*keysyms*/ 0, 0, /*actions*/ 0, 0, /*behaviors*/ 0, 0,
                            /*virtualMods*/ 0, /*explicit*/ 0, 0, /*modMap*/ 0, 0,
                            /*vmodMap*/ 0, 0),
            nullptr));
        if (!reply)
            return;
        minKeyCode_ = reply->minKeyCode;
        maxKeyCode_ = reply->maxKeyCode;
        xcb_xkb_get_map_map_t map{};
        xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms,
                                   reply->nKeyActions, reply->totalActions,
                                   reply->totalKeyBehaviors, reply->virtualMods,
                                   reply->totalKeyExplicit, reply->totalModMapKeys,
                                   reply->totalVModMapKeys, reply->present, &map);
        constexpr std::uint8_t shiftLock = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK;
        std::uint8_t index = 0;
        for (auto it = xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map); it.rem > 0;
             xcb_xkb_key_type_next(&it), ++index) {
            if ((it.data->mods_mask & shiftLock) != shiftLock || it.data->numLevels == 0)
                continue;
            bool keeps = false;
            const auto* preserved = xcb_xkb_key_type_preserve(it.data);
            for (int i = 0; i < xcb_xkb_key_type_preserve_length(it.data); ++i)
                keeps = keeps || (preserved[i].realMods & shiftLock) != 0;
            if (keeps)
                continue;
            lentType_ = index;
            lentWidth_ = it.data->numLevels;
            return;
        }
    }

    // The keycodes the core map leaves empty, from the bottom: no keyboard has keys there.
    void readSpares() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr));
        if (!reply || reply->keysyms_per_keycode == 0 || !lentType_)
            return;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const auto length =
            static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        const auto per = static_cast<std::size_t>(reply->keysyms_per_keycode);
        for (std::size_t code = 0; code * per < length; ++code) {
            const auto keycode = static_cast<std::size_t>(first) + code;
            if (keycode < minKeyCode_ || keycode > maxKeyCode_)
                continue;
            bool empty = true;
            for (std::size_t column = 0; column < per && code * per + column < length; ++column)
                empty = empty && keysyms[code * per + column] == noSymbol;
            if (empty)
                spare_.push_back(static_cast<xcb_keycode_t>(keycode));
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

    void internAtoms() {
        const auto intern = [&](const char* name) -> xcb_atom_t {
            // A type no client ever named is on no window.
            const auto reply = own(xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)),
                                name),
                nullptr));
            return reply ? reply->atom : XCB_NONE;
        };
        windowType_ = intern("_NET_WM_WINDOW_TYPE");
        for (const auto* name : noKeyboardTypes)
            noKeyboard_.push_back(intern(name));
        for (const auto* name : menuTypes)
            menus_.push_back(intern(name));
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

    // The key that types the character as the keyboard stands: with no modifier held or
    // latched, at the level the locked ones (Caps Lock, Num Lock) and the locked group choose;
    // 0 when none does. Keypad keys are left out: Num Lock moves them between levels.
    xcb_keycode_t asItStands(char32_t point) const {
        if (xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED) != 0 ||
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED) != 0 ||
            xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_LATCHED) != 0)
            return 0;
        for (auto key = xkb_keymap_min_keycode(keymap_);
             key <= xkb_keymap_max_keycode(keymap_) && key <= 255; ++key) {
            const auto keysym = xkb_state_key_get_one_sym(state_, key);
            if (keysym == XKB_KEY_NoSymbol || isKeypad(keysym))
                continue;
            if (xkb_state_key_get_utf32(state_, key) == point)
                return static_cast<xcb_keycode_t>(key);
        }
        return 0;
    }

    // The key whose first level in the active group gives the keysym.
    std::optional<xcb_keycode_t> keyOf(xkb_keysym_t keysym) const {
        const auto group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
        for (auto key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_);
             ++key) {
            const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
            if (key > 255 || layouts == 0)
                continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, group % layouts, 0, &syms) == 1 &&
                syms[0] == keysym)
                return static_cast<xcb_keycode_t>(key);
        }
        return std::nullopt;
    }

    const Lend* lentTo(char32_t point) const {
        for (const auto& lend : lends_)
            if (lend.point == point)
                return &lend;
        return nullptr;
    }

    xcb_keycode_t keycodeFor(char32_t point) const {
        if (const auto* lend = lentTo(point))
            return lend->keycode;
        return asItStands(point);
    }

    // Binds the lent keycodes, a run of consecutive ones at a time. They go to the core keyboard's
    // map and to every keyboard behind it: the server takes the map of the keyboard a key comes
    // from (XTest's among them) as the core one when the keys switch keyboards, and one without
    // them would type nothing there. Changes to the map that reach this connection from here on are
    // others'.
    void lendAll() {
        if (lends_.size() == adopted_)
            return;
        SecretVector<Lend> sorted(lends_.begin() + static_cast<std::ptrdiff_t>(adopted_),
                                  lends_.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const Lend& a, const Lend& b) { return a.keycode < b.keycode; });
        SecretVector<xcb_keysym_t> run;
        run.reserve(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            run.push_back(xkb_utf32_to_keysym(sorted[i].point));
            const bool last =
                i + 1 == sorted.size() || sorted[i + 1].keycode != sorted[i].keycode + 1;
            if (!last)
                continue;
            const auto first = static_cast<xcb_keycode_t>(sorted[i].keycode + 1 - run.size());
            requests_.bindKeys(XCB_XKB_ID_USE_CORE_KBD, minKeyCode_, maxKeyCode_, first, *lentType_,
                               lentWidth_, run);
            run.clear();
        }
        requests_.send();
        roundTrip();
        dropEvents();
        lent_ = true;
    }

    // Gives the lent keycodes back empty once the lock screen has let go of the keyboard or has
    // had time to read the keys, leaving those that another client has since bound.
    void giveBackLends() {
        if (!lent_)
            return;
        xcb_grab_server(connection_);
        roundTrip();
        std::vector<bool> theirs(256, false);
        while (auto* event = xcb_poll_for_event(connection_)) {
            noteChange(*event, theirs);
            std::free(event);
        }
        for (const auto& lend : lends_) {
            if (theirs[lend.keycode])
                continue;
            xcb_xkb_key_sym_map_t empty{};
            xcb_xkb_set_map(connection_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS,
                            /*flags*/ 0, minKeyCode_, maxKeyCode_, /*types*/ 0, 0, lend.keycode, 1,
                            /*totalSyms*/ 0, /*actions*/ 0, 0, 0, /*behaviors*/ 0, 0, 0,
                            /*explicit*/ 0, 0, 0, /*modMap*/ 0, 0, 0, /*vmodMap*/ 0, 0, 0,
                            /*virtualMods*/ 0, &empty);
        }
        roundTrip();
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        for (const auto& lend : lends_)
            if (!theirs[lend.keycode] && lending_.givenBack)
                lending_.givenBack(lend.keycode);
        lends_.clear();
        lent_ = false;
    }

    // Marks the keycodes another client's change to the keys' symbols reached. A new map is no
    // such change: the server takes the map of the keyboard a key comes from as the core one,
    // ours included, and a layout loaded meanwhile leaves these keycodes as free as they were.
    void noteChange(const xcb_generic_event_t& event, std::vector<bool>& theirs) const {
        const auto type = event.response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            const auto& changed = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            if (changed.request == XCB_MAPPING_KEYBOARD)
                for (int i = 0; i < changed.count; ++i)
                    theirs[(changed.first_keycode + i) & 0xff] = true;
            return;
        }
        if (xkbEvents_ == 0 || type != xkbEvents_)
            return;
        const auto& any = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event);
        if (any.xkbType == XCB_XKB_MAP_NOTIFY && (any.changed & XCB_XKB_MAP_PART_KEY_SYMS) != 0)
            for (int i = 0; i < any.nKeySyms; ++i)
                theirs[(any.firstKeySym + i) & 0xff] = true;
    }

    void dropEvents() {
        while (auto* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // A lock screen covers every monitor with windows of its own at the top — one over them
    // all, or one on each (xscreensaver) — with nothing above them but its own windows and
    // windows that take no keyboard; its client is a screen locker; no other client has a menu
    // open.
    Holder holder() {
        stranger_ = 0;
        if (!othersHoldKeyboard())
            return Holder::nobody;
        const auto all = shownChildren(root_, 0, 0);
        std::vector<Shown> top;
        for (const auto& window : all) {
            if (!window.overrideRedirect)
                break;
            top.push_back(window);
        }
        if (top.empty())
            return lockerHidden() ? Holder::lockerStarting : Holder::notALockScreen;
        // The windows at the top that must be the lock screen's own: down to the lowest of
        // those covering a monitor; or, where the locker shows in the composite overlay window,
        // the one at the top of the others.
        std::size_t above = 0;
        std::vector<Shown> covering;
        if (const auto found = coverOf(top)) {
            for (const auto at : *found) {
                covering.push_back(top[at]);
                above = std::max(above, at);
            }
        } else if (const auto inside = overlayChildren(); const auto found = coverOf(inside)) {
            for (const auto at : *found)
                covering.push_back(inside[at]);
        } else {
            return lockerHidden() ? Holder::lockerStarting : Holder::notALockScreen;
        }
        const auto lockScreen = covering.front().id;
        if (!isLocker(lockScreen)) {
            stranger_ = lockScreen;
            return Holder::notALockScreen;
        }
        const auto lockClass = clientClass(lockScreen);
        const auto own = [&](xcb_window_t window) {
            return clientOf(window) == clientOf(lockScreen) ||
                   (!lockClass.empty() && windowClass(window) == lockClass) || isLocker(window);
        };
        for (const auto& window : covering)
            if (!own(window.id))
                return Holder::notALockScreen;
        bool dialog = false;
        dialogClient_ = 0;
        for (std::size_t i = 0; i < above; ++i) {
            if (own(top[i].id)) {
                if (!dialog && !coversAMonitor(top[i].box) &&
                    clientOf(top[i].id) != clientOf(lockScreen))
                    dialogClient_ = clientOf(top[i].id);
                dialog = dialog || !coversAMonitor(top[i].box);
                continue;
            }
            if (!hasType(top[i].id, noKeyboard_))
                return Holder::notALockScreen;
        }
        for (const auto& window : all)
            if (window.overrideRedirect && !own(window.id) && hasType(window.id, menus_))
                return Holder::notALockScreen;
        for (const auto name : lockersWithDialog)
            if (className(lockClass) == name && !dialog)
                return Holder::lockScreen;
        return Holder::readable;
    }

    // Whether a screen locker has a full-screen window at the top level that it has not shown yet.
    bool lockerHidden() {
        return std::any_of(hidden_.begin(), hidden_.end(),
                           [&](const Shown& window) { return isLocker(window.id); });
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

    // Whether the client still has a window at the top of the stacking order: a client that ended
    // has none.
    bool clientShows(xcb_window_t client) {
        const auto tree =
            own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree)
            return false;
        const auto* children = xcb_query_tree_children(tree.get());
        const auto count = xcb_query_tree_children_length(tree.get());
        return std::any_of(children, children + count,
                           [&](xcb_window_t window) { return clientOf(window) == client; });
    }

    // Whether the window's client is a screen locker, by the name of its process (where the
    // server knows it) or the class of its windows.
    bool isLocker(xcb_window_t window) {
        const auto client = clientOf(window);
        if (const auto known = lockers_.find(client); known != lockers_.end())
            return known->second;
        const bool locker = x11ScreenLockers::isLockerProcess(processName(window)) ||
                            x11ScreenLockers::isLockerClass(className(clientClass(window)));
        lockers_.emplace(client, locker);
        return locker;
    }

    // The name of the process of the window's client, as the kernel keeps it; empty where the
    // server doesn't know the process (a client of another computer) or it is gone.
    std::string processName(xcb_window_t window) {
        if (!clientIds_)
            return {};
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        const auto reply = own(xcb_res_query_client_ids_reply(
            connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr));
        if (!reply)
            return {};
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
                xcb_res_client_id_value_value_length(it.data) < 1)
                continue;
            const auto pid = *xcb_res_client_id_value_value(it.data);
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
            return name;
        }
        return {};
    }

    // Whether the window's _NET_WM_WINDOW_TYPE names one of the types.
    bool hasType(xcb_window_t window, const std::vector<xcb_atom_t>& types) {
        constexpr std::uint32_t longest = 16;
        if (windowType_ == XCB_NONE)
            return false;
        const auto reply = own(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, windowType_, XCB_ATOM_ATOM, 0, longest),
            nullptr));
        if (!reply || reply->format != 32)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const auto count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            for (const auto type : types)
                if (type != XCB_NONE && atoms[i] == type)
                    return true;
        return false;
    }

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
        if (parent == root_)
            hidden_.clear();
        for (std::size_t i = count; i-- > 0;) {
            const auto attribute =
                own(xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
            const auto geometry = own(xcb_get_geometry_reply(connection_, geometries[i], nullptr));
            if (!attribute || !geometry || attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            const std::int32_t left = x + geometry->x;
            const std::int32_t top = y + geometry->y;
            const std::int32_t border = 2 * geometry->border_width;
            const Shown window{
                children[i], attribute->override_redirect != 0,
                Box{left, top, left + geometry->width + border, top + geometry->height + border}};
            if (attribute->map_state == XCB_MAP_STATE_VIEWABLE)
                shown.push_back(window);
            else if (parent == root_ && window.overrideRedirect && coversAMonitor(window.box))
                hidden_.push_back(window);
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

    void roundTrip() {
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    const X11LockTyping::Lending lending_;
    X11SecretRequests requests_;
    std::uint32_t resourceMask_ = 0;
    Box screen_;
    std::vector<Box> monitors_;
    bool composite_ = false;
    bool clientIds_ = false;
    std::uint8_t xkbEvents_ = 0;
    xcb_xkb_device_spec_t device_ = 0;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    xcb_keycode_t minKeyCode_ = 0;
    xcb_keycode_t maxKeyCode_ = 0;
    std::optional<std::uint8_t> lentType_;
    std::uint8_t lentWidth_ = 0;
    xcb_atom_t windowType_ = XCB_NONE;
    std::vector<xcb_atom_t> noKeyboard_;
    std::vector<xcb_atom_t> menus_;
    // Whether each client looked at is a screen locker.
    std::unordered_map<xcb_window_t, bool> lockers_;
    // The root's children as last looked at, and those of them that would cover a monitor but
    // are not shown.
    std::vector<xcb_window_t> topLevel_;
    std::vector<Shown> hidden_;
    std::vector<xcb_keycode_t> spare_;
    xcb_keycode_t enter_ = 0;
    // What the lent keycodes type are characters of the password.
    SecretVector<Lend> lends_;
    // The first of them were an earlier typing's, bound already.
    std::size_t adopted_ = 0;
    bool lent_ = false;
    // The client of the lock screen's dialog window at the last look, where it is not the cover's;
    // and that of the dialog typed into.
    xcb_window_t dialogClient_ = 0;
    xcb_window_t reader_ = 0;
    // The cover at the last look where it was no known screen locker's.
    xcb_window_t stranger_ = 0;
    // When Return went; never where nothing was typed.
    std::optional<Clock::time_point> typed_;
    xcb_window_t window_ = 0;
    bool focusTaken_ = false;
    xcb_window_t previousFocus_ = XCB_INPUT_FOCUS_POINTER_ROOT;
    std::uint8_t previousRevert_ = XCB_INPUT_FOCUS_POINTER_ROOT;
};

// Typists whose lent keycodes stay bound after their typing, each on a thread of its own until the
// lock screen has read the keys; a later typing into the same display takes them over. Any thread;
// one for the process, and what it keeps is given back when the process ends.
class Keeper {
public:
    static Keeper& shared() {
        static Keeper keeper;
        return keeper;
    }
    ~Keeper() {
        std::unique_lock lock(mutex_);
        for (auto& kept : kept_)
            kept.ending = true;
        changed_.notify_all();
        changed_.wait(lock, [&] {
            return std::all_of(kept_.begin(), kept_.end(), [](const Kept& k) { return k.done; });
        });
        for (auto& kept : kept_)
            kept.thread.join();
    }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Keeps what the typist lent until the lock screen has read it; where the typist lent nothing
    // that went out, it ends here and now.
    void keep(const std::string& display, std::unique_ptr<Typist> typist) {
        if (!typist->keepsLends())
            return;
        std::lock_guard lock(mutex_);
        forgetDone();
        auto& kept = kept_.emplace_back();
        kept.display = display;
        kept.typist = std::move(typist);
        kept.thread = std::thread([this, &kept] { run(kept); });
    }

    // What is kept for the display, taken over by a typing starting there: none where nothing is.
    std::optional<std::pair<SecretVector<Lend>, Clock::time_point>>
    takeOver(const std::string& display) {
        std::unique_lock lock(mutex_);
        forgetDone();
        const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
            return kept.display == display && !kept.ending && !kept.done;
        });
        if (found == kept_.end())
            return std::nullopt;
        found->handOver = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return found->done; });
        found->thread.join();
        auto handed = std::move(found->handed);
        kept_.erase(found);
        return handed;
    }

private:
    struct Kept {
        std::string display;
        std::unique_ptr<Typist> typist;
        std::thread thread;
        // Guarded by the mutex.
        bool handOver = false;
        bool ending = false;
        bool done = false;
        std::optional<std::pair<SecretVector<Lend>, Clock::time_point>> handed;
    };

    Keeper() = default;

    // Those that gave their keycodes back by themselves. With the lock held.
    void forgetDone() {
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (it->done && !it->handed) {
                it->thread.join();
                it = kept_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run(Kept& kept) {
        Typist* typist = nullptr;
        {
            std::lock_guard lock(mutex_);
            typist = kept.typist.get();
        }
        typist->awaitRead([&] {
            std::lock_guard lock(mutex_);
            return kept.handOver || kept.ending;
        });
        std::unique_ptr<Typist> ending;
        {
            std::lock_guard lock(mutex_);
            if (kept.handOver)
                kept.handed = kept.typist->handOver();
            ending = std::move(kept.typist);
        }
        // Gives back what was not handed over, with the server's answers awaited: off the lock.
        ending.reset();
        std::lock_guard lock(mutex_);
        kept.done = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Kept> kept_;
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
    // An earlier typing's keycodes that the lock screen may not have read yet stay as they are,
    // this typing's now; taken over before the map is read, which then holds them.
    auto earlier = Keeper::shared().takeOver(displayName);
    // Whatever way the typing ends, keycodes that went out stay bound until the lock screen has
    // read them.
    const struct Keep {
        const std::string& display;
        std::unique_ptr<Typist> typist;
        ~Keep() { Keeper::shared().keep(display, std::move(typist)); }
    } kept{displayName, std::make_unique<Typist>(connected->connection, connected->root, lending)};
    auto& typist = *kept.typist;
    if (earlier)
        typist.adopt(std::move(earlier->first), earlier->second);
    if (!typist.ready())
        return Outcome::noDisplay;
    if (!typist.plan(points))
        return Outcome::untypable;

    // A locker maps its windows just after it takes the keyboard: while something holds the
    // keyboard, what it shows is looked at again for a while.
    const auto refuse = [&typist] {
        typist.sayWhatCovers();
        return Outcome::nothingHoldsKeyboard;
    };
    const auto asked = Clock::now();
    for (auto who = typist.look(); who != Holder::lockScreen && who != Holder::readable;
         who = typist.look()) {
        if (who == Holder::nobody)
            return refuse();
        if (since(asked) > (who == Holder::lockerStarting ? X11LockTyping::coverWithin
                                                          : X11LockTyping::lockScreenWithin))
            return refuse();
        sleepFor(pollSeconds);
    }
    // The dialog's time counts from the cover's showing: the locker pays no heed to a wake
    // while it fades its cover in.
    const auto woken = Clock::now();
    // Lent before the lock screen is woken: a locker's dialog started by the wake reads the map
    // with them.
    if (!typist.lend())
        return refuse();
    // A small move wakes a locker that blanked the screen. The Shift that wakes it too is a key:
    // it goes only where a lock screen holds the keyboard.
    typist.nudgePointer();
    const auto shift = typist.shiftKey();
    if (shift && !typist.wake(*shift))
        return refuse();
    // A locker may pay no heed to the first move and key after it locks, as to the key that
    // locked it, nor to a move of a pixel (xscreensaver's hysteresis): the pointer moves and
    // Shift goes again now and then while its dialog is awaited.
    auto nudged = Clock::now();
    for (auto who = typist.look(); who != Holder::readable; who = typist.look()) {
        if (who == Holder::nobody || since(woken) > X11LockTyping::dialogWithin)
            return refuse();
        if (since(nudged) > wakeAgain) {
            typist.nudgePointer();
            // Pressed only where a lock screen holds the keyboard, as before.
            if (shift)
                typist.wake(*shift);
            nudged = Clock::now();
        }
        sleepFor(pollSeconds);
    }
    // What went between that look and this one (a dialog gone, a menu opened) stops it here,
    // before any character.
    if (!typist.typeAll(points))
        return refuse();
    typist.giveBackFocus();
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
