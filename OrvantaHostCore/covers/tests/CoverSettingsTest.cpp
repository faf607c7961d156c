/*
 * Checks how the cover settings read, clean and announce their two values, the message and the
 * highlights switch. Each test gets a fresh store in memory; writing to it directly, past the
 * settings, shows what reading does with text the settings didn't write themselves.
 */
#include "OrvantaHostCore/covers/CoverSettings.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct Fixture {
    std::shared_ptr<CoverSettings::MemoryStore> store =
        std::make_shared<CoverSettings::MemoryStore>();
    CoverSettings settings{store};
};

TEST(CoverSettings, NothingStoredMeansNoMessageAndHighlightsOn) {
    Fixture f;
    EXPECT_EQ(f.settings.message(), "");
    EXPECT_TRUE(f.settings.highlights());
}

TEST(CoverSettings, HighlightsAreOffOnlyForAStoredFalse) {
    // The exact text "false" is what switches highlights off; other values, the empty one
    // included, leave them on.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"false", false}, {"true", true}, {"0", true}, {"no", true}, {"", true}};
    for (const auto& [stored, on] : cases) {
        Fixture f;
        f.store->setText(CoverSettings::highlightsKey, stored);
        EXPECT_EQ(f.settings.highlights(), on) << stored;
    }
    Fixture f;
    f.settings.setHighlights(false);
    EXPECT_FALSE(f.settings.highlights());
    f.settings.setHighlights(true);
    EXPECT_TRUE(f.settings.highlights());
}

TEST(CoverSettings, MessageIsStoredAndReadCleaned) {
    Fixture f;
    // The newline becomes a space, and the spaces and the tab at the ends go.
    f.settings.setMessage("  Back at\n3 pm\t ");
    EXPECT_EQ(f.store->text(CoverSettings::messageKey), "Back at 3 pm");

    // Written by something else: still shown clean.
    f.store->setText(CoverSettings::messageKey, "\u202Eevil\u202C  text\n");
    // The two direction controls are dropped and the double space shrinks to one.
    EXPECT_EQ(f.settings.message(), "evil text");
}

TEST(CoverSettings, EveryWriteIsAnnouncedOnceWhileTheTokenIsKept) {
    Fixture f;
    int told = 0;
    auto token = f.settings.observe([&] { ++told; });
    f.settings.setMessage("Away");
    f.settings.setMessage("Away"); // unchanged, still announced
    f.settings.setHighlights(true);
    EXPECT_EQ(told, 3);

    // Dropping the token ends the observation.
    token.reset();
    f.settings.setHighlights(false);
    EXPECT_EQ(told, 3);
}

TEST(CoverSettings, AnObserverMayStopObservingWhileBeingTold) {
    Fixture f;
    int later = 0;
    CoverSettings::Observation first;
    // Declared beforehand so that the callback can reset its own token in the middle of an
    // announcement; the second observer must still hear both writes.
    first = f.settings.observe([&] { first.reset(); });
    auto second = f.settings.observe([&] { ++later; });
    f.settings.setMessage("x");
    f.settings.setMessage("y");
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(later, 2);
}

} // namespace
} // namespace orvanta
