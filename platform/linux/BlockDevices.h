#pragma once

#include <string>

namespace orvanta {

// Reading the tree of block devices that `lsblk --json --inverse --output TYPE,MOUNTPOINTS`
// prints: each mounted device first, with the devices it sits on as its children.
namespace BlockDevices {

// Whether the device mounted at "/" is, or sits on, a device of type "crypt" (an encrypted
// volume). False for text that is not such a tree.
bool rootOnCrypt(const std::string& lsblkJson);

} // namespace BlockDevices

} // namespace orvanta
