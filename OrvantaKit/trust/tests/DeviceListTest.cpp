/*
 * Checks the rules a device list keeps as it changes: names that differ by more than letter case,
 * at most fifty devices, and a version that rises by one with each add, rename or removal that
 * takes effect and stays put when one is refused. Entries are identified by key, so adding a
 * listed key replaces its entry and puts it last. Further tests cover carrying the version past a
 * known high mark, comparing two lists, and reading and writing JSON.
 */
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// The half second is exact in binary, so a date read from JSON can be compared for equality.
const ReferenceDate::TimePoint someDate = *ReferenceDate::fromSeconds(787000000.5);

P256::PublicKey newKey() {
    return P256::PrivateKey::generate().publicKey();
}

std::vector<std::string> namesOf(const DeviceList& list) {
    std::vector<std::string> names;
    for (const auto& device : list.devices)
        names.push_back(device.name);
    return names;
}

TEST(DeviceList, ClashingNamesGetTheFirstFreeNumber) {
    DeviceList list;
    const auto first = newKey();
    list.add(first, "iPad", DeviceKind::iPad, someDate);
    list.add(newKey(), "iPad", DeviceKind::iPad, someDate);
    // Matches "iPad" once case and the leading space are ignored. As (2) is taken it gets (3), and
    // the space it came with is kept.
    list.add(newKey(), " IPAD", std::nullopt, someDate);
    // A number already in the name is not counted on from; the whole name gets its own suffix and
    // becomes "ipad (2) (2)".
    list.add(newKey(), "ipad (2)", std::nullopt, someDate); // taken by the second device
    EXPECT_EQ(namesOf(list),
              (std::vector<std::string>{"iPad", "iPad (2)", " IPAD (3)", "ipad (2) (2)"}));
    EXPECT_EQ(list.version, 4);

    // Re-pairing under its own name: its old entry does not count, and it moves to the end.
    list.add(first, "iPad", DeviceKind::iPad, someDate);
    EXPECT_EQ(namesOf(list),
              (std::vector<std::string>{"iPad (2)", " IPAD (3)", "ipad (2) (2)", "iPad"}));
    EXPECT_EQ(list.version, 5);
}

TEST(DeviceList, LongClashingNameIsCutToFitItsSuffix) {
    // 35 letters, a space and 4 letters make 40 characters. The suffix " (2)" needs 4 of them, so
    // 36 of the original remain.
    const std::string forty = std::string(35, 'x') + " abcd";
    ASSERT_EQ(forty.size(), 40u);
    DeviceList list;
    list.add(newKey(), forty, std::nullopt, someDate);
    list.add(newKey(), forty, std::nullopt, someDate);
    // The first 36 characters end in a space, which stays before the suffix.
    EXPECT_EQ(list.devices[1].name, std::string(35, 'x') + " " + " (2)");
    EXPECT_EQ(DeviceName::characterCount(list.devices[1].name), 40u);

    // Counting characters, not bytes: forty two-scalar emoji keep 36 of them.
    std::string emoji;
    for (int i = 0; i < 40; ++i)
        emoji += "\U0001F44D\U0001F3FD";
    list.add(newKey(), emoji, std::nullopt, someDate);
    list.add(newKey(), emoji, std::nullopt, someDate);
    // Each character is a thumb and a skin tone, two scalars of 4 UTF-8 bytes each, so 36
    // characters are 36 * 8 = 288 bytes.
    EXPECT_EQ(list.devices.back().name, emoji.substr(0, 36 * 8) + " (2)");
}

TEST(DeviceList, FiftyIsTheMostAndAFullListStaysAsItWas) {
    DeviceList list;
    std::vector<P256::PublicKey> keys;
    for (int i = 0; i < 50; ++i) {
        keys.push_back(newKey());
        list.add(keys.back(), "Device " + std::to_string(i), DeviceKind::iPhone, someDate);
    }
    // A copy of the full list, compared as a whole below, so that a refused add may change neither
    // an entry nor the version.
    const DeviceList before = list;
    try {
        list.add(newKey(), "One too many", DeviceKind::iPhone, someDate);
        ADD_FAILURE() << "a 51st device was added";
    } catch (const OrvantaError& e) {
        EXPECT_EQ(e, OrvantaError(OrvantaError::Case::deviceListFull));
    }
    EXPECT_EQ(list, before);

    // A listed device may pair again: it replaces its own entry.
    list.add(keys[3], "Device 3", DeviceKind::iPad, someDate);
    EXPECT_EQ(list.devices.size(), 50u);
    // The kind was iPhone before; iPad at the end of a list still 50 long shows that the new entry
    // took the old one's place.
    EXPECT_EQ(list.devices.back().kind, DeviceKind::iPad);
    EXPECT_EQ(list.version, before.version + 1);
}

TEST(DeviceList, RenameRemoveContains) {
    DeviceList list;
    const auto kim = newKey();
    const auto studio = newKey();
    const auto stranger = newKey();
    list.add(kim, "Kim's iPad", DeviceKind::iPad, someDate);
    list.add(studio, "Studio", DeviceKind::mac, someDate);

    struct Case {
        const P256::PublicKey* key;
        const char* name;
        bool changed;
    };
    // The rows run in order against one list, so each starts from the name the row before left. By
    // the last row the first device is called "KIM'S IPAD".
    const Case cases[] = {
        {&kim, "studio", false},     // another device's name, for a person
        {&kim, "Kim's iPad", false}, // its own name already
        {&stranger, "Other", false}, // not listed
        {&kim, "KIM'S IPAD", true},  // its own name in other letters
        {&kim, "Kim's Tablet", true},
    };
    for (const auto& c : cases) {
        const std::int64_t version = list.version;
        EXPECT_EQ(list.rename(*c.key, c.name), c.changed) << c.name;
        EXPECT_EQ(list.version, version + (c.changed ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Kim's Tablet", "Studio"}));
    EXPECT_EQ(list.devices[0].kind, DeviceKind::iPad);

    EXPECT_TRUE(list.contains(studio));
    EXPECT_FALSE(list.contains(stranger));
    const std::int64_t version = list.version;
    EXPECT_FALSE(list.remove(stranger));
    EXPECT_EQ(list.version, version);
    EXPECT_TRUE(list.remove(studio));
    EXPECT_FALSE(list.contains(studio));
    EXPECT_EQ(list.version, version + 1);
}

TEST(DeviceList, CarryOn) {
    struct Case {
        std::int64_t version, highWater;
        bool accepted;
        std::int64_t after;
    };
    // An accepted mark sets the version to the larger of itself and the mark plus one: from 4, a
    // mark of 9 gives 10, 3 gives 4 and 4 gives 5. A mark of -1 is refused, and so is 2147483647,
    // while 2147483646 still passes and gives 2147483647. A refusal leaves the version alone.
    const Case cases[] = {
        {4, -1, false, 4}, {4, 2147483647, false, 4}, {4, 9, true, 10},
        {4, 3, true, 4},   {4, 4, true, 5},           {0, 2147483646, true, 2147483647},
    };
    for (const auto& c : cases) {
        DeviceList list;
        list.version = c.version;
        EXPECT_EQ(list.carryOn(c.highWater), c.accepted) << c.highWater;
        EXPECT_EQ(list.version, c.after) << c.highWater;
    }
}

TEST(DeviceList, ChangesByKey) {
    DeviceList earlier;
    const auto a = newKey(), b = newKey(), c = newKey(), d = newKey();
    earlier.add(a, "A", std::nullopt, someDate);
    earlier.add(b, "B", std::nullopt, someDate);
    earlier.add(c, "C", std::nullopt, someDate);
    DeviceList later = earlier;
    later.remove(a);
    later.remove(c);
    later.add(d, "D", std::nullopt, someDate);
    later.rename(b, "Bee"); // same key: neither added nor removed

    const auto changes = DeviceList::changes(earlier, later);
    // The version 0 is only filler that lets namesOf() take the result. Added entries come from
    // the later list, removed ones from the earlier, in list order.
    EXPECT_EQ(namesOf(DeviceList{0, changes.added}), (std::vector<std::string>{"D"}));
    EXPECT_EQ(namesOf(DeviceList{0, changes.removed}), (std::vector<std::string>{"A", "C"}));
}

TEST(DeviceList, UnknownKindReadsAsAbsentAndIsNotWrittenBack) {
    // Four base64 characters cannot hold a 65-byte key, yet the list reads: fromJson() does not
    // check that a key is a point on the curve.
    const auto read = DeviceList::fromJson(json::Json::parse(
        R"({"devices":[{"added":787000000.5,"key":"BAE=","kind":"watch","name":"W"}],"version":3})"));
    ASSERT_EQ(read.devices.size(), 1u);
    EXPECT_EQ(read.devices[0].kind, std::nullopt);
    EXPECT_EQ(read.devices[0].added, someDate);
    // Writing back loses "watch", so a list that was read and written again can differ from its
    // source. A signature therefore has to be checked over the original bytes.
    EXPECT_FALSE(read.toJson()["devices"][0].contains("kind"));
}

TEST(DeviceList, MissingOrMistypedFieldsAreUnreadable) {
    const char* cases[] = {
        R"({"devices":[]})",
        R"({"version":1})",
        R"({"devices":{},"version":1})",
        R"({"devices":[],"version":"1"})",
        R"({"devices":[],"version":1.5})",
        R"({"devices":[{"key":"BAE=","name":"W"}],"version":1})",
        R"({"devices":[{"added":1,"name":"W"}],"version":1})",
        R"({"devices":[{"added":1,"key":"BAE=","name":7}],"version":1})",
        R"({"devices":[{"added":1,"key":"not base64!","name":"W"}],"version":1})",
        R"({"devices":[{"added":1,"key":"BAE=","kind":3,"name":"W"}],"version":1})",
        R"({"devices":[{"added":1e300,"key":"BAE=","name":"W"}],"version":1})",
        R"({"devices":[7],"version":1})",
        R"([])",
    };
    // Each text is well-formed JSON, so the error must come from reading the fields, and it must
    // be an OrvantaError: an exception of the JSON library passing through would fail the test.
    for (const char* text : cases)
        EXPECT_THROW(DeviceList::fromJson(json::Json::parse(text)), OrvantaError) << text;
}

} // namespace
} // namespace orvanta
