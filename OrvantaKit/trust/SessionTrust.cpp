/*
 * Puts the missing-signature case in front of the key's own check: no signature, no match.
 */
#include "OrvantaKit/trust/SessionTrust.h"

namespace orvanta {

bool isValidDERSignature(ByteView input, const P256::PublicKey& key,
                         const std::optional<Bytes>& signature) {
    return signature && key.isValidSignature(*signature, input);
}

} // namespace orvanta
