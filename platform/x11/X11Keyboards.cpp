/*
 * Tells which physical or virtual keyboard behind the core keyboard holds a key, and posts key
 * events as if from one of them. The constructor checks for version 2 of the input extension and
 * sets `firstEvent_`, which `holders` and `post` both depend on. `holders` asks the server anew at
 * each call and returns a snapshot, so a key may change hands after it. X11LocalModifiers takes
 * one snapshot when it lifts modifiers and another when it puts them back, then passes the device
 * ids found there to `post`.
 */
#include "platform/x11/X11Keyboards.h"

#include "platform/x11/XcbReply.h"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orvanta {
namespace {

// How X names the XTest keyboard it adds behind each master keyboard.
constexpr std::string_view testKeyboardName = " XTEST keyboard";
// The first two events of the input extension's own after its base: a device's key press, then
// its release.
constexpr std::uint8_t devicePress = 1;
constexpr std::uint8_t deviceRelease = 2;

} // namespace

bool X11Keyboards::Holders::heldByTest(xcb_keycode_t keycode) const {
    // Keycode 50 is bit 2 of byte 6, as 50 = 6 * 8 + 2.
    return holds(test, keycode);
}

// An empty result means that no other keyboard holds the key; X11LocalModifiers then takes a
// lifted key as held through XTest.
std::vector<std::uint8_t> X11Keyboards::Holders::othersHolding(xcb_keycode_t keycode) const {
    std::vector<std::uint8_t> keyboards;
    for (const auto& [keyboard, keys] : others)
        if (holds(keys, keycode))
            keyboards.push_back(keyboard);
    return keyboards;
}

X11Keyboards::X11Keyboards(xcb_connection_t* connection) : connection_(connection) {
    const auto* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (extension == nullptr || extension->present == 0)
        return;
    const auto version = own(xcb_input_xi_query_version_reply(
        connection, xcb_input_xi_query_version(connection, 2, 0), nullptr));
    if (!version || version->major_version < 2)
        return;
    // Set only once both checks pass: while it is empty, `holders` returns none and `post` does
    // nothing.
    firstEvent_ = extension->first_event;
}

std::optional<X11Keyboards::Holders> X11Keyboards::holders() const {
    if (!firstEvent_)
        return std::nullopt;
    const auto pointer = own(xcb_input_xi_get_client_pointer_reply(
        connection_, xcb_input_xi_get_client_pointer(connection_, XCB_NONE), nullptr));
    const auto devices = own(xcb_input_xi_query_device_reply(
        connection_, xcb_input_xi_query_device(connection_, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!pointer || !devices)
        return std::nullopt;
    struct Slave {
        std::uint8_t id;
        bool test;
    };
    // Our keys go through the keyboard that goes with our pointer. A connection has none until
    // it first asks something of a pointer: the server then gives it the first, whose keyboard
    // is the first too.
    std::optional<xcb_input_device_id_t> core;
    std::optional<xcb_input_device_id_t> firstMaster;
    // Kept until the whole list is walked, since the core keyboard may be known only after its
    // slaves went by.
    std::vector<std::pair<xcb_input_device_id_t, Slave>> slaves;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem != 0;
         xcb_input_xi_device_info_next(&it)) {
        const auto* info = it.data;
        if (info->deviceid == pointer->deviceid)
            core = info->attachment;
        if (info->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD && !firstMaster)
            firstMaster = info->deviceid;
        // The state query and `post` take a device id of one byte, so a larger id could not be
        // addressed.
        if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD || info->deviceid > 0xff)
            continue;
        const std::string_view name(xcb_input_xi_device_info_name(info),
                                    static_cast<std::size_t>(info->name_len));
        slaves.emplace_back(info->attachment, Slave{static_cast<std::uint8_t>(info->deviceid),
                                                    name.ends_with(testKeyboardName)});
    }
    if (!core)
        core = firstMaster;
    if (!core)
        return std::nullopt;
    Holders holders;
    for (const auto& [master, slave] : slaves) {
        if (master != *core)
            continue;
        const auto state = own(xcb_input_query_device_state_reply(
            connection_, xcb_input_query_device_state(connection_, slave.id), nullptr));
        // A keyboard unplugged since the list was read gives no state; the others still count.
        if (!state)
            continue;
        for (auto it = xcb_input_query_device_state_classes_iterator(state.get()); it.rem != 0;
             xcb_input_input_state_next(&it)) {
            // The cast below holds only for a key class, as a device's classes differ in layout.
            if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY)
                continue;
            Keys keys{};
            std::memcpy(keys.data(), reinterpret_cast<const xcb_input_key_state_t*>(it.data)->keys,
                        keys.size());
            if (slave.test) {
                // Merged bit by bit, so that a second test keyboard would add to the first: 0x04
                // and 0x01 give 0x05.
                for (std::size_t i = 0; i < keys.size(); ++i)
                    holders.test[i] |= keys[i];
            } else {
                holders.others.emplace_back(slave.id, keys);
            }
        }
    }
    return holders;
}

void X11Keyboards::post(std::uint8_t keyboard, bool press, xcb_keycode_t keycode) const {
    if (!firstEvent_)
        return;
    // With a base of 80, a press is 81 and a release 82.
    const auto type =
        static_cast<std::uint8_t>(*firstEvent_ + (press ? devicePress : deviceRelease));
    // Only queued here: it reaches the server at the connection's next flush or awaited reply.
    xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, keyboard);
}

} // namespace orvanta
