/*
 * Turns a device list into signed bytes and back. sign() writes the list as JSON once and signs
 * those bytes; verify() checks the signature over the stored bytes first and parses them only
 * afterwards, so a body the Mac's key did not sign never reaches the JSON parser. toJson() and
 * fromJson() only carry the two byte strings and judge neither.
 */
#include "OrvantaKit/trust/SignedDeviceList.h"

#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

namespace orvanta {
namespace {

// The body as the signer writes it. The JSON object keeps its keys sorted; the writer never
// escapes "/", and "/" can only stand inside a JSON string, where "\/" is its escaped form.
Bytes bodyOf(const DeviceList& list) {
    const std::string compact =
        list.toJson().dump(-1, ' ', false, json::Json::error_handler_t::strict);
    Bytes body;
    // Room for one added backslash per eight characters; a body with more slashes only costs a
    // reallocation.
    body.reserve(compact.size() + compact.size() / 8);
    for (char c : compact) {
        if (c == '/')
            body.push_back('\\');
        body.push_back(static_cast<std::uint8_t>(c));
    }
    return body;
}

[[noreturn]] void invalid() {
    throw OrvantaError(OrvantaError::Case::deviceListInvalid);
}

} // namespace

SignedDeviceList SignedDeviceList::sign(const DeviceList& list, const IdentityKey& key) {
    // The signature is taken over `body` before the move below empties it, so what is stored is
    // exactly what was signed.
    Bytes body = bodyOf(list);
    Bytes signature = key.signature(SignedInput::deviceList(body));
    return SignedDeviceList{std::move(body), std::move(signature)};
}

DeviceList SignedDeviceList::verify(const SignedDeviceList& signedList,
                                    const P256::PublicKey& macKey, std::int64_t minimumVersion) {
    if (!P256::isStrictDerSignature(signedList.signature))
        invalid();
    if (!macKey.isValidSignature(signedList.signature, SignedInput::deviceList(signedList.body)))
        invalid();
    DeviceList list;
    // Whatever parsing or field reading throws is turned into deviceListInvalid.
    try {
        list =
            DeviceList::fromJson(json::Json::parse(signedList.body.begin(), signedList.body.end()));
    } catch (...) {
        invalid();
    }
    if (list.devices.size() > DeviceList::maxDevices)
        invalid();
    // An equal version passes: with a minimum of 5, version 5 is returned and version 4 throws.
    if (list.version < minimumVersion)
        throw OrvantaError(OrvantaError::Case::deviceListRolledBack);
    return list;
}

json::Json SignedDeviceList::toJson() const {
    json::Json out = json::Json::object();
    json::putBytes(out, "body", body);
    json::putBytes(out, "signature", signature);
    return out;
}

SignedDeviceList SignedDeviceList::fromJson(const json::Json& object) {
    return SignedDeviceList{json::requiredBytes(object, "body"),
                            json::requiredBytes(object, "signature")};
}

} // namespace orvanta
