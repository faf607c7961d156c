#pragma once

#include "OrvantaKit/device/MacList.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/P256.h"
#include "tools/testdevice/AdvertBrowser.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// The Macs a test device has met, kept in a file of its own as a device's app keeps them, and
// the choice of which advertised Mac to dial: only a row of the shared list rules that can
// connect. Main thread.
class KnownMacs {
public:
    // A known-Macs file larger than this is no file of ours.
    static constexpr std::size_t longestFile = 1 << 20;

    explicit KnownMacs(std::filesystem::path file);

    // Reads the file; a missing one is an empty list. False when the file is there but can't be
    // read: `problem` says why, and the list is never saved over that file.
    bool load();
    const std::optional<std::string>& problem() const { return problem_; }
    // Writes the list, the owner's alone; false when the file was unreadable or the write failed.
    bool save();

    // The rows a device shows for these adverts (by advertised name) at `now`.
    std::vector<MacList::Row> rows(const std::map<std::string, BrowsedService>& adverts,
                                   MacList::TimePoint now) const;

    struct Choice {
        MacList::Row row;
        BrowsedService advert;
    };
    // The first row that can connect, and the advert that carries it (under its own name, or
    // another one that carries its key).
    std::optional<Choice> choose(const std::map<std::string, BrowsedService>& adverts,
                                 MacList::TimePoint now) const;

    // What a device notes once the Mac's offer and device list verified; saves.
    bool noteSession(const std::string& name, const P256::PublicKey& macKey,
                     const DeviceList& devices, MacList::TimePoint now);

    MacList list;

private:
    std::filesystem::path file_;
    std::optional<std::string> problem_;
};

} // namespace orvanta::testdevice
