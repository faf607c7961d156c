#include "platform/x11/X11SecretRequests.h"

#include "platform/x11/XcbXkb.h"

#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <cstring>

#include <sys/uio.h>

namespace orvanta {
namespace {

// A request's length counts four-byte units.
constexpr std::size_t unit = 4;

std::uint8_t opcode(xcb_connection_t* connection, xcb_extension_t* extension) {
    const auto* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present != 0 ? data->major_opcode : 0;
}

} // namespace

X11SecretRequests::X11SecretRequests(xcb_connection_t* connection)
    : connection_(connection), xtest_(opcode(connection, &xcb_test_id)),
      xkb_(opcode(connection, &xcb_xkb_id)) {
    // A password's keys and a map of what it lends fit in this; growing wipes the smaller buffer.
    bytes_.reserve(32 * 1024);
}

template <typename Request> void X11SecretRequests::append(const Request& request) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(&request);
    bytes_.insert(bytes_.end(), start, start + sizeof request);
}

void X11SecretRequests::key(xcb_keycode_t keycode) {
    for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_test_fake_input_request_t request{};
        request.major_opcode = xtest_;
        request.minor_opcode = XCB_TEST_FAKE_INPUT;
        request.length = sizeof request / unit;
        request.type = type;
        request.detail = keycode;
        append(request);
        ++requests_;
    }
}

void X11SecretRequests::bindKeys(std::uint16_t device, xcb_keycode_t minKeyCode,
                                 xcb_keycode_t maxKeyCode, xcb_keycode_t first, std::uint8_t type,
                                 std::uint8_t width, const SecretVector<xcb_keysym_t>& keysyms) {
    const std::size_t perKey = sizeof(xcb_xkb_key_sym_map_t) + width * sizeof(xcb_keysym_t);
    xcb_xkb_set_map_request_t request{};
    request.major_opcode = xkb_;
    request.minor_opcode = XCB_XKB_SET_MAP;
    request.length = static_cast<std::uint16_t>((sizeof request + keysyms.size() * perKey) / unit);
    request.deviceSpec = device;
    request.present = XCB_XKB_MAP_PART_KEY_SYMS;
    request.minKeyCode = minKeyCode;
    request.maxKeyCode = maxKeyCode;
    request.firstKeySym = first;
    request.nKeySyms = static_cast<std::uint8_t>(keysyms.size());
    request.totalSyms = static_cast<std::uint16_t>(keysyms.size() * width);
    append(request);
    for (const auto keysym : keysyms) {
        xcb_xkb_key_sym_map_t map{};
        map.kt_index[0] = type;
        // One group; a key with fewer groups than the active one wraps it onto its own.
        map.groupInfo = 1;
        map.width = width;
        map.nSyms = width;
        append(map);
        for (std::uint8_t level = 0; level < width; ++level)
            append(keysym);
    }
    ++requests_;
}

bool X11SecretRequests::send() {
    if (requests_ == 0)
        return true;
    std::uint64_t sent = 0;
    bool went = xcb_take_socket(
                    connection_, [](void*) {}, nullptr, 0, &sent) != 0;
    if (went) {
        // xcb tells a wrapped sequence number only by a reply: the first request answers.
        xcb_get_input_focus_request_t first{};
        first.major_opcode = XCB_GET_INPUT_FOCUS;
        first.length = sizeof first / unit;
        iovec parts[] = {{&first, sizeof first}, {bytes_.data(), bytes_.size()}};
        went = xcb_writev(connection_, parts, 2, requests_ + 1) != 0;
        if (went)
            xcb_discard_reply(connection_, static_cast<unsigned int>(sent + 1));
    }
    // Cleared in place: the buffer's bytes are overwritten, and it stays reserved.
    explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
    requests_ = 0;
    return went;
}

} // namespace orvanta
