/*
 * Runs the fuzzer's raw bytes through the shared round-trip helper with the image-message decoder
 * and encoder.
 */
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "RoundTrip.h"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::roundTrip(ByteView(data, size), WireCodec::decodeImage, WireCodec::encodeImage);
    return 0;
}
