#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <cstdlib>

using namespace orvanta;

// A peer's access unit read both ways, as the decoder does: whatever splits must pick its
// parameter sets without reading past the input, and join back to units that split the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    for (const auto split :
         {&HEVCBitstream::splitStartCoded, &HEVCBitstream::splitLengthPrefixed}) {
        std::vector<Bytes> units;
        try {
            units = split(input);
        } catch (const HEVCBitstream::Refusal&) {
            continue;
        }
        try {
            HEVCBitstream::parameterSets(units);
        } catch (const HEVCBitstream::Refusal&) {
        }
        HEVCBitstream::containsIDR(units);
        if (HEVCBitstream::splitLengthPrefixed(HEVCBitstream::joinLengthPrefixed(units)) != units)
            std::abort();
    }
    return 0;
}
