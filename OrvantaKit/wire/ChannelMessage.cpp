/*
 * Converts each kind of channel message to JSON and back, and to and from the bytes of the wire.
 * Writing visits the variant twice, with TypeName for the "type" field and with Writer for the
 * rest; reading compares "type" with the same names in fromJson and hands the larger cases to
 * small read functions. Names and fields on the two sides must be changed together. decodeChannel
 * wraps the reading for unlock messages, whose password is taken out of the bytes before JSON
 * parsing and put into the decoded message afterwards.
 */
#include "OrvantaKit/wire/ChannelMessage.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/UnlockText.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <cmath>
#include <limits>

namespace orvanta {

using json::Json;
using Clock = std::chrono::system_clock;

namespace {

// Maps each case of the variant to its wire name through std::visit, so a new case without an
// overload here does not compile. fromJson spells the same strings again, so a name has to change
// in both places.
struct TypeName {
    const char* operator()(const ChannelMessage::Pointer&) const { return "input"; }
    const char* operator()(const ChannelMessage::Key&) const { return "key"; }
    const char* operator()(const ChannelMessage::PhysicalKey&) const { return "hidkey"; }
    const char* operator()(const ChannelMessage::ClientScreen&) const { return "client-screen"; }
    const char* operator()(const ChannelMessage::ActivateApp&) const { return "app-activate"; }
    const char* operator()(const ChannelMessage::Clipboard&) const { return "clipboard"; }
    const char* operator()(const ChannelMessage::App&) const { return "app"; }
    const char* operator()(const ChannelMessage::TextFocus&) const { return "text-focus"; }
    const char* operator()(const ChannelMessage::ReturnResult&) const { return "return-result"; }
    const char* operator()(const ChannelMessage::ScrollPhase&) const { return "scroll-phase"; }
    const char* operator()(const ChannelMessage::ScrollMotion&) const { return "scroll-motion"; }
    const char* operator()(const ChannelMessage::PointerMotion&) const { return "pointer-motion"; }
    const char* operator()(const ChannelMessage::Cursor&) const { return "cursor"; }
    const char* operator()(const ChannelMessage::Ping&) const { return "ping"; }
    const char* operator()(const ChannelMessage::Pong&) const { return "pong"; }
    const char* operator()(const ChannelMessage::MacLocked&) const { return "mac-locked"; }
    const char* operator()(const ChannelMessage::Arranging&) const { return "arranging"; }
    const char* operator()(const ChannelMessage::Unlock&) const { return "unlock"; }
    const char* operator()(const ChannelMessage::UnlockResult&) const { return "unlock-result"; }
    const char* operator()(const ChannelMessage::Handover&) const { return "handover"; }
    const char* operator()(const ChannelMessage::HandoverAnswer&) const {
        return "handover-answer";
    }
    const char* operator()(const ChannelMessage::Bye&) const { return "bye"; }
    const char* operator()(const ChannelMessage::Windows&) const { return "windows"; }
    const char* operator()(const ChannelMessage::ShowWindow&) const { return "window-show"; }
    const char* operator()(const ChannelMessage::AppsRequest&) const { return "apps-request"; }
    const char* operator()(const ChannelMessage::ByeAck&) const { return "bye-ack"; }
    const char* operator()(const ChannelMessage::WindowsRequest&) const {
        return "windows-request";
    }
};

// Serves both directions: Writer sends this text and caseOf compares incoming text with it, so a
// phase has a single spelling.
const char* phaseText(ScrollPhase::Phase phase) {
    switch (phase) {
    case ScrollPhase::Phase::began:
        return "began";
    case ScrollPhase::Phase::ended:
        return "ended";
    case ScrollPhase::Phase::cancelled:
        return "cancelled";
    }
    return "";
}

const char* fieldKindText(TextFieldKind kind) {
    switch (kind) {
    case TextFieldKind::text:
        return "text";
    case TextFieldKind::secure:
        return "secure";
    case TextFieldKind::plain:
        return "plain";
    }
    return "";
}

const char* outcomeText(UnlockOutcome outcome) {
    switch (outcome) {
    case UnlockOutcome::typed:
        return "typed";
    case UnlockOutcome::notReady:
        return "not-ready";
    case UnlockOutcome::notLocked:
        return "not-locked";
    }
    return "";
}

// The case of `Enum` whose wire text is `text`, out of `cases`.
template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const std::string& text, const Enum (&cases)[N],
                           const char* (*textOf)(Enum)) {
    // Calls textOf on the listed cases until one gives the text: "ended" misses on began, then
    // matches. The comparison is exact, so "Ended" finds nothing.
    for (Enum value : cases)
        if (text == textOf(value))
            return value;
    return std::nullopt;
}

// A case missing from one of these lists could still be written but would no longer be recognised
// when read.
constexpr ScrollPhase::Phase allPhases[] = {ScrollPhase::Phase::began, ScrollPhase::Phase::ended,
                                            ScrollPhase::Phase::cancelled};
constexpr TextFieldKind allFieldKinds[] = {TextFieldKind::text, TextFieldKind::secure,
                                           TextFieldKind::plain};
constexpr UnlockOutcome allOutcomes[] = {UnlockOutcome::typed, UnlockOutcome::notReady,
                                         UnlockOutcome::notLocked};

// The span of whole seconds since 1970 that a date can hold here; a "paired" date outside it
// cannot be a real pairing date and is refused rather than overflowing.
const std::int64_t earliestSecond =
    std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min().time_since_epoch()).count();
// Both ends are rounded inward, the earliest up and the latest down, so that each second in
// between converts back to the clock's own unit without overflow.
const std::int64_t latestSecond =
    std::chrono::floor<std::chrono::seconds>(Clock::time_point::max().time_since_epoch()).count();

// An empty optional leaves its key out rather than writing null, and the readers ask for the same
// key as optional.
template <class T> void putOptional(Json& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

// Adds one case's fields to an object that already holds "type", so no overload may write that
// key. It holds only a reference, and the object must outlive the visit.
struct Writer {
    Json& out;

    void operator()(const ChannelMessage::Pointer& m) const {
        out["kind"] = m.kind;
        out["x"] = m.x;
        out["y"] = m.y;
    }
    void operator()(const ChannelMessage::Key& m) const {
        putOptional(out, "text", m.text);
        putOptional(out, "key", m.key);
        if (!m.modifiers.empty())
            out["modifiers"] = m.modifiers;
    }
    void operator()(const ChannelMessage::PhysicalKey& m) const {
        out["usage"] = m.usage;
        out["down"] = m.down;
    }
    void operator()(const ClientScreen& m) const {
        out["w"] = m.width;
        out["h"] = m.height;
        putOptional(out, "scale", m.scale);
        putOptional(out, "displayW", m.displayWidth);
        putOptional(out, "displayH", m.displayHeight);
        putOptional(out, "device", m.device);
    }
    void operator()(const ChannelMessage::ActivateApp& m) const { out["pid"] = m.pid; }
    void operator()(const ChannelMessage::Clipboard& m) const { out["text"] = m.text; }
    // The index and count are written even at -1 and 0, because that pair is how an empty app list
    // is told.
    void operator()(const AppEntry& m) const {
        putOptional(out, "pid", m.pid);
        putOptional(out, "name", m.name);
        out["index"] = m.index;
        out["count"] = m.count;
        putOptional(out, "icon", m.iconBase64);
    }
    void operator()(const ChannelMessage::TextFocus& m) const {
        out["active"] = m.active;
        if (m.kind)
            out["kind"] = fieldKindText(*m.kind);
        putOptional(out, "start", m.startsSentence);
        // Only true is written, since readTextFocus takes a missing key as false.
        if (m.multiline)
            out["multiline"] = true;
        // The order x, y, width, height is the only thing that tells the four numbers apart, and
        // readBox relies on it.
        if (m.box)
            out["box"] = Json::array({m.box->x, m.box->y, m.box->width, m.box->height});
    }
    void operator()(const ChannelMessage::ReturnResult& m) const { out["line"] = m.newLine; }
    void operator()(const ScrollPhase& m) const {
        out["id"] = m.gesture;
        out["phase"] = phaseText(m.phase);
        out["x"] = m.totalX;
        out["y"] = m.totalY;
        // A velocity of zero is left out and comes back as zero from the default in
        // readScrollPhase.
        if (m.velocityX != 0)
            out["vx"] = m.velocityX;
        if (m.velocityY != 0)
            out["vy"] = m.velocityY;
    }
    void operator()(const ChannelMessage::ScrollMotion& m) const {
        out["id"] = m.gesture;
        out["seq"] = m.seq;
        out["x"] = m.totalX;
        out["y"] = m.totalY;
    }
    void operator()(const ChannelMessage::PointerMotion& m) const {
        out["seq"] = m.seq;
        out["x"] = m.x;
        out["y"] = m.y;
    }
    void operator()(const ChannelMessage::Cursor& m) const {
        json::putBytes(out, "png", m.png);
        out["hx"] = m.hotX;
        out["hy"] = m.hotY;
    }
    void operator()(const ChannelMessage::Ping& m) const { out["t"] = m.time; }
    void operator()(const ChannelMessage::Pong& m) const { out["t"] = m.time; }
    void operator()(const ChannelMessage::MacLocked& m) const { out["locked"] = m.locked; }
    void operator()(const ChannelMessage::Arranging& m) const {
        out["active"] = m.active;
        putOptional(out, "name", m.app);
    }
    // A message without a text is written with an empty string, so the "text" key that readUnlock
    // requires is there, and Unlock's comparison treats the two as equal.
    void operator()(const ChannelMessage::Unlock& m) const {
        out["text"] = std::string(m.text ? m.text->view() : "");
    }
    void operator()(const ChannelMessage::UnlockResult& m) const {
        out["outcome"] = outcomeText(m.outcome);
    }
    void operator()(const ChannelMessage::Handover& m) const {
        putOptional(out, "by", m.asking);
        putOptional(out, "id", m.id);
        if (m.kind)
            out["kind"] = deviceKindText(*m.kind);
        // A time 1.5 seconds before 1970 goes out as -1, so a date with a fraction of a second
        // does not compare equal after the trip.
        if (m.paired)
            // duration_cast drops the fraction toward zero, also before 1970.
            out["paired"] =
                std::chrono::duration_cast<std::chrono::seconds>(m.paired->time_since_epoch())
                    .count();
    }
    void operator()(const ChannelMessage::HandoverAnswer& m) const {
        out["allow"] = m.allow;
        out["id"] = m.id;
    }
    void operator()(const ChannelMessage::Bye& m) const {
        putOptional(out, "reason", m.reason);
        if (m.signature)
            json::putBytes(out, "sig", *m.signature);
        putOptional(out, "by", m.by);
    }
    void operator()(const ChannelMessage::Windows& m) const {
        Json list = Json::array();
        for (const auto& entry : m.list)
            list.push_back(entry.toJson());
        out["list"] = std::move(list);
    }
    void operator()(const ChannelMessage::ShowWindow& m) const { out["id"] = m.id; }
    void operator()(const ChannelMessage::AppsRequest&) const {}
    void operator()(const ChannelMessage::ByeAck&) const {}
    void operator()(const ChannelMessage::WindowsRequest&) const {}
};

// The limits handed to requiredInt are those of a 32-bit unsigned number, so the cast cannot
// change a value that passed.
std::uint32_t windowNumber(const Json& in, const char* key) {
    return static_cast<std::uint32_t>(
        json::requiredInt(in, key, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Four finite numbers give the box; another list gives none. Elements that are not numbers are
// malformed like any mistyped field.
std::optional<ChannelMessage::TextFocus::Box> readBox(const Json& in) {
    const Json* list = json::optionalArray(in, "box");
    if (list == nullptr)
        return std::nullopt;
    std::vector<double> numbers;
    // The elements are checked before the length is, so a list of five with one string is refused
    // as malformed, while five numbers just give no box.
    for (const auto& element : *list) {
        if (!element.is_number())
            json::fail();
        numbers.push_back(element.get<double>());
    }
    if (numbers.size() != 4)
        return std::nullopt;
    for (double number : numbers)
        if (!std::isfinite(number))
            return std::nullopt;
    return ChannelMessage::TextFocus::Box{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// An unknown field kind is dropped, leaving kind empty, and the rest of the message still counts.
// Unknown scroll phases and unlock outcomes are refused instead.
ChannelMessage::TextFocus readTextFocus(const Json& in) {
    ChannelMessage::TextFocus m;
    m.active = json::requiredBool(in, "active");
    if (auto kind = json::optionalString(in, "kind"))
        m.kind = caseOf(*kind, allFieldKinds, fieldKindText);
    m.startsSentence = json::optionalBool(in, "start");
    m.multiline = json::optionalBool(in, "multiline").value_or(false);
    m.box = readBox(in);
    return m;
}

ScrollPhase readScrollPhase(const Json& in) {
    // The phase decides before anything else, so an unknown phase is reported as such even when
    // other fields are missing.
    const std::string text = json::requiredString(in, "phase");
    const auto phase = caseOf(text, allPhases, phaseText);
    // A phase such as "paused" is reported as "scroll-phase paused", so the caller can tell it
    // from a damaged message.
    if (!phase)
        throw OrvantaError::unknownMessage("scroll-phase " + text);
    ScrollPhase m;
    m.phase = *phase;
    m.gesture = json::requiredInt(in, "id");
    m.totalX = json::requiredDouble(in, "x");
    m.totalY = json::requiredDouble(in, "y");
    m.velocityX = json::optionalDouble(in, "vx").value_or(0);
    m.velocityY = json::optionalDouble(in, "vy").value_or(0);
    return m;
}

ChannelMessage::Unlock readUnlock(const Json& in) {
    // The string is put into its SecretText before the length check, so a text refused here is
    // also held by the type that wipes it.
    auto text = std::make_shared<const SecretText>(json::requiredString(in, "text"));
    if (WireLimits::scalarCount(text->view()) > WireLimits::unlockText)
        throw OrvantaError::malformedMessage();
    return {std::move(text)};
}

// An unlock's text is a password: the parsed copy is wiped on every path out of decoding.
void wipeUnlockText(Json& value) {
    if (!value.is_object())
        return;
    const auto type = value.find("type");
    const auto text = value.find("text");
    // This runs from a destructor, where an escaping exception would end the program, so both
    // fields are checked to be present strings before get_ref, which throws on another type.
    if (type == value.end() || text == value.end() || !type->is_string() || !text->is_string() ||
        type->get_ref<const std::string&>() != "unlock")
        return;
    // The reference reaches the characters inside the JSON value itself; wiping a copy would leave
    // them in place.
    wipeText(text->get_ref<std::string&>());
}

ChannelMessage::Handover readHandover(const Json& in) {
    ChannelMessage::Handover m;
    m.asking = json::optionalString(in, "by");
    m.id = json::optionalInt(in, "id");
    if (auto kind = json::optionalString(in, "kind"))
        m.kind = deviceKindFromText(*kind);
    // The range is applied while the value is still in whole seconds, since turning it into the
    // clock's finer unit multiplies it and could overflow.
    if (auto seconds = json::optionalInt(in, "paired", earliestSecond, latestSecond))
        m.paired = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(*seconds)));
    return m;
}

ChannelMessage::Windows readWindows(const Json& in) {
    const Json& list = json::requiredArray(in, "list");
    ChannelMessage::Windows m;
    // Reserving the smaller number keeps a long list from claiming memory for entries that will be
    // dropped.
    m.list.reserve(std::min(list.size(), WireLimits::windowCount));
    // Every entry must be readable, but only the first ones are kept.
    for (const auto& element : list) {
        auto entry = WindowList::Entry::fromJson(element);
        if (m.list.size() < WireLimits::windowCount)
            m.list.push_back(std::move(entry));
    }
    return m;
}

// Missing index and count fall back to -1 and 0, the pair that stands for an empty list. The icon
// stays base64 text and is not decoded here.
AppEntry readApp(const Json& in) {
    AppEntry m;
    m.pid = json::optionalInt(in, "pid");
    m.name = json::optionalString(in, "name");
    m.index = json::optionalInt(in, "index").value_or(-1);
    m.count = json::optionalInt(in, "count").value_or(0);
    m.iconBase64 = json::optionalString(in, "icon");
    return m;
}

// The values are given by position, so their order here must follow the order of the struct's
// members; swapping two of the same type would still compile.
ClientScreen readClientScreen(const Json& in) {
    return ClientScreen{json::requiredDouble(in, "w"),        json::requiredDouble(in, "h"),
                        json::optionalDouble(in, "scale"),    json::optionalDouble(in, "displayW"),
                        json::optionalDouble(in, "displayH"), json::optionalString(in, "device")};
}

ChannelMessage::Key readKey(const Json& in) {
    ChannelMessage::Key m;
    m.text = json::optionalString(in, "text");
    m.key = json::optionalString(in, "key");
    if (const Json* modifiers = json::optionalArray(in, "modifiers"))
        m.modifiers = json::stringList(*modifiers);
    return m;
}

UnlockOutcome readOutcome(const Json& in) {
    const auto outcome = caseOf(json::requiredString(in, "outcome"), allOutcomes, outcomeText);
    if (!outcome)
        json::fail();
    return *outcome;
}

} // namespace

const char* ChannelMessage::type() const {
    return std::visit(TypeName{}, value);
}

Json ChannelMessage::toJson() const {
    Json out = Json::object();
    out["type"] = type();
    std::visit(Writer{out}, value);
    return out;
}

// Picks the case by comparing the type name with the known ones in turn; a branch returns its case
// and the converting constructor wraps it in a message. Fields that a branch does not ask for are
// ignored.
ChannelMessage ChannelMessage::fromJson(const Json& in) {
    const std::string type = json::messageType(in);
    // A missing "kind" means a move, while both coordinates are required.
    if (type == "input")
        return Pointer{json::optionalString(in, "kind").value_or("move"),
                       json::requiredDouble(in, "x"), json::requiredDouble(in, "y")};
    if (type == "key")
        return readKey(in);
    if (type == "hidkey")
        return PhysicalKey{json::requiredInt(in, "usage"), json::requiredBool(in, "down")};
    if (type == "client-screen")
        return readClientScreen(in);
    if (type == "apps-request")
        return AppsRequest{};
    if (type == "app-activate")
        return ActivateApp{json::requiredInt(in, "pid")};
    if (type == "clipboard")
        return Clipboard{json::requiredString(in, "text")};
    if (type == "app")
        return readApp(in);
    if (type == "text-focus")
        return readTextFocus(in);
    if (type == "return-result")
        return ReturnResult{json::requiredBool(in, "line")};
    if (type == "mac-locked")
        return MacLocked{json::requiredBool(in, "locked")};
    if (type == "arranging")
        return Arranging{json::requiredBool(in, "active"), json::optionalString(in, "name")};
    if (type == "unlock")
        return readUnlock(in);
    if (type == "unlock-result")
        return UnlockResult{readOutcome(in)};
    if (type == "handover")
        return readHandover(in);
    if (type == "handover-answer")
        return HandoverAnswer{json::requiredBool(in, "allow"), json::requiredInt(in, "id")};
    if (type == "bye")
        return Bye{json::optionalString(in, "reason"), json::optionalBytes(in, "sig"),
                   json::optionalString(in, "by")};
    if (type == "bye-ack")
        return ByeAck{};
    if (type == "scroll-phase")
        return readScrollPhase(in);
    if (type == "scroll-motion")
        return ScrollMotion{json::requiredInt(in, "id"), json::requiredInt(in, "seq"),
                            json::requiredDouble(in, "x"), json::requiredDouble(in, "y")};
    if (type == "pointer-motion")
        return PointerMotion{json::requiredInt(in, "seq"), json::requiredDouble(in, "x"),
                             json::requiredDouble(in, "y")};
    if (type == "cursor")
        return Cursor{json::requiredBytes(in, "png"), json::requiredDouble(in, "hx"),
                      json::requiredDouble(in, "hy")};
    if (type == "ping")
        return Ping{json::requiredDouble(in, "t")};
    if (type == "pong")
        return Pong{json::requiredDouble(in, "t")};
    if (type == "windows-request")
        return WindowsRequest{};
    if (type == "windows")
        return readWindows(in);
    if (type == "window-show")
        return ShowWindow{windowNumber(in, "id")};
    // Reached when no name matched; the error carries the name, so an unfamiliar type can be told
    // from a known one with broken fields.
    throw OrvantaError::unknownMessage(type);
}

namespace WireCodec {

Bytes encodeChannel(const ChannelMessage& message) {
    return encode(message);
}

// Decodes in three steps: take the unlock text out of the raw bytes, parse and convert the
// remaining JSON, then set the text in the finished message. Input above the size limit skips the
// first step and goes to readJson with the same limit. When nothing was taken, the bytes are
// parsed as they came and an unlock keeps the text that readUnlock gave it.
ChannelMessage decodeChannel(ByteView bytes) {
    // An unlock's text never reaches the JSON library: it is taken out first.
    auto taken =
        bytes.size() <= WireLimits::channelMessage ? UnlockText::take(bytes) : std::nullopt;
    // The view may point into the message inside taken, so taken has to stay alive until readJson
    // returns.
    json::Json value =
        readJson(taken ? ByteView(taken->message) : bytes, WireLimits::channelMessage);
    // Declared after value, so its destructor runs first and wipes a JSON tree that still exists,
    // on return and on a throw alike.
    struct Wipe {
        json::Json& value;
        ~Wipe() { wipeUnlockText(value); }
    } wipe{value};
    std::optional<ChannelMessage> decoded;
    try {
        decoded = ChannelMessage::fromJson(value);
    } catch (const OrvantaError&) {
        // Errors of this kind already say what went wrong and pass unchanged, so an unknown
        // message stays distinct; anything else thrown while converting becomes a malformed
        // message.
        throw;
    } catch (...) {
        throw OrvantaError::malformedMessage();
    }
    ChannelMessage message = std::move(*decoded);
    // What was taken counts only if the message really decoded as an unlock; for another case it
    // is ignored.
    if (auto* unlock = std::get_if<ChannelMessage::Unlock>(&message.value); unlock && taken) {
        // If the taking step gave a message but no text, the unlock is refused rather than passed
        // on with whatever the JSON held.
        if (!taken->text)
            throw OrvantaError::malformedMessage();
        auto text = std::make_shared<const SecretText>(std::move(*taken->text));
        // In readUnlock only the text in the parsed JSON was measured, so the limit is applied
        // again to the text taken from the bytes.
        if (WireLimits::scalarCount(text->view()) > WireLimits::unlockText)
            throw OrvantaError::malformedMessage();
        unlock->text = std::move(text);
    }
    return message;
}

} // namespace WireCodec

} // namespace orvanta
