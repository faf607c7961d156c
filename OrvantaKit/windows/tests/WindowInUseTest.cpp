/*
 * Checks which window counts as the one in use, given the front app and a window list, and how two
 * possible windows are tried in turn against a predicate. A `Listed` row gives process, window
 * number, layer and whether the window is listable.
 */
#include "OrvantaKit/windows/WindowInUse.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using WindowInUse::Listed;

TEST(WindowInUse, Pick) {
    struct Case {
        const char* what;
        std::optional<Pid> front;
        std::vector<Listed> list;
        std::optional<WindowNumber> picked;
    };
    // In the fourth row the front app's first window, 5, is not listable, so the first listable
    // window of the list, 7, wins over that app's own 6.
    const Case cases[] = {
        {"empty", 10, {}, std::nullopt},
        {"the front app's window", 10, {{11, 7, 0, true}, {10, 5, 0, true}}, 5},
        {"front app's first window unlistable", 10, {{10, 5, 0, false}, {11, 7, 0, true}}, 7},
        {"front app's second window only by the general rule",
         10,
         {{10, 5, 0, false}, {11, 7, 0, true}, {10, 6, 0, true}},
         7},
        {"front app's window behind another layer", 10, {{10, 3, 25, true}, {10, 5, 0, true}}, 5},
        {"front app's unnumbered window skipped", 10, {{10, 0, 0, true}, {10, 5, 0, true}}, 5},
        {"front unknown", std::nullopt, {{10, 2, 3, true}, {10, 5, 0, false}, {11, 7, 0, true}}, 7},
        {"front app without windows", 12, {{11, 7, 0, true}}, 7},
        {"numbers 0 only", std::nullopt, {{10, 0, 0, true}, {11, 0, 0, true}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowInUse::pick(c.front, c.list), c.picked) << c.what;
}

TEST(WindowInUse, FirstAccepted) {
    const auto nine = [](WindowNumber n) { return n == 9; };
    const auto none = [](WindowNumber) { return false; };
    const auto any = [](WindowNumber) { return true; };
    EXPECT_EQ(WindowInUse::firstAccepted(std::nullopt, 9, nine), 9u);
    // Two numbers are present but neither is accepted, so there is no result.
    EXPECT_EQ(WindowInUse::firstAccepted(3, 9, none), std::nullopt);
    // Both would be accepted here, so the first argument takes precedence.
    EXPECT_EQ(WindowInUse::firstAccepted(3, 9, any), 3u);
    EXPECT_EQ(WindowInUse::firstAccepted(3, 9, nine), 9u);
    EXPECT_EQ(WindowInUse::firstAccepted(std::nullopt, std::nullopt, any), std::nullopt);
}

} // namespace
} // namespace orvanta
