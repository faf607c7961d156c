/*
 * Checks when a rendezvous failure is worth retrying, which depends on a flag the caller passes,
 * and when two failures count as equal. Each row of the table is tried with both values of the
 * flag.
 */
#include "OrvantaKit/transport/RendezvousFailure.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(RendezvousFailure, WorthRetrying) {
    struct Case {
        Rendezvous::Failure failure;
        bool whenAway;
        bool whenHere;
    };
    // Only "offline" and "busy" depend on the flag: they are worth retrying with true and not with
    // false.
    const Case cases[] = {
        {Rendezvous::Failure::lost(), true, true},
        {Rendezvous::Failure::refused("offline"), true, false},
        {Rendezvous::Failure::refused("busy"), true, false},
        {Rendezvous::Failure::refused("untrusted"), false, false},
        {Rendezvous::Failure::refused("expired"), false, false},
        {Rendezvous::Failure::refused("rate"), false, false},
        {Rendezvous::Failure::refused("maintenance"), true, true},
        {Rendezvous::Failure::refused(""), true, true},
    };
    for (const auto& c : cases) {
        const std::string name = c.failure.refusal() ? *c.failure.refusal() : "lost";
        EXPECT_EQ(c.failure.worthRetrying(true), c.whenAway) << name;
        EXPECT_EQ(c.failure.worthRetrying(false), c.whenHere) << name;
    }
}

TEST(RendezvousFailure, EqualByCaseAndReason) {
    EXPECT_EQ(Rendezvous::Failure::refused("rate"), Rendezvous::Failure::refused("rate"));
    EXPECT_NE(Rendezvous::Failure::refused("rate"), Rendezvous::Failure::refused("busy"));
    // A refusal whose text happens to be "lost" is still a refusal, so the case counts as well as
    // the text.
    EXPECT_NE(Rendezvous::Failure::refused("lost"), Rendezvous::Failure::lost());
    EXPECT_EQ(Rendezvous::Failure::lost(), Rendezvous::Failure::lost());
}

} // namespace
} // namespace orvanta
