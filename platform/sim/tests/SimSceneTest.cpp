/*
 * Checks the parser that turns a JSON description of a simulated desktop into a scene. One text
 * that touches every section is read back field by field and also serves as the file in the
 * loading test. Smaller texts pin the defaults, and a table of unusable ones pins the error
 * messages, which name the path to the value at fault. Scenes compare by value, so a whole result
 * can be matched at once.
 */
#include "platform/sim/SimScene.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvanta {
namespace {

const char* const fullScene = R"({
  "displays": [
    {"id": 1, "bounds": [0, 0, 1440, 900], "pixels": [2880, 1800], "spaces": [10, 11],
     "currentSpace": 11, "still": true, "capturable": false},
    {"id": 2, "main": true, "bounds": [1440, 0, 1920, 1080], "vendor": 1552, "asleep": true,
     "mirrored": true, "online": false}
  ],
  "virtualDisplays": {"onlineAfter": 0.1, "modeAfter": null, "remodeAfter": 0.35,
                      "refuseRemode": true, "offlineAfter": 0.5, "lacksSettings": true,
                      "raises": ["NSGenericException", "busy"], "mirrorNew": true},
  "capture": {"screenRecording": false, "failStarts": 2, "silent": true},
  "apps": [
    {"pid": 501, "name": "Mail", "bundleId": "com.example.Mail", "front": true,
     "icon": "#3366ff"},
    {"pid": 502, "name": "Files", "desktop": true, "regular": true, "launchable": false,
     "openError": "busy"}
  ],
  "windows": [
    {"number": 40, "pid": 501, "title": "Inbox", "bounds": [10, 20, 800, 600], "spaces": [11]},
    {"number": 41, "pid": 502, "bounds": [0, 0, 1440, 900], "layer": -1, "onScreen": false}
  ],
  "elements": [
    {"number": 1, "pid": 501, "role": "AXTextField", "subrole": "AXSecureTextField",
     "frame": [100, 100, 300, 22], "text": "h\u00e9", "sends": true},
    {"number": 2, "pid": 501, "role": "AXButton"}
  ],
  "focus": 1,
  "spacesReadable": false,
  "spaceKeys": {"79": true, "81": false},
  "locked": true,
  "lockAfter": null,
  "cursor": [5, 6]
})";

TEST(SimScene, ReadsEveryPartOfAScene) {
    const auto scene = SimScene::parse(fullScene);
    // Sizes are asserted before the lists are indexed, here and below, so that a short list ends
    // the test and is not read past its end.
    ASSERT_EQ(scene.displays.size(), 2u);
    const auto& first = scene.displays[0];
    EXPECT_EQ(first.bounds, (Rect{{0, 0}, {1440, 900}}));
    EXPECT_EQ(first.pixelWidth, 2880u);
    EXPECT_FALSE(first.main);
    // The text says nothing of this display being online: that is the default.
    EXPECT_TRUE(first.online);
    EXPECT_EQ(first.spaces, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(first.currentSpace, 11u);
    EXPECT_TRUE(first.still && !first.capturable);
    // In the order of the JSON: screenRecording false, failStarts 2, silent true.
    EXPECT_EQ(scene.capture, (SimCaptureScript{false, 2, true}));
    const auto& second = scene.displays[1];
    EXPECT_TRUE(second.main && second.asleep && second.mirrored && !second.online);
    EXPECT_EQ(second.vendor, 1552u);
    // Without "pixels" the pixel width falls back to the width of the bounds, 1920. The first
    // display gives its own, 2880 for a width of 1440.
    EXPECT_EQ(second.pixelWidth, 1920u);

    // Exact comparison works because the decimal text and the literal round to the same double.
    EXPECT_EQ(scene.virtualDisplays.onlineAfter, 0.1);
    // A null delay is allowed here and reads as no value, which differs from a delay of 0. For
    // offlineAfter null is an error, as the table of refusals shows.
    EXPECT_FALSE(scene.virtualDisplays.modeAfter);
    EXPECT_EQ(scene.virtualDisplays.remodeAfter, 0.35);
    EXPECT_TRUE(scene.virtualDisplays.refuseRemode);
    EXPECT_EQ(scene.virtualDisplays.offlineAfter, 0.5);
    EXPECT_TRUE(scene.virtualDisplays.lacksSettings && scene.virtualDisplays.mirrorNew);
    // A switch the text leaves out stays off.
    EXPECT_FALSE(scene.virtualDisplays.lacksMake);
    EXPECT_EQ(scene.virtualDisplays.raises,
              (std::pair<std::string, std::string>{"NSGenericException", "busy"}));

    ASSERT_EQ(scene.apps.size(), 2u);
    // The app's "front" key ends up as one pid on the scene, which is why two apps cannot both
    // claim it.
    EXPECT_EQ(scene.front, 501);
    ASSERT_TRUE(scene.apps[0].icon);
    // The colour text becomes a picture 32 pixels wide. Its first pixel holds the three hex pairs
    // 33, 66 and ff, followed by a full alpha byte that the text does not give.
    EXPECT_EQ(scene.apps[0].icon->width, 32);
    EXPECT_EQ(std::vector<std::uint8_t>(scene.apps[0].icon->rgba.begin(),
                                        scene.apps[0].icon->rgba.begin() + 4),
              (std::vector<std::uint8_t>{0x33, 0x66, 0xff, 0xff}));
    EXPECT_TRUE(scene.apps[1].desktop);
    EXPECT_FALSE(scene.apps[1].launchable);
    EXPECT_EQ(scene.apps[1].openError, "busy");

    ASSERT_EQ(scene.windows.size(), 2u);
    EXPECT_EQ(scene.windows[0].title, "Inbox");
    EXPECT_EQ(scene.windows[0].spaces, (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(scene.windows[1].layer, -1);
    EXPECT_FALSE(scene.windows[1].onScreen);

    ASSERT_EQ(scene.elements.size(), 2u);
    // The decoded text is two UTF-16 units long. The JSON gives no selection, so the caret goes to
    // the text's end, at 2.
    EXPECT_EQ(scene.elements[0], (SimElement{.number = 1,
                                             .pid = 501,
                                             .role = "AXTextField",
                                             .subrole = "AXSecureTextField",
                                             .frame = Rect{{100, 100}, {300, 22}},
                                             .text = u"h\u00e9",
                                             .selectionStart = 2,
                                             .sends = true}));
    EXPECT_EQ(scene.elements[1].role, "AXButton");
    // An element without a frame has none, as opposed to an empty rectangle at the origin.
    EXPECT_FALSE(scene.elements[1].frame);
    EXPECT_EQ(scene.focus, 1u);

    EXPECT_FALSE(scene.spacesReadable);
    // The keys stay texts, just as JSON has them, and are not turned into numbers.
    EXPECT_EQ(scene.hotKeys, (std::map<std::string, bool>{{"79", true}, {"81", false}}));
    EXPECT_TRUE(scene.locked);
    EXPECT_FALSE(scene.lockAfter);
    EXPECT_EQ(scene.cursor, (Point{5, 6}));
}

TEST(SimScene, AnEmptySceneIsTheStandardDesktop) {
    // An empty object is a valid scene in which each part keeps its standard value.
    EXPECT_EQ(SimScene::parse("{}"), SimScene::standard());
    const auto standard = SimScene::standard();
    ASSERT_EQ(standard.displays.size(), 1u);
    EXPECT_EQ(standard.displays[0].bounds, (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_TRUE(standard.displays[0].main);
}

TEST(SimScene, TheFirstDisplayIsMainWhenNoneIsAndTheCursorStartsInItsMiddle) {
    const auto scene = SimScene::parse(R"({"displays": [{"id": 3, "bounds": [100, 0, 800, 600]},
                                                       {"id": 4, "bounds": [900, 0, 800, 600]}]})");
    EXPECT_TRUE(scene.displays[0].main);
    EXPECT_FALSE(scene.displays[1].main);
    // The middle of display 3 in desktop coordinates: 100 + 800 / 2 = 500 across and 600 / 2 = 300
    // down.
    EXPECT_EQ(scene.cursor, (Point{500, 300}));
}

TEST(SimScene, RefusesWhatItCannotUseAndSaysWhere) {
    // Each pair holds a text and a part of the message it must cause. Indexes in paths count from
    // 0, and of two entries with the same id the later one is blamed, hence displays[1]. The id
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. The number 1e999 is too
    // large for a double and fails as JSON, before the cursor is looked at.
    const std::pair<const char*, const char*> cases[] = {
        {"[", "not JSON"},
        {R"({"apps": [{"pid": 5}], "elements": [{"number": 1, "pid": 5}]})",
         "elements[0].role: is missing"},
        {R"({"elements": [{"number": 1, "pid": 5, "role": "AXButton"}]})",
         "elements[0].pid: names no app"},
        {R"({"focus": 3})", "focus: names no element"},
        {"[]", "scene: expects an object"},
        {R"({"display": []})", "display: is not a key"},
        {R"({"displays": []})", "displays: expects from 1 to 16 displays"},
        {R"({"displays": [{"id": 0, "bounds": [0, 0, 1, 1]}]})",
         "displays[0].id: expects a display"},
        {R"({"displays": [{"id": 1}]})", "displays[0].bounds: is missing"},
        {R"({"displays": [{"id": 1, "bounds": [0, 0, 0, 10]}]})",
         "displays[0].bounds: expects a positive width"},
        {R"({"displays": [{"id": 1, "bounds": [0, 0, 10]}]})",
         "displays[0].bounds: expects a list of 4 numbers"},
        {R"({"displays": [{"id": 1, "bounds": [0, 0, 10, 10], "pixels": [1.5, 2]}]})",
         "displays[0].pixels: expects two whole numbers"},
        {R"({"displays": [{"id": 1, "bounds": [0, 0, 1, 1]}, {"id": 1, "bounds": [0, 0, 1, 1]}]})",
         "displays[1].id: is taken"},
        {R"({"displays": [{"id": 4294967296, "bounds": [0, 0, 1, 1]}]})",
         "displays[0].id: is out of range"},
        {R"({"virtualDisplays": {"modeAfter": -1}})", "virtualDisplays.modeAfter: expects a delay"},
        {R"({"virtualDisplays": {"raises": "x"}})", "virtualDisplays.raises: expects [name, reason]"},
        {R"({"virtualDisplays": {"offlineAfter": null}})", "virtualDisplays.offlineAfter"},
        {R"({"apps": [{"pid": 0}]})", "apps[0].pid: expects a process id above 0"},
        {R"({"apps": [{"pid": 5}, {"pid": 5}]})", "apps[1].pid: is taken"},
        {R"({"apps": [{"pid": 5, "front": true}, {"pid": 6, "front": true}]})",
         "apps[1].front: another app"},
        {R"({"apps": [{"pid": 5, "icon": "blue"}]})", "apps[0].icon: expects a colour"},
        {R"({"apps": [{"pid": 5, "name": 7}]})", "apps[0].name: expects a text"},
        {R"({"windows": [{"number": 1, "pid": 5, "bounds": [0, 0, 1, 1]}]})",
         "windows[0].pid: names no app"},
        {R"({"apps": [{"pid": 5}], "windows": [{"number": 1, "pid": 5, "bounds": [0, 0, 1, 1]},
                                               {"number": 1, "pid": 5, "bounds": [0, 0, 1, 1]}]})",
         "windows[1].number: is taken"},
        {R"({"spaceKeys": {"79": "yes"}})", "spaceKeys.79: expects true or false"},
        {R"({"locked": 1})", "locked: expects true or false"},
        {R"({"cursor": [1, 1e999]})", "not JSON"},
    };
    for (const auto& [json, problem] : cases) {
        try {
            SimScene::parse(json);
            // Reached only if the text was accepted; it is printed because all cases share this
            // line.
            ADD_FAILURE() << json;
        } catch (const SimScene::Error& error) {
            // Searching for a part lets the table leave out the rest of the message.
            EXPECT_NE(std::string(error.what()).find(problem), std::string::npos)
                << json << " gave " << error.what();
        }
    }
}

TEST(SimScene, LoadsAFileAndNamesItInItsErrors) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvanta-scene-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "scene.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before load
    // reads it.
    std::ofstream(file) << fullScene;
    EXPECT_EQ(SimScene::load(file), SimScene::parse(fullScene));
    // Opening the file for output again empties it first, so nothing of the full scene remains.
    std::ofstream(file) << R"({"locked": "no"})";
    try {
        SimScene::load(file);
        ADD_FAILURE();
    } catch (const SimScene::Error& error) {
        // Compared in full: the file's path goes in front of the message that parse gives for the
        // same text.
        EXPECT_EQ(std::string(error.what()), file.string() + ": locked: expects true or false");
    }
    // A file that is not there raises the same error type as a bad one, so callers need a single
    // handler.
    EXPECT_THROW(SimScene::load(folder / "missing.json"), SimScene::Error);
    // The EXPECT checks above do not leave the test when they fail, so the folder is removed then
    // too.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvanta
