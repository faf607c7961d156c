#pragma once

#include "OrvantaKit/device/MacGoodbye.h"
#include "OrvantaKit/pairing/ClientPairing.h"
#include "OrvantaKit/trust/ClientTrust.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/SignalMessage.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// Runs the Qt event loop until `condition` holds or `seconds` pass; whether it held. The seconds
// are a quiet machine's: the run's slow-down factor scales them (OrvantaKit/testing/Slowdown.h).
bool waitUntil(const std::function<bool()>& condition, double seconds);
// Runs the Qt event loop for `seconds` of real time, unscaled: for a span the host's own
// behaviour is measured against (a network outage it must outlast, say).
void runFor(double seconds);

// Plays a device on a signaling connection to a host, from the shared module's device half: it
// holds an identity, dials the host on this machine or reaches it through a rendezvous service,
// reads the challenge, sends a signed hello, removal request or pairing claim, and reads and
// checks what the host answers. Calls wait on the Qt event loop; main thread, under a
// QCoreApplication.
class SignalingDevice {
public:
    struct Hello {
        std::optional<bool> takeover;
        std::int64_t version = ProtocolVersion::current;
        std::int64_t minimumVersion = ProtocolVersion::minimum;
        std::string build = "test";
        // The name the hello carries; the device's own by default.
        std::optional<std::string> name;
        // Without credentials the hello proves nothing.
        bool credentials = true;
    };

    // A device with a fresh identity, unless one is given.
    explicit SignalingDevice(std::string name, std::shared_ptr<const IdentityKey> identity = {});
    ~SignalingDevice();
    SignalingDevice(const SignalingDevice&) = delete;
    SignalingDevice& operator=(const SignalingDevice&) = delete;

    const std::string& name() const { return name_; }
    const std::shared_ptr<const IdentityKey>& identity() const { return trust_.identity(); }
    P256::PublicKey publicKey() const { return identity()->publicKey(); }
    const ClientTrust& trust() const { return trust_; }

    // Dials the host; whether the connection opened within `seconds`.
    bool connect(const std::string& host, std::uint16_t port, double seconds = 5);
    // Knocks at the rendezvous service's device door at `base` ("http://127.0.0.1:<port>"), with
    // the query "mac=<room>" or "token=<hex>"; whether the WebSocket opened within `seconds`.
    // The host's lines then come through the service.
    bool connectRelay(const std::string& base, const std::string& query, double seconds = 5);
    // The reason the service gave when it turned the device away at its door.
    const std::optional<std::string>& relayRefusal() const { return relayRefusal_; }
    // The host's challenge, the first line it sends.
    std::optional<SignalMessage::Challenge> readChallenge(double seconds = 5);
    const std::optional<SignalMessage::Challenge>& challenge() const { return challenge_; }

    // Answers the challenge read last with a hello to the Mac whose X9.63 key is `macKey`.
    void sendHello(const Bytes& macKey, const Hello& hello);
    void sendHello(const Bytes& macKey) { sendHello(macKey, Hello{}); }
    // Asks the Mac to remove the device with X9.63 key `target`.
    void sendRemoveDevice(const Bytes& macKey, const Bytes& target);
    // Claims a pairing code as this device of `kind`; the claim is kept for `completePairing`.
    void sendPair(const PairingOffer& offer, DeviceKind kind);
    // Checks the host's "pair-confirm" against the claim and sends the device's completion; the
    // safety words both sides show, or none when the confirmation does not prove the code.
    std::optional<SafetyWords::Words> completePairing(const SignalMessage& confirmation);
    void sendRaw(const Bytes& bytes);

    // The next line from the host, decoded; none when none came in time, the host closed first,
    // or the line did not decode.
    std::optional<SignalMessage> read(double seconds = 5);
    // Reads until a bye arrives, skipping other lines.
    std::optional<SignalMessage::Bye> readBye(double seconds = 5);
    // Whether the host closed the connection within `seconds` (what it sent stays readable).
    bool waitClosed(double seconds = 5);
    void close();

    // Whether the Mac signed the bye for this device and connection.
    bool verifyBye(const P256::PublicKey& macKey, const SignalMessage::Bye& bye) const;
    // Whether the Mac signed a "removed" bye that names `removedKey`.
    bool verifyRemoved(const P256::PublicKey& macKey, const Bytes& removedKey,
                       const SignalMessage::Bye& bye) const;

    // What the device's app makes of a bye: the shared goodbye rule over its reason and name,
    // counting this device as removed only when the Mac signed a "removed" naming its own key.
    MacGoodbye goodbye(const P256::PublicKey& macKey, const SignalMessage::Bye& bye,
                       bool sessionRunning) const;

private:
    std::optional<Bytes> nextLine(double seconds);

    std::string name_;
    ClientTrust trust_;
    bool open() const;

    std::unique_ptr<QTcpSocket> socket_;
    std::unique_ptr<QWebSocket> webSocket_;
    bool webSocketClosed_ = false;
    std::optional<std::string> relayRefusal_;
    std::optional<ClientPairing> pairing_;
    Bytes buffer_;
    std::optional<SignalMessage::Challenge> challenge_;
};

// Writes `file` as a host's stored device list holding `devices`, signed by the host's `mac` key,
// as though they had paired. The folder must exist.
void writeDeviceList(const std::filesystem::path& file, const IdentityKey& mac,
                     const std::vector<const SignalingDevice*>& devices);

} // namespace orvanta::testdevice
