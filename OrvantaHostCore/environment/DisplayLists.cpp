/*
 * Filters and orders the display server's list for the host, and keeps the virtual display's
 * serial number in the settings.
 */
#include "OrvantaHostCore/environment/DisplayLists.h"

#include "virtual-display/VirtualDisplay.h"

namespace orvanta::DisplayLists {

std::vector<DisplayID> onlineDisplays(const DisplayServer& server) {
    auto online = server.onlineDisplays().value_or(std::vector<DisplayID>{});
    if (online.size() > mostOnlineDisplays)
        online.resize(mostOnlineDisplays);
    return online;
}

std::vector<DisplayID> physicalDisplays(const DisplayServer& server) {
    std::vector<DisplayID> main;
    std::vector<DisplayID> others;
    for (const DisplayID id : onlineDisplays(server)) {
        // A display whose facts cannot be read is kept, among the others, since nothing marks it
        // as the host's own.
        const auto facts = server.display(id);
        if (facts && facts->vendor == hostVendorNumber)
            continue;
        (facts && facts->main ? main : others).push_back(id);
    }
    main.insert(main.end(), others.begin(), others.end());
    return main;
}

std::uint32_t currentVirtualDisplaySerial(const Settings& settings) {
    const auto stored = settings.integer(serialKey);
    if (!stored)
        return hostProductNumber;
    // Keeps the low 32 bits: a stored -1 gives 4294967295, and 4294967296 gives 0.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*stored));
}

void bumpVirtualDisplaySerial(Settings& settings) {
    // Widened before adding, so 4294967295 is stored as 4294967296 and next read as 0.
    settings.setInteger(serialKey,
                        static_cast<std::int64_t>(currentVirtualDisplaySerial(settings)) + 1);
}

} // namespace orvanta::DisplayLists
