// Feeds arbitrary text to the pairing-code reader, the one parser on the device side that reads a
// scanned QR code: it gives an offer or refuses with notAPairingCode, never crashes; and an offer
// it read, written again, reads back the same whenever the written code fits the limit.
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/pairing/PairingOffer.h"

#include <cstdlib>
#include <optional>

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<PairingOffer> offer;
    try {
        offer.emplace(PairingOffer::parse(text));
    } catch (const OrvantaError& error) {
        if (error.kind() != OrvantaError::Case::notAPairingCode)
            std::abort();
        return 0;
    }
    const std::string code = offer->code();
    if (code.size() > PairingOffer::longestCode)
        return 0;
    try {
        if (!(PairingOffer::parse(code) == *offer))
            std::abort();
    } catch (const OrvantaError&) {
        std::abort();
    }
    return 0;
}
