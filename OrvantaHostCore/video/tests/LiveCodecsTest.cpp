/*
 * Exercises how the HEVC answer is chosen and stored in the environment. A setting text becomes a
 * check mode, bind installs the hooks for that mode, and startHEVCCheck then produces the answer
 * that hevcEncodes reports. The tests use the fixed and the remembered answers, so no measurement
 * is needed.
 */
#include "OrvantaHostCore/video/LiveCodecs.h"

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaVideo/hevc/HEVCEncoder.h"
#include "OrvantaVideo/hevc/HEVCProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvanta {
namespace {

using LiveCodecs::Check;

TEST(LiveCodecs, TheSettingPicksTheCheck) {
    EXPECT_EQ(LiveCodecs::checkSetting("yes"), Check::yes);
    EXPECT_EQ(LiveCodecs::checkSetting("no"), Check::no);
    EXPECT_EQ(LiveCodecs::checkSetting("measure"), Check::measure);
    // Matching is case-sensitive: "Yes" is treated like a missing setting and falls back to the
    // kept answer.
    EXPECT_EQ(LiveCodecs::checkSetting("Yes"), Check::kept);
    EXPECT_EQ(LiveCodecs::checkSetting(std::nullopt), Check::kept);
}

TEST(LiveCodecs, AFixedAnswerNeedsNoMeasuring) {
    for (const auto check : {Check::yes, Check::no}) {
        Log::Capture log;
        test::FakeEnvironment fake;
        LiveCodecs::bind(fake.environment, check);
        EXPECT_TRUE(fake.environment.isAppleSilicon);
        // Binding alone gives no answer, not even for a fixed mode; it is there only after the
        // check has been started.
        EXPECT_EQ(fake.environment.hevcEncodes(), std::nullopt);
        fake.environment.startHEVCCheck([] { return true; });
        // The check's line is the last thing it does, after the answer is set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log.count("video: HEVC check: ") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fake.environment.hevcEncodes(), check == Check::yes);
        EXPECT_EQ(log.contains("video: this Mac can't encode HEVC in hardware at 2360×1640: "
                               "turned off by the hevcCheck setting"),
                  check == Check::no);
        // A fixed "no" is never checked again.
        fake.scheduler->advance(1000);
        EXPECT_EQ(log.count("video: HEVC check: "), 1u);

        // An encoder can be made and started even when the answer is no, so the answer does not
        // block the maker itself.
        const auto encoder = fake.environment.makeHEVCEncoder();
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->startEncode({64, 64, 1000, 60}, 1), 0);
    }
}

TEST(LiveCodecs, TheAnswerMeasuredBeforeOnThisMachineIsReadFromTheSettings) {
    Log::Capture log;
    test::FakeEnvironment fake;
    // Both entries are seeded: the answer, and the machine inputs it was measured with, which here
    // equal those of the running machine.
    fake.environment.settings->setText(LiveCodecs::answerKey, "yes");
    fake.environment.settings->setText(LiveCodecs::measuredOnKey, HEVCProbe::machineInputs());
    LiveCodecs::bind(fake.environment, Check::kept);
    fake.environment.startHEVCCheck([] { return true; });
    // Read straight after the start without a wait loop, so a remembered answer has to be set
    // before startHEVCCheck returns.
    EXPECT_EQ(fake.environment.hevcEncodes(), true);
    EXPECT_TRUE(log.contains("video: HEVC check: yes, as measured before on "));
}

} // namespace
} // namespace orvanta
