/*
 * Checks the connection state machine through its return value, its state and its log. An accepted
 * event moves the state silently, while a refused one leaves it alone and logs one line. The first
 * test covers each pairing of state and event, and the others pin the exact wording of refusals.
 */
#include "OrvantaHostCore/server/ConnectionStateMachine.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvanta {
namespace {

using Machine = ConnectionStateMachine;
using State = Machine::State;
using Event = Machine::Event;

TEST(ConnectionStateMachine, TheWholeTransitionTable) {
    const State states[] = {State::idle, State::grace, State::negotiating, State::connecting,
                            State::connected};
    // The two ends have columns of their own because the teardown flag picks the next state: true
    // leads to idle, false to grace.
    const Event events[] = {Event::began(),     Event::answered(),   Event::channelOpened(),
                            Event::ended(true), Event::ended(false), Event::graceExpired()};
    // One row per state, one column per event above; none is refused.
    const std::optional<State> table[5][6] = {
        {State::negotiating, {}, {}, {}, {}, {}},
        {State::negotiating, {}, {}, {}, {}, State::idle},
        {{}, State::connecting, {}, State::idle, State::grace, {}},
        {{}, {}, State::connected, State::idle, State::grace, {}},
        {{}, {}, {}, State::idle, State::grace, {}},
    };
    for (int s = 0; s < 5; ++s) {
        for (int e = 0; e < 6; ++e) {
            // A new machine and log for each of the 30 pairs, so no result depends on an earlier
            // one.
            Machine machine{states[s]};
            Log::Capture log;
            const bool accepted = machine.apply(events[e]);
            const std::string where =
                Machine::text(events[e]) + " while " + Machine::text(states[s]);
            EXPECT_EQ(accepted, table[s][e].has_value()) << where;
            // An empty cell means the state must not move: answered while idle is refused and
            // stays idle.
            EXPECT_EQ(machine.state, table[s][e].value_or(states[s])) << where;
            EXPECT_EQ(log.lines().size(), accepted ? 0u : 1u) << where;
        }
    }
}

// The first end already led to idle, where a second one has no transition.
TEST(ConnectionStateMachine, ASecondFinalEndIsRefusedAndLogged) {
    Machine machine;
    EXPECT_TRUE(machine.apply(Event::began()));
    EXPECT_TRUE(machine.isLive());
    EXPECT_TRUE(machine.apply(Event::ended(true)));
    // Capturing starts here, so the comparison below covers the refused event alone.
    Log::Capture log;
    EXPECT_FALSE(machine.apply(Event::ended(true)));
    EXPECT_EQ(machine.state, State::idle);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "host: illegal transition — ended(teardown: true) while idle, ignored"});
}

TEST(ConnectionStateMachine, RefusalLinesNameEventAndState) {
    struct Case {
        State state;
        Event event;
        const char* line;
    };
    const Case cases[] = {
        {State::grace, Event::ended(false),
         "host: illegal transition — ended(teardown: false) while grace, ignored"},
        {State::negotiating, Event::channelOpened(),
         "host: illegal transition — channelOpened while negotiating, ignored"},
        {State::connected, Event::answered(),
         "host: illegal transition — answered while connected, ignored"},
        {State::connecting, Event::graceExpired(),
         "host: illegal transition — graceExpired while connecting, ignored"},
        {State::connected, Event::began(),
         "host: illegal transition — began while connected, ignored"},
    };
    // Comparing the whole list also fails if a refusal logs a second line.
    for (const auto& c : cases) {
        Machine machine{c.state};
        Log::Capture log;
        machine.apply(c.event);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

} // namespace
} // namespace orvanta
