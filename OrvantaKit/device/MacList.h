#pragma once

#include "OrvantaKit/device/MacBorder.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/ReferenceDate.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/wire/MacKind.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The device side's memory of the Macs it has met, and the rules that turn it and what the device
// sees on the network into the rows of its list of Macs. A plain value: the device keeps it in a
// file of its own; the current time and everything seen on the network are passed in. The host
// shares only its short key id, which it advertises so a device recognises a Mac that now
// advertises under another name. Any thread.
struct MacList {
    using TimePoint = ReferenceDate::TimePoint;

    // Eight digest bytes tell a household's Macs apart while keeping the advert short.
    static constexpr std::size_t shortKeyBytes = 8;
    // A Mac's in-use flag is not believed this long after the moment given for it: the advert
    // lags behind a session the device itself just ended.
    static constexpr std::chrono::seconds inUseDoubtedFor{60};

    // One known Mac, identified by its name.
    struct KnownMac {
        std::string name;
        std::optional<TimePoint> lastConnected;
        // The Mac's identity public key (X9.63) as last learnt.
        std::optional<Bytes> hostKey;
        // The Mac's device list as last received.
        std::optional<DeviceList> devices;
        std::optional<MacKind> kind;
        std::optional<MacBorder::Choice> border;

        bool operator==(const KnownMac&) const = default;

        // Absent fields are left out.
        json::Json toJson() const;
        // Fails with `malformedMessage` for a missing name or a field of the wrong form.
        static KnownMac fromJson(const json::Json& object);
    };

    // One Mac seen on the network, and whether over the loopback interface (this very machine).
    struct Sighting {
        std::string name;
        bool viaLoopback = false;
        bool operator==(const Sighting&) const = default;
    };

    enum class State { online, inUse, offline };

    // One row of the list as shown.
    struct Row {
        std::string name;
        State state = State::offline;
        std::optional<TimePoint> lastConnected;
        std::optional<Bytes> hostKey;
        std::optional<MacKind> kind;

        bool hasHostKey() const { return hostKey.has_value(); }
        bool canConnect(bool busy) const { return state != State::offline && !busy; }

        bool operator==(const Row&) const = default;
    };

    // Oldest change first.
    std::vector<KnownMac> known;

    bool operator==(const MacList&) const = default;

    // {"known": [...]}.
    json::Json toJson() const;
    // Fails with `malformedMessage` when "known" or any record is unreadable.
    static MacList fromJson(const json::Json& object);

    // The first record of the name (exact text), or none.
    std::optional<KnownMac> record(std::string_view name) const;

    // The rows to show, sorted: Macs on the network first, then the most recently connected, then
    // by name as a file browser orders them. The maps are keyed by advertised name: whether the
    // Mac says it is in use, the moment from which that flag is doubted, its kind and its short
    // key id.
    static std::vector<Row> rows(const std::map<std::string, bool>& inUse,
                                 const std::map<std::string, TimePoint>& doubtedFrom,
                                 const std::map<std::string, MacKind>& kinds,
                                 const std::map<std::string, std::string>& shortKeys, TimePoint now,
                                 const std::vector<KnownMac>& known);
    // Old name → new name, for known Macs not seen under their own name whose key a single
    // unknown advertised name carries.
    static std::map<std::string, std::string>
    renames(const std::map<std::string, std::string>& shortKeys,
            const std::vector<KnownMac>& known);
    // The names seen over loopback when the flag is set; otherwise none.
    static std::set<std::string> loopbackNames(const std::vector<Sighting>& sightings, bool flag);
    // Whether a known Mac with a key has a name that counts as the same for a person, and the key
    // given is absent or another.
    bool nameTaken(std::string_view name, std::optional<ByteView> key) const;
    // The first 8 bytes of SHA-256 over the key bytes as given, as 16 lower-case hex digits.
    static std::string shortKey(ByteView key);

    // Applies a change to the name's record (a fresh one when there is none), which then stands
    // alone at the end of the list.
    void update(std::string_view name, const std::function<void(KnownMac&)>& change);
    void noteConnected(std::string_view name, TimePoint moment);
    // Also forgets the device list, which belonged to whatever key was there before.
    void noteHostKey(std::string_view name, ByteView key);
    void noteDevices(std::string_view name, const DeviceList& devices);
    void forgetHostKey(std::string_view name);
    // Nothing at all unless the bytes are a P-256 public key.
    void forgetDevice(std::string_view name, ByteView deviceKey);
    // In place, on the name's first record; nothing without one.
    void setKind(std::string_view name, MacKind kind);
    // In place, on the name's first record; nothing without one, nor for a colour component that
    // is not a finite number (the file could not hold it).
    void setBorder(std::string_view name, bool isOn, double red, double green, double blue);
    void forget(std::string_view name);
    // Nothing when the names are equal, the new name is known or the old one is not.
    void rename(std::string_view oldName, std::string_view newName);
    // Gives every Mac without a border the least-used palette colour, on; whether any got one.
    bool assignBorders();
};

} // namespace orvanta
