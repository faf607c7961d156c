/*
 * Pins down the help a viewer gets in its first session: the wording of the tips, which tip comes
 * next, which events use a tip up, the welcome texts and the download address. The progress value
 * ties most of it together: it is loaded from stored bytes or starts empty, is asked for the next
 * tip, and changes as events are noted. Texts are compared letter for letter and progress as a
 * whole value, so a change of wording or of the stored form fails here.
 */
#include "OrvantaKit/device/Onboarding.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using Tip = FirstSessionTip;

// Being a std::set, the tips are sorted and free of duplicates, so the order in which a test lists
// them has no effect on a comparison.
OnboardingProgress progress(bool welcome, std::set<Tip> seen) {
    return OnboardingProgress{welcome, std::move(seen)};
}

TEST(Onboarding, TipTextsForEachDevice) {
    namespace T = FirstSessionTips;
    EXPECT_EQ(T::title(Tip::controls), "Your Controls");
    EXPECT_EQ(T::title(Tip::clicking), "Click and Right-Click");
    EXPECT_EQ(T::title(Tip::scrolling), "Scroll and Zoom");
    EXPECT_EQ(T::title(Tip::spaces), "The Other Mac's Spaces");
    EXPECT_EQ(T::text(Tip::controls, false, true),
              "The other Mac's apps, Spaces and Disconnect are all in this button.");
    EXPECT_EQ(
        T::text(Tip::controls, true, false),
        "Keyboard, Touch or Trackpad, your Mac's apps and Disconnect are all in this button.");
    EXPECT_EQ(T::text(Tip::clicking, true, true),
              "Slide a finger to move the pointer, and tap to click. To right-click, tap with two "
              "fingers.");
    EXPECT_EQ(T::text(Tip::clicking, false, true),
              "Tap to click. To right-click, touch and hold, or tap with two fingers.");
    // A hex escape runs on for as long as hex digits follow, so the space before "Fit" also ends
    // the last escape. With the F directly behind it, the literal would no longer be the same
    // bytes.
    EXPECT_EQ(T::text(Tip::scrolling, true, false),
              "Drag with two fingers to scroll. Pinch to zoom in \xE2\x80\x94 Fit puts it back.");
    EXPECT_EQ(T::text(Tip::scrolling, false, false),
              "Drag to scroll. Pinch to zoom in \xE2\x80\x94 Fit puts it back.");
    // The second flag is the opposite of the first, and both passes expect the same words.
    for (bool trackpad : {false, true})
        EXPECT_EQ(T::text(Tip::spaces, trackpad, !trackpad),
                  "Hold \xE2\x8C\xA5 and swipe two fingers sideways to move the other Mac to "
                  "another Space. Up shows its Mission Control, down App Expos\xC3\xA9.");
    // Each raw value has to lead back to its own tip. The match is exact: "Controls" with a
    // capital finds nothing.
    for (Tip tip : T::allCases())
        EXPECT_EQ(T::fromRaw(T::rawValue(tip)), tip);
    EXPECT_EQ(T::rawValue(Tip::scrolling), "scrolling");
    EXPECT_EQ(T::fromRaw("Controls"), std::nullopt);
}

TEST(Onboarding, StoredProgressLoadsOrStartsAfresh) {
    struct Row {
        std::optional<std::string> stored;
        OnboardingProgress loaded;
    };
    // A stored record counts as a whole or not at all. One unknown tip, a number in the list, a
    // missing key or a string in place of a flag discards everything, so even a readable
    // welcomeFinished of true comes back as the default.
    const Row rows[] = {
        {std::nullopt, {}},
        {"not json", {}},
        {R"({"welcomeFinished": true, "tipsSeen": ["spaces", "controls"]})",
         progress(true, {Tip::controls, Tip::spaces})},
        {R"({"welcomeFinished": true, "tipsSeen": ["later"]})", {}},
        {R"({"welcomeFinished": true, "tipsSeen": ["controls", 3]})", {}},
        {R"({"welcomeFinished": true})", {}},
        {R"({"tipsSeen": []})", {}},
        {R"({"welcomeFinished": "yes", "tipsSeen": []})", {}},
        {R"([true, []])", {}},
    };
    for (const auto& row : rows) {
        // Keeps "nothing stored" apart from "stored but unreadable": the first row reaches load as
        // nullopt, not as empty bytes.
        const auto data = row.stored ? std::optional(bytesOf(*row.stored)) : std::nullopt;
        EXPECT_EQ(OnboardingProgress::load(data), row.loaded) << row.stored.value_or("(none)");
    }
    // Guards encoded and load against drifting apart. If a key were renamed in just one of them,
    // load would fall back to the default and this check would fail, while the one on an empty
    // progress could still pass.
    const auto saved = progress(true, {Tip::clicking, Tip::scrolling});
    EXPECT_EQ(OnboardingProgress::load(saved.encoded()), saved);
    EXPECT_EQ(OnboardingProgress::load(OnboardingProgress{}.encoded()), OnboardingProgress{});
}

TEST(Onboarding, TipsWaitForAClearPictureAndComeInTheDevicesOrder) {
    // 1.0 is the shortest picture time in these rows that yields a tip; 0.9 and no time at all
    // yield none.
    const TipScreen touch{1.0, {}, true, false};
    struct Row {
        TipScreen screen;
        std::set<Tip> seen;
        std::optional<Tip> next;
    };
    // The two flags change what follows controls. With true and false, scrolling comes once
    // controls and clicking are seen, then nothing; with both true, spaces comes straight after
    // controls; with both false, nothing does. A keyboard cover holds back even the first tip.
    const Row rows[] = {
        {TipScreen{0.9, {}, true, false}, {}, std::nullopt},
        {TipScreen{std::nullopt, {}, true, false}, {}, std::nullopt},
        {touch, {}, Tip::controls},
        {touch, {Tip::controls, Tip::clicking}, Tip::scrolling},
        {touch, {Tip::controls, Tip::clicking, Tip::scrolling}, std::nullopt},
        {TipScreen{5, {}, true, true}, {Tip::controls}, Tip::spaces},
        {TipScreen{5, {}, false, false}, {Tip::controls}, std::nullopt},
        {TipScreen{5, {TipCover::keyboard}, true, false}, {}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(progress(false, row.seen).nextTip(row.screen), row.next)
            << row.screen.pictureFor.value_or(-1);
}

TEST(Onboarding, EventsMarkTheirTipOnce) {
    // One progress runs through the checks, so their order matters: scrolling and zooming share a
    // tip, and the zoom returns nothing because the scroll has already used it.
    OnboardingProgress p;
    EXPECT_EQ(p.note(TipEvent::scrolled), Tip::scrolling);
    EXPECT_EQ(p.note(TipEvent::zoomed), std::nullopt);
    EXPECT_EQ(p.note(TipEvent::openedControls), Tip::controls);
    EXPECT_EQ(p.note(TipEvent::rightClicked), Tip::clicking);
    EXPECT_EQ(p.note(TipEvent::swipedSpace), Tip::spaces);
    // The swipe above has marked this tip, so there is nothing left to change and the result is
    // false.
    EXPECT_FALSE(p.markSeen(Tip::spaces));
    EXPECT_TRUE(OnboardingProgress::needsWelcome(false, false));
    EXPECT_FALSE(OnboardingProgress::needsWelcome(true, false));
    EXPECT_FALSE(OnboardingProgress::needsWelcome(false, true));
}

TEST(Onboarding, WelcomeWords) {
    namespace W = WelcomeWords;
    // The device name is matched exactly. "Mac" selects the wording for one Mac using another,
    // while "mac" is treated like other devices and repeated as given.
    EXPECT_EQ(W::headline("Mac"), "Use another Mac from this one, at home or anywhere.");
    EXPECT_EQ(W::headline("iPad"), "Use your Mac from this iPad, at home or anywhere.");
    EXPECT_EQ(W::headline("mac"), "Use your Mac from this mac, at home or anywhere.");
    EXPECT_EQ(W::setup("iPhone", std::nullopt),
              "After a one-time setup with a screen, your Mac needs none: it gets a screen the "
              "shape of this iPhone and stays awake.");
    EXPECT_EQ(W::setup("Mac", "Touch ID"),
              "After a one-time setup with a screen, your Mac needs none: it gets a screen the "
              "shape of this Mac's display, stays awake, and unlocks with Touch ID.");
    EXPECT_EQ(W::pairing(),
              "Each device pairs with your Mac once, and only after you allow it on the Mac.");
    EXPECT_EQ(W::privacy("Mac"), "Your screen, sound and typing go only between this Mac and the "
                                 "other one, encrypted from end to end.");
    EXPECT_EQ(W::privacy("iPad"), "Your screen, sound and typing go only between this iPad and "
                                  "your Mac, encrypted from end to end.");
    EXPECT_EQ(W::scan("iPhone"), "When your Mac shows a code, scan it with this iPhone.");
}

TEST(Onboarding, DownloadPage) {
    EXPECT_EQ(Website::download("https://orvanta.example/download/"),
              "https://orvanta.example/download/");
    // The form for display drops the scheme and a trailing slash.
    EXPECT_EQ(Website::downloadText("https://orvanta.example/download/"),
              "orvanta.example/download");
    EXPECT_EQ(Website::downloadText("https://orvanta.example"), "orvanta.example");
    for (const char* bad : {"", "not a url", "://nothing", "https:"}) {
        EXPECT_EQ(Website::download(bad), "file:///") << bad;
        EXPECT_EQ(Website::downloadText(bad), "") << bad;
    }
    // The default address must pass unchanged when it is handed back in as an argument.
    EXPECT_EQ(Website::download(), Website::download(Website::download()));
}

} // namespace
} // namespace orvanta
