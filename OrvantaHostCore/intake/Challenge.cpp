/*
 * Makes the first message a new connection gets: random bytes as base64 text, the current and
 * oldest accepted protocol versions, and two flags that are always set.
 */
#include "OrvantaHostCore/intake/Challenge.h"

#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/trust/Crypto.h"

namespace orvanta {

SignalMessage::Challenge Challenge::make() {
    SignalMessage::Challenge challenge;
    challenge.nonce = base64Encode(Crypto::randomBytes(nonceBytes));
    challenge.version = ProtocolVersion::current;
    challenge.minimumVersion = ProtocolVersion::minimum;
    challenge.channelBeat = true;
    challenge.screenInAnswer = true;
    return challenge;
}

} // namespace orvanta
