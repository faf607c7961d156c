/*
 * Turns signaling messages into JSON objects and back, and tells from two version numbers which
 * side is out of date. A message holds one case of a variant: TypeName gives its "type" word and
 * Writer its fields, while fromJson compares that word with each known one and reads the same
 * fields back. Nothing but these matching names ties the two directions together, so a new field
 * needs a change in both Writer and fromJson, and a new case one in TypeName as well. No state is
 * kept between calls.
 */
#include "OrvantaKit/wire/SignalMessage.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

namespace orvanta {

using json::Json;

// With `current` and `minimum` both 8, (7, 7) gives Side::peer, (9, 9) gives Side::thisSide, and
// (9, 8) gives none: a newer peer is fine as long as it still accepts 8.
std::optional<ProtocolVersion::Side> ProtocolVersion::mustUpdate(std::int64_t version,
                                                                 std::int64_t minimumVersion) {
    // Tested first, so a peer that fails both ways, such as (7, 9), is the one told to update.
    if (version < minimum)
        return Side::peer;
    if (minimumVersion > current)
        return Side::thisSide;
    return std::nullopt;
}

namespace {

// There is no catch-all overload, so a case added to the variant without a name here does not
// compile. The compiler does not check that each word equals the one fromJson compares with.
struct TypeName {
    const char* operator()(const SignalMessage::Challenge&) const { return "challenge"; }
    const char* operator()(const SignalMessage::Hello&) const { return "hello"; }
    const char* operator()(const SignalMessage::Offer&) const { return "offer"; }
    const char* operator()(const SignalMessage::Answer&) const { return "answer"; }
    const char* operator()(const SignalMessage::Pair&) const { return "pair"; }
    const char* operator()(const SignalMessage::PairConfirm&) const { return "pair-confirm"; }
    const char* operator()(const SignalMessage::PairDone&) const { return "pair-done"; }
    const char* operator()(const SignalMessage::DeviceList&) const { return "device-list"; }
    const char* operator()(const SignalMessage::RemoveDevice&) const { return "remove-device"; }
    const char* operator()(const SignalMessage::Candidate&) const { return "candidate"; }
    const char* operator()(const SignalMessage::Bye&) const { return "bye"; }
    const char* operator()(const SignalMessage::Asking&) const { return "asking"; }
    const char* operator()(const SignalMessage::EndOfCandidates&) const {
        return "end-of-candidates";
    }
    const char* operator()(const SignalMessage::Ping&) const { return "ping"; }
};

// Writes into the message's own object, not a nested one, so a message with credentials cannot
// have a "key" or "sig" of another meaning. That is why the key in remove-device goes as "target".
void putCredentials(Json& out, const Credentials& c) {
    json::putBytes(out, "key", c.key);
    json::putBytes(out, "cnonce", c.nonce);
    json::putBytes(out, "sig", c.signature);
}

// All three of "key", "cnonce" and "sig", or none; a mix is malformed.
std::optional<Credentials> readCredentials(const Json& in) {
    auto key = json::optionalBytes(in, "key");
    auto nonce = json::optionalBytes(in, "cnonce");
    auto signature = json::optionalBytes(in, "sig");
    if (!key && !nonce && !signature)
        return std::nullopt;
    // At least one field is present here. A hello with "key" and "sig" but no "cnonce" is refused,
    // not taken for one without credentials.
    if (!key || !nonce || !signature)
        throw OrvantaError::malformedMessage();
    return Credentials{std::move(*key), std::move(*nonce), std::move(*signature)};
}

// An empty value leaves the key out instead of writing null. A value of false is still a value and
// is written.
template <class T> void putOptional(Json& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

void putOptionalBytes(Json& out, const char* key, const std::optional<Bytes>& value) {
    if (value)
        json::putBytes(out, key, *value);
}

// Holds a reference to the object toJson is filling, which already has its "type"; no case may
// write a field of that name.
struct Writer {
    Json& out;

    void operator()(const SignalMessage::Challenge& m) const {
        out["nonce"] = m.nonce;
        out["v"] = m.version;
        out["minV"] = m.minimumVersion;
        // A flag goes as a word when set and is left out otherwise; there is no written form for
        // false.
        if (m.channelBeat)
            out["beat"] = "channel";
        if (m.screenInAnswer)
            out["screen"] = "answer";
    }
    void operator()(const SignalMessage::Hello& m) const {
        out["v"] = m.version;
        out["minV"] = m.minimumVersion;
        out["build"] = m.build;
        out["device"] = m.device;
        if (m.credentials)
            putCredentials(out, *m.credentials);
        // Absent, true and false stay three different states on the wire, because
        // SignedInput::hello builds a different input for each.
        putOptional(out, "takeover", m.takeover);
    }
    void operator()(const SignalMessage::Offer& m) const {
        out["sdp"] = m.sdp;
        putOptionalBytes(out, "sig", m.signature);
    }
    void operator()(const SignalMessage::Answer& m) const {
        out["sdp"] = m.sdp;
        putOptionalBytes(out, "sig", m.signature);
        putOptionalBytes(out, "screen", m.screen);
    }
    void operator()(const SignalMessage::Pair& m) const {
        json::putBytes(out, "key", m.key);
        out["name"] = m.name;
        out["kind"] = m.kind;
        json::putBytes(out, "eph", m.ephemeralKey);
        json::putBytes(out, "mac", m.mac);
        json::putBytes(out, "sig", m.signature);
    }
    void operator()(const SignalMessage::PairConfirm& m) const {
        json::putBytes(out, "mac", m.mac);
        json::putBytes(out, "sig", m.signature);
    }
    void operator()(const SignalMessage::PairDone& m) const { json::putBytes(out, "mac", m.mac); }
    void operator()(const SignalMessage::DeviceList& m) const {
        // The body goes as bytes, not as nested JSON, so the signature can be checked over the
        // same bytes that were signed, with no re-encoding in between.
        json::putBytes(out, "body", m.list.body);
        json::putBytes(out, "sig", m.list.signature);
    }
    void operator()(const SignalMessage::RemoveDevice& m) const {
        json::putBytes(out, "target", m.target);
        putCredentials(out, m.credentials);
    }
    void operator()(const SignalMessage::Candidate& m) const {
        out["candidate"] = m.candidate.sdp;
        putOptional(out, "sdpMid", m.candidate.sdpMid);
        out["sdpMLineIndex"] = m.candidate.sdpMLineIndex;
    }
    void operator()(const SignalMessage::Bye& m) const {
        putOptional(out, "reason", m.reason);
        putOptionalBytes(out, "sig", m.signature);
        putOptional(out, "by", m.by);
    }
    void operator()(const SignalMessage::Asking& m) const {
        putOptional(out, "by", m.by);
        putOptionalBytes(out, "sig", m.signature);
    }
    // These cases are their "type" alone, but std::visit needs an overload for each case to
    // compile.
    void operator()(const SignalMessage::EndOfCandidates&) const {}
    void operator()(const SignalMessage::Ping&) const {}
};

} // namespace

// The result points to a string literal, so it stays valid after the message is gone.
const char* SignalMessage::type() const {
    return std::visit(TypeName{}, value);
}

Json SignalMessage::toJson() const {
    Json out = Json::object();
    out["type"] = type();
    std::visit(Writer{out}, value);
    return out;
}

// Gives a complete message or throws. Fields that a case does not name are not looked at, and
// versions are only read: comparing them is left to ProtocolVersion::mustUpdate.
SignalMessage SignalMessage::fromJson(const Json& in) {
    const std::string type = json::messageType(in);
    if (type == "challenge") {
        Challenge m;
        m.nonce = json::requiredString(in, "nonce");
        m.version = json::requiredInt(in, "v");
        m.minimumVersion = json::requiredInt(in, "minV");
        // An empty optional never equals a word, so a missing "beat" reads as false, and so does
        // one with another word.
        m.channelBeat = json::optionalString(in, "beat") == "channel";
        m.screenInAnswer = json::optionalString(in, "screen") == "answer";
        return m;
    }
    if (type == "hello") {
        Hello m;
        m.version = json::requiredInt(in, "v");
        m.minimumVersion = json::requiredInt(in, "minV");
        m.build = json::requiredString(in, "build");
        m.device = json::requiredString(in, "device");
        m.credentials = readCredentials(in);
        m.takeover = json::optionalBool(in, "takeover");
        return m;
    }
    if (type == "offer")
        return Offer{json::requiredString(in, "sdp"), json::optionalBytes(in, "sig")};
    if (type == "answer")
        return Answer{json::requiredString(in, "sdp"), json::optionalBytes(in, "sig"),
                      json::optionalBytes(in, "screen")};
    // The values fill the struct by position. Several neighbours are Bytes, so reordering the
    // members of Pair would swap fields here without a compile error.
    if (type == "pair")
        return Pair{json::requiredBytes(in, "key"),   json::requiredString(in, "name"),
                    json::requiredString(in, "kind"), json::requiredBytes(in, "eph"),
                    json::requiredBytes(in, "mac"),   json::requiredBytes(in, "sig")};
    if (type == "pair-confirm")
        return PairConfirm{json::requiredBytes(in, "mac"), json::requiredBytes(in, "sig")};
    if (type == "pair-done")
        return PairDone{json::requiredBytes(in, "mac")};
    if (type == "device-list")
        return DeviceList{{json::requiredBytes(in, "body"), json::requiredBytes(in, "sig")}};
    if (type == "remove-device") {
        Bytes target = json::requiredBytes(in, "target");
        auto credentials = readCredentials(in);
        // readCredentials accepts a message with none of the three fields, as a hello may be; a
        // removal has to carry them.
        if (!credentials)
            throw OrvantaError::malformedMessage();
        return RemoveDevice{std::move(target), std::move(*credentials)};
    }
    // Only "sdpMid" may be missing; a candidate without "sdpMLineIndex" is refused even though the
    // struct has a default of 0.
    if (type == "candidate")
        return Candidate{{json::requiredString(in, "candidate"), json::optionalString(in, "sdpMid"),
                          json::requiredInt32(in, "sdpMLineIndex")}};
    if (type == "bye")
        return Bye{json::optionalString(in, "reason"), json::optionalBytes(in, "sig"),
                   json::optionalString(in, "by")};
    if (type == "asking")
        return Asking{json::optionalString(in, "by"), json::optionalBytes(in, "sig")};
    if (type == "end-of-candidates")
        return EndOfCandidates{};
    if (type == "ping")
        return Ping{};
    throw OrvantaError::unknownMessage(type);
}

namespace WireCodec {

// The newline marks the end of the message on the connection, so callers must not add their own.
Bytes encodeSignal(const SignalMessage& message) {
    Bytes out = encode(message);
    out.push_back('\n');
    return out;
}

// Fixes the limit for a signaling line here, so callers need not choose one.
SignalMessage decodeSignal(ByteView bytes) {
    return decode<SignalMessage>(bytes, WireLimits::signalLine);
}

} // namespace WireCodec

} // namespace orvanta
