/*
 * Checks how the server takes in connections before any hello: whom it challenges, whom it refuses
 * or closes to keep the number waiting small, and when it gives up on a silent one. Connections
 * wait in pendingConnections, and the limits count them per address and in total. Dial-backs enter
 * by adoptDialBack() instead, which goes round those limits and remembers the relay servers given
 * with each.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"

namespace orvanta {
namespace {

using test::ServerFixture;
using test::TestDevice;

class IntakeTest : public ServerFixture {
protected:
    IntakeTest() { start(); }

    // `n` idle devices connected from `address`.
    std::vector<std::unique_ptr<TestDevice>> idle(std::size_t n, const std::string& address) {
        // Held by pointer, so a device keeps its address while the vector grows. The caller has to
        // keep the result for as long as the devices should stay connected.
        std::vector<std::unique_ptr<TestDevice>> devices;
        for (std::size_t i = 0; i < n; ++i) {
            devices.push_back(std::make_unique<TestDevice>());
            connect(*devices.back(), address);
        }
        return devices;
    }
};

TEST_F(IntakeTest, EveryAdmittedConnectionIsChallenged) {
    TestDevice device;
    connect(device);
    const auto messages = device.received();
    ASSERT_EQ(messages.size(), 1u);
    const auto* challenge = messages[0].as<SignalMessage::Challenge>();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->nonce.size(), 44u);
    EXPECT_EQ(challenge->version, 8);
    EXPECT_EQ(challenge->minimumVersion, 8);
    EXPECT_TRUE(challenge->channelBeat);
    EXPECT_TRUE(challenge->screenInAnswer);
    // Messages are told apart by line feeds, so the challenge must end with one.
    EXPECT_EQ(device.host->sent()[0].back(), '\n');
    EXPECT_EQ(server->pendingConnections.size(), 1u);
}

TEST_F(IntakeTest, AFifthIdleConnectionFromOneAddressIsRefused) {
    auto four = idle(4, "192.168.1.20");
    auto fifth = idle(1, "192.168.1.20");
    EXPECT_TRUE(fifth[0]->closed());
    // Refused before the challenge, so nothing at all was sent to it.
    EXPECT_TRUE(fifth[0]->host->sent().empty());
    EXPECT_TRUE(log.contains("host: 4 connections already wait from one address — refusing"));
    for (const auto& waiting : four)
        EXPECT_FALSE(waiting->closed());
    // Another address is still welcome.
    auto other = idle(1, "192.168.1.21");
    EXPECT_FALSE(other[0]->closed());
}

TEST_F(IntakeTest, SixteenWaitingMakeRoomByClosingTheOldestOfTheBusiestAddress) {
    // 3 + 4 + 4 + 4 + 1 make the sixteen. Three addresses tie with four each, and the oldest
    // connection among them is b's first; a's are older still, but that address has only three.
    auto a = idle(3, "10.0.0.1");
    auto b = idle(4, "10.0.0.2");
    auto c = idle(4, "10.0.0.3");
    auto d = idle(4, "10.0.0.4");
    auto e = idle(1, "10.0.0.5");
    ASSERT_EQ(server->pendingConnections.size(), 16u);
    auto newcomer = idle(1, "10.0.0.6");
    EXPECT_FALSE(newcomer[0]->closed());
    EXPECT_TRUE(b[0]->closed());
    EXPECT_EQ(server->pendingConnections.size(), 16u);
    EXPECT_TRUE(log.contains("host: 16 connections wait for a hello — closing one"));
}

TEST_F(IntakeTest, AConnectionWithoutAHelloIsClosedAfterTheTimeLimit) {
    TestDevice silent;
    connect(silent);
    TestDevice talker("Talker");
    connect(talker);
    // A ping is no hello, so this connection is closed at once and the time limit's line below
    // counts only the silent one.
    talker.send(SignalMessage::Ping{});
    run(9.99);
    EXPECT_FALSE(silent.closed());
    run(0.01);
    EXPECT_TRUE(silent.closed());
    EXPECT_EQ(log.count("host: no hello within 10.0 s — closing the connection"), 1u);
    EXPECT_TRUE(server->pendingConnections.empty());
}

TEST_F(IntakeTest, ABurstOfRefusalsPrintsOneLineThenTheTail) {
    auto four = idle(4, "10.1.1.1");
    // Three refusals at the same moment: the first prints its line, the other two are only
    // counted.
    idle(3, "10.1.1.1");
    EXPECT_EQ(log.count("already wait from one address"), 1u);
    log.clear();
    // The four time out together 10 s later: the first line tells of the two held back.
    run(10);
    // The tail counts refusals although the line is about a timeout, so both kinds share one
    // limit. The other three timeouts print nothing.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"host: no hello within 10.0 s — closing the "
                                                    "connection (2 more since the last line)"});
}

TEST_F(IntakeTest, DialBacksSkipTheLimitsAndKeepTheRelaysServers) {
    std::vector<std::shared_ptr<MemoryConnection>> dialBacks;
    // As many as may wait in total, and yet the plain connection below is admitted without any of
    // them being closed.
    for (int i = 0; i < 16; ++i) {
        auto [host, end] = MemoryConnection::pair(
            true, [s = fake.scheduler](auto work) { s->post(std::move(work)); });
        host->start();
        end->start();
        run();
        server->adoptDialBack(host, {{{"turn:relay.example.org"}, "user", "secret"}});
        dialBacks.push_back(host);
    }
    run();
    EXPECT_EQ(dialBacks[0]->sent().size(), 1u) << "challenged at once";
    auto plain = idle(1, "10.2.2.2");
    EXPECT_FALSE(plain[0]->closed());
    for (const auto& dialBack : dialBacks)
        EXPECT_NE(dialBack->state(), SignalingConnection::State::cancelled);

    EXPECT_EQ(server->iceServers(dialBacks[0]).size(), 1u);
    // A plain connection needs no relay and gets no servers, and neither does null. A connection
    // the server never took in falls back to the default list.
    EXPECT_TRUE(server->iceServers(plain[0]->host).empty());
    EXPECT_TRUE(server->iceServers(nullptr).empty());
    auto [unknown, end] = MemoryConnection::pair(true, nullptr);
    EXPECT_EQ(server->iceServers(unknown), Rendezvous::defaultIceServers());
}

TEST_F(IntakeTest, NothingIsAdmittedWhileShuttingDown) {
    // Stopping comes first, so the late device is closed without even a challenge.
    server->stop();
    TestDevice late;
    connect(late);
    EXPECT_TRUE(late.closed());
    EXPECT_TRUE(late.host->sent().empty());
}

} // namespace
} // namespace orvanta
