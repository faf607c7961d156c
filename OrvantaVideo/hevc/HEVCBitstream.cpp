/*
 * Converts H.265 access units between a length-prefixed buffer, a start-coded buffer and a list of
 * bare NAL units. The two split functions validate their input and copy each unit out, the two
 * join functions put prefixes back, and the list between them is what the type checks and
 * parameterSets work on. Malformed input leaves as a thrown Refusal. No state is shared between
 * calls.
 */
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <algorithm>
#include <limits>

namespace orvanta::HEVCBitstream {
namespace {

// The joiner writes this four-byte form before every unit; splitStartCoded also takes the
// three-byte form.
constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
constexpr std::size_t lengthBytes = 4;

const char* caseName(Refusal::Case c) {
    switch (c) {
    case Refusal::Case::parameterSetTooLarge:
        return "parameterSetTooLarge";
    case Refusal::Case::empty:
        return "empty";
    case Refusal::Case::cutStartCode:
        return "cutStartCode";
    case Refusal::Case::lengthPastTheEnd:
        return "lengthPastTheEnd";
    case Refusal::Case::tooManyParameterSets:
        return "tooManyParameterSets";
    }
    return "unknown";
}

// A unit too short to have a type gives an empty optional, which equals none of the three
// constants, so it counts as no parameter set.
bool isParameterSet(const Bytes& unit) {
    const auto type = nalType(unit);
    return type == vps || type == sps || type == pps;
}

// Takes [from, to) with its trailing zero bytes dropped, when anything is left.
void takeUnit(ByteView bytes, std::size_t from, std::size_t to, std::vector<Bytes>& units) {
    // In 40 01 0C 00 00 00 01 the scan finds 00 00 01 at index 4, so the range handed in is 40 01
    // 0C 00. Its last zero belongs to the four-byte start code and goes here.
    while (to > from && bytes[to - 1] == 0)
        --to;
    if (to > from)
        units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

} // namespace

// The text is built once and stored, so what() can hand out a pointer into it without allocating.
Refusal::Refusal(Case c, std::optional<std::int64_t> bytes)
    : case_(c), bytes_(bytes), text_(caseName(c)) {
    if (bytes_)
        text_ += "(" + std::to_string(*bytes_) + ")";
}

std::optional<std::uint8_t> nalType(ByteView unit) {
    if (unit.size() < 2)
        return std::nullopt;
    // The shift drops the low bit and the mask the top one: 0x26 >> 1 is 0x13, type 19, an IDR
    // picture.
    return static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

bool isRandomAccess(std::uint8_t type) {
    return type >= 16 && type <= 21;
}

bool isIDR(std::uint8_t type) {
    return type == 19 || type == 20;
}

bool containsIDR(const std::vector<Bytes>& units) {
    return std::any_of(units.begin(), units.end(), [](const Bytes& unit) {
        const auto type = nalType(unit);
        return type && isIDR(*type);
    });
}

std::vector<Bytes> splitLengthPrefixed(ByteView bytes) {
    if (bytes.empty())
        throw Refusal::empty();
    std::vector<Bytes> units;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The loop condition keeps at below size(), so this unsigned subtraction cannot wrap.
        if (bytes.size() - at < lengthBytes)
            throw Refusal::lengthPastTheEnd();
        // Big-endian: 00 00 01 02 reads as 258. The bytes are widened before shifting, as a shift
        // by 24 in int could reach the sign bit.
        const std::uint64_t length = (std::uint64_t{bytes[at]} << 24) |
                                     (std::uint64_t{bytes[at + 1]} << 16) |
                                     (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += lengthBytes;
        // Compared with what remains rather than by adding to at, so a huge length cannot overflow
        // the test.
        if (length > bytes.size() - at)
            throw Refusal::lengthPastTheEnd();
        // Zero-length units are skipped; a buffer holding nothing else ends in the empty refusal
        // below.
        if (length > 0)
            units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (units.empty())
        throw Refusal::empty();
    return units;
}

std::vector<Bytes> splitStartCoded(ByteView bytes) {
    if (bytes.empty())
        throw Refusal::empty();
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;
    // The end test comes first because bytes[zeros] may only be read inside the buffer. 00 00 01
    // passes with two zeros, 00 01 is refused.
    if (zeros == bytes.size() || bytes[zeros] != 1 || zeros < 2)
        throw Refusal::cutStartCode();

    std::vector<Bytes> units;
    std::size_t unitStart = zeros + 1;
    std::size_t at = unitStart;
    // The size test guards the unsigned subtraction, which would wrap below three bytes.
    while (bytes.size() >= 3 && at <= bytes.size() - 3) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) {
            ++at;
            continue;
        }
        takeUnit(bytes, unitStart, at, units);
        unitStart = at + 3;
        at = unitStart;
    }
    // The last unit has no start code after it, so the end of the buffer closes it.
    takeUnit(bytes, unitStart, bytes.size(), units);
    if (units.empty())
        throw Refusal::empty();
    return units;
}

Bytes joinStartCoded(const std::vector<Bytes>& units) {
    std::size_t size = 0;
    for (const auto& unit : units)
        size += sizeof startCode + unit.size();
    Bytes joined;
    joined.reserve(size);
    for (const auto& unit : units) {
        joined.insert(joined.end(), std::begin(startCode), std::end(startCode));
        joined.insert(joined.end(), unit.begin(), unit.end());
    }
    return joined;
}

Bytes joinLengthPrefixed(const std::vector<Bytes>& units) {
    std::size_t size = 0;
    for (const auto& unit : units)
        size += lengthBytes + unit.size();
    Bytes joined;
    joined.reserve(size);
    for (const auto& unit : units) {
        const auto length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(unit.size(), std::numeric_limits<std::uint32_t>::max()));
        // Most significant byte first, the reverse of splitLengthPrefixed: 258 is written as 00 00
        // 01 02.
        joined.push_back(static_cast<std::uint8_t>(length >> 24));
        joined.push_back(static_cast<std::uint8_t>(length >> 16));
        joined.push_back(static_cast<std::uint8_t>(length >> 8));
        joined.push_back(static_cast<std::uint8_t>(length));
        joined.insert(joined.end(), unit.begin(), unit.end());
    }
    return joined;
}

std::vector<Bytes> parameterSets(const std::vector<Bytes>& units) {
    // Counted and measured before anything is copied: a hostile frame may hold thousands.
    if (static_cast<std::size_t>(std::count_if(units.begin(), units.end(), isParameterSet)) >
        maxParameterSets)
        throw Refusal::tooManyParameterSets();
    std::vector<Bytes> sets;
    for (const auto& unit : units) {
        if (!isParameterSet(unit))
            continue;
        // The limit is inclusive: 1024 bytes pass, 1025 are refused. One oversized set refuses the
        // whole list.
        if (unit.size() > maxParameterSetBytes)
            throw Refusal::parameterSetTooLarge(static_cast<std::int64_t>(unit.size()));
        sets.push_back(unit);
    }
    return sets;
}

} // namespace orvanta::HEVCBitstream
