// Feeds arbitrary bytes to the wire decoders: each must either give a message that encodes again,
// or refuse with an OrvantaError, never crash or throw anything else.
#include "OrvantaKit/SignalMessage.h"
#include "OrvantaKit/WireCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    try {
        const SignalMessage message = WireCodec::decodeSignal(bytes);
        const Bytes again = WireCodec::encodeSignal(message);
        // What we read we can write, and reading it back gives the same message.
        if (WireCodec::decodeSignal(again) != message)
            std::abort();
    } catch (const OrvantaError&) {
    }
    return 0;
}
