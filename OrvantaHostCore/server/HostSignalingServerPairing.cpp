// Pairing on the host: the owner's confirmation, the one open code, the device that claims it,
// the owner's Allow, the device's completion and the device list entry, each step reported to the
// application as a PairingProgress. A device pairs over an ordinary signaling connection whose
// first line was "pair"; from then on that connection carries only the pairing.

#include "OrvantaHostCore/intake/FirstLine.h"
#include "OrvantaHostCore/rendezvous/RendezvousLink.h"
#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

namespace orvanta {
namespace {

// Wrong proofs of one code are logged up to this many; a device guessing on gets refused in
// silence rather than filling the log.
constexpr std::int64_t loggedPairingFailures = 5;

// The name when the machine names itself nowhere.
constexpr const char* fallbackHostName = "Mac";

} // namespace

// Progress is dropped when the application has set no handler; the pairing itself goes on the
// same.
void HostSignalingServer::reportPairing(PairingProgress progress) {
    if (onPairingChange)
        onPairingChange(progress);
}

// The completion runs only after the owner confirms. A request made while the question is open, or
// one the owner refuses, drops it uncalled.
void HostSignalingServer::requestPairingOffer(PairingOfferCompletion completion) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (askingOwner) {
        Log::line("host: Add a Device — Touch ID or the password is already asked");
        return;
    }
    // Set before asking, so an answer that comes back at once still finds the flag up and clears
    // it in ownerAnswered.
    askingOwner = true;
    Log::line("host: Add a Device — asking for Touch ID or this Mac's password");
    environment.confirmOwner(
        [weak = weak_from_this(), completion = std::move(completion)](bool confirmed) {
            if (const auto server = weak.lock())
                server->ownerAnswered(confirmed, completion);
        });
}

void HostSignalingServer::ownerAnswered(bool confirmed, const PairingOfferCompletion& completion) {
    askingOwner = false;
    if (!confirmed) {
        // An earlier code stays open: refusing a new one is no reason to end it.
        Log::line("host: Add a Device — not confirmed: no code made");
        return;
    }
    Log::line("host: Add a Device — confirmed");
    // May be empty even after a confirmation, for example when the device list is full. The
    // completion gets that empty result too.
    auto offer = openPairing();
    if (completion)
        completion(std::move(offer));
}

// Tries the advertised name, then the computer's, then the fallback; an empty name counts as none.
// A name the device would accept is returned untouched, and only one that is too long or holds
// control or bidi characters is cleaned.
std::string HostSignalingServer::pairingHostName() const {
    std::optional<std::string> name = advertisedName;
    if (!name || name->empty())
        name = environment.computerName();
    if (!name || name->empty())
        return fallbackHostName;
    // The code must stay readable on the device, which refuses a name too long or with controls.
    if (DeviceName::characterCount(*name) > PairingOffer::longestHostName ||
        containsControlOrBidi(*name))
        return DeviceName::clean(*name);
    return *name;
}

std::optional<PairingOffer> HostSignalingServer::openPairing() {
    if (!identity)
        return std::nullopt;
    // Any earlier code ends here, before the checks below, so a full list or a failed code still
    // leaves no old code open. No progress is given, as the caller is about to report the new
    // state.
    endPairing(std::nullopt);
    if (devices.devices.size() >= DeviceList::maxDevices) {
        reportPairing(PairingProgress::Full{});
        return std::nullopt;
    }
    std::shared_ptr<HostPairing> code;
    try {
        code = std::make_shared<HostPairing>(identity->key(), pairingHostName(),
                                             environment.clock->now(), environment.pairingLifetime);
    } catch (const std::exception& error) {
        Log::line("host: no pairing code could be made (" + errorText(error) + ")");
        return std::nullopt;
    }
    pairingWindow = code;
    // The timer is never cancelled. It holds the code weakly and pairingCodeExpired compares it
    // with the open one, so the timer of a code that was used or replaced does nothing when it
    // fires.
    environment.scheduler->after(environment.pairingLifetime,
                                 [weak = weak_from_this(), which = std::weak_ptr(code)] {
                                     const auto server = weak.lock();
                                     const auto expiring = which.lock();
                                     if (server && expiring)
                                         server->pairingCodeExpired(expiring);
                                 });
    reportPairing(PairingProgress::Waiting{code->offer().expires});
    if (rendezvous)
        rendezvous->sendPairingState();
    return code->offer();
}

// The common way out of a pairing that didn't succeed. It refuses the device still connected, if
// there is one, closes the code and tells the rendezvous link. A caller that wants another reason
// sent to the device must take pairingConnection out first, or the device gets "untrusted".
// Without a progress value the application hears nothing.
void HostSignalingServer::endPairing(std::optional<PairingProgress> progress) {
    if (auto left = std::move(pairingConnection)) {
        pairingConnection.reset();
        signedRefusal(left, "untrusted", std::nullopt);
    }
    // The window is closed before the link is told, just as openPairing opens it before telling.
    pairingWindow.reset();
    if (rendezvous)
        rendezvous->sendPairingState();
    if (progress)
        reportPairing(std::move(*progress));
}

void HostSignalingServer::pairingCodeExpired(const std::shared_ptr<HostPairing>& code) {
    if (pairingWindow != code)
        return;
    Log::line("host: the pairing code expired — nothing added");
    endPairing(PairingProgress::Expired{});
}

void HostSignalingServer::pairingWindowClosed() {
    ORVANTA_ASSERT_MAIN_THREAD();
    endPairing(std::nullopt);
}

// Takes a connection whose first line asked to pair. A refused request leaves the open code and
// any pairing already under way as they are. A successful claim answers with the confirmation,
// makes this the pairing connection and waits for the device's completion line.
void HostSignalingServer::handlePairRequest(const std::shared_ptr<SignalingConnection>& asking,
                                            const SignalMessage& message, Bytes rest) {
    const auto request = PairingRequest::from(message);
    // A shared copy keeps the code alive to the end of this method, even if a call below closes
    // the window.
    const auto code = pairingWindow;
    if (!code || !request) {
        logUnpaired("host: pairing refused — Add a Device isn't open, or the request is malformed");
        signedRefusal(asking, "untrusted", std::nullopt);
        return;
    }
    PairingConfirmation confirmation;
    try {
        confirmation = code->claim(*request, environment.clock->now());
    } catch (const OrvantaError& error) {
        if (error.kind() == OrvantaError::Case::pairingSecretMismatch) {
            // With the limit at 5, the fifth wrong proof is still logged and the sixth is not;
            // both get the same "mismatch" refusal.
            if (code->failures() <= loggedPairingFailures)
                Log::line("host: a pairing attempt didn't prove the code — refused");
            signedRefusal(asking, "mismatch", std::nullopt);
            return;
        }
        if (error.kind() == OrvantaError::Case::pairingCodeUsed) {
            logUnpaired("host: pairing refused — another device already used this code");
            signedRefusal(asking, "used", std::nullopt);
            return;
        }
        logUnpaired("host: pairing refused (" + error.textForm() + ")");
        signedRefusal(asking, "untrusted", std::nullopt);
        return;
    } catch (const std::exception& error) {
        logUnpaired("host: pairing refused (" + errorText(error) + ")");
        signedRefusal(asking, "untrusted", std::nullopt);
        return;
    }
    sendLine(*asking, confirmation.message());
    // Must be set before reading starts: rest may already hold the completion line, in which case
    // the handler runs inside this call, and handlePairDone ignores a connection that isn't the
    // pairing one.
    pairingConnection = asking;
    reportPairing(PairingProgress::Confirming{
        DeviceName::clean(request->clientName), deviceKindFromText(request->clientKind),
        SafetyWords::words(code->offer().hostKey, request->clientKey), asking->isWebSocket()});
    readPairingConnection(asking, std::move(rest),
                          [weak = weak_from_this(), which = std::weak_ptr(asking),
                           claimed = std::weak_ptr(code)](std::optional<Bytes> line) {
                              const auto server = weak.lock();
                              const auto from = which.lock();
                              if (server && from)
                                  server->handlePairDone(from, line, claimed.lock());
                          });
}

// Collects bytes until held contains a whole line, then hands that line to the handler. Each piece
// received is appended and the method calls itself again, so a line split over three pieces takes
// three receives. The handler gets an empty value when the connection fails, ends without data or
// sends more than FirstLine allows. If the server is gone, it isn't called at all.
void HostSignalingServer::readPairingConnection(const std::shared_ptr<SignalingConnection>& from,
                                                Bytes held,
                                                std::function<void(std::optional<Bytes>)> handler) {
    if (auto split = FirstLine::split(held)) {
        handler(std::move(split->line));
        return;
    }
    if (!FirstLine::mayReadMore(held)) {
        handler(std::nullopt);
        return;
    }
    from->receiveSignal(
        [weak = weak_from_this(), which = std::weak_ptr(from), held = std::move(held),
         handler = std::move(handler)](std::optional<Bytes> data, bool ended,
                                       const std::optional<std::string>& error) mutable {
            const auto server = weak.lock();
            if (!server)
                return;
            const auto connection = which.lock();
            // An end that still brings data isn't a failure yet, as those last bytes may complete
            // the line.
            if (!connection || error || (ended && !data)) {
                handler(std::nullopt);
                return;
            }
            if (data)
                held.insert(held.end(), data->begin(), data->end());
            server->readPairingConnection(connection, std::move(held), std::move(handler));
        });
}

void HostSignalingServer::handlePairDone(const std::shared_ptr<SignalingConnection>& from,
                                         const std::optional<Bytes>& line,
                                         const std::shared_ptr<HostPairing>& claimed) {
    // Late news from a connection that was refused or replaced must not disturb the pairing now
    // open.
    if (pairingConnection != from)
        return;
    bool completed = false;
    // The code claimed must still be the open one. A missing line, a closed code, a different
    // message or a completion that throws all leave completed false, and the pairing stops.
    if (line && claimed && claimed == pairingWindow) {
        try {
            const auto done = PairingCompletion::from(WireCodec::decodeSignal(*line));
            if (done) {
                claimed->complete(done->mac);
                completed = true;
            }
        } catch (const std::exception&) {
            completed = false;
        }
    }
    if (!completed) {
        Log::line("host: pairing not completed — nothing added");
        endPairing(PairingProgress::Stopped{});
        return;
    }
    // False here means the owner hasn't allowed the device yet, so the connection is watched in
    // case the device leaves first.
    if (!finishPairing())
        watchPairingConnection(from);
}

void HostSignalingServer::watchPairingConnection(const std::shared_ptr<SignalingConnection>& from) {
    // The device has nothing more to say: whatever comes next means it left.
    readPairingConnection(
        from, {},
        [weak = weak_from_this(), which = std::weak_ptr(from)](const std::optional<Bytes>&) {
            const auto server = weak.lock();
            const auto connection = which.lock();
            if (server && connection)
                server->pairingDeviceLeft(connection);
        });
}

void HostSignalingServer::pairingDeviceLeft(const std::shared_ptr<SignalingConnection>& from) {
    // Once finishPairing or a refusal has taken the connection out of the member, its closing is
    // expected and ends nothing.
    if (pairingConnection != from)
        return;
    Log::line("host: the device stopped pairing before Allow — nothing added");
    endPairing(PairingProgress::Stopped{});
}

void HostSignalingServer::answerPairing(bool allow) {
    ORVANTA_ASSERT_MAIN_THREAD();
    // An answer counts only while a device holds the open code; a late click on Allow or Deny has
    // no effect.
    if (!pairingWindow || !pairingConnection)
        return;
    const auto claimed = pairingWindow->claimedDevice();
    if (!claimed)
        return;
    const std::string name = DeviceName::clean(claimed->name);
    if (allow) {
        pairingWindow->allow();
        // The owner may allow before the device has sent its completion. Then nothing is added
        // yet, only Allowed is reported, and handlePairDone finishes the pairing later.
        if (!finishPairing())
            reportPairing(PairingProgress::Allowed{name});
        return;
    }
    Log::line("host: " + name + " (" + fingerprint(claimed->key) +
              ") was not allowed to pair — nothing added");
    // Taken out of the member first, so the device hears "denied" and endPairing finds no
    // connection to refuse a second time.
    const auto refused = std::move(pairingConnection);
    pairingConnection.reset();
    signedRefusal(refused, "denied", std::nullopt);
    endPairing(PairingProgress::Stopped{});
}

// Called after the owner's Allow and after the device's completion; the call that finds a paired
// device adds it. False means the pairing is still waiting. True means it is over, whether the
// device was added or not.
bool HostSignalingServer::finishPairing() {
    if (!pairingWindow || !pairingConnection)
        return false;
    const auto device = pairingWindow->pairedDevice();
    if (!device)
        return false;
    const std::string name = DeviceName::clean(device->name);
    // From here the device gets exactly one closing line, "paired", "full" or "untrusted". With
    // the member empty, endPairing can't send another.
    const auto paired = std::move(pairingConnection);
    pairingConnection.reset();
    // Read before addDevice, but used only when that fails, to tell a full list from one that
    // couldn't be saved.
    const bool hadRoom = devices.devices.size() < DeviceList::maxDevices;
    if (addDevice(device->key, name, device->kind)) {
        pairingWindow.reset();
        if (rendezvous)
            rendezvous->sendPairingState();
        Log::line("host: paired with " + name + " (" + fingerprint(device->key) + ")");
        signedRefusal(paired, "paired", std::nullopt);
        reportPairing(PairingProgress::Paired{name});
        return true;
    }
    if (!hadRoom) {
        signedRefusal(paired, "full", std::nullopt);
        endPairing(PairingProgress::Full{});
        return true;
    }
    // The list could not be saved, so the device is not trusted: telling it that it paired
    // would be a lie it finds out at its first hello.
    signedRefusal(paired, "untrusted", std::nullopt);
    endPairing(PairingProgress::Stopped{});
    return true;
}

// Puts the host's key first and the device's second, as the Confirming step does; the order must
// stay the same in both places. Empty without an identity or when the bytes are not a valid public
// key.
std::optional<SafetyWords::Words> HostSignalingServer::safetyWords(ByteView deviceKey) const {
    if (!identity)
        return std::nullopt;
    const auto key = P256::PublicKey::fromX963(deviceKey);
    if (!key)
        return std::nullopt;
    return SafetyWords::words(identity->key()->publicKey(), *key);
}

} // namespace orvanta
