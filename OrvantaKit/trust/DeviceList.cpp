/*
 * Keeps the list of paired devices and converts it to and from JSON. Entries are matched by key
 * bytes, while names are compared as a person would read them, through DeviceName::sameName. A
 * successful add, remove or rename raises the version by one, and a call that is refused or finds
 * nothing to do leaves it alone. carryOn lifts the version past a mark from elsewhere, so later
 * changes count on from there.
 */
#include "OrvantaKit/trust/DeviceList.h"

#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <algorithm>

namespace orvanta {
namespace {

bool sameKey(const DeviceList::Device& device, const P256::PublicKey& key) {
    return device.key == key.x963Representation();
}

// The comparison ignores case and accents, so "IPAD" is taken once "iPad" is listed.
bool nameTaken(const std::vector<DeviceList::Device>& devices, std::string_view name) {
    return std::any_of(devices.begin(), devices.end(), [&](const DeviceList::Device& d) {
        return DeviceName::sameName(d.name, name);
    });
}

// The name, or the first free numbered form of it, cut so the suffix still fits.
std::string uniqueName(const std::vector<DeviceList::Device>& others, std::string_view name) {
    if (!nameTaken(others, name))
        return std::string(name);
    // Each listed name rules out one number at most, so the loop ends after few tries.
    for (std::size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // The suffix " (2)" is 4 characters and leaves 36 of the 40 for the name; " (10)" leaves
        // 35.
        const std::size_t room = DeviceName::maxLength - DeviceName::characterCount(suffix);
        std::string candidate = DeviceName::firstCharacters(name, room) + suffix;
        if (!nameTaken(others, candidate))
            return candidate;
    }
}

} // namespace

void DeviceList::add(const P256::PublicKey& key, std::string_view name,
                     std::optional<DeviceKind> kind, ReferenceDate::TimePoint added) {
    // The key's own entry is left out of this copy, so a device added again does not clash with
    // its own old name. It loses its old place and goes to the end.
    std::vector<Device> others;
    for (const auto& device : devices)
        if (!sameKey(device, key))
            others.push_back(device);
    // Others are counted, not entries: with 50 listed, adding one of them again finds 49 and
    // passes, while a new key finds 50 and throws.
    if (others.size() >= maxDevices)
        throw OrvantaError(OrvantaError::Case::deviceListFull);
    std::string stored = uniqueName(others, name);
    others.push_back(Device{key.x963Representation(), std::move(stored), added, kind});
    // The new list replaces the old one after the steps that can throw, so a failure leaves
    // devices and version as they were.
    devices = std::move(others);
    ++version;
}

bool DeviceList::remove(const P256::PublicKey& key) {
    const auto removed =
        std::erase_if(devices, [&](const Device& device) { return sameKey(device, key); });
    if (removed == 0)
        return false;
    ++version;
    return true;
}

bool DeviceList::rename(const P256::PublicKey& key, std::string_view name) {
    const auto entry = std::find_if(devices.begin(), devices.end(),
                                    [&](const Device& device) { return sameKey(device, key); });
    // This compares the exact text, so changing "ipad" to "iPad" still counts as a rename.
    if (entry == devices.end() || entry->name == name)
        return false;
    // The key's own entry is skipped, since a change of case alone would otherwise clash with
    // itself.
    const bool taken = std::any_of(devices.begin(), devices.end(), [&](const Device& device) {
        return !sameKey(device, key) && DeviceName::sameName(device.name, name);
    });
    if (taken)
        return false;
    entry->name = std::string(name);
    ++version;
    return true;
}

bool DeviceList::contains(const P256::PublicKey& key) const {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const Device& device) { return sameKey(device, key); });
}

bool DeviceList::carryOn(std::int64_t highWater) {
    // The mark must stay below maxVersion because the new version is one higher. 2147483646 is the
    // last one accepted and gives 2147483647.
    if (highWater < 0 || highWater >= maxVersion)
        return false;
    // At version 3, a mark of 7 gives 8; a mark of 2 changes nothing and is still accepted.
    if (highWater >= version)
        version = highWater + 1;
    return true;
}

DeviceList::Changes DeviceList::changes(const DeviceList& earlier, const DeviceList& later) {
    // Presence is judged by key alone, so a device that was renamed between the lists appears in
    // neither result.
    const auto missingFrom = [](const std::vector<Device>& from, const std::vector<Device>& in) {
        std::vector<Device> out;
        for (const auto& device : from) {
            const bool present = std::any_of(
                in.begin(), in.end(), [&](const Device& other) { return other.key == device.key; });
            if (!present)
                out.push_back(device);
        }
        return out;
    };
    return Changes{missingFrom(later.devices, earlier.devices),
                   missingFrom(earlier.devices, later.devices)};
}

json::Json DeviceList::Device::toJson() const {
    json::Json out = json::Json::object();
    out["added"] = ReferenceDate::seconds(added);
    json::putBytes(out, "key", key);
    // An unknown kind leaves the field out instead of writing a null.
    if (kind)
        out["kind"] = std::string(deviceKindText(*kind));
    out["name"] = name;
    return out;
}

DeviceList::Device DeviceList::Device::fromJson(const json::Json& object) {
    const auto added = ReferenceDate::fromSeconds(json::requiredDouble(object, "added"));
    if (!added)
        json::fail();
    // A missing kind and a text that names no known kind both become none, so an unfamiliar kind
    // does not make the entry unreadable.
    const auto kindText = json::optionalString(object, "kind");
    return Device{json::requiredBytes(object, "key"), json::requiredString(object, "name"), *added,
                  kindText ? deviceKindFromText(*kindText) : std::nullopt};
}

json::Json DeviceList::toJson() const {
    json::Json list = json::Json::array();
    for (const auto& device : devices)
        list.push_back(device.toJson());
    json::Json out = json::Json::object();
    out["devices"] = std::move(list);
    out["version"] = version;
    return out;
}

DeviceList DeviceList::fromJson(const json::Json& object) {
    const json::Json& devices = json::requiredArray(object, "devices");
    DeviceList list;
    list.version = json::requiredInt(object, "version");
    list.devices.reserve(std::min(devices.size(), maxDevices + 1));
    for (const auto& device : devices)
        list.devices.push_back(Device::fromJson(device));
    return list;
}

} // namespace orvanta
