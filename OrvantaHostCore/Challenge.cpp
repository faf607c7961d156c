/*
 * Fills in a challenge for a device: a nonce drawn anew for each call and sent as Base64 text, the
 * protocol versions, and two flags that are set in each challenge.
 */
#include "OrvantaHostCore/Challenge.h"

#include "OrvantaKit/Base64.h"
#include "OrvantaKit/Crypto.h"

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
