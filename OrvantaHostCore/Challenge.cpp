#include "OrvantaHostCore/Challenge.h"

#include "OrvantaKit/Base64.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace orvanta {

SignalMessage::Challenge Challenge::make() {
    Bytes nonce(nonceBytes);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        throw std::runtime_error("the random source failed");
    SignalMessage::Challenge challenge;
    challenge.nonce = base64Encode(nonce);
    challenge.version = ProtocolVersion::current;
    challenge.minimumVersion = ProtocolVersion::minimum;
    challenge.channelBeat = true;
    challenge.screenInAnswer = true;
    return challenge;
}

} // namespace orvanta
