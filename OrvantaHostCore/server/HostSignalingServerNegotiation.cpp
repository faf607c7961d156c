// The session's negotiation: the signed offer and device list, the device's lines on the
// session's connection, the answer and the line that names the session's codec.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/media/PictureFormat.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <algorithm>

namespace orvanta {
namespace {

// An error as the host's lines word it: an OrvantaError's description, any other error's text.
std::string describe(const std::exception_ptr& error) {
    // A null pointer gets here when a callback brings neither a result nor an error, as
    // sendOffer's can. It has to be caught first, because std::rethrow_exception must not be given
    // null.
    if (!error)
        return "no result";
    try {
        // Rethrowing brings back the type behind the pointer. The OrvantaError handler stands
        // ahead of the general one so that its description() is used instead of the plain what()
        // text.
        std::rethrow_exception(error);
    } catch (const OrvantaError& orvanta) {
        return orvanta.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

// The callback holds the server and the peer weakly, so a slow offer keeps neither alive, but it
// holds the connection itself to compare it with the current one. The trust is handed in at the
// start, so the offer is signed for the session that asked for it, whatever is current when the
// offer is ready.
void HostSignalingServer::sendOffer(const std::shared_ptr<HostPeer>& made,
                                    std::shared_ptr<SignalingConnection> to,
                                    std::optional<SessionTrust> offerTrust) {
    ORVANTA_ASSERT_MAIN_THREAD();
    made->createOfferWithDataChannel(
        [weak = weak_from_this(), weakPeer = std::weak_ptr<HostPeer>(made), to = std::move(to),
         offerTrust = std::move(offerTrust)](std::optional<std::string> sdp,
                                             std::exception_ptr error) {
            const auto server = weak.lock();
            if (!server)
                return;
            if (error || !sdp) {
                Log::line("host: creating the offer failed: " + describe(error));
                const auto failed = weakPeer.lock();
                // A late failure of a replaced peer must not end the session that took its place.
                if (failed && server->peer == failed)
                    server->disconnect("failed", std::nullopt);
                return;
            }
            // The session ended or moved on while the offer was made.
            if (!to || server->connection != to)
                return;
            Log::line("host: offer sent (" + std::to_string(sdp->size()) + " bytes)");
            std::optional<Bytes> signature;
            if (offerTrust)
                signature = server->trust.signOffer(*sdp, *offerTrust);
            // The offer goes first, then the device list, and only then does this path start
            // reading, so the device's lines are taken up after the offer they respond to.
            to->sendSignal(WireCodec::encodeSignal(SignalMessage::Offer{*sdp, signature}));
            server->sendDeviceList(*to);
            server->readSession(to);
        });
}

void HostSignalingServer::dispatchSignal() {
    ORVANTA_ASSERT_MAIN_THREAD();
    // Lines that change nothing but the peer are only stepped over; the buffer is cut once, so a
    // piece of many short lines costs one pass. Before a line that may end the session the buffer
    // is cut first, as the end empties it.
    std::size_t consumed = 0;
    // consumed counts the bytes at the front that are already handled. With a 40-byte line, its
    // newline at index 40 and 10 bytes of a next line, consumed becomes 41, the next search finds
    // no newline, and the cut leaves those 10 bytes to be completed by a later piece.
    const auto cut = [this, &consumed] {
        lineBuffer.erase(lineBuffer.begin(), lineBuffer.begin() + static_cast<long>(consumed));
        consumed = 0;
    };
    for (;;) {
        const auto start = lineBuffer.begin() + static_cast<long>(consumed);
        const auto newline = std::find(start, lineBuffer.end(), std::uint8_t{'\n'});
        if (newline == lineBuffer.end())
            return cut();
        const Bytes line(start, newline);
        consumed = static_cast<std::size_t>(newline - lineBuffer.begin()) + 1;

        std::optional<SignalMessage> message;
        try {
            // A line that can't be decoded costs only itself: consumed already points past it, so
            // the loop goes on with the next one and the session stays up.
            message = WireCodec::decodeSignal(line);
        } catch (const OrvantaError& error) {
            droppedLog.line("host: dropped a signaling message (" +
                                WireLimits::logSafe(error.description()) + ")",
                            environment.clock->uptime());
            continue;
        }

        if (const auto* candidate = message->as<SignalMessage::Candidate>()) {
            // A candidate that comes while there is no peer is dropped, not kept for later.
            if (peer)
                peer->addRemoteCandidate(candidate->candidate);
            continue;
        }
        if (message->is<SignalMessage::EndOfCandidates>() || message->is<SignalMessage::Ping>())
            continue;

        cut();
        if (const auto* answer = message->as<SignalMessage::Answer>()) {
            // True lets the loop go on from the front of the shortened buffer. False means
            // takeAnswer has already ended the session, so the buffer must not be touched again.
            if (takeAnswer(*answer))
                continue;
            return;
        }
        if (message->is<SignalMessage::Bye>()) {
            Log::line("host: client disconnected on purpose");
            // Held in a local so the socket can still be cancelled if endSession lets go of the
            // member.
            const auto kept = connection;
            endSession(SessionHistory::End::deviceDisconnected, true);
            if (kept)
                kept->cancel();
            return;
        }
        return endOutOfOrder("host-side, pairing or repeated handshake message");
    }
}

// Checks run from the signature to the peer to the state machine, so an unverified answer changes
// no state. Each false return has already ended the session through endOutOfOrder; the caller only
// has to stop.
bool HostSignalingServer::takeAnswer(const SignalMessage::Answer& answer) {
    if (!trust.verifyAnswer(answer.sdp, answer.signature, answer.screen)) {
        endOutOfOrder("unsigned or tampered answer");
        return false;
    }
    if (!peer) {
        endOutOfOrder("answer");
        return false;
    }
    const bool accepted = machine.apply(ConnectionStateMachine::Event::answered());
    noteState();
    if (!accepted) {
        endOutOfOrder("answer");
        return false;
    }
    // The screen was part of what verifyAnswer checked, so it is used only from here on. It
    // reaches the peer before the SDP is applied.
    if (answer.screen)
        peer->takeAnswerScreen(*answer.screen);
    if (connection)
        recordSessionStart(*connection);
    applyAnswer(peer, answer.sdp);
    return true;
}

void HostSignalingServer::endOutOfOrder(const std::string& what) {
    Log::line("host: " + what + " out of order — ending the session");
    disconnect("failed");
}

void HostSignalingServer::applyAnswer(const std::shared_ptr<HostPeer>& answered,
                                      const std::string& sdp) {
    Log::line("host: answer received");
    // The SDP is captured by value because the reference points into a message that dispatchSignal
    // drops before the callback may run.
    answered->accept(sdp, [weak = weak_from_this(), weakPeer = std::weak_ptr<HostPeer>(answered),
                           sdp](std::exception_ptr error) {
        const auto server = weak.lock();
        const auto current = weakPeer.lock();
        if (error) {
            Log::line("host: applying the answer failed: " + describe(error));
            if (server && current && server->peer == current)
                server->disconnect("failed", std::nullopt);
            return;
        }
        Log::line("host: answer accepted — establishing connection");
        if (server && current)
            server->chooseVideoFormat(current, sdp);
    });
}

bool HostSignalingServer::chooseVideoFormat(const std::shared_ptr<HostPeer>& answered,
                                            const std::string& sdp) {
    // The answer was applied asynchronously, so the peer may have been replaced since; the line
    // then belongs to no current session and false is returned.
    if (peer != answered)
        return false;
    prepareDisplayEarly();
    const std::string line =
        PictureFormat::choiceLine(sdp, sessionDeviceName().value_or("the device"),
                                  environment.hevcEncodes(), environment.isAppleSilicon);
    answered->videoLine = line;
    Log::line(line);
    return true;
}

std::optional<std::string> HostSignalingServer::sessionDeviceName() const {
    const auto& sessionTrust = trust.sessionTrust();
    if (!sessionTrust)
        return std::nullopt;
    return deviceName(sessionTrust->clientKey);
}

} // namespace orvanta
