/*
 * Translates between the typed rendezvous messages and their JSON form. Writing visits the variant
 * twice, once for the "type" name and once for the fields of the case; reading looks at "type"
 * first and then builds the matching case from its required and optional fields. The names and
 * keys therefore stand in two places, the visitors and `fromJson`, which must agree. The codec
 * functions at the end add the byte encoding and, on reading, the size limit.
 */
#include "OrvantaKit/rendezvous/RendezvousMessage.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

namespace orvanta {

using json::Json;

namespace {

// std::visit needs an overload for every case, so a new case without a name here does not compile.
// `fromJson` gets no such check: a name left out there is found only at run time, as an unknown
// message.
struct TypeName {
    const char* operator()(const RendezvousMessage::Challenge&) const { return "challenge"; }
    const char* operator()(const RendezvousMessage::Auth&) const { return "auth"; }
    const char* operator()(const RendezvousMessage::Pair&) const { return "pair"; }
    const char* operator()(const RendezvousMessage::Welcome&) const { return "welcome"; }
    const char* operator()(const RendezvousMessage::Bridged&) const { return "bridged"; }
    const char* operator()(const RendezvousMessage::Refused&) const { return "refused"; }
    const char* operator()(const RendezvousMessage::List&) const { return "list"; }
    const char* operator()(const RendezvousMessage::ListRefused&) const { return "list-refused"; }
    const char* operator()(const RendezvousMessage::Pairing&) const { return "pairing"; }
    const char* operator()(const RendezvousMessage::InUse&) const { return "in-use"; }
    const char* operator()(const RendezvousMessage::Incoming&) const { return "incoming"; }
    const char* operator()(const RendezvousMessage::PairingClosed&) const {
        return "pairing-closed";
    }
    const char* operator()(const RendezvousMessage::Ping&) const { return "mac-ping"; }
    const char* operator()(const RendezvousMessage::Pong&) const { return "mac-pong"; }
};

// Adds the fields of one case to an object that already holds "type", so no case may use that key
// for a field. The operators are const yet can write, because `out` is a reference to the caller's
// object.
struct Writer {
    Json& out;

    void operator()(const RendezvousMessage::Challenge& m) const { out["nonce"] = m.nonce; }
    void operator()(const RendezvousMessage::Auth& m) const {
        json::putBytes(out, "key", m.key);
        json::putBytes(out, "sig", m.signature);
    }
    void operator()(const RendezvousMessage::Pair& m) const {
        json::putBytes(out, "token", m.token);
    }
    void operator()(const RendezvousMessage::Welcome& m) const {
        // Only true is written; the reader takes an absent key as false, so both values survive a
        // round trip.
        if (m.keepAlive)
            out["keepAlive"] = true;
    }
    void operator()(const RendezvousMessage::Bridged& m) const {
        // An empty list is left out altogether and reads back as an empty list.
        if (m.ice.empty())
            return;
        Json ice = Json::array();
        for (const auto& server : m.ice)
            ice.push_back(server.toJson());
        out["ice"] = std::move(ice);
    }
    void operator()(const RendezvousMessage::Refused& m) const { out["reason"] = m.reason; }
    void operator()(const RendezvousMessage::List& m) const {
        json::putBytes(out, "body", m.list.body);
        json::putBytes(out, "sig", m.list.signature);
    }
    void operator()(const RendezvousMessage::ListRefused& m) const {
        out["reason"] = m.reason;
        // Without a version the key is left out, not written as null.
        if (m.highWater)
            out["highWater"] = *m.highWater;
    }
    void operator()(const RendezvousMessage::Pairing& m) const {
        json::putBytes(out, "token", m.token);
        out["until"] = m.until;
    }
    void operator()(const RendezvousMessage::InUse& m) const { out["inUse"] = m.inUse; }
    void operator()(const RendezvousMessage::Incoming& m) const { out["session"] = m.session; }
    void operator()(const RendezvousMessage::PairingClosed&) const {}
    void operator()(const RendezvousMessage::Ping&) const {}
    void operator()(const RendezvousMessage::Pong&) const {}
};

// Takes the servers over as they were sent. Choosing the usable ones is the job of
// `Rendezvous::cleanIceServers`, which is not called here. One malformed entry fails the whole
// message.
RendezvousMessage::Bridged readBridged(const Json& in) {
    RendezvousMessage::Bridged m;
    if (const Json* ice = json::optionalArray(in, "ice"))
        for (const auto& server : *ice)
            m.ice.push_back(Rendezvous::IceServer::fromJson(server));
    return m;
}

} // namespace

const char* RendezvousMessage::type() const {
    return std::visit(TypeName{}, value);
}

Json RendezvousMessage::toJson() const {
    Json out = Json::object();
    out["type"] = type();
    // `Writer` keeps a reference to `out`, which outlives the visit.
    std::visit(Writer{out}, value);
    return out;
}

// Type names are compared exactly, with case. Field errors are thrown by the json helpers, so a
// caller gets either a complete message or an exception, never a half-filled one.
RendezvousMessage RendezvousMessage::fromJson(const Json& in) {
    const std::string type = json::messageType(in);
    if (type == "challenge")
        return Challenge{json::requiredString(in, "nonce")};
    if (type == "auth")
        return Auth{json::requiredBytes(in, "key"), json::requiredBytes(in, "sig")};
    if (type == "pair")
        return Pair{json::requiredBytes(in, "token")};
    // Absent means false, but a value of the wrong type, such as "yes", is still an error.
    if (type == "welcome")
        return Welcome{json::optionalBool(in, "keepAlive").value_or(false)};
    if (type == "bridged")
        return readBridged(in);
    if (type == "refused")
        return Refused{json::requiredString(in, "reason")};
    // The inner braces build the `SignedDeviceList`. The body stays as raw bytes, neither parsed
    // nor checked against the signature here.
    if (type == "list")
        return List{{json::requiredBytes(in, "body"), json::requiredBytes(in, "sig")}};
    if (type == "list-refused")
        return ListRefused{json::requiredString(in, "reason"), json::optionalInt(in, "highWater")};
    if (type == "pairing")
        return Pairing{json::requiredBytes(in, "token"), json::requiredInt(in, "until")};
    if (type == "in-use")
        return InUse{json::requiredBool(in, "inUse")};
    if (type == "incoming")
        return Incoming{json::requiredString(in, "session")};
    if (type == "pairing-closed")
        return PairingClosed{};
    if (type == "mac-ping")
        return Ping{};
    if (type == "mac-pong")
        return Pong{};
    // The error carries the name as received, so the caller can tell which message it was.
    throw OrvantaError::unknownMessage(type);
}

namespace WireCodec {

Bytes encodeRendezvous(const RendezvousMessage& message) {
    return encode(message);
}

// The limit is passed along with the bytes so that oversized input is refused before it is parsed.
// Encoding above sets no limit of its own.
RendezvousMessage decodeRendezvous(ByteView bytes) {
    return decode<RendezvousMessage>(bytes, WireLimits::rendezvousMessage);
}

} // namespace WireCodec

} // namespace orvanta
