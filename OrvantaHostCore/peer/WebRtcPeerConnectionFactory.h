#pragma once

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/peer/WebRtcHostPeer.h"

namespace orvanta {

class Scheduler;

// Makes each session's `WebRtcHostPeer`. GStreamer is initialised on the first peer. Main thread.
class WebRtcPeerConnectionFactory final : public PeerConnectionFactory {
public:
    explicit WebRtcPeerConnectionFactory(Scheduler& scheduler,
                                         WebRtcHostPeer::Options options = {});

    std::shared_ptr<HostPeer> makePeer(const std::vector<Rendezvous::IceServer>& iceServers,
                                       bool direct) override;

private:
    Scheduler& scheduler_;
    WebRtcHostPeer::Options options_;
};

} // namespace orvanta
