/*
 * Wraps the OpenSSL calls for random bytes, HKDF, HMAC and comparison in functions that take views
 * and return owned bytes or a plain answer. No results are kept between calls. A failing library
 * call becomes a CryptoError, so a caller does not get a partly filled result.
 */
#include "OrvantaKit/trust/Crypto.h"

#include <limits>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace orvanta::Crypto {
namespace {

// One deleter for both handle types, so they are freed on every way out, throws included.
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OpenSSL's parameter API takes non-const pointers even for input it only reads.
void* mutableData(ByteView bytes) {
    return const_cast<std::uint8_t*>(bytes.data());
}

} // namespace

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw CryptoError("random bytes unavailable");
    return out;
}

Bytes hkdfSha256(ByteView keyMaterial, ByteView salt, ByteView info, std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        throw CryptoError("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        throw CryptoError("HKDF unavailable");
    char digest[] = "SHA256";
    // An empty salt or info still gets a valid pointer: OpenSSL reads a null one as "not given".
    static std::uint8_t none = 0;
    // The parameters hold pointers, not copies, so the digest name and the inputs must live until
    // the derive call. Length 0 makes OpenSSL measure the digest name itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          keyMaterial.empty() ? &none : mutableData(keyMaterial),
                                          keyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          salt.empty() ? &none : mutableData(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                          info.empty() ? &none : mutableData(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // HKDF with SHA-256 yields at most 255 blocks of 32 bytes, 8,160 in all; a longer request
    // fails in the derive call and throws.
    Bytes out(length);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1)
        throw CryptoError("HKDF derivation failed");
    return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
    // Sized for OpenSSL's largest digest, then cut to the 32 bytes written.
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t written = 0;
    static std::uint8_t none = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &none : key.data(),
                   key.size(), data.empty() ? &none : data.data(), data.size(), out.data(),
                   out.size(), &written))
        throw CryptoError("HMAC failed");
    out.resize(written);
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size())
        return false;
    // Every byte is compared even after a difference, so the time does not tell how much matched.
    // Empty views skip the call, as their pointers may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace orvanta::Crypto
