#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/DeviceKind.h"
#include "OrvantaKit/trust/DeviceLimits.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/support/ReferenceDate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The devices this Mac trusts, in the order they were added, with a version that rises on every
// change. A plain value; the host's copy lives on the main thread (the server owns it).
struct DeviceList {
    struct Device {
        // The device's P-256 public key, 65-byte X9.63; two entries are one device exactly when
        // these bytes are equal.
        Bytes key;
        // Already cleaned, at most 40 characters, unique in the list for a person.
        std::string name;
        ReferenceDate::TimePoint added;
        std::optional<DeviceKind> kind;

        bool operator==(const Device&) const = default;

        json::Json toJson() const;
        // Throws `malformedMessage` for a missing or mistyped field.
        static Device fromJson(const json::Json& object);
    };

    // Devices in one list; the reason is given with DeviceLimits.
    static constexpr std::size_t maxDevices = DeviceLimits::maximumDevices;
    // The highest version carrying on may produce: a version must stay a 32-bit integer for
    // every reader of the list.
    static constexpr std::int64_t maxVersion = 2'147'483'647;

    std::int64_t version = 0;
    std::vector<Device> devices;

    bool operator==(const DeviceList&) const = default;

    // Adds a device at the end, replacing an entry of the same key. A name that another device
    // already has (for a person) gets " (2)", " (3)", … and is cut to stay within 40 characters.
    // Throws `deviceListFull` when 50 other devices are listed; the list is then unchanged.
    void add(const P256::PublicKey& key, std::string_view name, std::optional<DeviceKind> kind,
             ReferenceDate::TimePoint added);
    // Removes every entry of the key; whether one was there.
    bool remove(const P256::PublicKey& key);
    // Renames the key's entry unless the name is its own already or another device's; whether the
    // list changed. Never adds a suffix.
    bool rename(const P256::PublicKey& key, std::string_view name);
    bool contains(const P256::PublicKey& key) const;
    // Raises the version above a high-water mark seen elsewhere (a version 0 … 2147483646);
    // whether the mark was acceptable.
    bool carryOn(std::int64_t highWater);

    struct Changes {
        std::vector<Device> added;   // in the later list's order
        std::vector<Device> removed; // in the earlier list's order
    };
    // The devices one list has and the other lacks, by key.
    static Changes changes(const DeviceList& earlier, const DeviceList& later);

    // Object keys come out sorted, as the signed body needs.
    json::Json toJson() const;
    // Throws `malformedMessage` for a missing or mistyped field.
    static DeviceList fromJson(const json::Json& object);
};

} // namespace orvanta
