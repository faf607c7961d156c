// The session's peer: made when a session begins, asked for the offer, which goes to the device
// signed, followed by the signed device list.

#include "OrvantaHostCore/ErrorText.h"
#include "OrvantaHostCore/HostPeer.h"
#include "OrvantaHostCore/HostSignalingServer.h"
#include "OrvantaHostCore/MainThread.h"
#include "OrvantaKit/Log.h"

namespace orvanta {

void HostSignalingServer::startPeer() {
    if (!factory || !factory->peers)
        return;
    const bool direct = connection && !connection->isWebSocket();
    std::shared_ptr<HostPeer> made;
    try {
        made = factory->peers->makePeer(iceServers(connection), direct);
    } catch (const std::exception& error) {
        Log::line("host: creating peer connection for client failed: " + errorText(error) +
                  " — closing signaling socket");
        if (connection)
            connection->cancel();
        return;
    }
    peer = made;
    peer->encoderCounts = factory->encoderCounts;
    wirePeer();
    sendOffer(made, connection, trust.sessionTrust());
}

void HostSignalingServer::sendOffer(const std::shared_ptr<HostPeer>& offering,
                                    const std::shared_ptr<SignalingConnection>& to,
                                    std::optional<SessionTrust> offerTrust) {
    offering->createOfferWithDataChannel(
        [weak = weak_from_this(), which = std::weak_ptr<HostPeer>(offering),
         to = std::weak_ptr<SignalingConnection>(to), offerTrust = std::move(offerTrust)](
            std::optional<std::string> sdp, std::exception_ptr error) {
            const auto server = weak.lock();
            if (!server)
                return;
            const auto offered = which.lock();
            if (error || !sdp) {
                Log::line("host: creating the offer failed: " +
                          (error ? errorText(error) : std::string("no offer")));
                if (offered && server->peer == offered)
                    server->disconnect("failed", std::nullopt);
                return;
            }
            const auto connection = to.lock();
            if (!connection || server->connection != connection)
                return;
            Log::line("host: offer sent (" + std::to_string(sdp->size()) + " bytes)");
            std::optional<Bytes> signature;
            if (offerTrust)
                signature = server->trust.signOffer(*sdp, *offerTrust);
            server->sendLine(*connection, SignalMessage::Offer{*sdp, std::move(signature)});
            server->sendDeviceList(*connection);
            server->readSession(connection);
        });
}

// The peer's events, input and windows are wired by the parts that handle them; until then the
// peer's callbacks stay unset.
void HostSignalingServer::wirePeer() {}

// Reading the session's connection comes with the dispatch of its messages; until then what the
// device sends after its hello waits unread.
void HostSignalingServer::readSession(const std::shared_ptr<SignalingConnection>&) {}

} // namespace orvanta
