/*
 * Checks how a connected device's unlock text is carried to a locked Mac's lock screen and what
 * the device hears back. Each test sends the text through the fake peer's onUnlock, moves virtual
 * time on, then compares three records: the peer's calls, the captured log and the simulated
 * desktop. The text goes either into a password field, which may first have to be revealed, or
 * through typeIntoGrab where that callback is set. Tests that need a locked Mac must call
 * lockScreen() before unlock(), since it is what connects the simulated desktop to the server.
 */
#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaKit/wire/Hex.h"
#include "platform/sim/SimDesktop.h"

namespace orvanta {
namespace {

const std::string password = "correct horse 7";

// The simulated lock screen is given the hex SHA-256 of its password, not the text itself.
std::string hashOf(const std::string& text) {
    return hexString(sha256(viewOf(text)));
}

// A connected session on a simulated desktop whose lock screen the test describes.
class Unlock : public test::SessionFixture {
protected:
    // The server already has its environment when a test body runs, so binding the simulation to
    // the fixture's copy alone would not reach it. The simulation is bound to a scratch copy, and
    // just the lockScreen part is carried over to the running server. That part is replaced whole,
    // so callbacks a test sets on it have to be set afterwards.
    void lockScreen(SimLockScreen::Reveal reveal, bool fieldTakesFocus = true) {
        HostEnvironment bound = fake.environment;
        bindSim(bound, sim);
        sim->setLockScreen({hashOf(password), reveal, fieldTakesFocus, 0.0});
        sim->setLocked(true);
        auto& lock = const_cast<HostEnvironment&>(server->environment).lockScreen;
        lock = bound.lockScreen;
    }
    // Keeps the order of the calls and drops those not about an unlock, so an empty vector means
    // the device got no answer.
    std::vector<std::string> results() const {
        std::vector<std::string> out;
        for (const auto& call : peer->calls)
            if (call.rfind("unlock-result", 0) == 0)
                out.push_back(call);
        return out;
    }
    void unlock(const std::string& text) { peer->onUnlock(ChannelMessage::Unlock::of(text).text); }

    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    std::shared_ptr<test::FakeHostPeer> peer = connect(a);
    // Declared after peer, so capturing starts once connect(a) has returned.
    Log::Capture log;
};

TEST_F(Unlock, TheRightTextTypedIntoTheFieldUnlocksAndOnlyFixedLinesAreWritten) {
    lockScreen(SimLockScreen::Reveal::shown);
    unlock(password);
    advance(5);
    EXPECT_FALSE(sim->isLocked());
    EXPECT_EQ(results(), std::vector<std::string>{"unlock-result typed"});
    EXPECT_TRUE(log.contains("host: typed the device's unlock into the lock screen's password "
                             "field"));
    // The field is on show from the start, so no reveal step is due.
    EXPECT_FALSE(log.contains("reveal"));
    EXPECT_FALSE(log.contains("no password field"));
    // Looks for every run of four characters, so a partly logged password fails too: the 15
    // characters give 12 runs, from "corr" to "se 7". A new password must share no such run with
    // the fixed log lines.
    for (const auto& line : log.lines())
        for (std::size_t i = 0; i + 4 <= password.size(); ++i)
            EXPECT_EQ(line.find(password.substr(i, 4)), std::string::npos) << line;
}

TEST_F(Unlock, EachLockScreenEndsTheWayItShould) {
    struct Case {
        const char* name;
        SimLockScreen::Reveal reveal;
        bool fieldTakesFocus;
        std::vector<std::string> results;
        std::size_t revealLines;
        // For a typed result this is the first line saying the field appeared; otherwise it is the
        // last outcome line in the log.
        std::string lastLine;
    };
    const std::vector<Case> cases = {
        {"the field behind the picture click",
         SimLockScreen::Reveal::pictureClick,
         true,
         {"unlock-result typed"},
         3,
         "host: reveal — clicked 0.50,0.40 on AXImage; field after it: yes"},
        {"a field that never shows",
         SimLockScreen::Reveal::never,
         true,
         {"unlock-result not-ready"},
         3,
         "host: unlock dropped — no password field on the lock screen"},
        {"a field that won't take the keyboard",
         SimLockScreen::Reveal::shown,
         false,
         {"unlock-result not-ready"},
         0,
         "host: unlock dropped — the password field didn't take focus"},
    };
    for (const auto& c : cases) {
        lockScreen(c.reveal, c.fieldTakesFocus);
        // One peer and one log serve all rounds, so both are emptied to keep an earlier round's
        // answer out of this one.
        peer->calls.clear();
        log.clear();
        // A fake peer is never heard from: the session must not go stale meanwhile.
        server->lastActivity = fake.environment.clock->now();
        unlock(password);
        advance(8);
        EXPECT_EQ(results(), c.results) << c.name;
        EXPECT_EQ(log.count("host: reveal — "), c.revealLines) << c.name;
        ASSERT_FALSE(log.lines().empty()) << c.name;
        const auto lines = log.lines();
        // Searches from the end, and only among the outcome lines, because unrelated lines may
        // come after them.
        const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
            return l.rfind("host: reveal", 0) == 0 || l.rfind("host: unlock dropped", 0) == 0 ||
                   l.rfind("host: typed", 0) == 0;
        });
        // A typed unlock finishes with a "host: typed" line, so the reveal that found the field
        // has to be looked up by its own text.
        if (c.results.front() == "unlock-result typed")
            EXPECT_EQ(*std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) {
                                        return l.find("field after it: yes") != std::string::npos;
                                    }),
                      c.lastLine)
                << c.name;
        else
            EXPECT_EQ(*last, c.lastLine) << c.name;
        sim->setLocked(false);
    }
}

// The outcome is a by-value parameter and so lives in the coroutine's own frame. A capturing
// lambda written as a coroutine would instead depend on the lambda object staying alive.
QCoro::Task<HostEnvironment::GrabbedTyping> answer(HostEnvironment::GrabbedTyping outcome) {
    co_return outcome;
}

TEST_F(Unlock, WhereTheLockerHoldsTheKeyboardItsTypingAloneAnswers) {
    using Typing = HostEnvironment::GrabbedTyping;
    struct Case {
        Typing typing;
        const char* result;
        const char* line;
    };
    const Case cases[] = {
        {Typing::typed, "unlock-result typed",
         "host: typed the device's unlock into the lock screen's password field"},
        {Typing::nothingHoldsKeyboard, "unlock-result not-ready",
         "host: unlock dropped — no lock screen holds the keyboard, so nothing was typed"},
        {Typing::untypable, "unlock-result not-ready",
         "host: unlock dropped — the keyboard map can't type it, so nothing was typed"},
        {Typing::noDisplay, "unlock-result not-ready",
         "host: unlock dropped — no lock screen process to type into"},
    };
    for (const auto& c : cases) {
        // A lock screen with no field to find: only the keyboard's holder can answer.
        lockScreen(SimLockScreen::Reveal::never);
        std::string typed;
        // Has to follow lockScreen(), which would overwrite the callback.
        const_cast<HostEnvironment&>(server->environment).lockScreen.typeIntoGrab =
            [&typed, outcome = c.typing](std::shared_ptr<const SecretText> text) {
                typed = text->view();
                return answer(outcome);
            };
        peer->calls.clear();
        log.clear();
        server->lastActivity = fake.environment.clock->now();
        unlock(password);
        advance(8);
        EXPECT_EQ(results(), std::vector<std::string>{c.result}) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        // The callback got the whole text in every round, including those whose outcome is a
        // refusal.
        EXPECT_EQ(typed, password) << c.line;
        // This lock screen never shows a field, so a search for one would have left these lines:
        // with typeIntoGrab set, none is made.
        EXPECT_FALSE(log.contains("reveal")) << c.line;
        EXPECT_FALSE(log.contains("no password field")) << c.line;
        sim->setLocked(false);
    }
}

TEST_F(Unlock, AnUnlockedMacIsSaidSoAtOnce) {
    // Counted beforehand because connecting may already have woken the screen; only the difference
    // matters.
    const auto wakes = fake.count("lockScreen.wake");
    unlock(password);
    // No time is advanced first: the answer must come within the onUnlock call itself.
    EXPECT_EQ(results(), std::vector<std::string>{"unlock-result not-locked"});
    EXPECT_TRUE(log.contains("host: unlock dropped — the Mac isn't locked"));
    EXPECT_EQ(fake.count("lockScreen.wake"), wakes);
}

TEST_F(Unlock, APeerReplacedMeanwhileHearsNothing) {
    lockScreen(SimLockScreen::Reveal::shown);
    unlock(password);
    // The session ends before virtual time moves, so the unlock is still pending and must stop
    // without typing or answering.
    server->endSession(SessionHistory::End::deviceDisconnected, true);
    advance(5);
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(sim->isLocked());
    EXPECT_EQ(sim->textsTyped(), 0u);
}

TEST_F(Unlock, ASecondUnlockWhileOneRunsIsDropped) {
    lockScreen(SimLockScreen::Reveal::shown);
    unlock("wrong one");
    // Short enough that the first unlock is still running when the second arrives.
    advance(0.1);
    unlock(password);
    advance(6);
    EXPECT_EQ(log.count("host: unlock dropped — one is already under way"), 1u);
    EXPECT_EQ(sim->textsTyped(), 1u);
    // "typed" reports the typing, not its success: the wrong text earns it and the desktop stays
    // locked. The dropped request gets no result of its own.
    EXPECT_EQ(results(), std::vector<std::string>{"unlock-result typed"});
    EXPECT_TRUE(sim->isLocked());
    // The next one runs.
    unlock(password);
    advance(6);
    EXPECT_FALSE(sim->isLocked());
}

} // namespace
} // namespace orvanta
