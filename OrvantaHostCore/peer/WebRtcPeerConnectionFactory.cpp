/*
 * Passes the scheduler and options given at construction to each peer it makes, so calls differ
 * only in their ICE servers and in `direct`.
 */
#include "OrvantaHostCore/peer/WebRtcPeerConnectionFactory.h"

namespace orvanta {

// The scheduler is held by reference, so it must outlive the factory.
WebRtcPeerConnectionFactory::WebRtcPeerConnectionFactory(Scheduler& scheduler,
                                                         WebRtcHostPeer::Options options)
    : scheduler_(scheduler), options_(std::move(options)) {}

std::shared_ptr<HostPeer>
WebRtcPeerConnectionFactory::makePeer(const std::vector<Rendezvous::IceServer>& iceServers,
                                      bool direct) {
    return WebRtcHostPeer::make(scheduler_, iceServers, direct, options_);
}

} // namespace orvanta
