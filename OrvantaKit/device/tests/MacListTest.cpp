/*
 * Checks the list of known Macs: how its records change, how rows for display are made from it,
 * and how it is stored. Records are found by name, and most changes rebuild the record at the end
 * of the list, while kind and border change where the record stands. The rows come from static
 * functions that combine current sightings, advertised short keys and a given moment with the
 * records, without changing them. Host keys tie the two halves together, since a Mac seen under a
 * new name is recognised by its key.
 */
#include "OrvantaKit/device/MacList.h"

#include "OrvantaKit/testing/TestKeys.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::devicePublic;
using testing::macPublic;
using KnownMac = MacList::KnownMac;
using State = MacList::State;
using TimePoint = MacList::TimePoint;

// The file test expects this same number of seconds as the stored lastConnected.
const TimePoint t0 = *ReferenceDate::fromSeconds(700'000'000);

// A record with a name and nothing else, which is also what an unknown name starts from.
KnownMac mac(std::string name) {
    return KnownMac{std::move(name), {}, {}, {}, {}, {}};
}

std::vector<std::string> names(const MacList& list) {
    std::vector<std::string> out;
    for (const auto& mac : list.known)
        out.push_back(mac.name);
    return out;
}

// Built anew on each call, so a test can compare a changed list with an untouched one of the same
// version.
DeviceList deviceList() {
    DeviceList list;
    list.add(*P256::PublicKey::fromX963(devicePublic), "Phone", DeviceKind::iPhone, t0);
    return list;
}

TEST(MacList, ChangesMoveTheRecordToTheEndAndCollapseItsDuplicates) {
    MacList list{{mac("A"), mac("B"), mac("A"), mac("C")}};
    // Marks the first of the two A records, to show which one survives.
    list.known[0].kind = MacKind::Case::mini;
    list.noteConnected("A", t0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(list.known.back().kind, MacKind(MacKind::Case::mini)); // built from the first A
    EXPECT_EQ(list.known.back().lastConnected, t0);

    // A name not in the list gets a new record at the end.
    list.noteConnected("New", t0);
    EXPECT_EQ(list.known.back(), (KnownMac{"New", t0, {}, {}, {}, {}}));
}

TEST(MacList, HostKeysAndDeviceListsGoTogether) {
    MacList list;
    list.noteHostKey("Mac", macPublic);
    list.noteDevices("Mac", deviceList());
    // Noting a host key drops the stored devices, so the key has to be noted before the device
    // list.
    list.noteHostKey("Mac", macPublic); // the same key still forgets the list
    EXPECT_EQ(list.record("Mac")->devices, std::nullopt);
    EXPECT_EQ(list.record("Mac")->hostKey, macPublic);

    list.noteDevices("Mac", deviceList());
    // The device list goes with the key, but the record itself stays, with only its name.
    list.forgetHostKey("Mac");
    EXPECT_EQ(list.record("Mac"), mac("Mac"));
}

TEST(MacList, ForgettingADeviceNeedsARealKey) {
    MacList list{{mac("A"), mac("B")}};
    list.noteDevices("A", deviceList());
    list.noteConnected("B", t0);
    const MacList before = list;
    // These bytes have the length and first byte of an uncompressed P-256 point, yet they are
    // refused as a key. Nothing changes then, not even the order, although A would otherwise move
    // to the end.
    list.forgetDevice("A", Bytes(65, 4));
    EXPECT_EQ(list, before);

    list.forgetDevice("A", devicePublic);
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(list.record("A")->devices->devices.empty());
    // Removing the device raises the version by one.
    EXPECT_EQ(list.record("A")->devices->version, deviceList().version + 1);

    list.forgetDevice("B", devicePublic); // no list stored: only moves
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list.record("B")->devices, std::nullopt);
    // Even forgetting a device creates a record when the name is unknown.
    list.forgetDevice("C", devicePublic);
    EXPECT_EQ(list.known.back(), mac("C"));
}

// Only the first record of a name is changed, nothing moves, and an unknown name creates no
// record. Colour components outside 0 to 1 are clamped: 2 becomes 1 and −1 becomes 0.
TEST(MacList, KindsAndBordersChangeInPlace) {
    MacList list{{mac("A"), mac("B"), mac("A")}};
    list.setKind("A", MacKind::Case::studio);
    list.setBorder("A", false, 0.5, 2, -1);
    list.setKind("Nobody", MacKind::Case::pro);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(list.known[0].kind, MacKind(MacKind::Case::studio));
    EXPECT_EQ(list.known[0].border, (MacBorder::Choice{false, {0.5, 1, 0}}));
    EXPECT_EQ(list.known[2], mac("A"));

    // A colour the file could not hold is not taken.
    list.setBorder("B", true, std::numeric_limits<double>::quiet_NaN(), 0, 0);
    EXPECT_EQ(list.known[1].border, std::nullopt);
}

TEST(MacList, ForgetAndRename) {
    MacList list{{mac("A"), mac("B"), mac("A")}};
    list.known[0].kind = MacKind::Case::mini;
    const MacList before = list;
    // A rename does nothing if both names are equal, the new one is taken or the old one is
    // unknown. The A records stay doubled in all three cases.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"A", "A"}, {"A", "B"}, {"Nobody", "C"}}) {
        list.rename(from, to);
        EXPECT_EQ(list, before) << from << " → " << to;
    }
    // A rename that goes through also collapses the duplicates and keeps the data of the first.
    list.rename("A", "C");
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(list.known[1].kind, MacKind(MacKind::Case::mini));
    list.forget("B");
    EXPECT_EQ(names(list), (std::vector<std::string>{"C"}));
}

TEST(MacList, BordersTakeTheLeastUsedColourAlsoAfterASave) {
    const auto& palette = MacBorder::palette();
    MacList list{{mac("A"), mac("B"), mac("C")}};
    // B's border is switched off, but its colour still counts as used, so A gets the second
    // colour. C gets the third because A's new colour counts at once.
    list.setBorder("B", false, palette[0].red, palette[0].green, palette[0].blue);
    EXPECT_TRUE(list.assignBorders());
    EXPECT_EQ(list.known[0].border, (MacBorder::Choice{true, palette[1]}));
    EXPECT_EQ(list.known[2].border, (MacBorder::Choice{true, palette[2]}));
    // The result tells whether anything was assigned; now every record has a border.
    EXPECT_FALSE(list.assignBorders());

    // Colours read back from the file must count as the palette's, or a new Mac would repeat one.
    MacList saved = WireCodec::decode<MacList>(WireCodec::encode(list), 65'536);
    EXPECT_EQ(saved, list);
    // The new record D has no border yet, and the first three colours are in use.
    saved.noteConnected("D", t0);
    saved.assignBorders();
    EXPECT_EQ(saved.record("D")->border, (MacBorder::Choice{true, palette[3]}));
}

TEST(MacList, ShortKeyIsTheKeyFingerprint) {
    EXPECT_EQ(MacList::shortKey(macPublic), fingerprint(*P256::PublicKey::fromX963(macPublic)));
    // Bytes that are no valid key still give 16 characters, whatever their length, even none.
    for (std::size_t length : {0, 1, 65, 1000})
        EXPECT_EQ(MacList::shortKey(Bytes(length, 7)).size(), 16u) << length;
}

TEST(MacList, AKnownMacAdvertisingUnderANewNameKeepsItsRow) {
    const std::string id = MacList::shortKey(macPublic);
    MacList list{{mac("S"), mac("Old Mac")}};
    list.noteHostKey("S", macPublic);
    // T and U both advertise the key of S. A std::map is ordered by name, so T comes first
    // although U is written first.
    const std::map<std::string, std::string> shortKeys{{"U", id}, {"T", id}, {"V", "other"}};
    EXPECT_EQ(MacList::renames(shortKeys, list.known),
              (std::map<std::string, std::string>{{"S", "T"}}));

    // T is shown as S and brings along its own state and kind, so the laptop seen now wins over
    // the kind given for S. U keeps a row of its own, V matches no known key, and Old Mac was not
    // seen: four rows in all.
    const auto rows = MacList::rows({{"T", true}, {"U", false}, {"V", false}}, {},
                                    {{"T", MacKind::Case::laptop}, {"S", MacKind::Case::pro}},
                                    shortKeys, t0, list.known);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (MacList::Row{"S", State::inUse, std::nullopt, macPublic,
                                     MacKind(MacKind::Case::laptop)}));
    EXPECT_EQ(rows[1].name, "U");
    EXPECT_EQ(rows[2].name, "V");
    EXPECT_EQ(rows[3], (MacList::Row{"Old Mac", State::offline, {}, {}, {}}));
}

// The row carries the known name and host key instead of the advertised name, and there is no
// second, offline row for the same Mac.
TEST(MacList, AHostSeenUnderAnotherNameShowsAsTheKnownMac) {
    MacList list;
    list.noteHostKey("Old Mac", macPublic);
    const auto rows = MacList::rows({{"Studio", false}}, {}, {},
                                    {{"Studio", MacList::shortKey(macPublic)}}, t0, list.known);
    EXPECT_EQ(rows, (std::vector<MacList::Row>{{"Old Mac", State::online, {}, macPublic, {}}}));
    EXPECT_TRUE(rows[0].canConnect(false));
    // The row is online in both calls; here the argument alone makes the answer false.
    EXPECT_FALSE(rows[0].canConnect(true));
}

// With two records holding the same key it is unclear which Mac was seen. N therefore gets its own
// row without a host key, next to one row for each of the two records.
TEST(MacList, ANewNameTwoKnownMacsClaimRenamesNeither) {
    MacList list;
    list.noteHostKey("A", macPublic);
    list.noteHostKey("B", macPublic);
    const std::map<std::string, std::string> shortKeys{{"N", MacList::shortKey(macPublic)}};
    EXPECT_TRUE(MacList::renames(shortKeys, list.known).empty());
    const auto rows = MacList::rows({{"N", false}}, {}, {}, shortKeys, t0, list.known);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (MacList::Row{"N", State::online, {}, {}, {}}));
}

TEST(MacList, InUseIsDoubtedForAMinuteAfterTheMomentGiven) {
    const std::vector<KnownMac> known{mac("M")};
    // M is always seen as in use, and t0 is the moment noted for it. Only the present moment
    // varies.
    const auto stateAt = [&](TimePoint now) {
        return MacList::rows({{"M", true}}, {{"M", t0}}, {}, {}, now, known).at(0).state;
    };
    EXPECT_EQ(stateAt(t0 + 30s), State::online);
    EXPECT_EQ(stateAt(t0 + 59s), State::online);
    // The minute is over at exactly 60 seconds.
    EXPECT_EQ(stateAt(t0 + 60s), State::inUse);
    // With no moment noted for the Mac, in use is believed at once.
    EXPECT_EQ(MacList::rows({{"M", true}}, {}, {}, {}, t0, known).at(0).state, State::inUse);
}

TEST(MacList, RowsSortSeenFirstThenRecentThenByName) {
    const TimePoint yesterday = t0 - 24h;
    MacList list{{KnownMac{"B", t0 - 1h, {}, {}, {}, {}}, KnownMac{"D", yesterday, {}, {}, {}, {}},
                  mac("C"), KnownMac{"A", yesterday, {}, {}, {}, {}}, mac("Mac 10"), mac("mac 9")}};
    const auto rows = MacList::rows(
        {{"A", false}, {"C", false}, {"D", false}, {"Mac 10", false}, {"mac 9", false}}, {}, {}, {},
        t0, list.known);
    std::vector<std::string> order;
    for (const auto& row : rows)
        order.push_back(row.name);
    // B connected last but was not seen, so it comes after all the others. A and D share a date
    // and go by name; Macs without a date follow them. Names compare without regard to case and
    // with numbers by value, which puts "mac 9" before "Mac 10".
    EXPECT_EQ(order, (std::vector<std::string>{"A", "D", "C", "mac 9", "Mac 10", "B"}));
    EXPECT_EQ(rows.back().state, State::offline);
}

// Case, accents and surrounding spaces do not make a name different. A record holding the very key
// that is passed in is no clash, while another key or none at all is.
TEST(MacList, NameTakenNeedsAKeyedRecordOfTheSameName) {
    MacList list{{mac("Studio")}};
    EXPECT_FALSE(list.nameTaken("Studio", std::nullopt)); // records without a key never count
    list.noteHostKey("Studio", macPublic);
    EXPECT_TRUE(list.nameTaken("STUDIÖ", std::nullopt));
    EXPECT_TRUE(list.nameTaken(" studio ", ByteView(devicePublic)));
    EXPECT_FALSE(list.nameTaken("Studio", ByteView(macPublic)));
    EXPECT_FALSE(list.nameTaken("Studio 2", std::nullopt));
}

TEST(MacList, LoopbackNamesOnlyWhenAsked) {
    const std::vector<MacList::Sighting> seen{{"A", true}, {"B", false}, {"C", true}};
    // Names are picked by the flag in the sighting; B's is false.
    EXPECT_EQ(MacList::loopbackNames(seen, true), (std::set<std::string>{"A", "C"}));
    EXPECT_TRUE(MacList::loopbackNames(seen, false).empty());
}

TEST(MacList, FileLeavesAbsentFieldsOutAndReadsBackEqual) {
    MacList list{{mac("Bare")}};
    // Full is added after Bare and stays last through the changes that follow, so it is found at
    // index 1. The host key comes before the devices because noting it would drop them.
    list.noteConnected("Full", t0);
    list.noteHostKey("Full", macPublic);
    list.noteDevices("Full", deviceList());
    list.setKind("Full", MacKind::Case::imac);
    list.setBorder("Full", true, 0.1, 0.2, 0.3);
    const json::Json json = list.toJson();
    // Absent fields are left out instead of being written as null, but a null is accepted when
    // reading, as the last check shows.
    EXPECT_EQ(json["known"][0], json::Json({{"name", "Bare"}}));
    EXPECT_EQ(json["known"][1]["kind"], "imac");
    EXPECT_EQ(json["known"][1]["lastConnected"], 700'000'000.0);
    EXPECT_EQ(MacList::fromJson(json), list);
    EXPECT_EQ(MacList::fromJson(json::Json::parse(R"({"known": [{"name": "X", "kind": null}]})")),
              (MacList{{mac("X")}}));
}

// One bad record fails the whole file instead of being skipped. That covers a kind nobody knows
// and a date too large to hold, as well as missing fields deep inside a border or device list.
TEST(MacList, AnUnreadableRecordMakesTheFileUnreadable) {
    for (
        const char* text : {
            R"({})",
            R"({"known": [{"kind": "mini"}]})",
            R"({"known": [{"name": "X", "kind": "tower"}]})",
            R"({"known": [{"name": "X", "hostKey": "not base64!"}]})",
            R"({"known": [{"name": "X", "lastConnected": 1e300}]})",
            R"({"known": [{"name": "X", "border": {"isOn": true, "colour": {"red": 1, "green": 1}}}]})",
            R"({"known": [{"name": "X", "devices": {"version": 1}}]})",
        })
        EXPECT_THROW(MacList::fromJson(json::Json::parse(text)), OrvantaError) << text;
}

} // namespace
} // namespace orvanta
