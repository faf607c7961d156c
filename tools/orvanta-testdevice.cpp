// A device on the signaling connection, by hand: makes a device key, says hello to a host on this
// machine or asks it to remove a device, and prints what the host answers, with whether the host's
// signatures hold. It reaches 127.0.0.1 only.

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/WireCodec.h"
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
    "  key     makes the device's key in <key-file> unless it exists; prints its public key\n"
    "  hello   says hello to the host on 127.0.0.1:<port>, whose public key is <mac-key>\n"
    "  remove  asks that host to remove the device whose public key is <target-key>\n"
    "Keys are given in base64 of their 65-byte X9.63 form.\n";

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

void printAnswers(testdevice::SignalingDevice& device, const P256::PublicKey& mac,
                  const std::optional<Bytes>& removed) {
    while (const auto message = device.read(10)) {
        std::printf("%s", textOf(WireCodec::encodeSignal(*message)).c_str());
        const auto* bye = message->as<SignalMessage::Bye>();
        if (bye == nullptr)
            continue;
        const bool holds =
            removed ? device.verifyRemoved(mac, *removed, *bye) : device.verifyBye(mac, *bye);
        std::printf("bye %s: %s\n", bye->reason.value_or("-").c_str(),
                    !bye->signature ? "unsigned"
                    : holds         ? "signed by the host"
                                    : "BAD SIGNATURE");
        return;
    }
    std::printf(device.waitClosed(1) ? "the host closed the connection\n" : "no more answers\n");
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
    if (args.size() < 4 || (args[0] != "hello" && args[0] != "remove")) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int port = std::atoi(args[1].c_str());
    const auto mac = publicKeyFrom(args[2]);
    const auto key = loadOrMakeKey(args[3]);
    if (port <= 0 || port > 65535 || !mac || !key) {
        std::fputs(usage, stderr);
        return 2;
    }
    testdevice::SignalingDevice::Hello hello;
    std::string name = "Test Device";
    std::optional<Bytes> target;
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (args[0] == "remove" && i == 4) {
            const auto targetKey = publicKeyFrom(args[i]);
            if (!targetKey) {
                std::fputs(usage, stderr);
                return 2;
            }
            target = targetKey->x963Representation();
        } else if (args[i] == "--takeover") {
            hello.takeover = true;
        } else if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (args[i] == "--version" && i + 1 < args.size()) {
            hello.version = std::atoll(args[++i].c_str());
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
    if (!device.connect("127.0.0.1", static_cast<std::uint16_t>(port)) || !device.readChallenge()) {
        std::fputs("no challenge from 127.0.0.1\n", stderr);
        return 1;
    }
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
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
