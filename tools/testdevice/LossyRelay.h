#pragma once

#include "OrvantaKit/wire/SignalMessage.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvanta::testdevice {

// The network between the test device and the host, for tests of what a poor route does: a UDP
// relay on 127.0.0.1 that carries every packet of the session both ways, and on request loses the
// next video packets from the host or cuts the route (everything, both ways) for a while. The two
// sides learn of it through their candidates, rewritten to the relay's ports, so nothing passes
// beside it: the device's candidates go to the host through `deviceCandidate`, the host's to the
// device through `hostCandidate`. Loopback only.
//
// Any thread: a thread of its own carries the packets; the rest is guarded.
class LossyRelay {
public:
    LossyRelay();
    ~LossyRelay();

    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The candidate as the other side must see it: its address replaced by a port of the relay
    // that carries to it. None for a candidate the relay does not carry (TCP, or not on
    // 127.0.0.1): the other side never hears of it, so nothing goes around the relay.
    std::optional<IceCandidate> deviceCandidate(const IceCandidate& candidate);
    std::optional<IceCandidate> hostCandidate(const IceCandidate& candidate);

    // Loses the next `count` RTP packets from the host whose payload type is `payloadType`, as a
    // network loses a burst. Retransmissions travel on a payload type of their own and pass.
    void loseVideo(int count, int payloadType);
    // How many video packets were lost so far, and when the latest burst began (microseconds on
    // the steady clock; 0 before any).
    int videoLost() const { return lost_; }
    std::uint64_t burstStartedMicros() const { return burstStarted_; }
    // Every packet both ways is lost from now until `restore`.
    void cut() { cut_ = true; }
    void restore() { cut_ = false; }
    // Packets carried from the host to the device so far.
    std::uint64_t towardDevice() const { return towardDevice_; }

    struct StandIn;

private:
    enum class Side { host, device };

    std::optional<IceCandidate> rewrite(const IceCandidate& candidate, Side side);
    // The relay socket that stands for `port` on 127.0.0.1, made when first asked for.
    StandIn& standInFor(std::uint16_t port, Side side);
    void run();
    void carry(StandIn& from);
    bool lose(const std::uint8_t* packet, std::size_t size);

    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    // By the real port each stands for.
    std::map<std::uint16_t, std::unique_ptr<StandIn>> standIns_;
    std::atomic<bool> cut_ = false;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> toLose_ = 0;
    std::atomic<int> lossType_ = -1;
    std::atomic<int> lost_ = 0;
    std::atomic<std::uint64_t> burstStarted_ = 0;
    // The latest burst has lost its first packet.
    std::atomic<bool> burstBegun_ = false;
    std::atomic<std::uint64_t> towardDevice_ = 0;
    std::thread thread_;
};

} // namespace orvanta::testdevice
