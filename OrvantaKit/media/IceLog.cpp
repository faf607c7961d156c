#include "OrvantaKit/media/IceLog.h"

#include <array>

namespace orvanta::IceLog {

std::string stateName(int state) {
    static constexpr std::array<const char*, 7> names{
        "new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    if (state < 0 || state >= static_cast<int>(names.size()))
        return "state " + std::to_string(state);
    return names[static_cast<std::size_t>(state)];
}

std::string candidateType(std::string_view line) {
    static constexpr std::string_view marker = " typ ";
    const auto at = line.find(marker);
    if (at == std::string_view::npos)
        return "?";
    const auto rest = line.substr(at + marker.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

} // namespace orvanta::IceLog
