#include "platform/x11/X11LocalModifiers.h"

#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11TypingKeyboard.h"
#include "platform/x11/XcbReply.h"

#include <algorithm>
#include <optional>

namespace orvanta {
namespace {

// The modifiers of the core state that keys hold, Caps Lock's apart.
constexpr std::uint16_t heldModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                           XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 |
                                           XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

X11LocalModifiers::X11LocalModifiers(xcb_connection_t* connection, xcb_window_t root,
                                     X11TypingKeyboard& keyboard, const X11ChangeRecord& record,
                                     std::function<void(bool press)> posting)
    : connection_(connection), root_(root), keyboard_(keyboard), record_(record),
      posting_(std::move(posting)), keyboards_(connection) {}

void X11LocalModifiers::prepare(bool text, const std::set<xcb_keycode_t>& device) {
    const auto pointer =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    const std::uint16_t state = pointer ? pointer->mask : 0;
    if (text && !capsLockOwed_ && (state & XCB_MOD_MASK_LOCK) != 0) {
        record_.noteCapsLockLifted(true);
        keyboard_.toggleCapsLock();
        capsLockOwed_ = true;
    }
    // Only a modifier in the state can be held.
    if ((state & heldModifierMask) != 0)
        lift(device);
}

void X11LocalModifiers::finish() {
    restoreCapsLock();
    putBack();
}

void X11LocalModifiers::restoreCapsLock() {
    if (!capsLockOwed_)
        return;
    capsLockOwed_ = false;
    if (!keyboard_.capsLockOn())
        keyboard_.toggleCapsLock();
    keyboard_.roundTrip();
    record_.noteCapsLockLifted(false);
}

// Lifts the modifier keys held now that are not the device's own: the typed keys are typed as
// if none were held.
void X11LocalModifiers::lift(const std::set<xcb_keycode_t>& device) {
    const auto down =
        own(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
    if (!down)
        return;
    std::optional<X11Keyboards::Holders> holders;
    for (const auto keycode : keyboard_.modifierKeys()) {
        if ((down->keys[keycode / 8] & (1u << (keycode % 8))) == 0 || device.contains(keycode))
            continue;
        if (!holders)
            holders = keyboards_.holders();
        lifted_.push_back(
            {keycode, holders ? holders->othersHolding(keycode) : std::vector<std::uint8_t>{}});
        keyboard_.fake(XCB_KEY_RELEASE, keycode);
    }
}

// Puts the lifted keys down again where their keyboard still holds them, on that keyboard, so
// that its letting go lets go of them; a key held through XTest goes down again as it was.
void X11LocalModifiers::putBack() {
    if (lifted_.empty())
        return;
    const auto holders = keyboards_.holders();
    for (const auto& key : lifted_) {
        if (key.holders.empty()) {
            keyboard_.fake(XCB_KEY_PRESS, key.keycode);
            continue;
        }
        for (const auto keyboard : key.holders) {
            const auto now =
                holders ? holders->othersHolding(key.keycode) : std::vector<std::uint8_t>{};
            if (std::find(now.begin(), now.end(), keyboard) == now.end())
                continue;
            // It holds the key still, and the core keyboard does not: up, then down again.
            keyboards_.post(keyboard, false, key.keycode);
            keyboards_.post(keyboard, true, key.keycode);
            posting_(false);
            posting_(true);
            break;
        }
    }
    lifted_.clear();
}

} // namespace orvanta
