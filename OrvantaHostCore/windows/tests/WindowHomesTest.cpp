/*
 * Checks WindowHomes against a real file in a test folder: what it loads, what it writes back, and
 * how windows pass between its gathered and owed lists. A Fixture holds the folder, the file path
 * and a count of change callbacks, so a test can compare the lists in memory, the file decoded
 * again and the number of reports. The constructor does the loading, so a test that needs an
 * existing file writes it before load(), and starts its log capture before that too if it checks
 * load messages. Those messages are compared as text, so rewording one breaks a test.
 */
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;
using Json = nlohmann::json;

// load() passes this session unless told otherwise, and a file is taken up only when its "session"
// text is the same.
const std::string session = "boot-1 100005";

// Binary mode keeps the bytes as they are for exact comparisons. A missing file reads as an empty
// string, so a test that cares whether the file exists must ask the file system.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The parent folder is made first because a fresh test folder has no "Orvanta Host" in it. The
// stream is a temporary that closes at the end of its statement, so the text is on disk before a
// following load().
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The fractional and negative origin makes a round trip show whether either is lost.
WindowHome home(WindowNumber window, DisplayID display = 1, bool fullScreen = false) {
    return WindowHome{window, Rect{{10.5, -20}, {800, 600}}, display, fullScreen, 0, 0};
}

// Numbers come in as text so that a test can write forms a WindowHome could not hold, such as 1.5,
// a quoted "1" or 4294967296.
std::string homeText(const std::string& window, const std::string& moves = "0",
                     const std::string& misses = "0") {
    return R"({"window":)" + window + R"(,"frame":[[10,20],[800,600]],"display":1,)" +
           R"("fullScreen":false,"moves":)" + moves + R"(,"misses":)" + misses + "}";
}

// The folder must stay declared before the file, whose path is built from it. The callback holds
// the fixture's address, so the fixture has to outlive the homes it loads.
struct Fixture {
    TestFolder folder;
    std::filesystem::path file = folder / "Orvanta Host" / "windows-owed.json";
    int changes = 0;

    std::unique_ptr<WindowHomes> load(std::optional<std::string> of = session) {
        return std::make_unique<WindowHomes>(file, of, [this] { ++changes; });
    }
    WindowHomes::Saved onDisk() const { return WindowHomes::Saved::decode(contents(file)); }
};

TEST(WindowHomes, ReadsBackWhatItWrites) {
    const WindowHomes::Saved saved{{home(3, 2, true)}, {home(4)}, 7, session};
    EXPECT_EQ(WindowHomes::Saved::decode(saved.encode()), saved);

    const auto text = Json::parse(saved.encode());
    // Compared as parsed JSON, so only the nesting and the values count, not how the numbers are
    // spelled. The next check wants an absent window in use to leave its key out altogether.
    EXPECT_EQ(text["owed"][0]["frame"], Json::parse("[[10.5,-20.0],[800.0,600.0]]"));
    EXPECT_FALSE(Json::parse(WindowHomes::Saved{{}, {}, {}, session}.encode()).contains("inUse"));
}

// Window 7 stands in both lists: the owed entry with 1 miss wins over the gathered one with 2
// moves, and 8 follows it as owed. No gathering runs after a load, so the saved window in use
// comes back as kept, not as inUse.
TEST(WindowHomes, AWindowBothGatheredAndOwedLoadsAsItsOwedHome) {
    Fixture f;
    write(f.file, R"({"gathered":[)" + homeText("7", "2") + "," + homeText("8") + R"(],"owed":[)" +
                      homeText("7", "0", "1") + R"(],"inUse":7,"session":")" + session + R"("})");
    const auto homes = f.load();

    ASSERT_EQ(homes->owed.size(), 2u);
    EXPECT_EQ(homes->owed[0].window, 7u);
    EXPECT_EQ(homes->owed[0].misses, 1);
    EXPECT_EQ(homes->owed[1].window, 8u);
    EXPECT_TRUE(homes->gathered.empty());
    EXPECT_EQ(homes->kept, 7u);
    EXPECT_EQ(homes->inUse, std::nullopt);
    // Loading rewrites the file but does not report a change.
    EXPECT_EQ(f.changes, 0);
    // Rewritten without a gathering, the window in use kept.
    const auto disk = f.onDisk();
    EXPECT_TRUE(disk.gathered.empty());
    EXPECT_EQ(disk.owed, homes->owed);
    EXPECT_EQ(disk.inUse, 7u);
    EXPECT_EQ(modeOf(f.file), 0644u);
}

// The number in the message adds both lists, here one gathered and one owed home. A file with no
// session at all counts as another session's and is logged even with 0 homes.
TEST(WindowHomes, AFileOfAnotherLoginSessionIsDropped) {
    const struct {
        std::string file;
        std::string line;
    } cases[] = {
        {R"({"gathered":[)" + homeText("1") + R"(],"owed":[)" + homeText("2") +
             R"(],"session":"boot-0 100001"})",
         "host: 2 window home(s) from another login session (a restart or a logout) — dropped"},
        {R"({"gathered":[],"owed":[]})",
         "host: 0 window home(s) from another login session (a restart or a logout) — dropped"},
    };
    for (const auto& c : cases) {
        Fixture f;
        write(f.file, c.file);
        Log::Capture log;
        const auto homes = f.load();
        EXPECT_TRUE(homes->owed.empty());
        EXPECT_TRUE(log.contains(c.line)) << c.file;
        // The old file is replaced at once by an empty one that carries the current session.
        EXPECT_EQ(f.onDisk(), (WindowHomes::Saved{{}, {}, {}, session}));
    }
}

TEST(WindowHomes, AnUnreadableFileOwesNothingAndIsKept) {
    const std::string owed = R"({"gathered":[],"owed":[)";
    const std::string end = R"(],"session":")" + session + R"("})";
    // One bad entry spoils the whole file. The cases cover a wrong top level, a negative window
    // number, one past the largest unsigned 32-bit value, a fraction, a string, a missing
    // "misses", a flat frame and a missing "gathered" list.
    const std::string cases[] = {
        "not json",
        "[]",
        owed + homeText("-1") + end,
        owed + homeText("4294967296") + end,
        owed + homeText("7", "1.5") + end,
        owed + homeText("7", "\"1\"") + end,
        owed + R"({"window":7,"frame":[[10,20],[800,600]],"display":1,"fullScreen":false,)" +
            R"("moves":0})" + end,
        owed + R"({"window":7,"frame":[10,20,800,600],"display":1,"fullScreen":false,)" +
            R"("moves":0,"misses":0})" + end,
        R"({"owed":[],"session":")" + session + R"("})",
    };
    for (const auto& text : cases) {
        Fixture f;
        write(f.file, text);
        Log::Capture log;
        const auto homes = f.load();
        EXPECT_TRUE(homes->owed.empty()) << text;
        EXPECT_EQ(log.count("host: couldn't read the windows owed in windows-owed.json ("), 1u)
            << text;
        EXPECT_TRUE(log.contains(") — none are owed")) << text;
        EXPECT_EQ(contents(f.file), text);
    }
}

TEST(WindowHomes, WholeNumbersWrittenAsDoublesStillRead) {
    Fixture f;
    write(f.file, R"({"gathered":[],"owed":[)" + homeText("7.0", "2.0") + R"(],"session":")" +
                      session + R"("})");
    const auto homes = f.load();
    ASSERT_EQ(homes->owed.size(), 1u);
    EXPECT_EQ(homes->owed[0].window, 7u);
    EXPECT_EQ(homes->owed[0].moves, 2);
}

// The text is not JSON, yet no read error is logged, and owing a home afterwards leaves the file
// as it was. The lists go on working in memory.
TEST(WindowHomes, WithoutALoginSessionTheFileIsLeftAlone) {
    Fixture f;
    write(f.file, "untouched");
    Log::Capture log;
    const auto homes = f.load(std::nullopt);
    EXPECT_TRUE(log.contains(
        "host: no GUI login session of its own — windows-owed.json left alone, homes in memory"));
    homes->gathered.push_back(home(1));
    homes->oweGathered(false);
    EXPECT_EQ(homes->owed.size(), 1u);
    EXPECT_EQ(contents(f.file), "untouched");
    EXPECT_EQ(log.lines().size(), 1u);
}

// A plain file stands where the parent folder should be, so the folder cannot be created. The
// failed write is logged once and the new value stays in memory.
TEST(WindowHomes, AFolderThatCannotBeMadeLosesTheHomesOnRestartOnly) {
    Fixture f;
    write(f.folder / "blocked", "a file where the folder should be");
    WindowHomes homes(f.folder / "blocked" / "windows-owed.json", session, [] {});
    Log::Capture log;
    homes.noteInUse(4);
    EXPECT_EQ(homes.inUse, 4u);
    EXPECT_EQ(log.count("host: couldn't keep the windows owed in windows-owed.json ("), 1u);
    EXPECT_TRUE(log.contains(") — a restart loses them"));
}

// Window 2 is in both lists, and its gathered home, on display 3, replaces the owed one and leads
// the owed list. The returned list runs the other way, from the older owed window 1 to window 2,
// and leaves out the full-screen window 5, which stays owed.
TEST(WindowHomes, EndingAGatheringOwesTheWindowsNewestFirst) {
    Fixture f;
    auto homes = f.load();
    homes->owed = {home(1), home(2)};
    homes->gathered = {home(2, 3), home(5, 1, true), home(6)};
    homes->inUse = 6;

    const auto putBack = homes->oweGathered(true);

    // The fresh home of 2 wins; the full-screen window waits for the unlock.
    std::vector<WindowNumber> numbers;
    for (const auto& each : putBack)
        numbers.push_back(each.window);
    EXPECT_EQ(numbers, (std::vector<WindowNumber>{1, 6, 2}));
    ASSERT_EQ(homes->owed.size(), 4u);
    EXPECT_EQ(homes->owed[0].display, 3u);
    EXPECT_TRUE(homes->gathered.empty());
    EXPECT_EQ(homes->kept, 6u);
    EXPECT_EQ(homes->inUse, std::nullopt);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.onDisk().inUse, 6u);

    // With false nothing is held back, so all four come back, the full-screen one included.
    // Nothing is gathered by now, which leaves the owed list as it is.
    EXPECT_EQ(homes->oweGathered(false).size(), 4u);
}

// Gathering again starts the count of moves afresh, from 4 to 0, but keeps the 2 misses, so a
// window cannot escape the limit on misses by being gathered. Counting a move afterwards does not
// report a change.
TEST(WindowHomes, GatheringAgainKeepsWindowsThatMayStillExist) {
    Fixture f;
    auto homes = f.load();
    auto counted = home(1);
    counted.moves = 4;
    counted.misses = 2;
    homes->owed = {counted, home(2), home(3)};

    // 2 is known gone; 3 cannot be told, so it stays.
    homes->gatherOwed([](WindowNumber window) { return window != 2; });

    ASSERT_EQ(homes->gathered.size(), 2u);
    EXPECT_EQ(homes->gathered[0].moves, 0);
    EXPECT_EQ(homes->gathered[0].misses, 2);
    EXPECT_EQ(homes->gathered[1].window, 3u);
    EXPECT_TRUE(homes->owed.empty());
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(homes->countMove(1), 1);
    EXPECT_EQ(f.changes, 1);
}

// Misses 1 and 2 are saved, so they survive a restart; the third removes the home from memory and
// file. Each of the three reports a change.
TEST(WindowHomes, TheThirdMissLetsTheWindowGo) {
    Fixture f;
    auto homes = f.load();
    homes->owed = {home(9, 5)};
    Log::Capture log;

    homes->countMiss(9);
    homes->countMiss(9);
    EXPECT_EQ(f.onDisk().owed.at(0).misses, 2);
    EXPECT_FALSE(log.contains("let go"));

    homes->countMiss(9);
    EXPECT_TRUE(homes->owed.empty());
    EXPECT_TRUE(f.onDisk().owed.empty());
    EXPECT_TRUE(log.contains("host: a window owed to monitor 5 missed 3 put-backs — let go"));
    EXPECT_EQ(f.changes, 3);
}

// Calls about an unknown window do not even create the file, and noting the same window in use
// twice counts as one change.
TEST(WindowHomes, ChangesThatChangeNothingWriteNothing) {
    Fixture f;
    auto homes = f.load();
    homes->forget(42);
    homes->countMiss(42);
    homes->forgetKept();
    EXPECT_FALSE(std::filesystem::exists(f.file));
    EXPECT_EQ(f.changes, 0);

    homes->noteInUse(3);
    homes->noteInUse(3);
    EXPECT_EQ(f.changes, 1);
    homes->kept = 7;
    // The file has a single "inUse" key for both inUse and kept, so inUse is cleared first;
    // otherwise the last check could not show that the kept window is gone.
    homes->inUse.reset();
    homes->forgetKept();
    EXPECT_EQ(f.changes, 2);
    EXPECT_FALSE(f.onDisk().inUse);
}

} // namespace
} // namespace orvanta
