/*
 * Checks when a copy written to the pasteboard counts as lapsed, over elapsed time, change count
 * and the request to lapse at once.
 */
#include "OrvantaKit/clipboard/MacCopyLapse.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(MacCopyLapse, LapsesOnlyWhileThePasteboardStillHoldsTheCopy) {
    using namespace std::chrono_literals;
    const ReferenceDate::TimePoint written{1'700'000'000s};
    const MacCopyLapse copy{42, written};
    struct Case {
        std::int64_t changeCount;
        bool atOnce;
        std::chrono::milliseconds after;
        bool lapsed;
    };
    // Exactly 120 seconds already counts as lapsed. A change count of 43 means other content has
    // replaced the copy, so neither ten minutes nor asking at once makes it lapse.
    const Case cases[] = {
        {42, false, 119'999ms, false}, {42, false, 120'000ms, true}, {42, true, 0ms, true},
        {43, false, 600'000ms, false}, {43, true, 0ms, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copy.hasLapsed(c.changeCount, c.atOnce, written + c.after), c.lapsed)
            << c.changeCount << " " << c.atOnce << " " << c.after.count() << " ms";
}

} // namespace
} // namespace orvanta
