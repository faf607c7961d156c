#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

class SimWorkspace : public ::testing::Test {
protected:
    SimWorkspace() {
        sim->bind(time.timing());
        sim->putApp(SimApp{501, "Mail", "com.example.Mail", true, false, true, true,
                           Image{1, 1, {1, 2, 3, 4}}, std::nullopt});
        sim->putApp(SimApp{502, "Files", std::nullopt, true, true, true, false, std::nullopt,
                           "it is busy"});
        sim->putWindow(SimWindow{40, 501, "Inbox", {{0, 0}, {800, 600}}, 0, true, {1}});
        sim->putWindow(SimWindow{41, 501, "Draft", {{0, 0}, {400, 300}}, 0, false, {2}});
        sim->putWindow(
            SimWindow{42, 502, "Desktop", {{0, 0}, {1920, 1080}}, -2147483623, true, {1}});
        sim->putWindow(SimWindow{43, 502, "Menu", {{0, 0}, {100, 20}}, 25, true, {1}});
    }

    std::vector<WindowNumber> numbers(bool onScreenOnly) const {
        std::vector<WindowNumber> list;
        const auto windows = sim->windowList(onScreenOnly).value();
        for (const auto& window : windows)
            list.push_back(window.number);
        return list;
    }

    test::SimTimeline time;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
};

TEST_F(SimWorkspace, ListsWindowsFrontToBackWithoutTheDesktopsOwn) {
    EXPECT_EQ(numbers(false), (std::vector<WindowNumber>{43, 41, 40}));
    EXPECT_EQ(numbers(true), (std::vector<WindowNumber>{43, 40}));
    EXPECT_EQ(sim->accessibleWindowCount(501), 2u);
    EXPECT_EQ(sim->accessibleWindowCount(502), 0u);
    EXPECT_FALSE(sim->accessibleWindowCount(999));
    sim->setWindowListReadable(false);
    EXPECT_FALSE(sim->windowList(true));
}

TEST_F(SimWorkspace, OpeningAnAppBringsItToTheFrontLater) {
    sim->unhide(501);
    EXPECT_FALSE(sim->scene().apps[0].hidden);
    std::vector<std::optional<std::string>> answers;
    sim->open(501, [&](std::optional<std::string> error) { answers.push_back(error); });
    EXPECT_FALSE(sim->frontmostApp());
    EXPECT_TRUE(answers.empty());
    time.advance(0);
    EXPECT_EQ(sim->frontmostApp(), 501);
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));

    sim->open(502, [&](std::optional<std::string> error) { answers.push_back(error); });
    sim->open(777, [&](std::optional<std::string> error) { answers.push_back(error); });
    time.advance(0);
    EXPECT_EQ(sim->frontmostApp(), 501);
    EXPECT_EQ(answers.back(), "the app is gone");
    EXPECT_EQ(answers[1], "it is busy");
}

TEST_F(SimWorkspace, IconsAreCountedAsTheyAreRead) {
    EXPECT_EQ(sim->appIcon(501), (Image{1, 1, {1, 2, 3, 4}}));
    EXPECT_FALSE(sim->appIcon(502));
    EXPECT_EQ(sim->iconReads(), 2u);
}

TEST_F(SimWorkspace, RemovingAnAppTakesItsWindowsAndTheFront) {
    sim->setFront(502);
    sim->removeApp(502);
    EXPECT_FALSE(sim->frontmostApp());
    EXPECT_EQ(numbers(false), (std::vector<WindowNumber>{41, 40}));
}

TEST_F(SimWorkspace, SpacesAndHotKeys) {
    EXPECT_EQ(sim->displaySpaces(1), (DisplaySpaces{{1}, 1}));
    EXPECT_EQ(sim->windowSpaces(41), (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(sim->windowSpaces(99));
    EXPECT_FALSE(sim->hotKeyEnabled("79"));
    sim->setHotKey("79", true);
    sim->setHotKey("81", false);
    EXPECT_EQ(sim->hotKeyEnabled("79"), true);
    EXPECT_EQ(sim->hotKeyEnabled("81"), false);
    sim->setHotKey("79", std::nullopt);
    EXPECT_FALSE(sim->hotKeyEnabled("79"));
    sim->setSpacesReadable(false);
    EXPECT_FALSE(sim->displaySpaces(1));
    EXPECT_FALSE(sim->windowSpaces(41));
}

} // namespace
} // namespace orvanta
