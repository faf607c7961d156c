#include "OrvantaVideo/hevc/HEVCProbe.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

namespace orvanta {
namespace {

// A probe whose checks run when the test says, on a clock the test moves.
struct ProbeFixture {
    explicit ProbeFixture(std::optional<HEVCProbe::Memory> memory = std::nullopt) {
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
            [this] { return now; }, std::move(memory));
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
    ProbeFixture f;
    f.probe->start([&] { return f.idle; });
    EXPECT_EQ(f.probe->readAnswer(), std::nullopt);
    f.runChecks();
    EXPECT_EQ(f.probe->readAnswer(), false);
    EXPECT_EQ(f.opened, (std::vector<std::pair<int, int>>{{2360, 1640}}));
    EXPECT_EQ(f.log.lines(),
              (std::vector<std::string>{
                  "video: this Mac can't encode HEVC in hardware at 2360×1640: refused",
                  "video: HEVC check: no"}));

    ProbeFixture yes;
    yes.refuse = false;
    yes.probe->start([] { return true; });
    yes.runChecks();
    EXPECT_EQ(yes.probe->readAnswer(), true);
    EXPECT_EQ(yes.opened, (std::vector<std::pair<int, int>>{{2360, 1640}, {1640, 2360}}));
    EXPECT_TRUE(yes.scheduled.empty());
}

TEST(HEVCProbe, ANoIsCheckedAgainAtMostThreeTimesInTenMinutesAndOnlyWhileIdle) {
    ProbeFixture f;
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
    ProbeFixture f;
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

    ProbeFixture stopped;
    stopped.probe->stop();
    stopped.probe->start([] { return true; });
    EXPECT_TRUE(stopped.checks.empty());
    EXPECT_EQ(stopped.probe->readAnswer(), std::nullopt);
}

// Settings that outlive one probe, as they outlive one run.
struct KeptSettings {
    HEVCProbe::Memory memory(bool measureAtStart = false) {
        return {[this] { return kept; }, [this](const HEVCProbe::Kept& value) { kept = value; },
                [this] { return inputs; }, measureAtStart};
    }

    std::optional<HEVCProbe::Kept> kept;
    std::string inputs = "Some CPU, 8 cores, libx265 3.5";
};

TEST(HEVCProbe, AKeptAnswerIsNotMeasuredAgainUntilWhatItDependsOnChanges) {
    KeptSettings settings;
    ProbeFixture f(settings.memory());
    f.probe->start([] { return true; });
    f.runChecks();
    ASSERT_EQ(f.opened.size(), 1u);
    // The answer is kept (on the main thread) as soon as it is known.
    EXPECT_EQ(f.runNext(), 0);
    EXPECT_EQ(settings.kept, (HEVCProbe::Kept{false, settings.inputs}));

    // An hour of idling re-checks nothing while the machine and the library stay the same.
    while (f.now < 3600 && f.checks.empty())
        f.runNext();
    EXPECT_TRUE(f.checks.empty());
    EXPECT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.log.count("video: HEVC check: "), 1u);

    // A new libx265: the next re-check measures, and keeps the new answer.
    settings.inputs = "Some CPU, 8 cores, libx265 4.0";
    const double changed = f.now;
    f.runNext();
    EXPECT_LE(f.now, changed + HEVCProbe::recheckAfter);
    ASSERT_EQ(f.checks.size(), 1u);
    f.refuse = false;
    f.runChecks();
    EXPECT_EQ(f.probe->readAnswer(), true);
    f.runNext();
    EXPECT_EQ(settings.kept, (HEVCProbe::Kept{true, settings.inputs}));
    EXPECT_TRUE(f.scheduled.empty());
}

TEST(HEVCProbe, ALaterRunTakesTheKeptAnswerUnlessTheUserAsksToMeasure) {
    KeptSettings settings;
    settings.kept = HEVCProbe::Kept{false, settings.inputs};
    ProbeFixture later(settings.memory());
    later.probe->start([] { return true; });
    EXPECT_TRUE(later.checks.empty());
    EXPECT_EQ(later.probe->readAnswer(), false);
    EXPECT_TRUE(later.log.contains(
        "video: HEVC check: no, as measured before on Some CPU, 8 cores, libx265 3.5"));
    // Its re-checks, too, only look at what the answer depends on.
    later.runNext();
    later.runNext();
    EXPECT_TRUE(later.checks.empty());

    // Another machine's answer is no answer here.
    settings.inputs = "Other CPU, 4 cores, libx265 3.5";
    ProbeFixture moved(settings.memory());
    moved.probe->start([] { return true; });
    EXPECT_EQ(moved.checks.size(), 1u);

    settings.kept = HEVCProbe::Kept{false, settings.inputs};
    ProbeFixture asked(settings.memory(true));
    asked.probe->start([] { return true; });
    ASSERT_EQ(asked.checks.size(), 1u);
    asked.refuse = false;
    asked.runChecks();
    asked.runNext();
    EXPECT_EQ(settings.kept, (HEVCProbe::Kept{true, settings.inputs}));
}

TEST(HEVCProbe, TheMeasuredCheckEncodesAndTimesTheFrames) {
    EXPECT_NO_THROW(HEVCProbe::measure(128, 96));
    EXPECT_STREQ(HEVCProbe::TooSlow(21.34).what(), "tooSlow(21.3)");
    // "<model>, <n> cores, libx265 <version>"
    const auto inputs = HEVCProbe::machineInputs();
    EXPECT_NE(inputs.find(" cores, libx265 "), std::string::npos) << inputs;
}

// Run on fewer cores (taskset, a container), the kept answer is not this one's: it is measured
// again.
TEST(HEVCProbe, TheInputsCountTheCoresThisProcessMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::string onOne;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (::sched_setaffinity(0, sizeof one, &one) == 0)
            onOne = HEVCProbe::machineInputs();
    });
    pinned.join();
    EXPECT_NE(onOne.find(", 1 cores, "), std::string::npos) << onOne;
    const auto all = HEVCProbe::machineInputs();
    EXPECT_NE(all.find(", " + std::to_string(CPU_COUNT(&allowed)) + " cores, "), std::string::npos)
        << all;
}

} // namespace
} // namespace orvanta
