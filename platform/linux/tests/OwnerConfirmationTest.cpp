/*
 * Checks OwnerConfirmation, which passes a request to the configured front end and hands back its
 * yes or no. Without a front end it refuses. A refusal is logged with a number that tells the
 * cases apart: -5 when no front end is set, -2 when the front end says no.
 */
#include "platform/linux/OwnerConfirmation.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvanta {
namespace {

class OwnerConfirmationTest : public ::testing::Test {
protected:
    // The front end is shared by the whole process, so it is cleared for the next test.
    ~OwnerConfirmationTest() override { OwnerConfirmation::configure(nullptr); }

    std::vector<bool> answers;
    std::function<void(bool)> record = [this](bool confirmed) { answers.push_back(confirmed); };
    Log::Capture log;
};

TEST_F(OwnerConfirmationTest, RefusesUntilAFrontEndIsConfigured) {
    OwnerConfirmation::confirm(record);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(
        log.contains("host: Add a Device — Touch ID or the Mac's password not given (LAError -5)"));
}

TEST_F(OwnerConfirmationTest, PassesTheFrontEndsAnswerOnOnce) {
    OwnerConfirmation::configure(OwnerConfirmation::fixed(true));
    OwnerConfirmation::confirm(record);
    EXPECT_TRUE(log.lines().empty());

    OwnerConfirmation::configure(OwnerConfirmation::fixed(false));
    OwnerConfirmation::confirm(record);
    EXPECT_TRUE(
        log.contains("host: Add a Device — Touch ID or the Mac's password not given (LAError -2)"));

    // A front end that answers later, twice: the first answer counts.
    std::function<void(bool)> pending;
    OwnerConfirmation::configure([&](std::function<void(bool)> answer) { pending = answer; });
    OwnerConfirmation::confirm(record);
    // Still the two earlier answers: nothing is recorded until the front end calls back.
    EXPECT_EQ(answers.size(), 2u);
    pending(true);
    // This late refusal is dropped, so the record ends in true.
    pending(false);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));

    OwnerConfirmation::configure(nullptr);
    OwnerConfirmation::confirm(record);
    EXPECT_EQ(answers.back(), false);
    // The log spans the whole test, so this also shows that the front end's own refusal didn't log
    // -5.
    EXPECT_EQ(log.count("(LAError -5)"), 1u);
}

} // namespace
} // namespace orvanta
