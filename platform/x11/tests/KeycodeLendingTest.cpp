#include "platform/x11/KeycodeLending.h"

#include "OrvantaKit/testing/TestFolder.h"
#include "platform/x11/X11ChangeRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orvanta {
namespace {

using Keysyms = TypingKeyboard::Keysyms;
using Clock = TypingKeyboard::Clock;

// A keyboard of eight keycodes, three of them empty, that notes what typing asks of it and what
// the change record said when each change came.
class SimulatedKeyboard : public TypingKeyboard {
public:
    explicit SimulatedKeyboard(const X11ChangeRecord& record) : record_(record) {
        for (std::uint8_t keycode = 8; keycode < 16; ++keycode)
            map[keycode] = {static_cast<std::uint32_t>('a' + keycode), 0};
        for (const std::uint8_t keycode : {10, 12, 13})
            map[keycode] = {};
    }

    std::vector<std::uint8_t> keycodes() const override {
        std::vector<std::uint8_t> out;
        for (const auto& [keycode, keysyms] : map)
            out.push_back(keycode);
        return out;
    }
    bool empty(std::uint8_t keycode) const override { return map.at(keycode)[0] == 0; }
    std::optional<Keysyms> oneGroup(std::uint8_t keycode) const override { return map.at(keycode); }
    bool twoLevels() const override { return true; }
    bool change(const std::map<std::uint8_t, Keysyms>& changes) override {
        for (const auto& [keycode, keysyms] : changes) {
            map[keycode] = keysyms;
            // A lent keycode is noted before the server holds it.
            if (keysyms[0] != 0)
                notedFirst = notedFirst && lentInRecord(keycode);
        }
        ++changed;
        return true;
    }
    bool waitForReaders(Moment settled, bool interruptible) override {
        waits.push_back(settled);
        return !(interruptible && cutShort);
    }
    void catchUp() override {}

    bool lentInRecord(std::uint8_t keycode) const {
        for (const auto& key : record_.read().keyboard.lent)
            if (key.keycode == keycode)
                return true;
        return false;
    }

    std::map<std::uint8_t, Keysyms> map;
    std::vector<Moment> waits;
    int changed = 0;
    bool notedFirst = true;
    bool cutShort = false;

private:
    const X11ChangeRecord& record_;
};

class KeycodeLendingTest : public ::testing::Test {
protected:
    testing::TestFolder folder;
    X11ChangeRecord record{folder.path() / "x11-changes.json", ":0"};
    SimulatedKeyboard keyboard{record};
    KeycodeLending lending{keyboard, record};

    void SetUp() override { lending.refresh(); }
};

TEST_F(KeycodeLendingTest, LendsTwoCharactersAKeycodeInOneChangeNotedBeforeTheKeyboardHasIt) {
    lending.lendFor({0x3b1, 0x3b2, 0x3b1, 0x3b3});
    EXPECT_EQ(keyboard.changed, 1);
    EXPECT_TRUE(keyboard.notedFirst);
    EXPECT_EQ(keyboard.map[10], (Keysyms{0x3b1, 0x3b2}));
    EXPECT_EQ(keyboard.map[12], (Keysyms{0x3b3, 0}));
    EXPECT_EQ(lending.strokeFor(0x3b2), (TypingKeyboard::Stroke{10, 1}));
    EXPECT_EQ(lending.strokeFor(0x3b3), (TypingKeyboard::Stroke{12, 0}));
    // Empty keycodes are lent without waiting for anyone.
    EXPECT_EQ(keyboard.waits, std::vector<TypingKeyboard::Moment>{TypingKeyboard::Moment{}});

    // Still wanted: kept as they are, nothing changes.
    lending.lendFor({0x3b2, 0x3b1});
    EXPECT_EQ(keyboard.changed, 1);
}

TEST_F(KeycodeLendingTest, AKeycodeIsLentAgainOnlyOnceItsLastPressCanHaveBeenRead) {
    // Six characters fill the three keycodes; the one typed longest ago goes first.
    lending.lendFor({1, 2, 3, 4, 5, 6});
    const auto start = Clock::now();
    lending.used(12, start);
    lending.used(13, start + std::chrono::seconds(1));
    lending.used(10, start + std::chrono::seconds(2));
    keyboard.waits.clear();
    lending.lendFor({7});
    EXPECT_EQ(keyboard.map[12], (Keysyms{7, 0}));
    ASSERT_EQ(keyboard.waits.size(), 1u);
    EXPECT_EQ(keyboard.waits[0], start + TypingKeyboard::seconds(KeycodeLending::settleSeconds));

    // A wait cut short (letting go, a drop) lends nothing.
    keyboard.cutShort = true;
    const auto before = keyboard.map;
    lending.lendFor({8});
    EXPECT_EQ(keyboard.map, before);
    EXPECT_FALSE(lending.strokeFor(8));
}

TEST_F(KeycodeLendingTest, GivesBackWhatIsUnusedAndLeavesAKeycodeAnotherClientTook) {
    lending.lendFor({1, 2, 3, 4});
    // Just used: due once unused for a while, nothing given back yet.
    const auto due = lending.giveBack(false);
    ASSERT_TRUE(due);
    EXPECT_GT(*due, Clock::now() + TypingKeyboard::seconds(KeycodeLending::keepSeconds / 2));
    EXPECT_EQ(keyboard.map[10], (Keysyms{1, 2}));

    // Another program makes keycode 12 a key of its own.
    keyboard.map[12] = {'q', 'Q'};
    lending.refresh();
    EXPECT_FALSE(lending.strokeFor(3));
    EXPECT_FALSE(keyboard.lentInRecord(12));

    EXPECT_FALSE(lending.giveBack(true));
    EXPECT_EQ(keyboard.map[10], (Keysyms{}));
    EXPECT_EQ(keyboard.map[12], (Keysyms{'q', 'Q'}));
    EXPECT_TRUE(record.read().keyboard.empty());
}

} // namespace
} // namespace orvanta
