/*
 * Turns two public keys into four words that come out the same whichever key is given first.
 * words() joins the two encodings in byte order, runs HKDF with SHA-256 over them and reads the
 * six bytes it gets as one number, from which wordsForNumber() takes four indices into the word
 * list. The same keys give other words if the salt, the list, the order or the shifts change.
 */
#include "OrvantaKit/SafetyWords.h"

#include <algorithm>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <stdexcept>

namespace orvanta::SafetyWords {
namespace {

#include "OrvantaKit/SafetyWordList.inc"

// 44 bits make the four words; six bytes hold them.
constexpr std::size_t derivedBytes = 6;
// An index runs from 0 to 2047, so the list needs 2048 words; with fewer, at() throws for the high
// ones.
constexpr unsigned indexBits = 11;
constexpr std::uint64_t indexMask = (1u << indexBits) - 1;
// The indices are taken from the top of the 48 bits downwards: 37 + 11 = 48. The lowest 4 bits go
// unused.
constexpr std::array<unsigned, 4> indexShifts = {37, 26, 15, 4};

std::vector<std::string> splitWordList() {
    std::vector<std::string> words;
    std::string current;
    for (char c : storedWordList) {
        if (c != ' ' && c != '\n') {
            current += c;
            continue;
        }
        // Several separators in a row add no empty word. The move leaves current in an unspecified
        // state, so it is cleared before the next word.
        if (!current.empty())
            words.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

Bytes hkdfSha256(ByteView inputKey, std::string_view hkdfSalt, std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        throw std::runtime_error("HKDF is not available");
    // OpenSSL takes this as a non-const pointer, and a size of 0 makes it measure the string. The
    // parameters point at these buffers without copying them, so they must live until the
    // derivation is done.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey.data()), inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(hkdfSalt.data()),
                                          hkdfSalt.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        throw std::runtime_error("HKDF failed");
    return out;
}

} // namespace

const std::vector<std::string>& wordList() {
    // Split on first use; the language makes that first use happen once even with several threads.
    static const std::vector<std::string> words = splitWordList();
    return words;
}

Words wordsForNumber(std::uint64_t derived) {
    const auto& list = wordList();
    Words out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = list.at((derived >> indexShifts[i]) & indexMask);
    return out;
}

Words words(const P256::PublicKey& first, const P256::PublicKey& second) {
    const Bytes& a = first.x963Representation();
    const Bytes& b = second.x963Representation();
    const bool aFirst = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    Bytes joined = aFirst ? a : b;
    const Bytes& rest = aFirst ? b : a;
    joined.insert(joined.end(), rest.begin(), rest.end());

    const Bytes derived = hkdfSha256(joined, salt, derivedBytes);
    // The first byte ends up highest, in bits 40 to 47, so it feeds the first word.
    std::uint64_t number = 0;
    for (std::uint8_t byte : derived)
        number = (number << 8) | byte;
    return wordsForNumber(number);
}

} // namespace orvanta::SafetyWords
