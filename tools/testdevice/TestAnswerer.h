#pragma once

#include "OrvantaKit/clipboard/ImageTransfer.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/SignalMessage.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// The device side of a session's WebRTC peer for tests: a webrtcbin that takes the host's offer,
// answers it as a device does (every codec it can take that the offer has, H.264 levels raised),
// opens nothing of its own unless asked, decodes the video it receives with the codecs' own
// decoders (H.265 with `HEVCDecoder`, giving H.265 up by `DecodeFailures`), keeps every channel
// message, and sends and receives clipboard images on "clipboard" as the device app does. Gathers
// on the given local addresses only (127.0.0.1 by default; libnice leaves loopback out otherwise)
// and knows no STUN or TURN server. A track that changes its payload type mid-stream
// (the host falling back to H.264) arrives on a new pad and is decoded as well.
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

    // What a device with this stored "videoFormat" ("sharp", "smooth" or none) answers: H.265 only
    // for "sharp" (this device decodes H.265).
    static Video videoFor(const std::optional<std::string>& videoFormat);

    explicit TestAnswerer(Options options);
    ~TestAnswerer();

    TestAnswerer(const TestAnswerer&) = delete;
    TestAnswerer& operator=(const TestAnswerer&) = delete;

    // Each of its own ICE candidates; set before `answer`.
    std::function<void(const IceCandidate&)> onCandidate;

    // Applies the host's offer and answers it. Throws std::runtime_error when webrtcbin refuses.
    std::string answer(const std::string& offerSdp);
    void addCandidate(const IceCandidate& candidate);

    // The ICE connection as webrtcbin reports it now: still forming, up, or failed.
    enum class Ice { forming, connected, failed };
    Ice iceState() const;

    // The host's channels by label: whether one is open, and the text messages it brought.
    bool isOpen(const std::string& label) const;
    std::vector<std::string> openLabels() const;
    std::vector<std::string> messages(const std::string& label) const;
    // Opens a channel of the device's own, as a device app that strays from the protocol might;
    // its messages and state count with the host's channels of that label. Answers whether
    // webrtcbin made it.
    bool openChannel(const std::string& label);
    // Closes one of the channels, as a device app closes one it no longer needs.
    bool closeChannel(const std::string& label);
    // Closes the whole peer connection, as a device app does when it quits: every channel, the
    // association, the encryption and the route end at once.
    void closePeer();
    // Sends on one of the host's channels; answers whether the channel took it.
    bool send(const std::string& label, const std::string& text);
    bool sendBinary(const std::string& label, const Bytes& bytes);
    // The bytes sent on the channel that its stack has not yet handed on: a device that paces
    // itself by it keeps its own queue short.
    std::uint64_t bufferedOn(const std::string& label) const;

    // Sends an image on "clipboard" as the device app does: a header, then chunks paced by the
    // channel's buffer. Answers whether the channel is there.
    bool sendImage(ImageMessage::Format format, Bytes bytes);
    // One raw frame on "clipboard", for what the device app would never send.
    bool sendImageFrame(const Bytes& bytes, bool isBinary);
    // What arrived on "clipboard": whole images and drops, in order.
    std::vector<ImageTransfer::Received> images() const;
    // When the last text frame (an image's header) came in on "clipboard"; none before one came.
    std::optional<std::chrono::steady_clock::time_point> imageHeaderAt() const;
    // Whether an image the device sends is still going out: being cut, or waiting in the channel.
    bool imageGoingOut() const;

    // The "video in: …" line for the time since the previous one (the first speaks of the time
    // since the answerer was made): webrtcbin's inbound statistics with this device's own counts
    // of access units received and pictures decoded. Not on webrtcbin's threads: it waits for them.
    std::string videoInLine();

    // The video track as it arrives: its RTP encoding name and payload type (the latest, after a
    // change), how many pictures decoded in all and in that encoding, the last picture, and
    // whether the device gave H.265 up after failures.
    std::optional<std::string> videoEncoding() const;
    std::optional<int> videoPayloadType() const;
    int decodedFrames() const;
    int decodedFrames(const std::string& encoding) const;
    std::shared_ptr<const VideoFrame> lastPicture() const;
    bool gaveUpH265() const;

    // A decoded picture's mark (see FrameMark): the frame counter and the time the host drew it,
    // with the time it was decoded here, both in microseconds on the monotonic clock.
    struct Seen {
        std::uint32_t counter = 0;
        std::uint64_t drawnMicros = 0;
        std::uint64_t decodedMicros = 0;
    };
    // Every picture whose mark could be read, in the order decoded; and how many decoded pictures
    // had no mark that reads (decoded wrong, or drawn without one).
    std::vector<Seen> seen() const;
    int unreadPictures() const;
    // Access units received that start a picture afresh (key frames), and the key frames this
    // device asked for after losing video (H.265).
    int keyFramesReceived() const;
    int keyFrameRequests() const;
    // Loses the next video packet to arrive, as a network does now and then. The device then
    // shows nothing until the key frame it asks the host for.
    void loseVideoPacket();

    // The "sound" channel's Opus packets: how many came, how many decoded, and the last decoded
    // packet's frames and channels; over the last half second decoded, the pitch of the first
    // channel (by its rising zero crossings, so a pure tone's frequency) and its loudest peak.
    struct Sound {
        int packets = 0;
        int decoded = 0;
        std::size_t frames = 0;
        std::size_t channels = 0;
        double hertz = 0;
        float loudest = 0;
    };
    Sound sound() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    Video video_;
};

} // namespace orvanta::testdevice
