/*
 * Turns device kinds into their texts and back; the reverse lookup compares against the forward
 * one, so each spelling is written once.
 */
#include "OrvantaKit/trust/DeviceKind.h"

namespace orvanta {

std::string_view deviceKindText(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::iPhone:
        return "iphone";
    case DeviceKind::iPad:
        return "ipad";
    case DeviceKind::vision:
        return "vision";
    case DeviceKind::mac:
        return "mac";
    }
    return "";
}

// A new kind must join this list as well as the switch, or its text reads back as none.
std::optional<DeviceKind> deviceKindFromText(std::string_view text) {
    for (DeviceKind kind :
         {DeviceKind::iPhone, DeviceKind::iPad, DeviceKind::vision, DeviceKind::mac})
        if (deviceKindText(kind) == text)
            return kind;
    return std::nullopt;
}

} // namespace orvanta
