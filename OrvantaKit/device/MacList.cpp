#include "OrvantaKit/device/MacList.h"

#include "OrvantaKit/wire/Hex.h"

namespace orvanta {

std::string MacList::shortKey(ByteView key) {
    const Bytes digest = sha256(key);
    return digestPrefixHex(ByteView(digest).first(shortKeyBytes));
}

} // namespace orvanta
