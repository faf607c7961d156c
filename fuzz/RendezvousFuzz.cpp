// The rendezvous service's messages, and the presence records of the same service.
#include "OrvantaKit/device/PresenceAsking.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "RoundTrip.h"

using namespace orvanta;

namespace {

// Fixes the size limit, leaving the one-argument callable that roundTrip expects of a decoder.
template <class Record> Record decodeRecord(ByteView bytes) {
    return WireCodec::decode<Record>(bytes, WireLimits::rendezvousMessage);
}

template <class Record> Bytes encodeRecord(const Record& record) {
    return WireCodec::encode(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    // Each call gets the same untouched input. An OrvantaError from the first decoding ends only
    // that roundTrip, so bytes refused as one kind are still tried as the next; a failed
    // comparison aborts the whole run.
    fuzz::roundTrip(bytes, WireCodec::decodeRendezvous, WireCodec::encodeRendezvous);
    fuzz::roundTrip(bytes, decodeRecord<Rendezvous::Presence>, encodeRecord<Rendezvous::Presence>);
    fuzz::roundTrip(bytes, decodeRecord<Rendezvous::PresenceRequest>,
                    encodeRecord<Rendezvous::PresenceRequest>);
    fuzz::roundTrip(bytes, decodeRecord<PresenceAsking::Answers>,
                    encodeRecord<PresenceAsking::Answers>);
    return 0;
}
