#pragma once

#include <optional>
#include <string_view>

namespace orvanta {

// How a session ended, as the session history keeps it and a device reads a goodbye. Its raw
// text is what the history file holds. Pure; any thread.
enum class SessionEnd { deviceDisconnected, macDisconnected, replaced, lost, failed, unexpected };

// "deviceDisconnected", "macDisconnected", "replaced", "lost", "failed" or "unexpected".
std::string_view sessionEndText(SessionEnd end);
// The end whose raw text this is, matched exactly; none for any other text.
std::optional<SessionEnd> sessionEndFromText(std::string_view text);

} // namespace orvanta
