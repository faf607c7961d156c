/*
 * Runs a table of addresses through RendezvousAddress::acceptable and checks each verdict, naming
 * the address on a mismatch.
 */
#include "Orvanta_Host/RendezvousAddress.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(RendezvousAddress, PlainHttpOnlyOnThisMachine) {
    struct Case {
        const char* address;
        bool acceptable;
    };
    const Case cases[] = {
        {"https://rv.example.org", true},
        {"https://rv.example.org:8443/base?x=1", true},
        {"http://127.0.0.1:4000", true},
        {"http://127.8.9.10:4000", true},
        {"http://[::1]:4000", true},
        {"http://localhost:4000", true},
        {"http://rv.example.org", false},
        {"http://192.168.1.20:4000", false},
        {"http://127.0.0.1.example.org", false},
        {"ws://127.0.0.1:4000", false},
        {"ftp://rv.example.org", false},
        {"https://", false},
        {"rv.example.org", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RendezvousAddress::acceptable(c.address), c.acceptable) << c.address;
}

} // namespace
} // namespace orvanta
