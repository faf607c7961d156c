// The intake side of the server: admission of new connections under the waiting limits, the
// hello time limit, the challenge, the rate-limited intake log, the session connection's watcher,
// and how the last message on a connection is sent.

#include "OrvantaHostCore/intake/Admission.h"
#include "OrvantaHostCore/intake/Challenge.h"
#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <algorithm>
#include <charconv>

namespace orvanta {
namespace {

// Seconds as the log writes them: the shortest text that reads back the same, with ".0" for a
// whole number ("10.0", "2.5").
std::string secondsText(double seconds) {
    // to_chars writes no terminating zero, so the text ends at result.ptr. The shortest form of a
    // double takes at most 24 characters, so it fits the buffer.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    // A text with a point, an exponent or an n (inf, nan) is left alone: 10 gives "10" and then
    // "10.0", while 2.5 and 1e+30 stay as they are.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

// The newcomer goes on the waiting list before it starts, so its hello time limit already runs
// while it connects. The challenge follows from the state handler once the connection is ready.
void HostSignalingServer::acceptConnection(std::shared_ptr<SignalingConnection> newcomer) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (shuttingDown || !admitConnection(*newcomer)) {
        newcomer->cancel();
        return;
    }
    addPendingConnection(newcomer);
    // The connection keeps this handler, so a strong pointer to it in here would make the
    // connection keep itself alive.
    newcomer->setStateHandler(
        [weak = weak_from_this(), which = std::weak_ptr<SignalingConnection>(newcomer)](
            SignalingConnection::State state, const std::optional<std::string>&) {
            const auto server = weak.lock();
            const auto connection = which.lock();
            if (server && connection)
                server->sendChallenge(connection, state);
        });
    newcomer->start();
}

// Decides from the addresses of the plain connections now waiting; the newcomer is not on the list
// yet and is passed separately. Room is made by closing one of those waiting where the decision
// asks for it.
bool HostSignalingServer::admitConnection(const SignalingConnection& newcomer) {
    // Dial-back connections come through the rendezvous service, which limits them itself.
    std::vector<std::shared_ptr<SignalingConnection>> plain;
    std::vector<std::string> addresses;
    for (const auto& waiting : pendingConnections) {
        if (waiting->isWebSocket())
            continue;
        // The two lists grow in step, because evict is an index into addresses and is used on
        // plain. With A, a WebSocket and B waiting, evict 1 means B, though B is at index 2 in
        // pendingConnections.
        plain.push_back(waiting);
        addresses.push_back(addressText(*waiting));
    }
    const auto decision = Admission::decide(addresses, addressText(newcomer));
    if (decision.line)
        logUnpaired(*decision.line);
    if (!decision.admitted)
        return false;
    if (decision.evict) {
        const auto oldest = plain[*decision.evict];
        removePending(*oldest);
        oldest->cancel();
    }
    return true;
}

void HostSignalingServer::addPendingConnection(
    const std::shared_ptr<SignalingConnection>& waiting) {
    pendingConnections.push_back(waiting);
    // The timer isn't cancelled when a connection leaves the list; helloTimedOut checks the list
    // instead. The weak pointers keep the timer from holding a closed connection until it fires.
    environment.scheduler->after(
        environment.helloTimeout,
        [weak = weak_from_this(), which = std::weak_ptr<SignalingConnection>(waiting)] {
            const auto server = weak.lock();
            const auto connection = which.lock();
            if (server && connection)
                server->helloTimedOut(connection);
        });
}

bool HostSignalingServer::isPending(const SignalingConnection& connection) const {
    return std::any_of(pendingConnections.begin(), pendingConnections.end(),
                       [&](const auto& waiting) { return waiting.get() == &connection; });
}

void HostSignalingServer::removePending(const SignalingConnection& connection) {
    // Matches the object itself, not its network address. Removing a connection that is no longer
    // listed does nothing, so several closing paths can call this for the same one.
    std::erase_if(pendingConnections,
                  [&](const auto& waiting) { return waiting.get() == &connection; });
}

void HostSignalingServer::helloTimedOut(const std::shared_ptr<SignalingConnection>& waiting) {
    // The timer also fires for a connection that has since left the list, and that one must not be
    // closed here.
    if (!isPending(*waiting))
        return;
    logUnpaired("host: no hello within " + secondsText(environment.helloTimeout) +
                " s — closing the connection");
    removePending(*waiting);
    waiting->cancel();
}

void HostSignalingServer::sendChallenge(const std::shared_ptr<SignalingConnection>& waiting,
                                        SignalingConnection::State state) {
    // An ended connection leaves the list at once; otherwise it would still count in
    // admitConnection until its time limit.
    if (state == SignalingConnection::State::failed ||
        state == SignalingConnection::State::cancelled) {
        removePending(*waiting);
        return;
    }
    if (state != SignalingConnection::State::ready)
        return;
    challengeAndRead(waiting);
}

void HostSignalingServer::challengeAndRead(const std::shared_ptr<SignalingConnection>& waiting) {
    SignalMessage::Challenge challenge;
    try {
        // Without a challenge there is no nonce to read the first line with, so a failure here
        // closes the connection now rather than leaving it to its time limit.
        challenge = Challenge::make();
    } catch (const std::exception& error) {
        Log::line("host: no challenge for a new connection (" + errorText(error) +
                  ") — closing it");
        removePending(*waiting);
        waiting->cancel();
        return;
    }
    sendLine(*waiting, challenge);
    readFirstLine(waiting, {}, challenge.nonce);
}

// Unlike acceptConnection, this neither calls start nor waits for ready: the challenge goes out at
// once. The state handler therefore only has to take an ended connection off the list.
void HostSignalingServer::adoptDialBack(std::shared_ptr<SignalingConnection> dialBack,
                                        std::vector<Rendezvous::IceServer> servers) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (shuttingDown) {
        dialBack->cancel();
        return;
    }
    // A device whose hello waits for a hand-over still needs its relay's servers.
    std::erase_if(relayServers, [this](const auto& entry) {
        // An entry stays while its connection waits, asks for a hand-over or is the session's; the
        // others go, so the map doesn't grow with each dial-back. This runs before the new entry
        // is added: the new connection is not on the waiting list yet, so its own entry would be
        // erased.
        const bool waiting = std::any_of(pendingConnections.begin(), pendingConnections.end(),
                                         [&](const auto& c) { return c->id() == entry.first; });
        const bool asking = pendingHandover && pendingHandover->connection->id() == entry.first;
        return !waiting && !asking && !(connection && connection->id() == entry.first);
    });
    relayServers[dialBack->id()] = Rendezvous::cleanIceServers(std::move(servers));
    addPendingConnection(dialBack);
    dialBack->setStateHandler(
        [weak = weak_from_this(), which = std::weak_ptr<SignalingConnection>(dialBack)](
            SignalingConnection::State state, const std::optional<std::string>&) {
            const auto server = weak.lock();
            const auto connection = which.lock();
            if (!server || !connection)
                return;
            if (state == SignalingConnection::State::failed ||
                state == SignalingConnection::State::cancelled)
                server->removePending(*connection);
        });
    challengeAndRead(dialBack);
}

std::vector<Rendezvous::IceServer>
HostSignalingServer::iceServers(const std::shared_ptr<SignalingConnection>& of) const {
    if (!of || !of->isWebSocket())
        return {};
    const auto kept = relayServers.find(of->id());
    // A kept entry wins even when its list is empty; the defaults serve a WebSocket connection
    // that has no entry.
    if (kept != relayServers.end())
        return kept->second;
    return Rendezvous::defaultIceServers();
}

void HostSignalingServer::logUnpaired(std::string_view text) {
    unpairedLog.line(text, environment.clock->uptime());
}

void HostSignalingServer::watchSessionConnection(
    const std::shared_ptr<SignalingConnection>& session) {
    session->setStateHandler(
        [weak = weak_from_this(), which = std::weak_ptr<SignalingConnection>(session)](
            SignalingConnection::State state, const std::optional<std::string>& error) {
            const auto server = weak.lock();
            const auto watched = which.lock();
            // Reports from a connection that is no longer the session's are dropped; otherwise the
            // late end of an old connection would count as the loss of the one that replaced it.
            if (!server || !watched || server->connection != watched)
                return;
            if (state == SignalingConnection::State::failed) {
                Log::line("host: connection failed: " + error.value_or("unknown error"));
                server->signalingLost();
                return;
            }
            if (state == SignalingConnection::State::cancelled)
                server->signalingLost();
        });
}

void HostSignalingServer::sendLine(SignalingConnection& to, const SignalMessage& message,
                                   SignalingConnection::SendCompletion completion) {
    to.sendSignal(WireCodec::encodeSignal(message), std::move(completion));
}

void HostSignalingServer::closeAfterSend(const std::shared_ptr<SignalingConnection>& to,
                                         const SignalMessage& message) {
    // The connection closes once its last message is out, whether or not the send succeeded.
    sendLine(*to, message, [to](const std::optional<std::string>&) { to->cancel(); });
}

void HostSignalingServer::signedRefusal(const std::shared_ptr<SignalingConnection>& to,
                                        const std::string& reason,
                                        const std::optional<std::string>& by) {
    // Signed before the answered hello is forgotten. The Bye carries the same reason and by that
    // are signed here, so a change to either must reach both places.
    auto signature = trust.signConnectionBye(to->id(), reason, by);
    trust.forgetAnsweredHello(to->id());
    closeAfterSend(to, SignalMessage::Bye{reason, std::move(signature), by});
}

} // namespace orvanta
