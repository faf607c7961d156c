#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// H.265 access units between the length-prefixed form the encoder session writes (each NAL unit
// after its length, 4 bytes big-endian) and the start-code form of Annex B that travels (each
// after 00 00 00 01), and the parameter sets and key frames among them. A NAL unit is a byte
// string without its prefix. Pure functions; any thread. Malformed input is refused with a thrown
// `HEVCBitstream::Refusal`, never read past its end.
namespace HEVCBitstream {

inline constexpr std::uint8_t vps = 32;
inline constexpr std::uint8_t sps = 33;
inline constexpr std::uint8_t pps = 34;
// Real parameter sets are tens of bytes; more than this is not one.
inline constexpr std::size_t maxParameterSetBytes = 1024;
// A frame carries one of each; a peer's frame with more is refused before any is parsed.
inline constexpr std::size_t maxParameterSets = 16;

class Refusal : public std::exception {
public:
    enum class Case {
        parameterSetTooLarge,
        empty,
        cutStartCode,
        lengthPastTheEnd,
        tooManyParameterSets
    };

    static Refusal parameterSetTooLarge(std::int64_t bytes) {
        return Refusal(Case::parameterSetTooLarge, bytes);
    }
    static Refusal empty() { return Refusal(Case::empty); }
    static Refusal cutStartCode() { return Refusal(Case::cutStartCode); }
    static Refusal lengthPastTheEnd() { return Refusal(Case::lengthPastTheEnd); }
    static Refusal tooManyParameterSets() { return Refusal(Case::tooManyParameterSets); }

    Case kind() const { return case_; }
    std::optional<std::int64_t> bytes() const { return bytes_; }
    // The case name, with the byte count in parentheses for a set too large:
    // "parameterSetTooLarge(1025)".
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    bool operator==(const Refusal& other) const {
        return case_ == other.case_ && bytes_ == other.bytes_;
    }

private:
    explicit Refusal(Case c, std::optional<std::int64_t> bytes = std::nullopt);

    Case case_;
    std::optional<std::int64_t> bytes_;
    std::string text_;
};

// The unit's type (bits 1–6 of its first byte); none for a unit shorter than 2 bytes.
std::optional<std::uint8_t> nalType(ByteView unit);
// 16…21: a random-access picture.
bool isRandomAccess(std::uint8_t type);
// 19 or 20: an IDR picture.
bool isIDR(std::uint8_t type);
// Whether any unit of at least 2 bytes is an IDR picture: the access unit is a key frame.
bool containsIDR(const std::vector<Bytes>& units);

std::vector<Bytes> splitLengthPrefixed(ByteView bytes);
// Accepts a first start code of two or more zero bytes and a 1; trailing zero bytes of each unit
// are dropped (they cannot be told from the next start code's). Emulation-prevention bytes stay.
std::vector<Bytes> splitStartCoded(ByteView bytes);
Bytes joinStartCoded(const std::vector<Bytes>& units);
// A unit longer than 4,294,967,295 bytes would be written with that length.
Bytes joinLengthPrefixed(const std::vector<Bytes>& units);

// The VPS, SPS and PPS units among `units`, in order (possibly none).
std::vector<Bytes> parameterSets(const std::vector<Bytes>& units);

} // namespace HEVCBitstream
} // namespace orvanta
