/*
 * Checks the app lock's decisions, its passcode waits and the handling of a saved password, mostly
 * through tables of inputs and expected answers. The lock rows start from one locked state and
 * change only the facts they name, so they also show which fact outranks another. Many cases feed
 * in NaN, infinities or clocks that went backwards and expect the stricter answer or no answer,
 * not an open lock. Change a row only when the rule itself is meant to change.
 */
#include "OrvantaKit/device/AppLock.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/testing/OddNumbers.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using Facts = AppLockPolicy::Facts;
using A = AppLockPolicy::Answer;
using Passcode = AppLockPolicy::Passcode;
using Reason = AppLockPolicy::PasscodeReason;

using testing::inf;
using testing::nan;

// The time away is left at its default, so the row that changes nothing covers an unknown absence:
// it asks for the passcode and does not open.
Facts locked() {
    Facts facts;
    facts.lockOn = true;
    facts.passcode = Passcode::set;
    facts.requireAfter = 60;
    return facts;
}

TEST(AppLockPolicy, AnswersFromTheFacts) {
    struct Row {
        const char* name;
        Facts facts;
        A answer;
    };
    // Each call changes a fresh copy, so no row can affect another.
    const auto with = [](auto change) {
        Facts facts = locked();
        change(facts);
        return facts;
    };
    const Row rows[] = {
        {"off, no passcode", Facts{}, A{A::Open{}}},
        {"on, no passcode", with([](Facts& f) { f.passcode = Passcode::notSet; }),
         A{A::SetUpPasscode{}}},
        {"lost while off", with([](Facts& f) {
             // A lost passcode outranks the switch: a reset is required even with the lock off.
             f.passcode = Passcode::lost;
             f.lockOn = false;
         }),
         A{A::ResetRequired{}}},
        {"off with a passcode", with([](Facts& f) { f.lockOn = false; }), A{A::Open{}}},
        {"enrolment changed", with([](Facts& f) {
             // One second away would open the lock and Face ID is usable, yet changed enrolment
             // overrides both and demands the passcode.
             f.enrolmentChanged = true;
             f.faceIDUsable = true;
             f.awayFor = 1;
         }),
         A{A::Passcode{Reason::enrolmentChanged}}},
        {"enrolment changed, waiting", with([](Facts& f) {
             // Where the passcode would be asked for, a running wait takes its place and carries
             // the seconds left.
             f.enrolmentChanged = true;
             f.passcodeWait = 30;
         }),
         A{A::Wait{30}}},
        {"face failed", with([](Facts& f) { f.faceIDFailed = true; }),
         A{A::Passcode{Reason::faceIDFailed}}},
        {"face failed, waiting", with([](Facts& f) {
             f.faceIDFailed = true;
             f.passcodeWait = 0.5;
         }),
         A{A::Wait{0.5}}},
        {"away 59 s", with([](Facts& f) { f.awayFor = 59; }), A{A::Open{}}},
        {"away 0 s", with([](Facts& f) { f.awayFor = 0; }), A{A::Open{}}},
        {"away 60 s", with([](Facts& f) {
             // The limit is exclusive: 59 seconds away still opens, while exactly 60 locks. The
             // false in the answer goes with the device passcode not being allowed; the rows that
             // allow it expect true.
             f.awayFor = 60;
             f.faceIDUsable = true;
         }),
         A{A::FaceID{false}}},
        {"away briefly while a wait runs", with([](Facts& f) {
             // A running wait cancels the grace for short absences, so leaving and returning
             // quickly does not get round it.
             f.awayFor = 1;
             f.passcodeWait = 5;
         }),
         A{A::Wait{5}}},
        {"away -30 s", with([](Facts& f) {
             // A negative absence, as from a clock set back, does not count as a short one.
             f.awayFor = -30;
             f.faceIDUsable = true;
             f.iPhonePasscodeAllowed = true;
         }),
         A{A::FaceID{true}}},
        {"away NaN", with([](Facts& f) { f.awayFor = nan; }), A{A::Passcode{Reason::noFaceID}}},
        {"away -inf", with([](Facts& f) { f.awayFor = -inf; }), A{A::Passcode{Reason::noFaceID}}},
        {"away unknown", with([](Facts&) {}), A{A::Passcode{Reason::noFaceID}}},
        {"wait NaN", with([](Facts& f) {
             // A NaN wait must neither open the lock after a one-second absence nor be answered as
             // a wait.
             f.awayFor = 1;
             f.passcodeWait = nan;
         }),
         A{A::Passcode{Reason::noFaceID}}},
        {"require NaN", with([](Facts& f) {
             f.awayFor = 1;
             f.requireAfter = nan;
         }),
         A{A::Passcode{Reason::noFaceID}}},
        {"face usable, short wait", with([](Facts& f) {
             // A wait holds back only the passcode; Face ID is still offered. Without a usable
             // face, the last row gets the wait.
             f.faceIDUsable = true;
             f.passcodeWait = 0.5;
         }),
         A{A::FaceID{false}}},
        {"device passcode allowed", with([](Facts& f) { f.iPhonePasscodeAllowed = true; }),
         A{A::FaceID{true}}},
        {"no face, waiting", with([](Facts& f) { f.passcodeWait = 60; }), A{A::Wait{60}}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppLockPolicy::answer(row.facts), row.answer) << row.name;
}

TEST(AppLockPolicy, StoredStateAndRequireAfter) {
    using Read = AppLockPolicy::StateRead;
    EXPECT_EQ(AppLockPolicy::stateRead(0, false), Read::found);
    // The same status reads as notYet or notFound depending on the flag alone, so the flag must be
    // true before a missing state is taken as missing.
    EXPECT_EQ(AppLockPolicy::stateRead(-25300, false), Read::notYet);
    EXPECT_EQ(AppLockPolicy::stateRead(-25300, true), Read::notFound);
    EXPECT_EQ(AppLockPolicy::stateRead(-25308, true), Read::notYet);
    EXPECT_EQ(AppLockPolicy::stateRead(-34018, true), Read::unreadable);

    // With nothing stored, the flag picks 300 or 0 seconds.
    EXPECT_EQ(AppLockPolicy::requireAfter(std::nullopt, true), 300);
    EXPECT_EQ(AppLockPolicy::requireAfter(std::nullopt, false), 0);
    for (double choice : AppLockPolicy::requireAfterChoices)
        EXPECT_EQ(AppLockPolicy::requireAfter(choice, true), choice);
    // A value that is not one of the choices becomes 0 and is not rounded to a neighbour, as 60.5
    // shows.
    for (double other : {120.0, 60.5, -60.0, nan, inf})
        EXPECT_EQ(AppLockPolicy::requireAfter(other, true), 0) << other;
}

TEST(PasscodeWaits, WaitsGrowWithFailures) {
    // Four failures cost nothing, the fifth starts the waits, and from the eighth on they stay at
    // 3600. The ends of the table check that a negative count acts like zero and that the largest
    // one does not overflow.
    const std::pair<std::int64_t, double> rows[] = {
        {-1, 0},   {0, 0},     {4, 0},
        {5, 60},   {6, 300},   {7, 900},
        {8, 3600}, {20, 3600}, {std::numeric_limits<std::int64_t>::max(), 3600}};
    for (const auto& [failures, seconds] : rows)
        EXPECT_EQ(PasscodeWaits::wait(failures), seconds) << failures;
}

TEST(PasscodeWaits, AnUnknownWaitStaysUnknown) {
    using M = PasscodeWaits::Moment;
    // The elapsed time is the difference of the second numbers, 80 - 50 = 30. The first numbers
    // only have to agree: 4.9 apart passes, 5 apart gives no answer.
    EXPECT_EQ(M::elapsed({1000, 50}, {1004.9, 80}), 30);
    EXPECT_EQ(M::elapsed({1000, 50}, {1005, 80}), std::nullopt);
    // The second number going backwards gives no answer, not a negative time.
    EXPECT_EQ(M::elapsed({1000, 50}, {1000, 49}), std::nullopt);
    EXPECT_EQ(M::elapsed({nan, 50}, {nan, 60}), std::nullopt);
    EXPECT_EQ(M::elapsed({1000, inf}, {1000, inf}), std::nullopt);
    EXPECT_EQ(M::elapsed({1000, -inf}, {1000, 5}), std::nullopt);

    EXPECT_EQ(PasscodeWaits::remaining(4, {0, 0}, {100, 0}),
              0); // no wait: the moments don't matter
    // 61 of the 60 seconds have passed, and the result stops at 0 instead of going to -1.
    EXPECT_EQ(PasscodeWaits::remaining(5, {1000, 50}, {1000, 111}), 0);
    // Five failures mean 60 seconds; 70 - 50 = 20 have passed, so 40 remain.
    EXPECT_EQ(PasscodeWaits::remaining(5, {1000, 50}, {1000, 70}), 40);
    EXPECT_EQ(PasscodeWaits::remaining(8, {1000, 50}, {2000, 5}), std::nullopt); // restarted
    EXPECT_EQ(PasscodeWaits::remaining(6, {1000, inf}, {1000, inf}), std::nullopt);
}

TEST(PasscodeWaits, MomentsNeedBothClocks) {
    using M = PasscodeWaits::Moment;
    // Both numbers are exact in binary, so the trip through JSON text can be compared for
    // equality.
    const M moment{812.25, 33.5};
    EXPECT_EQ(M::fromJson(json::Json::parse(moment.toJson().dump())), moment);
    EXPECT_THROW(M::fromJson(json::Json::parse(R"({"boot": 1})")), OrvantaError);
    // A number written as a string is refused, not converted.
    EXPECT_THROW(M::fromJson(json::Json::parse(R"({"boot": 1, "uptime": "2"})")), OrvantaError);
}

TEST(SavedPassword, ReadsAndOffers) {
    const std::pair<std::int32_t, SavedPasswordRead> rows[] = {
        {-25308, SavedPasswordRead::notNow},    {-25291, SavedPasswordRead::notNow},
        {-25293, SavedPasswordRead::cancelled}, {-128, SavedPasswordRead::cancelled},
        {-25300, SavedPasswordRead::gone},      {0, SavedPasswordRead::gone}};
    // Status 0 belongs with gone here, so this mapping does not report a successful read.
    for (const auto& [status, read] : rows)
        EXPECT_EQ(savedPasswordReadFrom(status), read) << status;

    auto toSave = PasswordToSave::make("hunter2", Bytes{4, 1, 2});
    // The password is withheld until it is marked as typed, and then given only for exactly the
    // same bytes: a shorter prefix and a longer run both get nothing.
    EXPECT_EQ(toSave.passwordFor(Bytes{4, 1, 2}), std::nullopt); // not typed yet
    toSave.markTyped();
    EXPECT_EQ(toSave.passwordFor(Bytes{4, 1, 2}), "hunter2");
    EXPECT_EQ(toSave.passwordFor(Bytes{4, 1}), std::nullopt);
    EXPECT_EQ(toSave.passwordFor(Bytes{4, 1, 2, 0}), std::nullopt);
}

} // namespace
} // namespace orvanta
