/*
 * Runs the sign-in link as a small state machine: handle() checks each event against the current
 * state and starts the work that leads to the next event. connect() opens the control connection,
 * the messages read from it carry the exchange of challenge, answer and welcome, and a lost link
 * goes through fail(), which drops the connection and then schedules a retry. Dial-backs run
 * beside this on connections of their own, bounded by the counts in dialing and dialed, and end
 * with a handshake whose outcome decides whether the server adopts the connection.
 */
#include "OrvantaHostCore/rendezvous/RendezvousLink.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/RetryBackoff.h"
#include "OrvantaKit/transport/Handshake.h"
#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

namespace orvanta {
namespace {

constexpr const char* controlPath = "/v1/host";
constexpr const char* sessionPath = "/v1/host/session/";

// Seconds as the log writes them: the shortest text that reads back the same, with ".0" for a
// whole number ("15.0", "2.5").
std::string secondsText(double seconds) {
    // The shortest form of a double needs at most 24 characters, so the conversion always fits.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    // 15 is written as "15" and gets ".0", while 2.5 already has a point. The letters catch
    // exponents ("e") and "inf" or "nan" ("n"), where a suffix would make no sense.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

// Only ASCII digits: the id goes into a URL path as it is.
bool isSessionId(const std::string& session) {
    return session.size() == RendezvousLink::sessionLength &&
           std::all_of(session.begin(), session.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The distribution leaves out its upper bound, so that bound is the next double above 1.0, which
// lets 1.0 itself be drawn. Each thread seeds its engine once.
double uniformDraw() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    // Both ends included.
    std::uniform_real_distribution<double> factor(0.5, std::nextafter(1.0, 2.0));
    return factor(engine);
}

// The message's case, then its fields as JSON when it has any: "challenge {"nonce":"…"}".
std::string summary(const RendezvousMessage& message) {
    json::Json fields = message.toJson();
    fields.erase("type");
    if (fields.empty())
        return message.type();
    return std::string(message.type()) + " " + textOf(WireCodec::writeJson(fields));
}

std::string describe(const std::exception& error) {
    if (const auto* own = dynamic_cast<const OrvantaError*>(&error))
        return own->description();
    return error.what();
}

} // namespace

// One dial-back in flight: it owns its connection until its finishing step ran, so nothing
// drops the connection (and its state handler with it) while the slot is still counted.
struct RendezvousLink::DialBack {
    // Set when the dial-back starts and reset in a posted step after it has finished, so code that
    // runs later must check it for null.
    std::shared_ptr<SignalingConnection> connection;
    // Set once. It keeps the slot from being given back twice and tells the timeout to leave the
    // connection alone.
    bool done = false;
};

// Nothing is opened here: weak_from_this() gives an empty pointer until a shared_ptr owns the
// object, so the work waits for Event::start.
RendezvousLink::RendezvousLink(std::weak_ptr<HostSignalingServer> server_, std::string base_,
                               const HostEnvironment& environment)
    : draw(uniformDraw), server(std::move(server_)), base(std::move(base_)),
      keepAlive(environment.roomKeepAlive), dialBackTimeout(environment.dialBackTimeout),
      clock_(environment.clock), scheduler_(environment.scheduler),
      connect_(environment.rendezvousConnection), observePath_(environment.observePath) {}

// Only the control connection is cancelled. A dial-back in flight is held by its timeout, which
// cancels it if it isn't done by then.
RendezvousLink::~RendezvousLink() {
    if (stopPathWatch_)
        stopPathWatch_();
    if (control)
        control->cancel();
}

// An event that doesn't fit the current state returns false and changes nothing. A retry that
// fires after a stop, for example, is ignored.
bool RendezvousLink::handle(Event event) {
    ORVANTA_ASSERT_MAIN_THREAD();
    switch (event) {
    case Event::start:
        if (state != State::stopped)
            return false;
        state = State::connecting;
        failures = 0;
        // The watch is set up once and kept through a stop, so starting again doesn't add a second
        // one; pathChanged ignores its calls unless the link is online.
        if (!stopPathWatch_)
            stopPathWatch_ = observePath_([weak = weak_from_this()](bool viable) {
                if (const auto link = weak.lock())
                    link->pathChanged(viable);
            });
        connect();
        return true;
    case Event::signedIn:
        if (state != State::connecting)
            return false;
        // The state must change before the three sends below, since each of them does nothing
        // unless the link is online.
        state = State::online;
        failures = 0;
        sendDeviceList();
        sendPairingState();
        sendInUse();
        if (roomPings && control)
            pingCycle(control);
        return true;
    case Event::failure:
        if (state != State::connecting && state != State::online)
            return false;
        state = State::waiting;
        scheduleRetry();
        return true;
    case Event::retry:
        if (state != State::waiting)
            return false;
        state = State::connecting;
        connect();
        return true;
    case Event::stop:
        if (state == State::stopped)
            return false;
        // The state changes before the connection is cancelled, so anything called during the
        // cancel already sees the link stopped.
        state = State::stopped;
        dropControl();
        return true;
    }
    return false;
}

std::optional<std::string> RendezvousLink::roomName() const {
    const auto host = server.lock();
    if (!host || !host->identity)
        return std::nullopt;
    return Rendezvous::room(host->identity->key()->publicKey().x963Representation());
}

void RendezvousLink::connect() {
    const auto room = roomName();
    auto made = room ? connect_(base, controlPath, *room) : nullptr;
    // This ends in stopped and not in waiting, so no retry is scheduled and only another start
    // event tries again.
    if (!made) {
        Log::line("host: rendezvous — no identity key, so no room");
        handle(Event::stop);
        return;
    }
    dropControl();
    // Set before start(): the state handler ignores any connection that isn't the current control,
    // so an event arriving during start() would otherwise be lost.
    control = made;
    made->setStateHandler([weak = weak_from_this(),
                           which = std::weak_ptr(made)](SignalingConnection::State state,
                                                        const std::optional<std::string>& error) {
        const auto link = weak.lock();
        const auto from = which.lock();
        if (link && from && link->control == from)
            link->controlStateChanged(from, state, error);
    });
    made->start();
    // The timer is never cancelled. It checks instead that the same connection is current and
    // still signing in, so it leaves alone a link that came online or was replaced in the
    // meantime.
    scheduler_->after(signInLimit, [weak = weak_from_this(), which = std::weak_ptr(made)] {
        const auto link = weak.lock();
        const auto from = which.lock();
        if (!link || !from || link->control != from || link->state != State::connecting)
            return;
        Log::line("host: rendezvous not reached in 15 s (" + from->stateDescription() +
                  ") — retrying");
        link->fail();
    });
}

void RendezvousLink::controlStateChanged(const std::shared_ptr<SignalingConnection>& from,
                                         SignalingConnection::State state,
                                         const std::optional<std::string>& error) {
    if (state == SignalingConnection::State::failed) {
        Log::line("host: rendezvous connection failed (" + error.value_or("unknown error") +
                  ") — retrying");
        fail();
        return;
    }
    if (state == SignalingConnection::State::ready)
        receive(from);
}

// Asks for a single message. The handler asks for the next one after dealing with it, which forms
// the read loop and keeps messages in order.
void RendezvousLink::receive(const std::shared_ptr<SignalingConnection>& from) {
    from->receiveSignal([weak = weak_from_this(),
                         which = std::weak_ptr(from)](std::optional<Bytes> data, bool ended,
                                                      const std::optional<std::string>& error) {
        const auto link = weak.lock();
        const auto connection = which.lock();
        if (!link || !connection || link->control != connection)
            return;
        // Data that arrives together with the end flag or an error is not handled.
        if (!data || error || ended) {
            Log::line("host: rendezvous closed the control socket — retrying");
            link->fail();
            return;
        }
        // Must come before handling: a welcome starts the ping cycle at once, and that measures
        // silence from this value. Left at its initial minus infinity, it would make the new link
        // look dead immediately.
        link->lastHeard = link->clock_->uptime();
        link->handleMessage(*data);
        // Handling the message may have dropped or replaced the connection, in which case this
        // loop ends.
        if (link->control == connection)
            link->receive(connection);
    });
}

void RendezvousLink::handleMessage(const Bytes& data) {
    std::optional<RendezvousMessage> decoded;
    try {
        decoded = WireCodec::decodeRendezvous(data);
    } catch (const std::exception&) {
        Log::line("host: rendezvous sent an unreadable message — ignored");
        return;
    }
    const RendezvousMessage& message = *decoded;
    // A challenge or welcome counts only while connecting; at other times it falls through to the
    // "unexpected" log line.
    if (const auto* challenge = message.as<RendezvousMessage::Challenge>();
        challenge && state == State::connecting) {
        // Without an answer nothing is sent and the connection stays open, so the sign-in limit
        // ends the attempt.
        if (auto answer = answerChallenge(challenge->nonce))
            send(*answer);
        return;
    }
    if (const auto* welcome = message.as<RendezvousMessage::Welcome>();
        welcome && state == State::connecting) {
        Log::line(std::string("host: rendezvous — signed in") +
                  (welcome->keepAlive ? "" : " (a room without keep-alive: no pings)"));
        // Stored before the event, because the signedIn step reads it to decide whether to start
        // pinging.
        roomPings = welcome->keepAlive;
        handle(Event::signedIn);
        return;
    }
    // Accepted in every state, unlike the challenge, welcome and incoming messages.
    if (const auto* refused = message.as<RendezvousMessage::ListRefused>()) {
        Log::line("host: rendezvous refused this Mac's device list (" +
                  WireLimits::logSafe(refused->reason) + ")");
        if (const auto host = server.lock())
            host->handleListRefused(refused->reason == "older", refused->highWater);
        return;
    }
    if (const auto* incoming = message.as<RendezvousMessage::Incoming>();
        incoming && state == State::online) {
        dialBack(incoming->session);
        return;
    }
    // Nothing is left to do: receive() has already noted the time, which is all a pong is needed
    // for.
    if (message.is<RendezvousMessage::Pong>())
        return;
    const std::string shown = DeviceName::firstCharacters(summary(message), unexpectedShown);
    Log::line("host: rendezvous — unexpected " + WireLimits::logSafe(shown) + " — ignored");
}

// The signature covers the nonce and the room name together. The public key goes along with it,
// and it is the same key the room name is computed from.
std::optional<RendezvousMessage> RendezvousLink::answerChallenge(const std::string& nonce) const {
    const auto host = server.lock();
    const auto room = roomName();
    if (!host || !host->identity || !room)
        return std::nullopt;
    const auto& key = *host->identity->key();
    std::optional<Bytes> raw;
    try {
        raw = P256::rawSignature(key.signature(SignedInput::rendezvousMac(nonce, *room)));
        // Throwing here gives a missing raw signature the same log line and empty result as a
        // failure inside the signing call.
        if (!raw)
            throw std::runtime_error("the key gave no P-256 signature");
    } catch (const std::exception& error) {
        Log::line("host: signing the rendezvous challenge failed (" + describe(error) +
                  ") — not answered");
        return std::nullopt;
    }
    return RendezvousMessage::Auth{key.publicKey().x963Representation(), std::move(*raw)};
}

// Without a control connection the message is dropped, not queued; signing in sends the current
// state afresh.
void RendezvousLink::send(const RendezvousMessage& message) {
    if (control)
        control->sendSignal(WireCodec::encodeRendezvous(message));
}

void RendezvousLink::sendDeviceList() {
    if (state != State::online || !control)
        return;
    const auto host = server.lock();
    if (!host)
        return;
    if (auto list = host->signedDeviceListForRendezvous())
        send(RendezvousMessage::List{std::move(*list)});
}

void RendezvousLink::sendPairingState() {
    if (state != State::online || !control)
        return;
    const auto host = server.lock();
    if (!host)
        return;
    if (!host->pairingWindow) {
        send(RendezvousMessage::PairingClosed{});
        return;
    }
    const PairingOffer& offer = host->pairingWindow->offer();
    // The expiry is cut to whole seconds since the clock's epoch: 1000.9 is sent as 1000, so the
    // room is never told a later time than the offer's own.
    const auto until =
        std::chrono::duration_cast<std::chrono::seconds>(offer.expires.time_since_epoch()).count();
    send(RendezvousMessage::Pairing{Rendezvous::pairingToken(offer.secret), until});
}

void RendezvousLink::sendInUse() {
    if (state != State::online || !control)
        return;
    if (const auto host = server.lock())
        send(RendezvousMessage::InUse{host->advertisedInUse});
}

// A chain of timers tied to one connection. It ends by itself once that connection is replaced or
// the link is no longer online.
void RendezvousLink::pingCycle(const std::shared_ptr<SignalingConnection>& on) {
    if (control != on || state != State::online)
        return;
    // Any message counts as a sign of life, not only a pong. Silence is checked just before each
    // ping: with a ping every 10 s and a limit of 25 s, a link last heard at 0 passes at 20 and
    // fails at 30.
    const double elapsed = clock_->uptime() - lastHeard;
    if (elapsed <= keepAlive.silence) {
        send(RendezvousMessage::Ping{});
        scheduler_->after(keepAlive.ping, [weak = weak_from_this(), which = std::weak_ptr(on)] {
            const auto link = weak.lock();
            const auto connection = which.lock();
            if (link && connection)
                link->pingCycle(connection);
        });
        return;
    }
    // The cap keeps the conversion to a 64-bit integer within range even when the elapsed time is
    // infinite.
    Log::line("host: rendezvous silent for " +
              std::to_string(static_cast<std::int64_t>(std::min(elapsed, 1e15))) +
              " s — the link is dead; signing in again");
    fail();
}

// A returning path is ignored, since the retry timer already brings the link back. Outside the
// online state, the sign-in limit or that timer is in charge.
void RendezvousLink::pathChanged(bool viable) {
    if (viable || state != State::online || !control)
        return;
    Log::line("host: rendezvous — the network path went away — signing in again");
    fail();
}

void RendezvousLink::scheduleRetry() {
    ++failures;
    // The random factor spreads out the retries: a base delay of 60 s becomes 30 to 60 s. The
    // floor of 1 s keeps a short base from being halved below it.
    const double delay =
        std::max(1.0, static_cast<double>(RetryBackoff::delay(failures, longestRetry)) * draw());
    scheduler_->after(delay, [weak = weak_from_this()] {
        if (const auto link = weak.lock(); link && link->state == State::waiting)
            link->handle(Event::retry);
    });
}

void RendezvousLink::dropControl() {
    // The member is emptied before cancel() runs, so a handler called from inside it no longer
    // matches control and can't report a second failure.
    if (auto dropped = std::move(control)) {
        control.reset();
        dropped->cancel();
    }
}

void RendezvousLink::fail() {
    dropControl();
    handle(Event::failure);
}

void RendezvousLink::dialBack(const std::string& session) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const double now = clock_->uptime();
    // Forgets starts that are 60 s old or more: one made at 10 leaves the window at 70.
    std::erase_if(dialed, [&](double started) { return now - started >= dialWindow; });
    std::optional<std::string> room;
    std::shared_ptr<SignalingConnection> made;
    // The limits are checked before a connection is made, and a refused request isn't recorded, so
    // refusals don't use up the window.
    if (isSessionId(session) && dialing < dialsInFlight && dialed.size() < dialsPerWindow)
        room = roomName();
    if (room)
        made = connect_(base, sessionPath + session, *room);
    if (!made) {
        Log::line("host: rendezvous asked for a dial-back this Mac won't make (limit or bad "
                  "session)");
        return;
    }
    // Counted before start(), so that a failure reported from within it gives back a slot that was
    // really taken.
    ++dialing;
    dialed.push_back(now);
    auto dial = std::make_shared<DialBack>(DialBack{made, false});
    // The handler holds the dial-back weakly, because the dial-back owns the connection and the
    // connection keeps the handler; a strong pointer would make a cycle.
    made->setStateHandler([weak = weak_from_this(), which = std::weak_ptr(dial)](
                              SignalingConnection::State state, const std::optional<std::string>&) {
        const auto link = weak.lock();
        const auto current = which.lock();
        if (link && current)
            link->dialBackState(current, state);
    });
    made->start();
    // This copy of dial keeps the dial-back alive while it connects. Once it is done the timer
    // does nothing, so a connection the server has adopted isn't cancelled.
    scheduler_->after(dialBackTimeout, [dial, limit = dialBackTimeout] {
        if (dial->done || !dial->connection)
            return;
        Log::line("host: rendezvous dial-back not up in " + secondsText(limit) + " s (" +
                  dial->connection->stateDescription() + ") — dropped");
        dial->connection->cancel();
    });
}

void RendezvousLink::dialBackState(const std::shared_ptr<DialBack>& dial,
                                   SignalingConnection::State state) {
    if (state == SignalingConnection::State::failed ||
        state == SignalingConnection::State::cancelled) {
        finishDialBack(dial);
        return;
    }
    if (state != SignalingConnection::State::ready || dial->done || !dial->connection)
        return;
    const auto connection = dial->connection;
    Handshake::start(
        connection,
        [weak = weak_from_this()](const std::string& nonce) -> std::optional<RendezvousMessage> {
            const auto link = weak.lock();
            if (!link)
                return std::nullopt;
            return link->answerChallenge(nonce);
        },
        [weak = weak_from_this(), dial](const Handshake::Outcome& outcome) {
            // Takes a reference of its own, since finishing schedules the reset of the dial-back's
            // one and the server still has to receive the connection.
            const auto connection = dial->connection;
            const auto link = weak.lock();
            // The slot is given back before the server adopts the connection, so adopted
            // connections don't count towards the dial-backs in flight.
            if (link)
                link->finishDialBack(dial);
            else
                dial->done = true;
            if (!connection)
                return;
            // Only an outcome that holds the list of ICE servers is a success; anything else
            // cancels the connection.
            const auto* servers = std::get_if<std::vector<Rendezvous::IceServer>>(&outcome);
            if (!link || !servers) {
                connection->cancel();
                return;
            }
            if (const auto host = link->server.lock())
                host->adoptDialBack(connection, *servers);
        },
        handshakeLimit,
        [scheduler = scheduler_](double seconds, std::function<void()> work) {
            scheduler->after(seconds, std::move(work));
        });
}

void RendezvousLink::finishDialBack(const std::shared_ptr<DialBack>& dial) {
    // Both the handshake's outcome and a later failed or cancelled state can lead here, and the
    // count must drop only once.
    if (dial->done)
        return;
    dial->done = true;
    --dialing;
    // Let go of the connection only after the handler that called this has returned: it
    // belongs to the connection.
    scheduler_->post([dial] { dial->connection.reset(); });
}

} // namespace orvanta
