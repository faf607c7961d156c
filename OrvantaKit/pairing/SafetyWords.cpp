/*
 * Turns two identity keys into four words. words() puts the two key encodings in byte order,
 * derives six bytes from them with HKDF and reads those as a big-endian number; wordsForNumber()
 * cuts that number into four 11-bit indexes into the list. The list is split from its stored text
 * on the first call and kept from then on. Key order, salt, shifts and list must match on both
 * devices, or their words differ.
 */
#include "OrvantaKit/pairing/SafetyWords.h"

#include "OrvantaKit/trust/Crypto.h"

#include <algorithm>

namespace orvanta::SafetyWords {
namespace {

#include "OrvantaKit/pairing/SafetyWordList.inc"

// 44 bits make the four words; six bytes hold them.
constexpr std::size_t derivedBytes = 6;
constexpr unsigned indexBits = 11;
constexpr std::uint64_t indexMask = (1u << indexBits) - 1;
constexpr std::array<unsigned, 4> indexShifts = {37, 26, 15, 4};

std::vector<std::string> splitWordList() {
    std::vector<std::string> words;
    std::string current;
    for (char c : storedWordList) {
        if (c != ' ' && c != '\n') {
            current += c;
            continue;
        }
        if (!current.empty())
            words.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

} // namespace

const std::vector<std::string>& wordList() {
    static const std::vector<std::string> words = splitWordList();
    return words;
}

Words wordsForNumber(std::uint64_t derived) {
    const auto& list = wordList();
    Words out;
    // For 1 << 37 the indexes are 1, 0, 0 and 0. at() throws if the list is too short for an
    // index.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = list.at((derived >> indexShifts[i]) & indexMask);
    return out;
}

Words words(const P256::PublicKey& first, const P256::PublicKey& second) {
    const Bytes& a = first.x963Representation();
    const Bytes& b = second.x963Representation();
    // The smaller encoding goes first, so swapping the arguments gives the same words.
    const bool aFirst = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    Bytes joined = aFirst ? a : b;
    const Bytes& rest = aFirst ? b : a;
    joined.insert(joined.end(), rest.begin(), rest.end());

    const Bytes derived = Crypto::hkdfSha256(joined, viewOf(salt), {}, derivedBytes);
    std::uint64_t number = 0;
    for (std::uint8_t byte : derived)
        number = (number << 8) | byte;
    return wordsForNumber(number);
}

} // namespace orvanta::SafetyWords
