/*
 * Parses lsblk's JSON and answers whether the root file system rests on a crypt device. The search
 * has two phases: findRoot walks down the tree until it meets a device mounted at "/", then
 * onCrypt looks at that device and everything it sits on. Both use one running depth, so the limit
 * holds for the whole path from the top.
 */
#include "platform/linux/BlockDevices.h"

#include <nlohmann/json.hpp>

namespace orvanta::BlockDevices {
namespace {

using Json = nlohmann::json;

// Real stacks are a handful of devices deep (file system, volume group, crypt, partition, disk);
// deeper text is not lsblk's.
constexpr int deepestStack = 32;

bool mountedAtRoot(const Json& device) {
    if (const auto points = device.find("mountpoints");
        points != device.end() && points->is_array()) {
        // An entry may be null for a device that isn't mounted, and get<std::string>() throws on
        // null, so the type is tested first.
        for (const auto& point : *points)
            if (point.is_string() && point.get<std::string>() == "/")
                return true;
    }
    // Versions before 2.37 print one "mountpoint".
    const auto point = device.find("mountpoint");
    return point != device.end() && point->is_string() && point->get<std::string>() == "/";
}

const Json* childrenOf(const Json& device) {
    const auto children = device.find("children");
    if (children == device.end() || !children->is_array())
        return nullptr;
    return &*children;
}

bool onCrypt(const Json& device, int depth) {
    if (!device.is_object() || depth > deepestStack)
        return false;
    if (const auto type = device.find("type");
        type != device.end() && type->is_string() && type->get<std::string>() == "crypt")
        return true;
    if (const auto* children = childrenOf(device))
        for (const auto& child : *children)
            if (onCrypt(child, depth + 1))
                return true;
    return false;
}

bool findRoot(const Json& devices, int depth) {
    if (!devices.is_array() || depth > deepestStack)
        return false;
    for (const auto& device : devices) {
        if (!device.is_object())
            continue;
        // The depth carries on into onCrypt: a root device found at depth 3 leaves 29 levels below
        // it to search.
        if (mountedAtRoot(device))
            return onCrypt(device, depth);
        if (const auto* children = childrenOf(device); children && findRoot(*children, depth + 1))
            return true;
    }
    return false;
}

} // namespace

bool rootOnCrypt(const std::string& lsblkJson) {
    // The last argument turns exceptions off: bad text gives a discarded value instead.
    const Json tree = Json::parse(lsblkJson, nullptr, false);
    if (tree.is_discarded() || !tree.is_object())
        return false;
    const auto devices = tree.find("blockdevices");
    return devices != tree.end() && findRoot(*devices, 0);
}

} // namespace orvanta::BlockDevices
