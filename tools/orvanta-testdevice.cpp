// A device on the signaling connection, by hand: makes a device key, says hello to a host on this
// machine, asks it to remove a device or pairs with it from a code's text, and prints what the
// host answers, with whether the host's signatures hold. It reaches 127.0.0.1 only, directly or
// through a rendezvous service there.

#include "OrvantaHostCore/runtime/LeftoverCalls.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "tools/testdevice/PresenceQuestions.h"
#include "tools/testdevice/SignalingDevice.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

constexpr const char* usage =
    "usage: orvanta-testdevice key <key-file>\n"
    "       orvanta-testdevice hello <port> <mac-key> <key-file> [--name <name>] [--takeover]\n"
    "                                [--version <n>]\n"
    "       orvanta-testdevice remove <port> <mac-key> <key-file> <target-key>\n"
    "       orvanta-testdevice pair <port> <code-text> <key-file> [--name <name>] [--kind <kind>]\n"
    "       orvanta-testdevice presence --relay <base> <key-file> <mac-key>...\n"
    "  key     makes the device's key in <key-file> unless it exists; prints its public key\n"
    "  hello   says hello to the host on 127.0.0.1:<port>, whose public key is <mac-key>\n"
    "  remove  asks that host to remove the device whose public key is <target-key>\n"
    "  pair    claims the pairing code <code-text>, prints the safety words, then the bye\n"
    "  presence asks the rendezvous service at <base> whether each Mac is online and in use\n"
    "For hello and pair, --relay <base> in place of <port> goes through the rendezvous service\n"
    "at <base> (http://127.0.0.1:<port>): hello by the Mac's room, pair by the code's token.\n"
    "Keys are given in base64 of their 65-byte X9.63 form; kinds are iphone, ipad, vision, mac.\n";

// How long the owner may take to compare the words and allow: a code's whole lifetime.
constexpr double ownerDecides = 130;

// The key file holds the private scalar as hex, readable by its owner only.
std::shared_ptr<const IdentityKey> loadOrMakeKey(const std::string& file) {
    std::ifstream in(file);
    std::string hex;
    if (in >> hex && hex.size() == 2 * P256::rawLength) {
        Bytes raw;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            raw.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (auto key = P256::PrivateKey::fromRaw(raw))
            return std::make_shared<P256::PrivateKey>(*key);
        return nullptr;
    }
    auto key = P256::PrivateKey::generate();
    writeFileAtomically(file, bytesOf(digestPrefixHex(key.rawRepresentation()) + "\n"), 0600);
    return std::make_shared<P256::PrivateKey>(key);
}

std::optional<P256::PublicKey> publicKeyFrom(const std::string& base64) {
    const auto bytes = base64Decode(base64);
    return bytes ? P256::PublicKey::fromX963(*bytes) : std::nullopt;
}

// How the device reaches the host: a port on 127.0.0.1, or a rendezvous service's door.
struct Road {
    std::uint16_t port = 0;
    std::optional<std::string> relay;
};

// Reaches the host and reads its challenge; `query` is the door's query when through a relay.
bool reach(testdevice::SignalingDevice& device, const Road& road, const std::string& query) {
    const bool opened = road.relay ? device.connectRelay(*road.relay, query)
                                   : device.connect("127.0.0.1", road.port);
    if (opened && device.readChallenge(road.relay ? 30 : 5))
        return true;
    if (device.relayRefusal())
        std::fprintf(stderr, "the rendezvous service refused: %s\n",
                     device.relayRefusal()->c_str());
    else
        std::fputs("no challenge from the host\n", stderr);
    return false;
}

void printBye(testdevice::SignalingDevice& device, const SignalMessage::Bye& bye,
              const P256::PublicKey& mac, const std::optional<Bytes>& removed) {
    const bool holds =
        removed ? device.verifyRemoved(mac, *removed, bye) : device.verifyBye(mac, bye);
    std::printf("bye %s: %s\n", bye.reason.value_or("-").c_str(),
                !bye.signature ? "unsigned"
                : holds        ? "signed by the host"
                               : "BAD SIGNATURE");
}

void printAnswers(testdevice::SignalingDevice& device, const P256::PublicKey& mac,
                  const std::optional<Bytes>& removed, double seconds = 10) {
    while (const auto message = device.read(seconds)) {
        std::printf("%s", textOf(WireCodec::encodeSignal(*message)).c_str());
        const auto* bye = message->as<SignalMessage::Bye>();
        if (bye == nullptr)
            continue;
        printBye(device, *bye, mac, removed);
        return;
    }
    std::printf(device.waitClosed(1) ? "the host closed the connection\n" : "no more answers\n");
}

// One line per Mac: "<mac-key> online|offline[, in use]", or "no answer".
int presence(const std::string& base, const std::vector<std::string>& args) {
    const auto key = loadOrMakeKey(args[0]);
    std::vector<std::string> rooms;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto mac = publicKeyFrom(args[i]);
        if (!key || !mac) {
            std::fputs(usage, stderr);
            return 2;
        }
        rooms.push_back(Rendezvous::room(mac->x963Representation()));
    }
    testdevice::PresenceQuestions asker(base, key);
    try {
        const auto result = asker.ask(rooms);
        for (std::size_t i = 0; i < rooms.size(); ++i) {
            const auto& answer = result.answers[i];
            std::printf("%s %s\n", args[i + 1].c_str(),
                        !answer           ? "no answer"
                        : !answer->online ? "offline"
                        : answer->inUse   ? "online, in use"
                                          : "online");
        }
        if (result.noAnswer)
            std::puts("the service is busy: ask again later");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the service's reply is unreadable: %s\n", e.what());
        return 1;
    }
    return 0;
}

int pair(const Road& road, const std::vector<std::string>& args) {
    std::optional<PairingOffer> parsed;
    try {
        parsed = PairingOffer::parse(args[0]);
    } catch (const std::exception&) {
        std::fputs("that is no pairing code\n", stderr);
        return 2;
    }
    const PairingOffer& offer = *parsed;
    const auto key = loadOrMakeKey(args[1]);
    std::string name = "Test Device";
    DeviceKind kind = DeviceKind::iPhone;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (args[i] == "--kind" && i + 1 < args.size() && deviceKindFromText(args[i + 1])) {
            kind = *deviceKindFromText(args[++i]);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!key) {
        std::fputs("the key file holds no key\n", stderr);
        return 1;
    }
    testdevice::SignalingDevice device(name, key);
    if (!reach(device, road, "token=" + digestPrefixHex(Rendezvous::pairingToken(offer.secret))))
        return 1;
    device.sendPair(offer, kind);
    const auto answer = device.read(10);
    if (answer && answer->is<SignalMessage::PairConfirm>()) {
        const auto words = device.completePairing(*answer);
        if (!words) {
            std::puts("the host's confirmation doesn't prove the code");
            return 1;
        }
        std::printf("words %s %s %s %s\n", (*words)[0].c_str(), (*words)[1].c_str(),
                    (*words)[2].c_str(), (*words)[3].c_str());
        std::fflush(stdout);
        printAnswers(device, offer.hostKey, std::nullopt, ownerDecides);
        return 0;
    }
    if (answer && answer->is<SignalMessage::Bye>()) {
        printBye(device, *answer->as<SignalMessage::Bye>(), offer.hostKey, std::nullopt);
        return 0;
    }
    std::puts(device.waitClosed(1) ? "the host closed the connection" : "no answer");
    return 0;
}

int run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "key") {
        const auto key = loadOrMakeKey(args[1]);
        if (!key) {
            std::fputs("the key file holds no key\n", stderr);
            return 1;
        }
        std::printf("%s\n", base64Encode(key->publicKey().x963Representation()).c_str());
        return 0;
    }
    if (args.size() >= 5 && args[0] == "presence" && args[1] == "--relay")
        return presence(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    if (args.size() < 4 || (args[0] != "hello" && args[0] != "remove" && args[0] != "pair")) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The road: a port, or a relay in its place (hello and pair only).
    Road road;
    std::vector<std::string> rest;
    if (args[1] == "--relay" && args[0] != "remove") {
        road.relay = args[2];
        rest.assign(args.begin() + 3, args.end());
    } else {
        const int port = std::atoi(args[1].c_str());
        if (port <= 0 || port > 65535) {
            std::fputs(usage, stderr);
            return 2;
        }
        road.port = static_cast<std::uint16_t>(port);
        rest.assign(args.begin() + 2, args.end());
    }
    if (rest.size() < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (args[0] == "pair")
        return pair(road, rest);
    const auto mac = publicKeyFrom(rest[0]);
    const auto key = loadOrMakeKey(rest[1]);
    if (!mac || !key) {
        std::fputs(usage, stderr);
        return 2;
    }
    testdevice::SignalingDevice::Hello hello;
    std::string name = "Test Device";
    std::optional<Bytes> target;
    for (std::size_t i = 2; i < rest.size(); ++i) {
        if (args[0] == "remove" && i == 2) {
            const auto targetKey = publicKeyFrom(rest[i]);
            if (!targetKey) {
                std::fputs(usage, stderr);
                return 2;
            }
            target = targetKey->x963Representation();
        } else if (rest[i] == "--takeover") {
            hello.takeover = true;
        } else if (rest[i] == "--name" && i + 1 < rest.size()) {
            name = rest[++i];
        } else if (rest[i] == "--version" && i + 1 < rest.size()) {
            hello.version = std::atoll(rest[++i].c_str());
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (args[0] == "remove" && !target) {
        std::fputs(usage, stderr);
        return 2;
    }

    testdevice::SignalingDevice device(name, key);
    if (!reach(device, road, "mac=" + Rendezvous::room(mac->x963Representation())))
        return 1;
    std::printf("challenge %s\n", device.challenge()->nonce.c_str());
    if (target)
        device.sendRemoveDevice(mac->x963Representation(), *target);
    else
        device.sendHello(mac->x963Representation(), hello);
    printAnswers(device, *mac, target);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const orvanta::LeftoverCalls leftoverCalls;
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
