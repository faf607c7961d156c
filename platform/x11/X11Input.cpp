#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/support/Log.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11InputMethods.h"
#include "platform/x11/X11Keyboards.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <poll.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace orvanta {
namespace {

using namespace keysyms;

using Type = InputEvent::Type;
using Clock = std::chrono::steady_clock;
using Moment = Clock::time_point;

constexpr xcb_keysym_t keysymTab = 0xff09;
constexpr xcb_keysym_t keysymShiftR = 0xffe2;
constexpr xcb_keysym_t keysymLevelThree = 0xfe03;
constexpr xcb_keysym_t keysymLevelFive = 0xfe11;
// The row of the modifier map Caps Lock's key is in.
constexpr int lockModifier = 1;
// The modifiers of the core state that keys hold, Caps Lock's apart.
constexpr std::uint16_t heldModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                           XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 |
                                           XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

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

// The key positions of the Mac's key codes, by their XKB names: the keyboard's layout decides
// what the key of each position types. The ISO key left of Z and the key left of 1 are named by
// what the device's HID usages for them mean.
constexpr std::pair<std::uint16_t, const char*> keyPositions[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},
    {6, "AB01"},   {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},
    {12, "AD01"},  {13, "AD02"},  {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},
    {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},  {22, "AE06"},  {23, "AE05"},
    {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},  {28, "AE08"},  {29, "AE10"},
    {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},  {35, "AD10"},
    {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},
    {48, "TAB"},   {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},
    {55, "LWIN"},  {56, "LFSH"},  {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},
    {61, "RALT"},  {62, "RCTL"},  {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {75, "KPDV"},
    {76, "KPEN"},  {78, "KPSU"},  {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},   {84, "KP2"},
    {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},   {91, "KP8"},
    {92, "KP9"},   {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},  {100, "FK08"},
    {101, "FK09"}, {103, "FK11"}, {109, "FK10"}, {111, "FK12"}, {114, "INS"},  {115, "HOME"},
    {116, "PGUP"}, {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"},
    {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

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

bool isText(const InputEvent& event) {
    return event.type == Type::keyDown && !event.text.empty();
}

Clock::duration seconds(double count) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
}

// The keysyms a keycode is lent, as the change record notes them: each once.
std::vector<std::uint32_t> distinct(const std::array<xcb_keysym_t, 2>& keysyms) {
    std::vector<std::uint32_t> out;
    for (const auto keysym : keysyms)
        if (keysym != noSymbol && std::find(out.begin(), out.end(), keysym) == out.end())
            out.push_back(keysym);
    return out;
}

// The input of the X11 desktop whose worker another typing takes turns with: one per process,
// as one desktop runs.
std::mutex registryLock;
std::weak_ptr<X11InputWorker> registered;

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

// Posts the queued input on a thread of its own, serving the requests that go ahead of the queue
// (letting go, dropping the queue, another typing's turn) between characters and in every wait.
// Owned by its X11Input, and by an X11Input::Exclusive while one lives; its members are its
// thread's but for those under `mutex` and the atomics.
struct X11InputWorker {
    // How one character is typed: its key, and the real modifiers its level needs.
    struct Stroke {
        xcb_keycode_t keycode = 0;
        std::uint8_t mods = 0;
    };
    // A keycode the map leaves empty, bound to up to two characters (the second with Shift).
    struct Spare {
        std::array<xcb_keysym_t, 2> keysyms{};
        Moment used{};
    };

    // A modifier key held on this computer's keyboard (or through another program's XTest),
    // lifted while the device's keys are typed: the keyboards that held it, none for XTest.
    struct Lifted {
        xcb_keycode_t keycode = 0;
        std::vector<std::uint8_t> holders;
    };

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    std::shared_ptr<X11DisplayServer> displays;
    X11ChangeRecord record{{}, {}};
    std::optional<X11InputMethods> inputMethods;
    std::optional<X11Keyboards> keyboards;
    // The window that had the keyboard focus when the event being posted was taken.
    xcb_window_t focus = XCB_NONE;

    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::int32_t device = -1;
    std::uint8_t xkbEvent = 0;
    bool keymapStale = true;
    // The active layout (XKB group).
    std::uint32_t group = 0;
    // The keysyms of the active layout and the strokes that type them; spare keycodes apart.
    std::unordered_map<xcb_keysym_t, Stroke> strokes;
    // Per real modifier, the key that sets it for a level: Shift, the level-three and level-five
    // keys; 0 where none.
    std::array<xcb_keycode_t, 8> levelKeys{};
    xcb_keycode_t capsLockKey = 0;
    // Every key of the modifier map but Caps Lock's.
    std::set<xcb_keycode_t> modifierKeys;
    std::map<xcb_keycode_t, Spare> spares;
    bool noSpareLogged = false;
    xcb_atom_t wmProtocols = XCB_NONE;
    xcb_atom_t wmPing = XCB_NONE;
    std::uint32_t pings = 0;

    // The device's physical keys: Mac key code -> the keycode its press went to.
    std::map<std::uint16_t, xcb_keycode_t> heldKeys;
    std::map<std::uint16_t, xcb_keycode_t> heldModifiers;
    // The device's Command, held but not yet posted: Control once another key or a click comes
    // with it, Super when it is let go alone.
    std::optional<std::uint16_t> command;
    xcb_keycode_t commandControl = 0;
    // Typed text turned Caps Lock off; it goes on again once the text is done.
    bool capsLockOwed = false;
    // Typed keys are being typed: the local modifier keys below are lifted until they are done.
    bool typing = false;
    std::vector<Lifted> lifted;
    double carryVertical = 0;
    double carryHorizontal = 0;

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
    // How many times the queue was dropped: the text being typed goes with it.
    std::uint64_t drops = 0;
    std::thread thread;
    // The modifier and Caps Lock flags the device holds as posted, for the main thread while
    // the events are on their way.
    std::atomic<std::uint64_t> deviceFlags{0};
    std::atomic<bool> working{false};
    std::atomic<bool> controlForCommand{false};

    ~X11InputWorker() {
        if (keymap != nullptr)
            xkb_keymap_unref(keymap);
        if (context != nullptr)
            xkb_context_unref(context);
    }

    // ---- the keyboard map ----

    void readKeymap() {
        if (!keymapStale && keymap != nullptr)
            return;
        keymapStale = false;
        auto* fresh = xkb_x11_keymap_new_from_device(context, connection, device,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (fresh == nullptr) {
            Log::line("x11: the keyboard map can't be read — keys are left as they are");
            return;
        }
        if (keymap != nullptr)
            xkb_keymap_unref(keymap);
        keymap = fresh;
        if (auto state = own(xcb_xkb_get_state_reply(
                connection, xcb_xkb_get_state(connection, static_cast<std::uint16_t>(device)),
                nullptr)))
            group = state->group;
        readModifierKeys();
        findSpares();
        index();
    }

    const xkb_keysym_t* symsAt(xkb_keycode_t key, xkb_layout_index_t layout,
                               xkb_level_index_t level, int& count) const {
        const xkb_keysym_t* syms = nullptr;
        count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
        return syms;
    }

    // The layout a key follows in the active group: groups past its own wrap around.
    std::optional<xkb_layout_index_t> layoutOf(xkb_keycode_t key) const {
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap, key);
        if (layouts == 0)
            return std::nullopt;
        return group % layouts;
    }

    xcb_keysym_t keysymAt(xkb_keycode_t key, xkb_level_index_t level) const {
        const auto layout = layoutOf(key);
        if (!layout)
            return noSymbol;
        int count = 0;
        const auto* syms = symsAt(key, *layout, level, count);
        return count == 1 ? syms[0] : noSymbol;
    }

    bool empty(xkb_keycode_t key) const {
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap, key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout)
            for (xkb_level_index_t level = 0;
                 level < xkb_keymap_num_levels_for_key(keymap, key, layout); ++level) {
                int count = 0;
                symsAt(key, layout, level, count);
                if (count > 0)
                    return false;
            }
        return true;
    }

    void readModifierKeys() {
        levelKeys = {};
        capsLockKey = 0;
        modifierKeys.clear();
        auto reply = own(xcb_get_modifier_mapping_reply(
            connection, xcb_get_modifier_mapping(connection), nullptr));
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
                if (keysym == keysymCapsLock && capsLockKey == 0)
                    capsLockKey = keycode;
                if (mod != lockModifier)
                    modifierKeys.insert(keycode);
                const bool levels = keysym == keysymShiftL || keysym == keysymShiftR ||
                                    keysym == keysymLevelThree || keysym == keysymLevelFive;
                if (levels && (levelKeys[mod] == 0 || keysym == keysymShiftL))
                    levelKeys[mod] = keycode;
            }
        if (capsLockKey == 0)
            capsLockKey = position("CAPS");
    }

    // The spare keycodes: those the map leaves empty, and those still bound to our characters.
    void findSpares() {
        for (auto it = spares.begin(); it != spares.end();) {
            auto& [keycode, spare] = *it;
            if (empty(keycode)) {
                spare.keysyms = {};
                ++it;
                continue;
            }
            const bool ours =
                xkb_keymap_num_layouts_for_key(keymap, keycode) == 1 &&
                keysymAt(keycode, 0) == spare.keysyms[0] &&
                (spare.keysyms[1] == noSymbol || keysymAt(keycode, 1) == spare.keysyms[1]);
            // Another client gave the keycode a key of its own, or a new keyboard did: it is no
            // longer ours to give back.
            if (ours && spare.keysyms[0] != noSymbol) {
                ++it;
                continue;
            }
            if (spare.keysyms[0] != noSymbol)
                record.noteGivenBack({keycode});
            it = spares.erase(it);
        }
        for (auto key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
             ++key)
            if (key <= 255 && empty(key) && !spares.contains(static_cast<xcb_keycode_t>(key)))
                spares.emplace(static_cast<xcb_keycode_t>(key), Spare{});
    }

    std::uint8_t levelMods() const {
        std::uint8_t mods = 0;
        for (int mod = 0; mod < 8; ++mod)
            if (levelKeys[mod] != 0)
                mods = static_cast<std::uint8_t>(mods | (1u << mod));
        return mods;
    }

    void index() {
        strokes.clear();
        if (keymap == nullptr)
            return;
        const std::uint8_t reachable = levelMods();
        for (auto key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
             ++key) {
            if (key > 255 || spares.contains(static_cast<xcb_keycode_t>(key)))
                continue;
            const auto layout = layoutOf(key);
            if (!layout)
                continue;
            const auto levels = xkb_keymap_num_levels_for_key(keymap, key, *layout);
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
                const auto count = xkb_keymap_key_get_mods_for_level(keymap, key, *layout, level,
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
                const auto found = strokes.find(keysym);
                if (found == strokes.end() ||
                    std::popcount(found->second.mods) > std::popcount(*best))
                    strokes[keysym] = Stroke{static_cast<xcb_keycode_t>(key), *best};
            }
        }
    }

    xcb_keycode_t position(const char* name) const {
        if (keymap == nullptr || name == nullptr)
            return 0;
        const auto key = xkb_keymap_key_by_name(keymap, name);
        return key == XKB_KEYCODE_INVALID || key > 255 ? 0 : static_cast<xcb_keycode_t>(key);
    }

    xcb_keycode_t position(std::uint16_t macKeyCode) const {
        return position(X11Input::keyNameForKeyCode(macKeyCode));
    }

    std::optional<Stroke> strokeFor(xcb_keysym_t keysym) const {
        if (const auto found = strokes.find(keysym); found != strokes.end())
            return found->second;
        for (const auto& [keycode, spare] : spares) {
            if (spare.keysyms[0] == keysym && keysym != noSymbol)
                return Stroke{keycode, 0};
            if (spare.keysyms[1] == keysym && keysym != noSymbol)
                return Stroke{keycode, 1};
        }
        return std::nullopt;
    }

    void readEvents() {
        while (auto* event = xcb_poll_for_event(connection)) {
            note(event);
            std::free(event);
        }
        readKeymap();
    }

    // What an event from the server says of the keyboard map, the active layout and the input
    // methods' messages.
    void note(const xcb_generic_event_t* event) {
        if (inputMethods)
            inputMethods->note(event);
        {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAPPING_NOTIFY) {
                keymapStale = true;
            } else if (type == xkbEvent && xkbEvent != 0) {
                const auto* any =
                    reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
                if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY ||
                    any->xkbType == XCB_XKB_MAP_NOTIFY) {
                    keymapStale = true;
                } else if (any->xkbType == XCB_XKB_STATE_NOTIFY) {
                    const auto* state =
                        reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                    if (state->group != group) {
                        group = state->group;
                        if (!keymapStale) {
                            readModifierKeys();
                            index();
                        }
                    }
                }
            }
        }
    }

    // The top-level window of the client with the keyboard focus when it answers the window
    // manager's ping; none otherwise.
    std::optional<xcb_window_t> pingableFocus() {
        const auto focus =
            own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        if (!focus || wmPing == XCB_NONE)
            return std::nullopt;
        // The focus may be a window inside the client's own; a window manager's frame holds it.
        xcb_window_t window = focus->focus;
        for (int depth = 0; depth < 8 && window != XCB_NONE && window != root &&
                            window != XCB_INPUT_FOCUS_POINTER_ROOT;
             ++depth) {
            const auto protocols = own(xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, window, wmProtocols, XCB_ATOM_ATOM, 0, 32),
                nullptr));
            if (protocols && protocols->format == 32) {
                const auto* atoms =
                    static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
                const auto count = xcb_get_property_value_length(protocols.get()) / 4;
                if (std::find(atoms, atoms + count, wmPing) != atoms + count)
                    return window;
            }
            const auto tree =
                own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree)
                break;
            window = tree->parent;
        }
        return std::nullopt;
    }

    // Pings the focused client as a window manager does and waits for its answer: a client
    // answers once it read every event sent before, so the keys typed are read through the map
    // as it was. Whether it answered within `limit`.
    bool focusCaughtUp(xcb_window_t window, Clock::duration limit) {
        const std::uint32_t id = ++pings;
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = wmProtocols;
        ping.data.data32[0] = wmPing;
        ping.data.data32[1] = id;
        ping.data.data32[2] = window;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&ping));
        xcb_flush(connection);
        const auto end = Clock::now() + limit;
        while (Clock::now() < end && xcb_connection_has_error(connection) == 0 && !urgent()) {
            while (auto* event = xcb_poll_for_event(connection)) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                const bool pong = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                  message->type == wmProtocols &&
                                  message->data.data32[0] == wmPing &&
                                  message->data.data32[1] == id;
                note(event);
                std::free(event);
                if (pong)
                    return true;
            }
            waitForEvents(end);
        }
        return false;
    }

    // Waits for the server's next event until `end`, in short steps: a request of another
    // thread is seen within one.
    void waitForEvents(Moment end) {
        // Letting go must come within a tenth of a second of the request.
        constexpr long long step = 10;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        ::poll(&descriptor, 1, static_cast<int>(std::clamp<long long>(left, 1, step)));
    }

    // Sleeps until `until` unless another thread asks for something ahead of the queue; whether
    // it slept the whole while.
    bool sleepUntil(Moment until) {
        std::unique_lock lock(mutex);
        return !wake.wait_until(lock, until, [&] { return urgentLocked(); });
    }

    // Returns once no client can still read a key typed before through the map about to
    // change: once the focused client says so, else once the last key is `settled`; and, while
    // an input method runs, once none of its clients still has a key with it. Sooner when
    // another thread asks for something ahead of the queue.
    void waitForClients(Moment settled) {
        if (settled > Clock::now()) {
            roundTrip();
            const auto window = pingableFocus();
            const bool answered =
                window && focusCaughtUp(*window, seconds(X11Input::answerSeconds));
            if (!answered && !sleepUntil(settled))
                return;
        }
        waitForInputMethods();
    }

    // Returns once no key is between an input method and a client of its, and none went between
    // them for a moment (the client may be reading its next key); or once nothing went between
    // them for long, as a client that stopped reading leaves them.
    void waitForInputMethods(bool interruptible = true) {
        if (!inputMethods || !inputMethods->running())
            return;
        roundTrip();
        readEvents();
        const auto start = Clock::now();
        while (xcb_connection_has_error(connection) == 0 && !(interruptible && urgent())) {
            const auto last = std::max(start, inputMethods->lastMessage().value_or(start));
            const auto now = Clock::now();
            if (inputMethods->caughtUp() &&
                now >= last + seconds(X11Input::inputMethodQuietSeconds))
                return;
            // Keys typed on this computer keep the input method busy: the wait has an end of its
            // own whatever goes on.
            if (now >= last + seconds(X11Input::answerSeconds) ||
                now >= start + seconds(X11Input::answerSeconds)) {
                // A key the input method kept, or one that went to another window, never comes
                // back: what is on its way now is taken as come.
                inputMethods->level();
                return;
            }
            waitForEvents(now + seconds(X11Input::inputMethodQuietSeconds));
            readEvents();
        }
    }

    // ---- binding characters the map lacks ----

    // Binds the characters coming up that the map lacks onto the spare keycodes, as many as fit,
    // in one change of the map, keeping the bindings still wanted.
    void bindFor(const std::vector<xcb_keysym_t>& coming) {
        const std::size_t perKey = levelKeys[0] != 0 ? 2 : 1;
        const std::size_t capacity = spares.size() * perKey;
        std::vector<xcb_keysym_t> wanted;
        std::set<xcb_keysym_t> wantedSet;
        for (const auto keysym : coming) {
            if (wanted.size() >= capacity)
                break;
            if (strokes.contains(keysym) || wantedSet.contains(keysym))
                continue;
            wanted.push_back(keysym);
            wantedSet.insert(keysym);
        }
        std::set<xcb_keysym_t> placed;
        std::vector<xcb_keycode_t> free;
        for (const auto& [keycode, spare] : spares) {
            const bool keep =
                spare.keysyms[0] != noSymbol && wantedSet.contains(spare.keysyms[0]) &&
                (spare.keysyms[1] == noSymbol || wantedSet.contains(spare.keysyms[1]));
            if (keep) {
                placed.insert(spare.keysyms[0]);
                placed.insert(spare.keysyms[1]);
            } else {
                free.push_back(keycode);
            }
        }
        // Empty keycodes first, then those whose characters were typed longest ago.
        std::stable_sort(free.begin(), free.end(), [&](xcb_keycode_t a, xcb_keycode_t b) {
            const auto& one = spares[a];
            const auto& two = spares[b];
            const bool oneEmpty = one.keysyms[0] == noSymbol;
            const bool twoEmpty = two.keysyms[0] == noSymbol;
            if (oneEmpty != twoEmpty)
                return oneEmpty;
            return !oneEmpty && one.used < two.used;
        });
        std::map<xcb_keycode_t, std::array<xcb_keysym_t, 2>> changes;
        auto next = free.begin();
        for (const auto keysym : wanted) {
            if (placed.contains(keysym))
                continue;
            if (next == free.end())
                break;
            auto& slot = changes[*next];
            if (slot[0] == noSymbol) {
                slot[0] = keysym;
                if (perKey == 1)
                    ++next;
            } else {
                slot[1] = keysym;
                ++next;
            }
        }
        if (changes.empty()) {
            if (!noSpareLogged)
                Log::line("x11: the keyboard map has no free keycode — a character is not typed");
            noSpareLogged = true;
            return;
        }
        // A keycode is bound anew once no client can still be reading its last character.
        Moment settled{};
        for (const auto& [keycode, keysyms] : changes)
            if (spares[keycode].keysyms[0] != noSymbol)
                settled = std::max(settled, spares[keycode].used + settle());
        waitForClients(settled);
        // What is asked ahead of the queue goes first; the text may go with it.
        if (urgent())
            return;
        std::vector<X11Changes::LentKey> lending;
        for (const auto& [keycode, keysyms] : changes)
            lending.push_back({keycode, {}, distinct(keysyms)});
        record.noteLent(lending);
        if (!change(changes))
            return;
        for (const auto& [keycode, keysyms] : changes)
            spares[keycode] = Spare{keysyms, Clock::now()};
    }

    static Clock::duration settle() { return seconds(X11Input::settleSeconds); }

    // One change of the map for all the keycodes given (no keysyms: empty again); the keys
    // between them are sent back as they are. Returns once the server holds it.
    bool change(const std::map<xcb_keycode_t, std::array<xcb_keysym_t, 2>>& changes) {
        const auto first = changes.begin()->first;
        const auto last = changes.rbegin()->first;
        const auto count = static_cast<std::uint8_t>(last - first + 1);
        auto reply = own(
            xcb_xkb_get_map_reply(connection,
                                  xcb_xkb_get_map(connection, static_cast<std::uint16_t>(device), 0,
                                                  XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, first, count, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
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
            const auto keycode = static_cast<xcb_keycode_t>(first + i);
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
            connection, static_cast<std::uint16_t>(device), XCB_XKB_MAP_PART_KEY_SYMS, 0,
            reply->minKeyCode, reply->maxKeyCode, 0, 0, first, count,
            static_cast<std::uint16_t>(total), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            values.data());
        if (auto* error = xcb_request_check(connection, cookie)) {
            Log::line("x11: the X server refused a change of the keyboard map (error " +
                      std::to_string(error->error_code) + ") — a character is not typed");
            std::free(error);
            return false;
        }
        return true;
    }

    // Gives back the bound keycodes unused for `keepSeconds` (all of them with `all`, once
    // their last use has settled), in one change; when the next is due. Without `all`, a
    // request of another thread puts it off.
    std::optional<Moment> giveBack(bool all) {
        std::map<xcb_keycode_t, std::array<xcb_keysym_t, 2>> changes;
        std::optional<Moment> due;
        const auto keep = seconds(X11Input::keepSeconds);
        Moment settled{};
        for (const auto& [keycode, spare] : spares) {
            if (spare.keysyms[0] == noSymbol)
                continue;
            if (!all && Clock::now() < spare.used + keep) {
                due = due ? std::min(*due, spare.used + keep) : spare.used + keep;
                continue;
            }
            changes[keycode] = {};
            settled = std::max(settled, spare.used + settle());
        }
        if (changes.empty())
            return due;
        if (all) {
            // Going: as long as the clients take, without putting it off.
            roundTrip();
            std::this_thread::sleep_until(settled);
            waitForInputMethods(false);
        } else {
            waitForClients(settled);
            if (urgent())
                return Clock::now();
        }
        readEvents();
        // Keycodes another client took meanwhile are no longer ours to empty.
        for (auto it = changes.begin(); it != changes.end();)
            it = spares.contains(it->first) && spares[it->first].keysyms[0] != noSymbol
                     ? std::next(it)
                     : changes.erase(it);
        if (changes.empty() || !change(changes))
            return due;
        std::vector<std::uint8_t> given;
        for (const auto& [keycode, keysyms] : changes) {
            spares[keycode].keysyms = {};
            given.push_back(keycode);
        }
        record.noteGivenBack(given);
        return due;
    }

    // The keysyms a keycode holds now on the core map, each once.
    std::vector<std::uint32_t> keysymsOf(xcb_keycode_t keycode) {
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, keycode, 1), nullptr));
        std::vector<std::uint32_t> out;
        if (!reply)
            return out;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply.get()); ++i)
            if (keysyms[i] != noSymbol &&
                std::find(out.begin(), out.end(), keysyms[i]) == out.end())
                out.push_back(keysyms[i]);
        return out;
    }

    // Gives back what the change record says typing lent and a host that died left lent: the
    // keycodes that still hold what they were lent (one another program bound since is its
    // own), and Caps Lock where it is off still. The lock typing notes no characters, as they
    // are a password's: its keycodes are given back while they hold one character, the shape
    // of a lending, other than what they held before.
    void giveBackEarlierRun() {
        const auto earlier = record.read().keyboard;
        if (earlier.empty())
            return;
        std::map<xcb_keycode_t, std::array<xcb_keysym_t, 2>> emptied;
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
            xcb_change_keyboard_mapping(connection, 1, key.keycode,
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
            xcb_xkb_latch_lock_state(connection, static_cast<std::uint16_t>(device), 0, 0, 1,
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

    // ---- posting ----

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? root : XCB_NONE, x, y, 0);
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
            notePosted();
    }

    // A key event went to the focused window: an app reading through an input method takes
    // one message more from it before the key is done with.
    void notePosted() {
        if (inputMethods)
            inputMethods->posted(focus, seconds(X11Input::answerSeconds));
    }

    // Which window has the keyboard focus, for the key events that follow.
    void readFocus() {
        const auto reply =
            own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        focus = reply ? reply->focus : xcb_window_t(XCB_NONE);
    }

    void roundTrip() {
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // A moment between the events of a combination; cut short by a request of another thread,
    // which the next character then serves.
    void pause(int milliseconds) {
        xcb_flush(connection);
        sleepUntil(Clock::now() + std::chrono::milliseconds(milliseconds));
    }

    std::uint8_t lockedGroup() {
        const auto state = own(xcb_xkb_get_state_reply(
            connection, xcb_xkb_get_state(connection, static_cast<std::uint16_t>(device)),
            nullptr));
        return state ? state->lockedGroup : 0;
    }

    bool capsLockOn() {
        auto reply =
            own(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return reply && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    }

    void toggleCapsLock() {
        if (capsLockKey == 0) {
            Log::line("x11: the keyboard map has no Caps Lock key — Caps Lock is left as it is");
            return;
        }
        fake(XCB_KEY_PRESS, capsLockKey);
        fake(XCB_KEY_RELEASE, capsLockKey);
    }

    void restoreCapsLock() {
        if (!capsLockOwed)
            return;
        capsLockOwed = false;
        if (!capsLockOn())
            toggleCapsLock();
        roundTrip();
        record.noteCapsLockLifted(false);
    }

    // Before typed keys: the modifier keys held on this computer's keyboards go up, and for text
    // Caps Lock goes off, until the typing is done. Noted in the record before the server has it.
    void prepareTyping(bool text) {
        const auto pointer =
            own(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        const std::uint16_t state = pointer ? pointer->mask : 0;
        if (text && !capsLockOwed && (state & XCB_MOD_MASK_LOCK) != 0) {
            record.noteCapsLockLifted(true);
            toggleCapsLock();
            capsLockOwed = true;
        }
        typing = true;
        // Only a modifier in the state can be held.
        if ((state & heldModifierMask) != 0)
            liftLocalModifiers();
    }

    void finishTyping() {
        restoreCapsLock();
        putBackLocalModifiers();
        typing = false;
    }

    // Lifts the modifier keys held now that are not the device's own: the typed keys are typed
    // as if none were held.
    void liftLocalModifiers() {
        const auto down =
            own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        if (!down)
            return;
        std::set<xcb_keycode_t> devices;
        for (const auto& [code, keycode] : heldModifiers)
            devices.insert(keycode);
        for (const auto& [code, keycode] : heldKeys)
            devices.insert(keycode);
        if (commandControl != 0)
            devices.insert(commandControl);
        std::optional<X11Keyboards::Holders> holders;
        for (const auto keycode : modifierKeys) {
            if ((down->keys[keycode / 8] & (1u << (keycode % 8))) == 0 || devices.contains(keycode))
                continue;
            if (!holders && keyboards)
                holders = keyboards->holders();
            lifted.push_back(
                {keycode, holders ? holders->othersHolding(keycode) : std::vector<std::uint8_t>{}});
            fake(XCB_KEY_RELEASE, keycode);
        }
    }

    // Puts the lifted keys down again where their keyboard still holds them, on that keyboard,
    // so that its letting go lets go of them; a key held through XTest goes down again as it was.
    void putBackLocalModifiers() {
        if (lifted.empty())
            return;
        const auto holders = keyboards ? keyboards->holders() : std::nullopt;
        for (const auto& key : lifted) {
            if (key.holders.empty()) {
                fake(XCB_KEY_PRESS, key.keycode);
                continue;
            }
            for (const auto keyboard : key.holders) {
                const auto now =
                    holders ? holders->othersHolding(key.keycode) : std::vector<std::uint8_t>{};
                if (std::find(now.begin(), now.end(), keyboard) == now.end())
                    continue;
                // It holds the key still, and the core keyboard does not: up, then down again.
                keyboards->post(keyboard, false, key.keycode);
                keyboards->post(keyboard, true, key.keycode);
                notePosted();
                notePosted();
                break;
            }
        }
        lifted.clear();
    }

    // ---- requests of other threads, ahead of the queue ----

    bool urgentLocked() const {
        if (dropAsked || stopping)
            return true;
        if (exclusive > 0)
            return !parked;
        return releaseAll || releaseKeysAsked;
    }

    bool urgent() const {
        std::lock_guard lock(mutex);
        return urgentLocked();
    }

    // Serves what other threads asked for; whether keys or buttons were let go. While another
    // typing has the keyboard only the queue is dropped: no key of ours goes between its keys,
    // and the letting go waits for its end.
    bool serveUrgent() {
        bool all = false;
        bool keys = false;
        {
            std::lock_guard lock(mutex);
            // Stopping drops what is queued too: a text being typed ends at once, however much
            // of it is left.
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
            readFocus();
        if (all)
            releaseEverything();
        else if (keys)
            releaseHeldKeys();
        if (all || keys)
            xcb_flush(connection);
        return all || keys;
    }

    void noteFlags() { controlForCommand = commandControl != 0; }

    // The device's Command goes with another key: it is Control here.
    void useCommand() {
        if (!command || commandControl != 0)
            return;
        commandControl = position("LCTL");
        if (commandControl != 0)
            fake(XCB_KEY_PRESS, commandControl);
        noteFlags();
    }

    void endCommand() {
        if (!command)
            return;
        if (commandControl != 0) {
            fake(XCB_KEY_RELEASE, commandControl);
        } else if (const auto super = position(*command); super != 0) {
            // Alone, it is the Super key, for the desktop's own shortcuts.
            fake(XCB_KEY_PRESS, super);
            fake(XCB_KEY_RELEASE, super);
        }
        command.reset();
        commandControl = 0;
        noteFlags();
    }

    // A change of the device's physical modifiers: the key that changed, and the flags held now.
    void modifiersChanged(std::uint16_t keyCode, std::uint64_t flags) {
        if (const auto flag = modifierFlag(keyCode); flag != 0) {
            const bool isCommand = keyCode == commandKeyCode || keyCode == rightCommandKeyCode;
            if (isCommand) {
                if (command == keyCode)
                    endCommand();
                else if ((flags & flag) != 0 && !command)
                    command = keyCode;
            } else if (const auto held = heldModifiers.find(keyCode); held != heldModifiers.end()) {
                fake(XCB_KEY_RELEASE, held->second);
                heldModifiers.erase(held);
            } else if ((flags & flag) != 0) {
                if (const auto keycode = position(keyCode); keycode != 0) {
                    fake(XCB_KEY_PRESS, keycode);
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
            fake(XCB_KEY_RELEASE, it->second);
            it = heldModifiers.erase(it);
        }
        if ((flags & KeyModifiers::command.rawValue) == 0)
            endCommand();
        noteFlags();
    }

    std::vector<xcb_keycode_t> typedModifiers(std::uint64_t flags) const {
        std::vector<xcb_keycode_t> keys;
        const auto add = [&](const char* name) {
            if (const auto keycode = position(name); keycode != 0)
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

    // One typed key: exactly the modifiers given and the level's keys are down while it is
    // pressed, the device's own modifiers as before afterwards; a combination with a moment
    // between its events.
    void stroke(const Stroke& stroke, std::uint64_t flags) {
        const bool combination = (flags & modifierMask) != 0;
        std::vector<xcb_keycode_t> wanted = typedModifiers(flags);
        for (int mod = 0; mod < 8; ++mod)
            if ((stroke.mods & (1u << mod)) != 0 && levelKeys[mod] != 0)
                wanted.push_back(levelKeys[mod]);
        std::vector<xcb_keycode_t> held;
        for (const auto& [code, keycode] : heldModifiers)
            held.push_back(keycode);
        if (commandControl != 0)
            held.push_back(commandControl);
        std::vector<xcb_keycode_t> lifted;
        std::vector<xcb_keycode_t> pressed;
        for (const auto keycode : held)
            if (std::find(wanted.begin(), wanted.end(), keycode) == wanted.end()) {
                fake(XCB_KEY_RELEASE, keycode);
                lifted.push_back(keycode);
            }
        for (const auto keycode : wanted)
            if (std::find(held.begin(), held.end(), keycode) == held.end() &&
                std::find(pressed.begin(), pressed.end(), keycode) == pressed.end()) {
                fake(XCB_KEY_PRESS, keycode);
                pressed.push_back(keycode);
            }
        if (combination)
            pause(X11Input::combinationGaps[0]);
        fake(XCB_KEY_PRESS, stroke.keycode);
        if (combination)
            pause(X11Input::combinationGaps[1]);
        fake(XCB_KEY_RELEASE, stroke.keycode);
        if (combination)
            pause(X11Input::combinationGaps[2]);
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            fake(XCB_KEY_RELEASE, *it);
        for (const auto keycode : lifted)
            fake(XCB_KEY_PRESS, keycode);
    }

    // The keysyms of the text events waiting behind the one being typed, for binding ahead.
    std::vector<xcb_keysym_t> coming(const std::vector<xcb_keysym_t>& rest) {
        std::vector<xcb_keysym_t> keysyms = rest;
        std::lock_guard lock(mutex);
        for (const auto& event : queue) {
            if (keysyms.size() >= 4096)
                break;
            if (!isText(event))
                continue;
            const auto more = X11Input::keysymsForText(event.text);
            keysyms.insert(keysyms.end(), more.begin(), more.end());
        }
        return keysyms;
    }

    // While an input method runs, a toolkit's module for it hands each key the app reads to the
    // input method over its bus and takes it back: many keys on their way at once come back out
    // of order (fcitx5's GTK module on a busy machine). So after each character the typing waits
    // for the focused client to have read what it got.
    void paceForInputMethods() {
        if (!inputMethods || !inputMethods->running())
            return;
        roundTrip();
        if (const auto window = pingableFocus())
            focusCaughtUp(*window, seconds(X11Input::answerSeconds));
    }

    void typeText(const InputEvent& event) {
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
                bindFor(coming({keysyms.begin() + static_cast<std::ptrdiff_t>(i), keysyms.end()}));
                if (urgent())
                    continue;
                found = strokeFor(keysyms[i]);
            }
            ++i;
            if (!found)
                continue;
            stroke(*found, event.flags);
            paceForInputMethods();
            if (const auto spare = spares.find(found->keycode); spare != spares.end())
                spare->second.used = Clock::now();
        }
    }

    void moveTo(Point location) {
        if (!displays)
            return;
        if (const auto pixel = displays->pixelAt(location))
            fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(pixel->x),
                 static_cast<std::int16_t>(pixel->y));
    }

    void scroll(double& carry, std::int32_t pixels, std::uint8_t forward, std::uint8_t back) {
        carry += static_cast<double>(pixels) / X11Input::pixelsPerStep;
        // Whole steps go out now; the rest waits for the next event of the gesture.
        const double steps = std::trunc(carry);
        carry -= steps;
        const std::uint8_t button = steps > 0 ? forward : back;
        for (double i = 0; i < std::fabs(steps); ++i) {
            fake(XCB_BUTTON_PRESS, button);
            fake(XCB_BUTTON_RELEASE, button);
        }
    }

    // The device's keys and modifiers let go, its buttons left held (a route's gap).
    void releaseHeldKeys() {
        for (const auto& [code, keycode] : heldKeys)
            fake(XCB_KEY_RELEASE, keycode);
        heldKeys.clear();
        for (const auto& [code, keycode] : heldModifiers)
            fake(XCB_KEY_RELEASE, keycode);
        heldModifiers.clear();
        if (commandControl != 0)
            fake(XCB_KEY_RELEASE, commandControl);
        command.reset();
        commandControl = 0;
        noteFlags();
    }

    // Every key and button the server holds goes up but the keys this computer's keyboards hold,
    // which are the person's: the device's, those of typed keys, and what a host killed outright
    // left held. Caps Lock and the modifiers typing lifted are as they were before it.
    void releaseEverything() {
        releaseHeldKeys();
        if (auto keys =
                own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr))) {
            const auto holders = keyboards ? keyboards->holders() : std::nullopt;
            for (int code = 8; code < 256; ++code) {
                const auto keycode = static_cast<xcb_keycode_t>(code);
                if ((keys->keys[code / 8] & (1u << (code % 8))) == 0)
                    continue;
                if (holders && !holders->heldByTest(keycode) &&
                    !holders->othersHolding(keycode).empty())
                    continue;
                fake(XCB_KEY_RELEASE, keycode);
            }
        }
        if (auto pointer = own(
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)))
            for (std::uint8_t button = 1; button <= lastButton; ++button)
                if ((pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) != 0)
                    fake(XCB_BUTTON_RELEASE, button);
        finishTyping();
    }

    void handle(const InputEvent& event) {
        if (isText(event)) {
            typeText(event);
            return;
        }
        if (event.typed && event.type == Type::keyDown) {
            // A named key typed with its modifiers: the key of its position.
            if (const auto keycode = position(event.keyCode); keycode != 0) {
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
            capsLockOwed = false;
            if (capsLockOn() != ((event.flags & KeyModifiers::capsLock.rawValue) != 0))
                toggleCapsLock();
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
            fake(XCB_BUTTON_PRESS, event.type == Type::leftMouseDown ? 1 : 3);
            break;
        case Type::leftMouseUp:
        case Type::rightMouseUp:
            moveTo(event.location);
            fake(XCB_BUTTON_RELEASE, event.type == Type::leftMouseUp ? 1 : 3);
            break;
        case Type::flagsChanged:
            modifiersChanged(event.keyCode, event.flags);
            break;
        case Type::keyDown: {
            const auto keycode = position(event.keyCode);
            if (keycode == 0)
                break;
            useCommand();
            // A repeat presses the key again without a release between, as a held key does.
            fake(XCB_KEY_PRESS, keycode);
            heldKeys[event.keyCode] = keycode;
            break;
        }
        case Type::keyUp:
            if (const auto held = heldKeys.find(event.keyCode); held != heldKeys.end()) {
                fake(XCB_KEY_RELEASE, held->second);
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

    // How often an idle worker reads the events its connection was sent.
    static constexpr double drainEvery = 1;

    void run() {
        // When the lent keycodes are next due to be given back; none while nothing is lent.
        bool giveBackPending = false;
        Moment giveBackDue{};
        for (;;) {
            std::optional<InputEvent> event;
            bool park = false;
            {
                std::unique_lock lock(mutex);
                const auto ready = [&] {
                    return urgentLocked() || (exclusive == 0 && !queue.empty());
                };
                // A give back waits while another typing has the keyboard.
                const bool giveBackWaits = giveBackPending && exclusive == 0;
                const auto drainDue = Clock::now() + seconds(drainEvery);
                const bool woken = wake.wait_until(
                    lock, giveBackWaits ? std::min(giveBackDue, drainDue) : drainDue, ready);
                if (stopping)
                    break;
                if (!woken && !(giveBackWaits && Clock::now() >= giveBackDue)) {
                    // Idle: the events the server sends meanwhile (an input method's traffic
                    // with its clients above all) are read, not left to pile up.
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
                // The keys that follow go to the focused window: counted for it while an input
                // method runs.
                if (event && inputMethods && inputMethods->running() &&
                    (event->type == Type::keyDown || event->type == Type::keyUp ||
                     event->type == Type::flagsChanged))
                    readFocus();
                if (park) {
                    // Another typing takes the keyboard: it finds the keycodes lent free.
                    giveBack(true);
                    giveBackPending = false;
                    roundTrip();
                }
                if (event)
                    handle(*event);
                bool textNext = false;
                {
                    std::lock_guard lock(mutex);
                    textNext = exclusive == 0 && !queue.empty() &&
                               (isText(queue.front()) || queue.front().typed);
                }
                // Caps Lock and the local modifiers are the person's again as soon as the
                // typing is done.
                if (!textNext)
                    finishTyping();
                xcb_flush(connection);
                if (!park && (!event || !textNext)) {
                    const auto due = giveBack(false);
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
            giveBack(true);
            roundTrip();
        }
        std::lock_guard lock(mutex);
        working = false;
        finished = true;
        done.notify_all();
    }
};

const char* X11Input::keyNameForKeyCode(std::uint16_t keyCode) {
    for (const auto& [code, name] : keyPositions)
        if (code == keyCode)
            return name;
    return nullptr;
}

std::vector<std::uint32_t> X11Input::keysymsForText(const std::u16string& text) {
    std::vector<std::uint32_t> keysyms;
    const auto points = codePoints(text);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t point = points[i];
        if (point == '\r' && i + 1 < points.size() && points[i + 1] == '\n')
            // A line ends with CR LF: one Return.
            continue;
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
                                         std::shared_ptr<X11DisplayServer> displays,
                                         std::filesystem::path changeRecord) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    xcb_connection_t* connection = connected->connection;
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        Log::line("x11: the X server offers no XTest — the device's input can't be posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    std::uint8_t xkbEvent = 0;
    if (xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr) == 0) {
        Log::line("x11: the X server offers no keyboard extension — the device's input can't be "
                  "posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    auto worker = std::make_shared<Worker>();
    worker->connection = connection;
    worker->root = connected->root;
    worker->displays = displays;
    worker->xkbEvent = xkbEvent;
    worker->device = xkb_x11_get_core_keyboard_device_id(connection);
    worker->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (worker->device < 0 || worker->context == nullptr) {
        Log::line("x11: the X server's keyboard can't be read — the device's input can't be "
                  "posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    // The map and the active layout are read again whenever they change.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_xkb_select_events_aux(connection, static_cast<std::uint16_t>(worker->device), events, 0,
                              XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                  XCB_XKB_EVENT_TYPE_MAP_NOTIFY,
                              0xffff, 0xffff, &details);
    // The pongs of the focused client come to the root window, as to a window manager; the
    // input methods' small windows are made there, and they name themselves on it.
    const std::uint32_t rootEvents =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, connected->root, XCB_CW_EVENT_MASK, &rootEvents);
    const auto intern = [&](const char* name) {
        const auto reply = own(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_NONE);
    };
    worker->wmProtocols = intern("WM_PROTOCOLS");
    worker->wmPing = intern("_NET_WM_PING");
    worker->inputMethods.emplace(connection, connected->root);
    worker->keyboards.emplace(connection);
    const char* named = std::getenv("DISPLAY");
    worker->record = X11ChangeRecord(std::move(changeRecord), displays ? displays->name()
                                                              : !displayName.empty() ? displayName
                                                              : named                ? named
                                                                                     : "");
    worker->readKeymap();
    if (worker->keymap == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // A host killed outright may have left keys and buttons held, and X repeating a key, and
    // keycodes lent and Caps Lock off: given back before anything is typed.
    worker->releaseEverything();
    worker->giveBackEarlierRun();
    xcb_flush(connection);

    std::shared_ptr<X11Input> input(new X11Input());
    input->connection_ = connection;
    input->root_ = connected->root;
    input->displays_ = std::move(displays);
    input->cursor_ = X11Cursor::open(displayName, input->displays_);
    input->worker_ = std::move(worker);
    input->worker_->thread = std::thread([running = input->worker_.get()] { running->run(); });
    const std::lock_guard lock(registryLock);
    registered = input->worker_;
    return input;
}

X11Input::~X11Input() {
    if (!worker_)
        return;
    {
        const std::lock_guard lock(registryLock);
        if (registered.lock() == worker_)
            registered.reset();
    }
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_all();
    worker_->thread.join();
    xcb_disconnect(connection_);
}

X11Input::Exclusive::Exclusive() {
    {
        const std::lock_guard lock(registryLock);
        worker_ = registered.lock();
    }
    if (!worker_)
        return;
    std::unique_lock lock(worker_->mutex);
    ++worker_->exclusive;
    worker_->dropAsked = true;
    worker_->releaseAll = true;
    worker_->working = true;
    worker_->wake.notify_all();
    const bool letGo = worker_->done.wait_for(lock, seconds(longestWait),
                                              [&] { return worker_->parked || worker_->finished; });
    if (!letGo)
        Log::line("x11: the device's input hasn't let go of the keyboard yet — typing anyway");
}

X11Input::Exclusive::~Exclusive() {
    if (!worker_)
        return;
    {
        std::lock_guard lock(worker_->mutex);
        if (--worker_->exclusive == 0)
            worker_->parked = false;
    }
    worker_->wake.notify_all();
}

void X11Input::post(const InputEvent& event) {
    if (event.type == Type::flagsChanged && !event.typed)
        worker_->deviceFlags = event.flags & (modifierMask | KeyModifiers::capsLock.rawValue);
    {
        std::lock_guard lock(worker_->mutex);
        worker_->queue.push_back(event);
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::releaseEverything() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->releaseAll = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::releaseKeys() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->releaseKeysAsked = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::dropQueued() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->dropAsked = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::waitUntilPosted() const {
    {
        std::unique_lock lock(worker_->mutex);
        worker_->done.wait(lock, [&] {
            return (worker_->queue.empty() && !worker_->busy && !worker_->urgentLocked()) ||
                   worker_->finished;
        });
    }
    // The worker flushed them; a reply on the same connection says the server took them.
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::optional<Point> X11Input::pointerLocation() const {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply || !displays_)
        return std::nullopt;
    return displays_->pointAt({reply->root_x, reply->root_y});
}

std::uint64_t X11Input::modifierFlags() const {
    // While input is on its way, X holds what it held before, or the keys of typed text for a
    // moment: what the device holds is what counts.
    if (worker_->working)
        return worker_->deviceFlags;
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
    // The Control that stands for the device's Command is the device's Command.
    if (worker_->controlForCommand &&
        (worker_->deviceFlags & KeyModifiers::control.rawValue) == 0) {
        flags &= ~KeyModifiers::control.rawValue;
        flags |= KeyModifiers::command.rawValue;
    }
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
