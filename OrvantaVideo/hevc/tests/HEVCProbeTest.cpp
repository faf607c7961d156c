#include "OrvantaVideo/hevc/HEVCProbe.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A probe whose checks run when the test says, on a clock the test moves.
struct Fixture {
    Fixture() {
        probe = HEVCProbe::make(
            [this](int width, int height) {
                opened.emplace_back(width, height);
                if (refuse)
                    throw std::runtime_error("refused");
            },
            [this](double delay, std::function<void()> work) {
                scheduled.emplace_back(now + delay, std::move(work));
            },
            [this](std::function<void()> work) { checks.push_back(std::move(work)); },
            [this] { return now; });
    }

    void runChecks() {
        auto due = std::move(checks);
        checks.clear();
        for (auto& work : due)
            work();
    }
    // Runs the next scheduled work at its time; its time.
    double runNext() {
        auto [at, work] = std::move(scheduled.front());
        scheduled.erase(scheduled.begin());
        now = at;
        work();
        return at;
    }

    Log::Capture log;
    double now = 0;
    bool refuse = true;
    bool idle = true;
    std::vector<std::pair<int, int>> opened;
    std::vector<std::pair<double, std::function<void()>>> scheduled;
    std::vector<std::function<void()>> checks;
    std::shared_ptr<HEVCProbe> probe;
};

TEST(HEVCProbe, TheFirstSizeThatFailsIsTheAnswer) {
    Fixture f;
    f.probe->start([&] { return f.idle; });
    EXPECT_EQ(f.probe->readAnswer(), std::nullopt);
    f.runChecks();
    EXPECT_EQ(f.probe->readAnswer(), false);
    EXPECT_EQ(f.opened, (std::vector<std::pair<int, int>>{{2360, 1640}}));
    EXPECT_EQ(f.log.lines(),
              (std::vector<std::string>{
                  "video: this Mac can't encode HEVC in hardware at 2360×1640: refused",
                  "video: HEVC check: no"}));

    Fixture yes;
    yes.refuse = false;
    yes.probe->start([] { return true; });
    yes.runChecks();
    EXPECT_EQ(yes.probe->readAnswer(), true);
    EXPECT_EQ(yes.opened, (std::vector<std::pair<int, int>>{{2360, 1640}, {1640, 2360}}));
    EXPECT_TRUE(yes.scheduled.empty());
}

TEST(HEVCProbe, ANoIsCheckedAgainAtMostThreeTimesInTenMinutesAndOnlyWhileIdle) {
    Fixture f;
    f.probe->start([&] { return f.idle; });
    f.runChecks();
    ASSERT_EQ(f.scheduled.size(), 1u);
    EXPECT_EQ(f.scheduled[0].first, 200);

    // Tries at 0, 100 and 300 s: a re-check at 350 s waits until the first is 600 s old.
    f.scheduled[0].first = 100;
    f.runNext();
    f.runChecks();
    f.scheduled[0].first = 300;
    f.runNext();
    f.runChecks();
    f.scheduled[0].first = 350;
    f.runNext();
    EXPECT_TRUE(f.checks.empty());
    ASSERT_EQ(f.scheduled.size(), 1u);
    EXPECT_EQ(f.scheduled[0].first, 600);

    // Busy at 600 s: asked again every 30 s until idle.
    f.idle = false;
    f.runNext();
    EXPECT_EQ(f.scheduled[0].first, 630);
    f.idle = true;
    f.runNext();
    EXPECT_EQ(f.checks.size(), 1u);

    f.refuse = false;
    f.runChecks();
    EXPECT_EQ(f.probe->readAnswer(), true);
    EXPECT_TRUE(f.scheduled.empty());
}

TEST(HEVCProbe, StartsOnceAndStopsForGood) {
    Fixture f;
    bool secondUsed = false;
    f.probe->start([] { return true; });
    f.probe->start([&] {
        secondUsed = true;
        return true;
    });
    EXPECT_EQ(f.checks.size(), 1u);
    f.runChecks();
    f.runNext();
    EXPECT_TRUE(secondUsed);
    f.probe->stop();
    f.runChecks();
    EXPECT_TRUE(f.scheduled.empty());

    Fixture stopped;
    stopped.probe->stop();
    stopped.probe->start([] { return true; });
    EXPECT_TRUE(stopped.checks.empty());
    EXPECT_EQ(stopped.probe->readAnswer(), std::nullopt);
}

TEST(HEVCProbe, TheMeasuredCheckEncodesAndTimesTheFrames) {
    EXPECT_NO_THROW(HEVCProbe::measure(128, 96));
    EXPECT_STREQ(HEVCProbe::TooSlow(21.34).what(), "tooSlow(21.3)");
}

} // namespace
} // namespace orvanta
