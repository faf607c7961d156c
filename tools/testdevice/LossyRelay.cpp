#include "tools/testdevice/LossyRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvanta::testdevice {

// One relay socket on 127.0.0.1: what arrives on it goes to the real port it stands for, which is
// on `side`.
struct LossyRelay::StandIn {
    int fd = -1;
    std::uint16_t port = 0;
    std::uint16_t realPort = 0;
    Side side = Side::host;
    ~StandIn() {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// Larger than any datagram a WebRTC stack sends.
constexpr std::size_t datagramLimit = 65536;
// A key frame of the largest picture arrives as a burst of several hundred packets: the relay's
// sockets hold them while its thread catches up, as a network's queues would.
constexpr int socketBuffer = 4 * 1024 * 1024;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// An RTP packet (not RTCP, STUN or DTLS) and its payload type, by the first bytes as WebRTC
// multiplexes them on one port.
std::optional<int> rtpPayloadType(const std::uint8_t* packet, std::size_t size) {
    if (size < 12 || packet[0] < 128 || packet[0] > 191)
        return std::nullopt;
    const int type = packet[1] & 0x7F;
    // RTCP's packet types 192–223 read as these once the marker bit is taken off.
    if (type >= 64 && type <= 95)
        return std::nullopt;
    return type;
}

} // namespace

LossyRelay::LossyRelay() {
    if (::pipe(wake_) != 0)
        throw std::runtime_error("the relay has no wake-up pipe");
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    stopping_ = true;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::optional<IceCandidate> LossyRelay::deviceCandidate(const IceCandidate& candidate) {
    return rewrite(candidate, Side::device);
}

std::optional<IceCandidate> LossyRelay::hostCandidate(const IceCandidate& candidate) {
    return rewrite(candidate, Side::host);
}

std::optional<IceCandidate> LossyRelay::rewrite(const IceCandidate& candidate, Side side) {
    // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ …"
    std::istringstream in(candidate.sdp);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    if (fields.size() < 8 || (fields[2] != "UDP" && fields[2] != "udp") || fields[4] != "127.0.0.1")
        return std::nullopt;
    const auto realPort = static_cast<std::uint16_t>(std::stoi(fields[5]));
    fields[5] = std::to_string(standInFor(realPort, side).port);
    IceCandidate rewritten = candidate;
    rewritten.sdp.clear();
    for (const auto& field : fields)
        rewritten.sdp += (rewritten.sdp.empty() ? "" : " ") + field;
    return rewritten;
}

LossyRelay::StandIn& LossyRelay::standInFor(std::uint16_t port, Side side) {
    const std::lock_guard lock(mutex_);
    auto& standIn = standIns_[port];
    if (standIn != nullptr)
        return *standIn;
    standIn = std::make_unique<StandIn>();
    standIn->realPort = port;
    standIn->side = side;
    standIn->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (standIn->fd < 0 ||
        ::bind(standIn->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(standIn->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot open a port on 127.0.0.1");
    standIn->port = ntohs(address.sin_port);
    for (const int option : {SO_RCVBUF, SO_SNDBUF})
        ::setsockopt(standIn->fd, SOL_SOCKET, option, &socketBuffer, sizeof socketBuffer);
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    return *standIn;
}

void LossyRelay::loseVideo(int count, int payloadType) {
    lossType_ = payloadType;
    burstBegun_ = false;
    toLose_ = count;
}

bool LossyRelay::lose(const std::uint8_t* packet, std::size_t size) {
    const auto type = rtpPayloadType(packet, size);
    if (!type || *type != lossType_)
        return false;
    for (int left = toLose_; left > 0;) {
        if (toLose_.compare_exchange_weak(left, left - 1)) {
            if (!burstBegun_.exchange(true))
                burstStarted_ = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
            ++lost_;
            return true;
        }
    }
    return false;
}

void LossyRelay::run() {
    while (!stopping_) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
        std::vector<StandIn*> standIns;
        {
            const std::lock_guard lock(mutex_);
            for (auto& [port, standIn] : standIns_) {
                watched.push_back({standIn->fd, POLLIN, 0});
                standIns.push_back(standIn.get());
            }
        }
        if (::poll(watched.data(), watched.size(), -1) <= 0)
            continue;
        if ((watched[0].revents & POLLIN) != 0) {
            char drained[64];
            [[maybe_unused]] const auto read = ::read(wake_[0], drained, sizeof drained);
        }
        for (std::size_t i = 0; i < standIns.size(); ++i)
            if ((watched[i + 1].revents & POLLIN) != 0)
                carry(*standIns[i]);
    }
}

void LossyRelay::carry(StandIn& to) {
    std::vector<std::uint8_t> packet(datagramLimit);
    for (;;) {
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const auto size = ::recvfrom(to.fd, packet.data(), packet.size(), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
        if (size < 0)
            return;
        if (cut_)
            continue;
        const bool towardDevice = to.side == Side::device;
        if (towardDevice && lose(packet.data(), static_cast<std::size_t>(size)))
            continue;
        // Sent from the relay's port for the sender, so the receiver sees the candidate it was
        // given (or, for a port no candidate named, learns it as a peer's own).
        StandIn& from =
            standInFor(ntohs(source.sin_port), towardDevice ? Side::host : Side::device);
        const auto destination = loopback(to.realPort);
        ::sendto(from.fd, packet.data(), static_cast<std::size_t>(size), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        if (towardDevice)
            ++towardDevice_;
    }
}

} // namespace orvanta::testdevice
