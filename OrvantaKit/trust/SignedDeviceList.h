#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <cstdint>

namespace orvanta {

struct DeviceList;
class IdentityKey;
namespace P256 {
class PublicKey;
}

// The Mac's device list as it travels and is stored ("devices.json"): the JSON body bytes and the
// Mac's DER signature over them. The body is kept byte for byte as signed and never re-encoded.
// A plain value; any thread.
struct SignedDeviceList {
    Bytes body;
    Bytes signature;

    bool operator==(const SignedDeviceList&) const = default;

    // Signs the list: its JSON with sorted keys, no whitespace and every "/" written "\/", under
    // the device-list label. Throws the JSON writer's error (text that is not UTF-8) or the key's.
    static SignedDeviceList sign(const DeviceList& list, const IdentityKey& key);

    // The list, once the signature is the Mac key's over these exact body bytes, the body reads as
    // a list of at most 50 devices, and its version is at least `minimumVersion`. Throws
    // `deviceListInvalid`, or `deviceListRolledBack` for an older version.
    static DeviceList verify(const SignedDeviceList& signedList, const P256::PublicKey& macKey,
                             std::int64_t minimumVersion);

    // {"body", "signature"}, both base64: the form of "devices.json". Write it with
    // WireCodec::writeJson (no sorting, no indentation).
    json::Json toJson() const;
    // Throws `malformedMessage` when either member is missing or not base64 text.
    static SignedDeviceList fromJson(const json::Json& object);
};

} // namespace orvanta
