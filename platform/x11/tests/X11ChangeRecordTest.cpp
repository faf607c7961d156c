/*
 * Checks the JSON file that notes what was changed on each X server, so that a later run can undo
 * it. A record is bound to a file and a display name, and records for different displays share the
 * file, each write keeping the others' entries. The displays' part goes in whole through write,
 * while the keyboard's part is built up by the note calls, and neither disturbs the other. An
 * entry with nothing left is dropped, and the file goes with the last one.
 */
#include "platform/x11/X11ChangeRecord.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;

// Fills the displays' part and leaves the keyboard's empty. The numbers agree: a monitor 1600 wide
// placed at 1920 needs a framebuffer 3520 wide.
X11Changes grown() {
    X11Changes changes;
    changes.framebufferBefore = X11Changes::Size{1920, 1080};
    changes.framebufferSet = X11Changes::Size{3520, 1200};
    changes.monitors = {{"Orvanta Virtual Display", 1920, 0, 1600, 1200}};
    changes.modes = {{0x45, 0x3f, 0x2a1, "Orvanta 1600x1200"}};
    return changes;
}

// Reads the file without going through a record, so decode can be tried on what was really
// written. A file that can't be opened gives an empty text, which decode refuses.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(X11ChangeRecord, EachDisplaysChangesAreKeptApartUntilNoneAreLeft) {
    const TestFolder folder;
    // The record is given a path inside a further folder, and the first write has to make that
    // folder with its narrow mode.
    const auto file = folder.path() / "data" / "x11-changes.json";
    const X11ChangeRecord zero(file, ":0");
    const X11ChangeRecord five(file, ":5");
    EXPECT_TRUE(zero.read().empty());

    zero.write(grown());
    // The mask keeps the permission bits alone; the file and its folder are open to their owner
    // and to nobody else.
    EXPECT_EQ(modeOf(file) & 0777, 0600u);
    EXPECT_EQ(modeOf(file.parent_path()) & 0777, 0700u);
    X11Changes other;
    other.monitors = {{"Orvanta Virtual Display", 1280, 0, 2360, 1640}};
    five.write(other);
    // The write for :5 came second and went into the same file, so it must have carried over the
    // entry for :0.
    EXPECT_EQ(zero.read(), grown());
    EXPECT_EQ(five.read(), other);

    // Writing empty changes removes this display's entry; the file stays because :5 still has one.
    zero.write({});
    EXPECT_TRUE(zero.read().empty());
    EXPECT_EQ(five.read(), other);
    five.write({});
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(X11ChangeRecord, TheKeyboardsPartIsNotedApartFromTheDisplaysAndKeepsWhatWasThereFirst) {
    const TestFolder folder;
    const auto file = folder.path() / "x11-changes.json";
    const X11ChangeRecord record(file, ":0");
    // Each entry holds a keycode, what it held before, and what it was lent.
    record.noteLent({{200, {}, {0x10006b6}}, {201, {0xff51}, {0x10003b1, 0x1000391}}});
    record.noteCapsLockLifted(true);
    record.noteGroupSwitched(2);
    // The displays' writes leave it be.
    record.write(grown());
    // The argument's own keyboard part is empty, yet the noted one survives: write doesn't take
    // the keyboard from what it is given.
    record.write({});
    // Lent again, a keycode still held what it held before the first lending.
    record.noteLent({{201, {0x10006b6}, {0x1004e00}}});
    X11Changes::Keyboard expected{{{200, {}, {0x10006b6}}, {201, {0xff51}, {0x1004e00}}}, true, 2};
    EXPECT_EQ(record.read().keyboard, expected);
    EXPECT_EQ(X11ChangeRecord::decode(contents(file)).at(":0").keyboard, expected);

    // 202 was never lent, and giving it back changes nothing; 200 is forgotten while 201 stays.
    record.noteGivenBack({200, 202});
    record.noteCapsLockLifted(false);
    record.noteGroupSwitched(std::nullopt);
    expected = {{{201, {0xff51}, {0x1004e00}}}, false, std::nullopt};
    EXPECT_EQ(record.read().keyboard, expected);
    // Caps Lock and the group were cleared above, so this was the last thing noted and the file
    // goes.
    record.noteGivenBack({201});
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(X11ChangeRecord, AnythingButARecordIsRefusedWhole) {
    auto withKeys = grown();
    // Keycodes 8 and 255 are the ends of the accepted range; the refused texts below try 7 and
    // 256.
    withKeys.keyboard = {{{8, {}, {0x1000436, 0x1000416}}, {255, {0x61}, {}}}, true, 1};
    const std::map<std::string, X11Changes> displays{{":0", grown()}, {":1", withKeys}};
    EXPECT_EQ(X11ChangeRecord::decode(X11ChangeRecord::encode(displays)), displays);

    // Several cases sit just past a limit: 4294967296 is one more than 32 bits hold, and group 4
    // follows the last of the four groups numbered from 0. Others leave out a needed part, such as
    // "modes" or a key's "before", or give it the wrong type.
    const char* const refused[] = {
        "",
        "[]",
        R"({":0": []})",
        R"({":0": {"monitors": []}})",
        R"({":0": {"monitors": [], "modes": [{"output": 1, "crtc": 2, "mode": -3, "name": "x"}]}})",
        R"({":0": {"monitors": [], "modes": [{"output": 1, "crtc": 2, "mode": 4294967296, "name": "x"}]}})",
        R"({":0": {"monitors": [{"name": 7, "x": 0, "y": 0, "width": 1, "height": 1}], "modes": []}})",
        R"({":0": {"monitors": [{"name": "m", "x": 0.5, "y": 0, "width": 1, "height": 1}], "modes": []}})",
        R"({":0": {"framebuffer": {"before": [1920, 1080]}, "monitors": [], "modes": []}})",
        R"({":0": {"framebuffer": {"before": [1920], "set": [1, 1]}, "monitors": [], "modes": []}})",
        R"({":0": {"monitors": [], "modes": [], "keys": {}}})",
        R"({":0": {"monitors": [], "modes": [], "keys": [{"keycode": 7, "before": [], "lent": []}]}})",
        R"({":0": {"monitors": [], "modes": [], "keys": [{"keycode": 256, "before": [], "lent": []}]}})",
        R"({":0": {"monitors": [], "modes": [], "keys": [{"keycode": 9, "lent": []}]}})",
        R"({":0": {"monitors": [], "modes": [], "keys": [{"keycode": 9, "before": [-1], "lent": []}]}})",
        R"({":0": {"monitors": [], "modes": [], "keys": [{"keycode": 9, "before": [], "lent": ["a"]}]}})",
        R"({":0": {"monitors": [], "modes": [], "capsLockLifted": 1}})",
        R"({":0": {"monitors": [], "modes": [], "groupBefore": 4}})",
        R"({":0": {"monitors": [], "modes": [], "groupBefore": "ru"}})",
    };
    // decode throws instead of returning the part it understood, so a damaged entry can't lead to
    // half an undo.
    for (const char* text : refused)
        EXPECT_ANY_THROW(X11ChangeRecord::decode(text)) << text;
}

TEST(X11ChangeRecord, AnUnreadableFileUndoesNothingAndIsReplacedByTheNextWrite) {
    const TestFolder folder;
    const auto file = folder.path() / "x11-changes.json";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the record reads it.
    std::ofstream(file) << "{\":0\": {\"monitors\": 3}}";
    // Must exist before the read, which is what writes the line looked for below.
    Log::Capture log;
    const X11ChangeRecord record(file, ":0");
    // read turns decode's exception into empty changes and a log line, so its caller needs no
    // handling of its own.
    EXPECT_TRUE(record.read().empty());
    EXPECT_TRUE(log.contains("x11: couldn't read what an earlier run changed on the X server, in "
                             "x11-changes.json (\"monitors\" isn't a list) — nothing of it is "
                             "undone"));
    record.write(grown());
    EXPECT_EQ(record.read(), grown());
    // Decoding succeeds and finds the one entry, so nothing of the unreadable text was carried
    // over.
    EXPECT_EQ(X11ChangeRecord::decode(contents(file)).size(), 1u);
}

} // namespace
} // namespace orvanta
