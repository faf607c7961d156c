#pragma once

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

// A peer that records what the server asks of it and lets the test finish the offer and the
// answer when it chooses, with success or an error.
class FakeHostPeer : public HostPeer {
public:
    // Every call, in order, as a short text: "offer", "accept <sdp>", "candidate <line>",
    // "answer-screen <n> bytes", "close with farewell", "close", "mac-locked true", ...
    std::vector<std::string> calls;
    bool framesOpen = false;
    bool sound = true;
    // What `sendChannelMessage` was given, and the farewell the peer closed with.
    std::vector<ChannelMessage> channelMessages;
    std::optional<ChannelMessage> farewell;

    OfferCompletion pendingOffer;
    Completion pendingAccept;

    void finishOffer(const std::string& sdp) { take(pendingOffer)(sdp, nullptr); }
    void failOffer(const OrvantaError& error) {
        take(pendingOffer)(std::nullopt, std::make_exception_ptr(error));
    }
    void finishAccept() { take(pendingAccept)(nullptr); }
    void failAccept(const std::string& error) {
        take(pendingAccept)(std::make_exception_ptr(std::runtime_error(error)));
    }

    void createOfferWithDataChannel(OfferCompletion done) override {
        calls.push_back("offer");
        pendingOffer = std::move(done);
    }
    void accept(const std::string& answerSDP, Completion done) override {
        calls.push_back("accept " + answerSDP);
        pendingAccept = std::move(done);
    }
    void addRemoteCandidate(const IceCandidate& candidate) override {
        calls.push_back("candidate " + candidate.sdp);
    }
    void takeAnswerScreen(const Bytes& screen) override {
        calls.push_back("answer-screen " + std::to_string(screen.size()) + " bytes");
    }
    void closeAfterFarewell(const ChannelMessage* farewell) override {
        calls.push_back(farewell != nullptr ? "close with farewell" : "close");
        if (farewell != nullptr)
            this->farewell = *farewell;
    }

    bool dataChannelOpen() const override { return framesOpen; }
    bool hasSoundChannel() const override { return sound; }
    bool sendChannelMessage(const ChannelMessage& message) override {
        calls.push_back("channel message");
        channelMessages.push_back(message);
        return framesOpen;
    }

    void sendClipboard(const std::string& text) override { calls.push_back("clipboard " + text); }
    void sendApps(const std::vector<RunningApps::Entry>& apps) override {
        calls.push_back(apps.empty() ? "apps none" : "apps");
    }
    void sendCursor(const Bytes& png, double, double) override {
        calls.push_back("cursor " + std::to_string(png.size()) + " bytes");
    }
    void sendReturnResult(bool newLine) override {
        calls.push_back(std::string("return-result ") + (newLine ? "true" : "false"));
    }
    void sendMacLocked(bool locked) override {
        calls.push_back(std::string("mac-locked ") + (locked ? "true" : "false"));
    }
    void sendArranging(bool active, const std::optional<std::string>& app) override {
        calls.push_back(std::string("arranging ") + (active ? "true " : "false ") +
                        app.value_or("-"));
    }
    void sendUnlockResult(UnlockOutcome outcome) override {
        calls.push_back(std::string("unlock-result ") + (outcome == UnlockOutcome::typed ? "typed"
                                                         : outcome == UnlockOutcome::notReady
                                                             ? "not-ready"
                                                             : "not-locked"));
    }
    void sendWindows(const std::vector<WindowList::Entry>& windows) override {
        calls.push_back(windows.empty() ? "windows none" : "windows");
    }
    void sendImage(const std::string& format, const Bytes& bytes) override {
        calls.push_back("image " + format + " " + std::to_string(bytes.size()) + " bytes");
        imageGoing = true;
    }
    // An image goes out until the test says it went whole.
    bool cancelImage() override {
        if (!imageGoing)
            return false;
        imageGoing = false;
        calls.push_back("image cancelled");
        return true;
    }
    bool imageGoing = false;

private:
    template <class F> static F take(F& slot) {
        F f = std::move(slot);
        slot = nullptr;
        return f;
    }
};

// Makes FakeHostPeers, remembering how each was asked for; `unavailable` makes it fail as
// WebRTC does when it cannot make a peer connection.
class FakePeerConnectionFactory : public PeerConnectionFactory {
public:
    struct Made {
        std::shared_ptr<FakeHostPeer> peer;
        bool withIceServers = false;
        bool direct = false;
    };
    std::vector<Made> made;
    bool unavailable = false;

    std::shared_ptr<HostPeer> makePeer(const std::vector<Rendezvous::IceServer>& iceServers,
                                       bool direct) override {
        if (unavailable)
            throw OrvantaError(OrvantaError::Case::peerConnectionUnavailable);
        auto peer = std::make_shared<FakeHostPeer>();
        made.push_back({peer, !iceServers.empty(), direct});
        return peer;
    }
};

} // namespace orvanta::test
