/*
 * Plays the rendezvous service against Handshake over an in-memory pair of the WebSocket kind and
 * checks the outcome that is reported. Each test calls start, lets `service` act and then advances
 * the simulated clock, so the 20-second limit is tested without waiting. The nonces given to the
 * answer callback and the outcomes are collected in the fixture, which lets a test check both the
 * value and that it came just once.
 */
#include "OrvantaKit/transport/Handshake.h"

#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/transport/MemoryConnection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// Virtual time without a Qt loop: posted work and timers run only when the test advances.
struct VirtualTime {
    double now = 0;
    std::multimap<double, std::function<void()>> due;

    void post(std::function<void()> work) { due.emplace(now, std::move(work)); }
    void after(double seconds, std::function<void()> work) {
        due.emplace(now + seconds, std::move(work));
    }
    // Runs what falls due within the span in time order, including work added on the way, and
    // entries with equal times in the order they were added. A timer due exactly at the target
    // still runs.
    void advance(double seconds) {
        const double target = now + seconds;
        while (!due.empty() && due.begin()->first <= target) {
            auto it = due.begin();
            now = std::max(now, it->first);
            auto work = std::move(it->second);
            // Removed before it runs, so work that advances time itself does not meet its own
            // entry again.
            due.erase(it);
            work();
        }
        now = target;
    }
};

const std::string challenge = R"({"type":"challenge","nonce":"n0nce"})";

class HandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = MemoryConnection::pair(
            true, [this](std::function<void()> work) { time.post(std::move(work)); });
        host = pair.first;
        service = pair.second;
        host->start();
        service->start();
        // Runs what starting both ends has posted, without moving the clock.
        time.advance(0);
    }

    void start(bool canAnswer = true) {
        Handshake::start(
            host,
            [this, canAnswer](const std::string& nonce) -> std::optional<RendezvousMessage> {
                nonces.push_back(nonce);
                if (!canAnswer)
                    return std::nullopt;
                // The byte values are filler: the tests look only at the kind of message that was
                // sent.
                return RendezvousMessage::Auth{Bytes(65, 4), Bytes(64, 5)};
            },
            [this](const Handshake::Outcome& outcome) { outcomes.push_back(outcome); }, 20,
            [this](double seconds, std::function<void()> work) {
                time.after(seconds, std::move(work));
            });
    }

    void serviceSends(const std::string& text) { service->sendSignal(bytesOf(text)); }

    VirtualTime time;
    std::shared_ptr<MemoryConnection> host;
    std::shared_ptr<MemoryConnection> service;
    std::vector<std::string> nonces;
    std::vector<Handshake::Outcome> outcomes;
};

// One outcome covers a closed connection, the time limit, a missing answer and a malformed or
// misplaced message.
Handshake::Outcome lost() {
    return Rendezvous::Failure::lost();
}

TEST_F(HandshakeTest, ChallengeAnswerAndBridgedHandOverTheIceServers) {
    start();
    serviceSends(challenge);
    time.advance(1);
    EXPECT_EQ(nonces, std::vector<std::string>{"n0nce"});
    ASSERT_EQ(host->sent().size(), 1u);
    EXPECT_TRUE(WireCodec::decodeRendezvous(host->sent()[0]).is<RendezvousMessage::Auth>());
    EXPECT_TRUE(outcomes.empty());

    serviceSends(R"({"type":"bridged","ice":[{"urls":["stun:stun.relay.orvanta.invalid:3478"]}]})");
    time.advance(1);
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* ice = std::get_if<std::vector<Rendezvous::IceServer>>(&outcomes[0]);
    ASSERT_NE(ice, nullptr);
    ASSERT_EQ(ice->size(), 1u);
    EXPECT_EQ((*ice)[0].urls, std::vector<std::string>{"stun:stun.relay.orvanta.invalid:3478"});

    time.advance(30); // the time limit passes later without a second outcome
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(HandshakeTest, OutcomesOfWhatTheServiceSends) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        Handshake::Outcome outcome;
        // 0 when the first message is not a challenge, 1 once the challenge was answered.
        std::size_t hostSent;
    };
    // A well-formed refusal, but its 70,000-character reason takes it past 65,536 bytes, so the
    // case expects lost and not refused.
    const std::string big = R"({"type":"refused","reason":")" + std::string(70'000, 'r') + R"("})";
    const Case cases[] = {
        {"bridged first", {R"({"type":"bridged","ice":[]})"}, lost(), 0},
        {"refused first", {R"({"type":"refused","reason":"rate"})"}, lost(), 0},
        {"not json", {"hello"}, lost(), 0},
        {"unknown type", {R"({"type":"surprise"})"}, lost(), 0},
        {"refused rate",
         {challenge, R"({"type":"refused","reason":"rate"})"},
         Rendezvous::Failure::refused("rate"),
         1},
        {"refused unknown word",
         {challenge, R"({"type":"refused","reason":"moon"})"},
         Rendezvous::Failure::refused("moon"),
         1},
        {"bridged without ice",
         {challenge, R"({"type":"bridged"})"},
         std::vector<Rendezvous::IceServer>{},
         1},
        {"second challenge", {challenge, challenge}, lost(), 1},
        {"verdict over the limit", {challenge, big}, lost(), 1},
    };
    for (const auto& c : cases) {
        // Gives each case a fresh pair. The clock is not reset and old timers stay queued, but
        // nine cases of 1 second end at 9, before the first timer at 20.
        SetUp();
        outcomes.clear();
        start();
        for (const auto& m : c.messages)
            serviceSends(m);
        time.advance(1);
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0], c.outcome) << c.name;
        EXPECT_EQ(host->sent().size(), c.hostSent) << c.name;
    }
}

TEST_F(HandshakeTest, NoAnswerToGiveFailsWithoutSending) {
    start(false);
    serviceSends(challenge);
    time.advance(1);
    EXPECT_EQ(outcomes, std::vector<Handshake::Outcome>{lost()});
    EXPECT_TRUE(host->sent().empty());
}

TEST_F(HandshakeTest, AClosedConnectionFailsAsLost) {
    start();
    service->cancel();
    time.advance(1);
    EXPECT_EQ(outcomes, std::vector<Handshake::Outcome>{lost()});
}

TEST_F(HandshakeTest, AVerdictAfterTheTimeLimitIsIgnored) {
    start();
    serviceSends(challenge);
    time.advance(19.9);
    EXPECT_TRUE(outcomes.empty());
    // The timer is due at 20, so 19.9 leaves it waiting and the last 0.1 sets it off.
    time.advance(0.1);
    EXPECT_EQ(outcomes, std::vector<Handshake::Outcome>{lost()});

    serviceSends(R"({"type":"bridged","ice":[]})");
    time.advance(5);
    EXPECT_EQ(outcomes.size(), 1u);
}

} // namespace
} // namespace orvanta
