/*
 * Stands in for the WebRTC stack in tests: each set-up call adds a short text to one list, and the
 * formats and trials it was given are kept beside it. The encoder factory and the peer factory are
 * made along with the fake and handed out on each call, so a test can reach them before or after
 * set-up.
 */
#pragma once

#include "OrvantaHostCore/testing/FakeHostPeer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

// Records WebRTC's set-up calls in order.
class FakeWebRtc : public WebRtcStack {
public:
    struct Encoders : VideoCodecs::EncoderFactory {
        Encoders() : VideoCodecs::EncoderFactory(nullptr, nullptr) {}
        // Empty until a test sets it, so encoderCounts() reports none by default.
        std::optional<VideoCodecs::EncoderCounts> counts;
        std::optional<VideoCodecs::EncoderCounts> encoderCounts() const override { return counts; }
    };
    struct Decoders : VideoCodecs::DecoderFactory {
        Decoders() : VideoCodecs::DecoderFactory(nullptr, nullptr) {}
    };

    std::vector<std::string> calls;
    std::map<std::string, std::string> trials;
    VideoCodecs::Formats encoderFormats;
    VideoCodecs::Formats decoderFormats;
    std::shared_ptr<Encoders> encoders = std::make_shared<Encoders>();
    std::shared_ptr<FakePeerConnectionFactory> peers =
        std::make_shared<FakePeerConnectionFactory>();

    void initialise() override { calls.push_back("initialise"); }
    std::shared_ptr<VideoCodecs::EncoderFactory>
    makeEncoderFactory(VideoCodecs::Formats formats, MakeHEVCEncoder makeHEVC) override {
        // An empty makeHEVC changes the text, so a test sees whether H.265 was offered without
        // calling the maker.
        calls.push_back(makeHEVC ? "encoders" : "encoders without H.265");
        encoderFormats = std::move(formats);
        return encoders;
    }
    void initFieldTrials(const std::map<std::string, std::string>& t) override {
        calls.push_back("field trials");
        trials = t;
    }
    std::shared_ptr<VideoCodecs::DecoderFactory>
    makeDecoderFactory(VideoCodecs::Formats formats, MakeHEVCDecoder makeHEVC) override {
        calls.push_back(makeHEVC ? "decoders" : "decoders without H.265");
        decoderFormats = std::move(formats);
        // Made anew on each call and not kept, unlike the encoder factory.
        return std::make_shared<Decoders>();
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory> e,
                              std::shared_ptr<VideoCodecs::DecoderFactory> d) override {
        // Either factory being null gives the incomplete text, but the peer factory is returned
        // all the same.
        calls.push_back(e && d ? "peer connection factory" : "peer connection factory incomplete");
        return peers;
    }
};

} // namespace orvanta::test
