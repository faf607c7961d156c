/*
 * Keeps the records of known Macs in one vector and joins them with what the network shows to make
 * the list's rows. The note and forget-key methods go through `update`, which moves the changed
 * record to the end, while `setKind`, `setBorder` and `assignBorders` edit in place and leave the
 * order alone. `rows` first asks `renames` which known Macs now advertise under another name, so
 * such a Mac gets one row, under its stored name. Nothing is renamed in the records themselves
 * until `rename` is called.
 */
#include "OrvantaKit/device/MacList.h"

#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/wire/Hex.h"

#include <algorithm>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace orvanta {
namespace {

// Names in the order a file browser shows them: the root locale's collation with digits read as
// numbers ("Mac 9" before "Mac 10"); plain code-point order breaks its ties and stands in when
// the collation data is missing.
class LocalizedOrder {
public:
    LocalizedOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }

    bool less(const std::string& a, const std::string& b) const {
        if (collator_) {
            UErrorCode status = U_ZERO_ERROR;
            const auto order = collator_->compareUTF8(
                icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
            // An error while comparing falls through to the plain comparison just as a tie does,
            // so two different names still get an order.
            if (U_SUCCESS(status) && order != UCOL_EQUAL)
                return order == UCOL_LESS;
        }
        return a < b;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// Copies the value out, so the result outlives the map. For a map of pointers a hit is an optional
// holding the pointer, which is why `rows` flattens it with `value_or(nullptr)`.
template <class Map, class Key> auto findIn(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

json::Json MacList::KnownMac::toJson() const {
    json::Json out{{"name", name}};
    if (lastConnected)
        out["lastConnected"] = ReferenceDate::seconds(*lastConnected);
    if (hostKey)
        json::putBytes(out, "hostKey", *hostKey);
    if (devices)
        out["devices"] = devices->toJson();
    if (kind)
        out["kind"] = kind->toJson();
    if (border)
        out["border"] = border->toJson();
    return out;
}

MacList::KnownMac MacList::KnownMac::fromJson(const json::Json& object) {
    KnownMac out;
    out.name = json::requiredString(object, "name");
    if (const auto seconds = json::optionalDouble(object, "lastConnected")) {
        out.lastConnected = ReferenceDate::fromSeconds(*seconds);
        // A stored number that gives no date fails the whole read; leaving the field empty would
        // make the record look like a Mac that never connected.
        if (!out.lastConnected)
            json::fail();
    }
    out.hostKey = json::optionalBytes(object, "hostKey");
    // An explicit null counts as an absent key, so neither reaches the nested `fromJson`, which
    // expects an object.
    const auto field = [&](const char* key) -> const json::Json* {
        const auto found = object.find(key);
        return found == object.end() || found->is_null() ? nullptr : &*found;
    };
    if (const auto* devices = field("devices"))
        out.devices = DeviceList::fromJson(*devices);
    if (const auto* kind = field("kind"))
        out.kind = MacKind::fromJson(*kind);
    if (const auto* border = field("border"))
        out.border = MacBorder::Choice::fromJson(*border);
    return out;
}

json::Json MacList::toJson() const {
    json::Json records = json::Json::array();
    for (const auto& mac : known)
        records.push_back(mac.toJson());
    return json::Json{{"known", std::move(records)}};
}

MacList MacList::fromJson(const json::Json& object) {
    MacList out;
    for (const auto& record : json::requiredArray(object, "known"))
        out.known.push_back(KnownMac::fromJson(record));
    return out;
}

std::optional<MacList::KnownMac> MacList::record(std::string_view name) const {
    const auto found = std::find_if(known.begin(), known.end(),
                                    [&](const KnownMac& mac) { return mac.name == name; });
    if (found == known.end())
        return std::nullopt;
    return *found;
}

std::map<std::string, std::string>
MacList::renames(const std::map<std::string, std::string>& shortKeys,
                 const std::vector<KnownMac>& known) {
    // A name that has a record of its own is never taken as another Mac's new name, even when it
    // advertises the same key id.
    const auto isKnown = [&](const std::string& name) {
        return std::any_of(known.begin(), known.end(),
                           [&](const KnownMac& mac) { return mac.name == name; });
    };
    std::map<std::string, std::string> out;
    for (const auto& mac : known) {
        // A Mac seen under its own name needs no new one, and a Mac without a key has nothing to
        // match against the advertised ids.
        if (shortKeys.contains(mac.name) || !mac.hostKey)
            continue;
        const std::string id = shortKey(*mac.hostKey);
        // The map is ordered by code points, so the first match is the first in plain order.
        for (const auto& [seen, seenId] : shortKeys) {
            if (seenId == id && !isKnown(seen)) {
                out[mac.name] = seen;
                break;
            }
        }
    }
    // Counts how many old names want each new one. If "Desk" and "Attic" hold the same key and
    // only "Studio" advertises it, `claims["Studio"]` is 2, so both entries go: nothing tells
    // which Mac it is, and "Studio" then gets a row of its own.
    std::map<std::string, int> claims;
    for (const auto& [old, renamed] : out)
        ++claims[renamed];
    std::erase_if(out, [&](const auto& pair) { return claims[pair.second] >= 2; });
    return out;
}

std::vector<MacList::Row> MacList::rows(const std::map<std::string, bool>& inUse,
                                        const std::map<std::string, TimePoint>& doubtedFrom,
                                        const std::map<std::string, MacKind>& kinds,
                                        const std::map<std::string, std::string>& shortKeys,
                                        TimePoint now, const std::vector<KnownMac>& known) {
    std::map<std::string, const KnownMac*> byName;
    for (const auto& mac : known)
        byName[mac.name] = &mac; // the last record of a name counts
    const auto renamed = renames(shortKeys, known);
    std::set<std::string> newNames;
    for (const auto& [old, name] : renamed)
        newNames.insert(name);

    // Starts from every known name and every advertised one, then takes out the new names of
    // renamed Macs. Without that last step such a Mac would appear twice: offline under its old
    // name and online under its new one.
    std::set<std::string> shown;
    for (const auto& [name, mac] : byName)
        shown.insert(name);
    for (const auto& [name, flag] : inUse)
        shown.insert(name);
    for (const auto& name : newNames)
        shown.erase(name);

    std::vector<Row> out;
    for (const auto& name : shown) {
        // Network facts are filed under the advertised name, so a renamed Mac's state and kind are
        // read by its new name while the row shows the old one. The doubt moment is read by the
        // row's own name.
        const std::string lookup = findIn(renamed, name).value_or(name);
        const auto moment = findIn(doubtedFrom, name);
        // With a moment at second 100, the flag is doubted at 130 (30 is under 60) and believed
        // from 160 on. A moment still ahead of `now` gives a negative difference and is doubted
        // too.
        const bool believed = !moment || now - *moment >= inUseDoubtedFor;
        auto says = findIn(inUse, lookup);
        if (!says)
            says = findIn(inUse, name);
        Row row{name, State::offline, {}, {}, {}};
        // A doubted in-use flag shows the Mac as online, not offline: having any entry in the map
        // proves it was seen. Without an entry the row stays offline.
        if (says)
            row.state = *says && believed ? State::inUse : State::online;
        const KnownMac* mac = findIn(byName, name).value_or(nullptr);
        if (mac) {
            row.lastConnected = mac->lastConnected;
            row.hostKey = mac->hostKey;
        }
        // What the Mac advertises now wins over the kind stored in its record.
        row.kind = findIn(kinds, lookup);
        if (!row.kind && mac)
            row.kind = mac->kind;
        out.push_back(std::move(row));
    }

    const LocalizedOrder order;
    std::sort(out.begin(), out.end(), [&](const Row& a, const Row& b) {
        const bool aSeen = a.state != State::offline;
        const bool bSeen = b.state != State::offline;
        if (aSeen != bSeen)
            return aSeen;
        // A Mac that never connected gets the earliest possible time, so it sorts after the dated
        // ones within its group. Two undated Macs compare equal here and go on to the name.
        const TimePoint aDate = a.lastConnected.value_or(TimePoint::min());
        const TimePoint bDate = b.lastConnected.value_or(TimePoint::min());
        if (aDate != bDate)
            return aDate > bDate;
        return order.less(a.name, b.name);
    });
    return out;
}

std::set<std::string> MacList::loopbackNames(const std::vector<Sighting>& sightings, bool flag) {
    std::set<std::string> out;
    if (!flag)
        return out;
    for (const auto& sighting : sightings)
        if (sighting.viaLoopback)
            out.insert(sighting.name);
    return out;
}

bool MacList::nameTaken(std::string_view name, std::optional<ByteView> key) const {
    return std::any_of(known.begin(), known.end(), [&](const KnownMac& mac) {
        // Records without a key never take a name, and the comparison is the looser one for
        // people, not the exact text used for lookups. A Mac's own key does not clash with its own
        // record, so that Mac can keep its name.
        if (!mac.hostKey || !DeviceName::sameName(mac.name, name))
            return false;
        return !key ||
               !std::equal(key->begin(), key->end(), mac.hostKey->begin(), mac.hostKey->end());
    });
}

std::string MacList::shortKey(ByteView key) {
    const Bytes digest = sha256(key);
    return digestPrefixHex(ByteView(digest).first(shortKeyBytes));
}

// The change works on a copy of the first record, which then replaces every record of that name,
// duplicates included. An unknown name gains a record whichever caller asks, the forgetting ones
// too. `name` must not view text inside `known`, because erasing moves those strings while the
// comparison still reads them.
void MacList::update(std::string_view name, const std::function<void(KnownMac&)>& change) {
    KnownMac changed = record(name).value_or(KnownMac{std::string(name), {}, {}, {}, {}, {}});
    change(changed);
    std::erase_if(known, [&](const KnownMac& mac) { return mac.name == name; });
    known.push_back(std::move(changed));
}

void MacList::noteConnected(std::string_view name, TimePoint moment) {
    update(name, [&](KnownMac& mac) { mac.lastConnected = moment; });
}

void MacList::noteHostKey(std::string_view name, ByteView key) {
    update(name, [&](KnownMac& mac) {
        mac.hostKey = Bytes(key.begin(), key.end());
        mac.devices.reset();
    });
}

void MacList::noteDevices(std::string_view name, const DeviceList& devices) {
    update(name, [&](KnownMac& mac) { mac.devices = devices; });
}

void MacList::forgetHostKey(std::string_view name) {
    update(name, [](KnownMac& mac) {
        mac.hostKey.reset();
        mac.devices.reset();
    });
}

void MacList::forgetDevice(std::string_view name, ByteView deviceKey) {
    const auto key = P256::PublicKey::fromX963(deviceKey);
    if (!key)
        return;
    update(name, [&](KnownMac& mac) {
        if (mac.devices)
            mac.devices->remove(*key);
    });
}

void MacList::setKind(std::string_view name, MacKind kind) {
    const auto found = std::find_if(known.begin(), known.end(),
                                    [&](const KnownMac& mac) { return mac.name == name; });
    if (found != known.end())
        found->kind = kind;
}

void MacList::setBorder(std::string_view name, bool isOn, double red, double green, double blue) {
    const auto colour = MacBorder::Colour::make(red, green, blue);
    const auto found = std::find_if(known.begin(), known.end(),
                                    [&](const KnownMac& mac) { return mac.name == name; });
    if (found == known.end() || !colour)
        return;
    found->border = MacBorder::Choice{isOn, *colour};
}

void MacList::forget(std::string_view name) {
    std::erase_if(known, [&](const KnownMac& mac) { return mac.name == name; });
}

void MacList::rename(std::string_view oldName, std::string_view newName) {
    if (oldName == newName || record(newName) || !record(oldName))
        return;
    // The copy must be taken before `forget` erases the old name's records. Key, device list, kind
    // and border all move with it, and the record lands at the end of the list.
    KnownMac moved = *record(oldName);
    moved.name = std::string(newName);
    forget(oldName);
    known.push_back(std::move(moved));
}

bool MacList::assignBorders() {
    bool changed = false;
    for (auto& mac : known) {
        if (mac.border)
            continue;
        // Gathered afresh for each Mac, so a colour given earlier in this loop already counts as
        // used and the next Mac gets a different one while unused colours remain. Frames that are
        // switched off count too, since only the presence of a border is tested.
        std::vector<MacBorder::Colour> inUse;
        for (const auto& other : known)
            if (other.border)
                inUse.push_back(other.border->colour);
        mac.border = MacBorder::Choice{true, MacBorder::colour(inUse)};
        changed = true;
    }
    return changed;
}

} // namespace orvanta
