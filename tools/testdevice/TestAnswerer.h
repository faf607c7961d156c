#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/SignalMessage.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// The device side of a session's WebRTC peer for tests: a webrtcbin that takes the host's offer,
// answers it, opens nothing of its own, decodes the video it receives and keeps every channel
// message. Gathers on the given local addresses only (127.0.0.1 by default; libnice leaves
// loopback out otherwise) and knows no STUN or TURN server.
//
// Any thread: its state is guarded; webrtcbin calls back on its own threads, and `onCandidate`
// is called there too.
class TestAnswerer {
public:
    enum class Video {
        h265,     // a device with H.265: takes the host's first choice
        h264Only, // a device that knows H.264 alone, like a browser
        // A device with neither: turns the video m-line down and leaves it out of its BUNDLE
        // group, the answer that makes webrtcbin 1.22 abort when it is applied unchecked.
        none,
    };

    struct Options {
        Video video = Video::h265;
        std::vector<std::string> localAddresses{"127.0.0.1"};
    };

    explicit TestAnswerer(Options options);
    ~TestAnswerer();

    TestAnswerer(const TestAnswerer&) = delete;
    TestAnswerer& operator=(const TestAnswerer&) = delete;

    // Each of its own ICE candidates; set before `answer`.
    std::function<void(const IceCandidate&)> onCandidate;

    // Applies the host's offer and answers it. Throws std::runtime_error when webrtcbin refuses.
    std::string answer(const std::string& offerSdp);
    void addCandidate(const IceCandidate& candidate);

    // The host's channels by label: whether one is open, and the text messages it brought.
    bool isOpen(const std::string& label) const;
    std::vector<std::string> openLabels() const;
    std::vector<std::string> messages(const std::string& label) const;
    // Sends on one of the host's channels; answers whether the channel took it.
    bool send(const std::string& label, const std::string& text);
    bool sendBinary(const std::string& label, const Bytes& bytes);

    // The video track as it arrived: its RTP encoding name and payload type, and how many
    // pictures decoded.
    std::optional<std::string> videoEncoding() const;
    std::optional<int> videoPayloadType() const;
    int decodedFrames() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    Video video_;
};

} // namespace orvanta::testdevice
