/*
 * Cuts the received bytes at the first line feed, copying both sides and dropping the feed itself.
 */
#include "OrvantaHostCore/intake/FirstLine.h"

#include <algorithm>

namespace orvanta {

std::optional<FirstLine::Split> FirstLine::split(ByteView received) {
    // Searches one byte past the limit, so a line of exactly `limit` bytes is still found by its
    // feed.
    const auto searched = received.first(std::min(received.size(), limit + 1));
    const auto feed = std::find(searched.begin(), searched.end(), std::uint8_t{'\n'});
    if (feed == searched.end())
        return std::nullopt;
    const auto at = static_cast<std::size_t>(feed - searched.begin());
    return Split{Bytes(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at)),
                 Bytes(received.begin() + static_cast<std::ptrdiff_t>(at) + 1, received.end())};
}

} // namespace orvanta
