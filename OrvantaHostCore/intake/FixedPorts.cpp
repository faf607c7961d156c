/*
 * Turns the two port settings from text into numbers, strictly: a text that does not parse whole
 * gives none. The two settings readers return none both for an absent setting and for a refused
 * one; only the refused one is logged.
 */
#include "OrvantaHostCore/intake/FixedPorts.h"

#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaKit/support/Log.h"

#include <charconv>

namespace orvanta::FixedPorts {

std::optional<std::uint16_t> port(std::string_view text) {
    unsigned value = 0;
    const auto end = text.data() + text.size();
    // Parsing must stop at the text's end, so "8080x" is refused, and a number too large for
    // `unsigned` gives an error instead of wrapping. The leading-zero test below also refuses 0
    // itself.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or space, and a leading zero would read as another number here.
    if (text.empty() || error != std::errc() || at != end || text.front() == '0' || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<Range> range(std::string_view text) {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    // Cut at the first dash only: "5000-5010-5020" leaves "5010-5020" as the last port, which does
    // not parse, and neither does the empty half of "5000-".
    const auto first = port(text.substr(0, dash));
    const auto last = port(text.substr(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    return Range{*first, *last};
}

std::optional<std::uint16_t> listenPort(const Settings& settings) {
    const auto text = settings.text(listenKey);
    if (!text)
        return std::nullopt;
    const auto chosen = port(*text);
    if (!chosen)
        Log::line("host: the setting " + std::string(listenKey) + "=" + *text +
                  " is no port (1 to 65535) — the system chooses the port");
    return chosen;
}

std::optional<Range> webrtcPorts(const Settings& settings) {
    const auto text = settings.text(webrtcKey);
    if (!text)
        return std::nullopt;
    const auto chosen = range(*text);
    if (!chosen)
        Log::line("host: the setting " + std::string(webrtcKey) + "=" + *text +
                  " is no range of ports (first-last) — the system chooses WebRTC's ports");
    return chosen;
}

} // namespace orvanta::FixedPorts
