#pragma once

#include <optional>
#include <string_view>

namespace orvanta {

// What kind of device a paired device is. Its text is the same on the wire and on disk. Pure; any
// thread.
enum class DeviceKind { iPhone, iPad, vision, mac };

// "iphone", "ipad", "vision" or "mac".
std::string_view deviceKindText(DeviceKind kind);
// The kind whose text this is; none for any other text, which is never an error.
std::optional<DeviceKind> deviceKindFromText(std::string_view text);

} // namespace orvanta
