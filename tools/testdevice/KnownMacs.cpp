/*
 * Keeps a list of met Macs in a JSON file and matches it against live adverts. The adverts' text
 * entries are first sorted into maps by name, which the `MacList` rules turn into rows, and a
 * choice is the first connectable row whose advert is found. A problem from a failed load or save
 * blocks further saves until `load` runs again and clears it.
 */
#include "tools/testdevice/KnownMacs.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <fstream>
#include <iterator>

namespace orvanta::testdevice {
namespace {

struct AdvertFacts {
    std::map<std::string, bool> inUse;
    std::map<std::string, MacKind> kinds;
    std::map<std::string, std::string> shortKeys;
};

// Only an "inUse" of exactly "1" counts as in use, and a missing flag gives false. A missing or
// unrecognised kind, or a missing key, leaves that name out of its map instead.
AdvertFacts factsOf(const std::map<std::string, BrowsedService>& adverts) {
    AdvertFacts facts;
    for (const auto& [name, advert] : adverts) {
        const auto flag = advert.txt.find("inUse");
        facts.inUse[name] = flag != advert.txt.end() && flag->second == "1";
        if (const auto kind = advert.txt.find("kind"); kind != advert.txt.end())
            if (const auto known = MacKind::fromRawValue(kind->second))
                facts.kinds.emplace(name, *known);
        if (const auto key = advert.txt.find("key"); key != advert.txt.end())
            facts.shortKeys[name] = key->second;
    }
    return facts;
}

} // namespace

KnownMacs::KnownMacs(std::filesystem::path file) : file_(std::move(file)) {}

bool KnownMacs::load() {
    problem_.reset();
    std::error_code missing;
    if (!std::filesystem::exists(file_, missing)) {
        list = {};
        return true;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        problem_ = "can't be opened";
        return false;
    }
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    try {
        // The list is replaced only once parsing has succeeded, so a file that throws leaves the
        // previous list in memory.
        list = MacList::fromJson(WireCodec::readJson(bytes, longestFile));
        return true;
    } catch (const std::exception& e) {
        problem_ = std::string("unreadable (") + e.what() + ")";
        return false;
    }
}

bool KnownMacs::save() {
    if (problem_)
        return false;
    try {
        writeFileAtomically(file_, WireCodec::writeJson(list.toJson()), 0600);
        return true;
    } catch (const std::exception& e) {
        problem_ = std::string("can't be written (") + e.what() + ")";
        return false;
    }
}

std::vector<MacList::Row> KnownMacs::rows(const std::map<std::string, BrowsedService>& adverts,
                                          MacList::TimePoint now) const {
    const auto facts = factsOf(adverts);
    return MacList::rows(facts.inUse, {}, facts.kinds, facts.shortKeys, now, list.known);
}

std::optional<KnownMacs::Choice>
KnownMacs::choose(const std::map<std::string, BrowsedService>& adverts,
                  MacList::TimePoint now) const {
    const auto facts = factsOf(adverts);
    const auto renamed = MacList::renames(facts.shortKeys, list.known);
    for (const auto& row : rows(adverts, now)) {
        if (!row.canConnect(false))
            continue;
        // `renamed` leads from a row's name to the advertised name that now carries its key. If
        // "Studio" is known and its key is advertised by "Studio 2", the lookup uses "Studio 2"; a
        // row without an advert is passed over for the next.
        const auto moved = renamed.find(row.name);
        const auto advert = adverts.find(moved != renamed.end() ? moved->second : row.name);
        if (advert != adverts.end())
            return Choice{row, advert->second};
    }
    return std::nullopt;
}

bool KnownMacs::noteSession(const std::string& name, const P256::PublicKey& macKey,
                            const DeviceList& devices, MacList::TimePoint now) {
    // These notes stay in memory even when the save fails, so false means the file lacks them, not
    // the list.
    list.noteHostKey(name, macKey.x963Representation());
    list.noteDevices(name, devices);
    list.noteConnected(name, now);
    return save();
}

} // namespace orvanta::testdevice
