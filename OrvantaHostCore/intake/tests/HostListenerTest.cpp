/*
 * Drives a TcpHostListener on the Qt event loop, with a fake advertiser that records what would be
 * published. The service is set first and start() follows; its state arrives later from the loop,
 * so the tests run the loop with runUntil before they look. Cancelling withdraws the advert.
 */
#include "OrvantaHostCore/intake/HostListener.h"

#include "OrvantaHostCore/intake/Admission.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/testing/FakeAdvertiser.h"
#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using State = HostListener::State;

class HostListenerTest : public ::testing::Test {
protected:
    HostListenerTest() {
        test::qtApp();
        // Keeps every state in order but only the latest error; a state that comes without one
        // clears it.
        listener.onState = [this](State state, const std::optional<std::string>& error) {
            states.push_back(state);
            lastError = error;
        };
    }

    // Declared before the listener because the listener is built from it; sharing it lets a test
    // read the adverts and report a failure by hand.
    std::shared_ptr<test::FakeAdvertiser> advertiser = std::make_shared<test::FakeAdvertiser>();
    TcpHostListener listener{advertiser, std::make_shared<QtScheduler>()};
    std::vector<State> states;
    std::optional<std::string> lastError;
};

TEST_F(HostListenerTest, ListensOnAPortTheSystemChoosesAndAdvertisesIt) {
    // The port given here is 0; the published advert carries the listener's real one instead.
    listener.setService(AdvertisedService{"_orvanta._tcp", 0, {{"inUse", "0"}}});
    EXPECT_TRUE(advertiser->services.empty()) << "nothing is published before the port is known";
    listener.start();
    EXPECT_TRUE(states.empty()) << "the state comes later, from the loop";
    ASSERT_TRUE(test::runUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<State>{State::ready});
    ASSERT_NE(listener.port(), 0);
    ASSERT_TRUE(advertiser->current());
    EXPECT_EQ(advertiser->current()->port, listener.port());

    // Changing the service while listening updates the advert at once and keeps the real port,
    // though 0 is passed again.
    listener.setService(AdvertisedService{"_orvanta._tcp", 0, {{"inUse", "1"}}});
    EXPECT_EQ(advertiser->txt("inUse"), "1");
    EXPECT_EQ(advertiser->current()->port, listener.port());

    std::shared_ptr<SignalingConnection> accepted;
    listener.onConnection = [&](std::shared_ptr<SignalingConnection> c) { accepted = c; };
    QTcpSocket device;
    device.connectToHost(QHostAddress::LocalHost, listener.port());
    ASSERT_TRUE(test::runUntil([&] { return accepted != nullptr; }));
    EXPECT_FALSE(accepted->isWebSocket());
    // Listening on every address, IPv4 arrives mapped into IPv6; the limits count it as IPv4.
    EXPECT_EQ(addressText(*accepted), "127.0.0.1");

    listener.cancel();
    EXPECT_FALSE(advertiser->current());
}

TEST_F(HostListenerTest, AnAdvertThatCannotBePublishedFailsTheListener) {
    listener.setService(AdvertisedService{"_orvanta._tcp", 0, {}});
    listener.start();
    ASSERT_TRUE(test::runUntil([&] { return !states.empty(); }));
    // Called only after the first state has arrived, so the failure is the second entry.
    advertiser->onFailed("Not permitted");
    ASSERT_TRUE(test::runUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states.back(), State::failed);
    EXPECT_EQ(lastError, "advert: Not permitted");
    listener.cancel();
    EXPECT_FALSE(advertiser->current());
}

TEST_F(HostListenerTest, AListenerThatIsGoneHearsNothing) {
    bool heard = false;
    {
        // start() leaves its report to the loop, which does not run before this scope ends, so the
        // listener goes while the report is still due.
        TcpHostListener gone(advertiser, std::make_shared<QtScheduler>());
        gone.onState = [&](State, const std::optional<std::string>&) { heard = true; };
        gone.start();
    }
    // The condition is never true, so the loop runs until the limit of 50 is used up.
    test::runUntil([] { return false; }, 50);
    EXPECT_FALSE(heard);
}

} // namespace
} // namespace orvanta
