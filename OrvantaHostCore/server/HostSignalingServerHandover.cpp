// The hand-over between devices: a second paired device asks, the device in use is asked on its
// "frames" channel, and the session passes on, stays, or the request ends.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireCodec.h"

namespace orvanta {
namespace {

// What a waiting device may send before the session is decided: its answer and a few
// candidates, never more.
constexpr std::size_t waitingBytes = 4096;

} // namespace

// Starts the one hand-over the server holds at a time. The request is parked in pendingHandover,
// the device in use gets the question, the asker gets a signed "asking" signal, and then three
// things can settle it: handleHandoverAnswer, the time-out below, or the asker dropping out
// through stoppedAsking. A second request, or one made while there is no peer to put the question
// to, is refused at once as "in-use".
void HostSignalingServer::askHandover(std::shared_ptr<HandoverRequest> request) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto inUse = sessionDeviceName();
    if (pendingHandover || !peer) {
        Log::line("host: " + request->name + " asks too — another request is waiting");
        signedRefusal(request->connection, "in-use", inUse);
        return;
    }
    Log::line("host: " + request->name + " asks to use this Mac — asking " +
              inUse.value_or("the device using it"));
    pendingHandover = request;

    ChannelMessage::Handover question{request->name, request->id, std::nullopt, std::nullopt};
    for (const auto& device : devices.devices) {
        // The device list stores keys as raw bytes, so the asker's key is converted to the same
        // form. If no entry matches, the question goes out without kind and pairing date.
        if (device.key != request->trust.clientKey.x963Representation())
            continue;
        question.kind = device.kind;
        question.paired = device.added;
        break;
    }
    // Unsent when the channel is closed: the time-out then decides.
    if (peer->dataChannelOpen())
        peer->sendChannelMessage(question);

    // The signature is made over the asker's own trust, which holds the challenge and nonce of its
    // hello.
    const auto signature = trust.signAsking(request->trust, inUse);
    request->connection->sendSignal(
        WireCodec::encodeSignal(SignalMessage::Asking{inUse, signature}));
    watchAsker(request->connection);
    // An unanswered question hands the session over, but with allowed false, so beginSession may
    // lock the screen first.
    request->timeout =
        environment.scheduler->after(environment.handoverTimeout, [weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->handOver("no answer", false);
        });
}

// Takes one piece per call and re-arms itself while the request waits. The bytes gather in the
// request's rest, which handOver gives to beginSession as the start of the new session's line
// buffer, so an answer sent early isn't lost.
void HostSignalingServer::watchAsker(const std::shared_ptr<SignalingConnection>& from) {
    // Held weakly, as the session's reader does: the pending handover or the session keeps it.
    from->receiveSignal([weak = weak_from_this(), which = std::weak_ptr(from)](
                            std::optional<Bytes> data, bool ended,
                            const std::optional<std::string>& error) {
        const auto server = weak.lock();
        const auto from = which.lock();
        if (!server || !from)
            return;
        // A read armed while waiting can complete after the request was settled. The connection
        // comparison also keeps a late piece from landing in a newer request.
        if (!server->pendingHandover || server->pendingHandover->connection != from) {
            // Handed over: this piece belongs to the new session, whose own reader goes on.
            if (server->connection == from)
                server->receiveSignaling(std::move(data), ended, error, from);
            return;
        }
        auto& rest = server->pendingHandover->rest;
        if (data)
            rest.insert(rest.end(), data->begin(), data->end());
        // Exactly 4096 gathered bytes still keep the device waiting; 4097, an error or an end of
        // the stream drop it.
        if (!error && !ended && rest.size() <= waitingBytes) {
            server->watchAsker(from);
            return;
        }
        server->stoppedAsking(from);
    });
}

void HostSignalingServer::handleHandoverAnswer(bool allow, std::int64_t id) {
    if (!pendingHandover)
        return;
    // Ids tell a late answer from a current one: if request 7 timed out and 9 now waits, an
    // "allow" for 7 must not let 9 in.
    if (id != pendingHandover->id) {
        Log::line("host: an answer for an earlier request — " + pendingHandover->name +
                  " still waits");
        return;
    }
    if (allow)
        return handOver("allowed", true);

    // Cleared before anything is sent, so a read or time-out that arrives later finds nothing
    // pending. No withdrawal follows here, because the answer came from the device that was asked.
    const auto request = std::move(pendingHandover);
    pendingHandover.reset();
    if (request->timeout)
        request->timeout->cancel();
    const auto inUse = sessionDeviceName();
    Log::line("host: " + inUse.value_or("the device in use") + " keeps the session — " +
              request->name + " is told");
    signedRefusal(request->connection, "declined", inUse);
}

// Settles the pending request in the asker's favour. Each way out that leaves no live session
// passes through takeOwedLock, so a lock put off earlier is still taken. The value of allowed
// becomes handedOver in beginSession and decides whether the newcomer may see the open screen
// without a lock.
void HostSignalingServer::handOver(const std::string& reason, bool allowed) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!pendingHandover)
        return takeOwedLock();
    const auto request = std::move(pendingHandover);
    pendingHandover.reset();
    if (request->timeout)
        request->timeout->cancel();

    // Pairing was checked at the hello, but the device may have been removed during the wait, so
    // it is checked again before the running session is ended.
    if (!devices.contains(request->trust.clientKey)) {
        Log::line("host: " + request->name + " was removed while it waited — not handing over");
        withdrawHandoverQuestion();
        signedRefusal(request->connection, "untrusted", std::nullopt);
        return takeOwedLock();
    }

    Log::line("host: handing the session to " + request->name + " (" + reason + ")");
    if (machine.isLive()) {
        // The connection and the signed goodbye are both taken before endSession, while the old
        // session still stands. With a connection the old device gets a signed refusal on it;
        // without one it gets the farewell instead.
        const auto kept = connection;
        std::optional<ChannelMessage> farewell;
        if (!kept)
            farewell = ChannelMessage::Bye{
                "replaced", trust.signSessionBye("replaced", request->name), request->name};
        endSession(SessionHistory::End::replaced, false, request->name, std::move(farewell));
        if (kept)
            signedRefusal(kept, "replaced", request->name);
    }
    beginSession(request->connection, request->name, request->trust, request->rest, allowed);
    // beginSession returns nothing and can turn the newcomer away, so the machine is asked whether
    // a session really began. If it did, the new session settles the owed lock; otherwise the lock
    // is taken now.
    if (machine.isLive()) {
        lockOwed = false;
        return;
    }
    takeOwedLock();
}

// Acts on a removal only if the removed key belongs to the waiting device; removing another device
// leaves the request alone.
void HostSignalingServer::refuseRemovedAsker(const P256::PublicKey& key) {
    if (!pendingHandover || pendingHandover->trust.clientKey != key)
        return;
    const auto request = std::move(pendingHandover);
    pendingHandover.reset();
    if (request->timeout)
        request->timeout->cancel();
    Log::line("host: " + request->name + " was removed while it asked");
    withdrawHandoverQuestion();
    signedRefusal(request->connection, "untrusted", std::nullopt);
    takeOwedLock();
}

// The asker gave up, failed or sent too much, so its connection is cancelled without a signed
// refusal. The connection check keeps an old reader from ending a newer request.
void HostSignalingServer::stoppedAsking(const std::shared_ptr<SignalingConnection>& from) {
    if (!pendingHandover || pendingHandover->connection != from)
        return;
    const auto request = std::move(pendingHandover);
    pendingHandover.reset();
    if (request->timeout)
        request->timeout->cancel();
    Log::line("host: " + request->name + " stopped asking");
    withdrawHandoverQuestion();
    from->cancel();
    takeOwedLock();
}

void HostSignalingServer::refuseHandoverForQuit() {
    if (!pendingHandover)
        return;
    const auto request = std::move(pendingHandover);
    pendingHandover.reset();
    if (request->timeout)
        request->timeout->cancel();
    // Handing it a session the quit is about to end would only cut it off mid-start.
    Log::line("host: " + request->name + " waited to take over — the Host quits, so it's told");
    withdrawHandoverQuestion();
    signedRefusal(request->connection, "host", std::nullopt);
}

// An empty Handover message takes the question back. With no peer or a closed channel nothing is
// sent.
void HostSignalingServer::withdrawHandoverQuestion() {
    if (peer && peer->dataChannelOpen())
        peer->sendChannelMessage(ChannelMessage::Handover{});
}

void HostSignalingServer::takeOwedLock() {
    // While a session is live the debt stays on record, to be taken when a later call finds none.
    if (!lockOwed || machine.isLive())
        return;
    // Cleared before locking, so one debt leads to one lock attempt.
    lockOwed = false;
    lockIfShown("the session ended");
}

} // namespace orvanta
