#include "Orvanta_Host/TerminationSignals.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

TEST(TerminationSignals, ArriveOnTheMainLoopInsteadOfEndingTheProcess) {
    ASSERT_TRUE(TerminationSignals::block());
    test::qtApp();
    std::vector<int> received;
    TerminationSignals watcher([&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(watcher.watching());

    // Sent from another thread, which inherited the blocked mask: the signal still reaches the
    // signalfd rather than a thread that could take it.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 1; }));
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
}

} // namespace
} // namespace orvanta
