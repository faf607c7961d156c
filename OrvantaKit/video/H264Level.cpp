/*
 * Rewrites the level digits in a session description in one pass from left to right. `at` marks
 * the first character not yet copied, so text that does not match reaches the result unchanged.
 */
#include "OrvantaKit/video/H264Level.h"

#include <cctype>

namespace orvanta::H264Level {
namespace {

constexpr std::string_view key = "profile-level-id=";
// Level 5.1, the highest that is raised; 5.2 is written in its place.
constexpr int highestRaised = 0x33;
constexpr std::string_view raisedLevel = "34";

// True for empty text, so the caller checks the length first.
bool hexDigits(std::string_view text) {
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    }
    return true;
}

int hexValue(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

std::string raised(std::string_view sdp) {
    std::string result;
    result.reserve(sdp.size());
    std::size_t at = 0;
    while (at < sdp.size()) {
        const std::size_t found = sdp.find(key, at);
        if (found == std::string_view::npos)
            break;
        const std::size_t digits = found + key.size();
        result.append(sdp.substr(at, digits - at));
        at = digits;
        const std::string_view value = sdp.substr(digits, 6);
        // Here `at` stands just past the key, so the rejected text is searched again and may
        // itself hold the next key.
        if (value.size() < 6 || !hexDigits(value))
            continue;
        result.append(value.substr(0, 4));
        // "1f" is 31, not above 51, so "34" is written; "3C" is 60 and is copied as it stands.
        result.append(hexValue(value.substr(4)) > highestRaised ? value.substr(4) : raisedLevel);
        at = digits + 6;
    }
    result.append(sdp.substr(at));
    return result;
}

} // namespace orvanta::H264Level
