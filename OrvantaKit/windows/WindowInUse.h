#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvanta {

// Which window the user is working in, from a snapshot of the window server's list, and which of
// two remembered windows to bring back into use. Pure; any thread.
namespace WindowInUse {

// One window of the snapshot.
struct Listed {
    Pid app = 0;
    WindowNumber number = 0; // 0: no number
    std::int64_t layer = 0;  // 0 for ordinary app windows
    bool listable = false;   // a user's window
    bool operator==(const Listed&) const = default;
};

// The front app's first numbered window at layer 0 when it is listable; else the first listable,
// numbered window at layer 0 of any app. `list` runs front to back.
std::optional<WindowNumber> pick(std::optional<Pid> frontApp, const std::vector<Listed>& list);

// The first present number, in order of preference, that `accepted` takes.
std::optional<WindowNumber> firstAccepted(std::optional<WindowNumber> first,
                                          std::optional<WindowNumber> second,
                                          const std::function<bool(WindowNumber)>& accepted);

} // namespace WindowInUse

} // namespace orvanta
