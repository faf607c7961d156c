/*
 * Tests the parts of a session's screen that can be decided without a window: the shortcuts with
 * their titles, keys and layout, the choice of full-screen chrome, and the delay before a new view
 * size is sent. The shortcut and chrome functions are plain lookups on their arguments.
 * SettlingSize keeps state instead: offer takes a size and due hands it over once it has stayed
 * the same for long enough, with times passed in by the caller.
 */
#include "OrvantaKit/device/SessionScreen.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using S = SessionShortcut;
namespace SS = SessionShortcuts;

TEST(SessionShortcut, TitlesAndKeys) {
    // The views are kept after each call returns, so the titles have to live in storage that
    // outlasts the call.
    std::vector<std::string_view> titles, menuTitles;
    for (S shortcut : SS::allCases()) {
        titles.push_back(SS::title(shortcut));
        menuTitles.push_back(SS::menuTitle(shortcut));
    }
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Apps", "Mission Control", "Spotlight", "Dock",
                                                     "Previous Space", "Next Space", "Previous Tab",
                                                     "Next Tab", "Keyboard", "Copy", "Paste",
                                                     "Disconnect"}));
    EXPECT_EQ(menuTitles[0], "Apps\xE2\x80\xA6");
    EXPECT_EQ(menuTitles[3], "Show Dock");
    EXPECT_EQ(SS::keyEquivalent(S::apps), "a");
    EXPECT_EQ(SS::keyEquivalent(S::missionControl), "m");
    EXPECT_EQ(SS::keyEquivalent(S::dock), std::nullopt);
    EXPECT_TRUE(SS::isDisconnect(S::disconnect));
    EXPECT_FALSE(SS::isDisconnect(S::copy));
    EXPECT_EQ(SessionSettings::title(SessionSetting::inputMode), "Input Mode");
    EXPECT_EQ(SessionSettings::title(SessionSetting::resolution), "Resolution");
}

TEST(SessionShortcut, AvailabilityAndRows) {
    EXPECT_FALSE(SS::isAvailable(S::nextTab, true));
    EXPECT_TRUE(SS::isAvailable(S::nextTab, false));
    EXPECT_TRUE(SS::isAvailable(S::dock, true));
    EXPECT_EQ(SS::available(true).size(), 11u);
    EXPECT_EQ(SS::available(false).size(), 12u);
    EXPECT_EQ(SS::rows(true), (std::vector<std::vector<S>>{
                                  {S::apps, S::missionControl, S::spotlight, S::dock},
                                  {S::previousSpace, S::nextSpace, S::previousTab, S::nextTab},
                                  {S::copy},
                                  {S::disconnect}}));
    EXPECT_EQ(SS::rows(false)[2], (std::vector<S>{S::keyboard, S::copy}));
    // Paste has a title among the shortcuts but is left out of the bar.
    const auto bar = SS::barItems(false);
    EXPECT_EQ(std::count(bar.begin(), bar.end(), S::paste), 0);
    EXPECT_EQ(SS::columns(true), 3);
    EXPECT_EQ(SS::columns(false), 4);
    // With the last argument true throughout, the first must be true and the second false.
    EXPECT_TRUE(SS::allowed(true, false, true));
    EXPECT_FALSE(SS::allowed(true, true, true));
    EXPECT_FALSE(SS::allowed(false, false, true));
}

TEST(FullScreenChrome, ChangesAndChrome) {
    using C = FullScreenChromes::WindowChange;
    // The first argument is the wanted state and the second the present one; when they agree there
    // is nothing to change.
    EXPECT_EQ(FullScreenChromes::change(true, false), C::enterFullScreen);
    EXPECT_EQ(FullScreenChromes::change(false, true), C::leaveFullScreen);
    EXPECT_EQ(FullScreenChromes::change(true, true), std::nullopt);
    EXPECT_EQ(FullScreenChromes::change(false, false), std::nullopt);
    // Without full screen, the second argument, no chrome is shown; the first only picks between
    // the two kinds.
    EXPECT_EQ(FullScreenChromes::shown(true, false), std::nullopt);
    EXPECT_EQ(FullScreenChromes::shown(true, true), FullScreenChrome::session);
    EXPECT_EQ(FullScreenChromes::shown(false, true), FullScreenChrome::system);
    EXPECT_TRUE(FullScreenChromes::isSystem(FullScreenChrome::system));
}

TEST(SettlingSize, SendsTheFirstSizeAtOnceAndLaterOnesOnceSettled) {
    const Size portrait{390, 844}, landscape{844, 390};
    SettlingSize size(0.5);
    // Nothing has been sent yet, so the first size goes out from offer itself and does not wait
    // for due.
    EXPECT_EQ(size.offer(portrait, 0), portrait);
    EXPECT_EQ(size.offer(landscape, 1.0), std::nullopt);
    // The size was offered at 1.0 with a settle time of 0.5: at 1.4 only 0.4 has passed, and 1.5
    // is just enough. Handing it over clears it, so asking again at 9 gives nothing.
    EXPECT_EQ(size.due(1.4), std::nullopt);
    EXPECT_EQ(size.due(1.5), landscape);
    EXPECT_EQ(size.due(9), std::nullopt);
    EXPECT_EQ(size.sent, landscape);

    // Turning and turning back within the settle time sends nothing.
    EXPECT_EQ(size.offer(portrait, 10), std::nullopt);
    EXPECT_EQ(size.offer(landscape, 10.3), std::nullopt);
    // The size offered last equals the one already sent, so the waiting portrait is dropped and
    // not replaced.
    EXPECT_EQ(size.pending, std::nullopt);
    EXPECT_EQ(size.due(20), std::nullopt);

    // Every offer restarts the wait.
    size.offer(portrait, 30);
    // Even the same size offered again restarts the wait, so the time counts from 30.4 and ends at
    // 30.9, not at 30.5.
    size.offer(portrait, 30.4);
    EXPECT_EQ(size.due(30.8), std::nullopt);
    EXPECT_EQ(size.due(30.9), portrait);
}

TEST(SettlingSize, SizesThatCannotBeSentAreIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SettlingSize size(0.5);
    for (const Size& bad : {Size{0, 0}, Size{390, -1}, Size{nan, 844}, Size{inf, 844}})
        EXPECT_EQ(size.offer(bad, 0), std::nullopt);
    // Had a bad size left a trace, the next good one would no longer count as the first and would
    // be made to wait.
    EXPECT_EQ(size, SettlingSize(0.5));
    size.offer({390, 844}, 0);
    size.offer({0, 0}, 5);
    // Neither a size sent at once nor an ignored one starts the clock, so the time of change keeps
    // its initial value.
    EXPECT_EQ(size.changedAt, -std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace orvanta
