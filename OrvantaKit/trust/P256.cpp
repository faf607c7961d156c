/*
 * Checks P-256 public keys and ECDSA signatures, converts signatures between DER and raw form, and
 * makes short key fingerprints. PublicKey works from its 65 encoded bytes: fromX963 builds an
 * OpenSSL key to check the point and drops it, and isValidSignature builds one again for each
 * call. DER input must pass isStrictDerSignature before it is verified or converted, so a
 * signature has one accepted encoding.
 */
#include "OrvantaKit/trust/P256.h"

#include "OrvantaKit/wire/Hex.h"

#include <algorithm>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace orvanta {
namespace {

// Bytes of the digest a fingerprint shows: 64 bits tell keys apart in a log.
constexpr std::size_t fingerprintBytes = 8;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};

// Builds an OpenSSL key from an encoded point and returns it once the point has been checked; a
// failure at any step gives null. Callers can therefore use a non-null result without checking the
// point again.
std::unique_ptr<EVP_PKEY, PkeyFree> publicPkey(ByteView x963) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!build ||
        !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(),
                                          x963.size()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // Ownership is taken before the check, so a key that fails it is still freed.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    // This confirms that the point lies on the curve and is not the point at infinity.
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return pkey;
}

} // namespace

namespace P256 {

std::optional<PublicKey> PublicKey::fromX963(ByteView bytes) {
    // The size test comes first, so an empty input never reaches bytes[0]. The 0x04 tag admits
    // only the uncompressed form; OpenSSL also reads others, and one key with two encodings would
    // break comparing keys by their bytes.
    if (bytes.size() != x963Length || bytes[0] != 0x04)
        return std::nullopt;
    if (!publicPkey(bytes))
        return std::nullopt;
    return PublicKey(Bytes(bytes.begin(), bytes.end()));
}

bool isStrictDerSignature(ByteView signature) {
    // d2i_ECDSA_SIG moves the cursor past what it has read, so a cursor short of the end reveals
    // extra bytes after the signature.
    const unsigned char* cursor = signature.data();
    std::unique_ptr<ECDSA_SIG, SigFree> parsed(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size())));
    if (!parsed || cursor != signature.data() + signature.size())
        return false;
    // Re-encoding gives the one DER form; anything else is a second spelling of a signature.
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(parsed.get(), &encoded);
    // Lengths are compared first, so std::equal never reads beyond the encoded buffer, and a
    // failed encoding counts as different.
    const bool same = length == static_cast<int>(signature.size()) &&
                      std::equal(signature.begin(), signature.end(), encoded);
    OPENSSL_free(encoded);
    return same;
}

std::optional<Bytes> rawSignature(ByteView derSignature) {
    if (!isStrictDerSignature(derSignature))
        return std::nullopt;
    const unsigned char* cursor = derSignature.data();
    std::unique_ptr<ECDSA_SIG, SigFree> parsed(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSignature.size())));
    // These point into the parsed signature, which keeps ownership; they must not be freed here.
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    // Raw form is r and then s, each 32 big-endian bytes padded with zeros on the left. An r of 1
    // fills bytes 0 to 31 with 31 zeros and 01, and s always starts at byte 32.
    constexpr int half = static_cast<int>(rawSignatureLength / 2);
    Bytes raw(rawSignatureLength);
    // A value wider than 32 bytes is no P-256 signature.
    if (BN_bn2binpad(r, raw.data(), half) != half ||
        BN_bn2binpad(s, raw.data() + half, half) != half)
        return std::nullopt;
    return raw;
}

std::optional<Bytes> derSignature(ByteView rawSignature) {
    if (rawSignature.size() != rawSignatureLength)
        return std::nullopt;
    constexpr int half = static_cast<int>(rawSignatureLength / 2);
    BIGNUM* r = BN_bin2bn(rawSignature.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(rawSignature.data() + half, half, nullptr);
    std::unique_ptr<ECDSA_SIG, SigFree> signature(ECDSA_SIG_new());
    if (!r || !s || !signature) {
        // The numbers still belong to this function until ECDSA_SIG_set0 runs, so they are freed
        // by hand. BN_free accepts null, whichever of them is missing.
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    ECDSA_SIG_set0(signature.get(), r, s); // takes both
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    const BIGNUM* order = group ? EC_GROUP_get0_order(group.get()) : nullptr;
    // Both values must lie in 1 … n−1. Reading r and s is still valid here because the signature
    // that now owns them is alive.
    if (!order || BN_is_zero(r) || BN_is_zero(s) || BN_cmp(r, order) >= 0 || BN_cmp(s, order) >= 0)
        return std::nullopt;
    unsigned char* encoded = nullptr;
    // The DER length depends on the values: leading zeros are dropped, and a 32-byte number whose
    // first byte is 0x80 or more gains a zero byte to stay positive. The result is at most 72
    // bytes.
    const int length = i2d_ECDSA_SIG(signature.get(), &encoded);
    if (length <= 0)
        return std::nullopt;
    Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    return der;
}

bool PublicKey::isValidSignature(ByteView derSignature, ByteView data) const {
    // Another encoding of a valid signature is refused here, before any key is built.
    if (!isStrictDerSignature(derSignature))
        return false;
    auto pkey = publicPkey(x963_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!pkey || !md ||
        EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, pkey.get(),
                                nullptr) != 1)
        return false;
    // Only 1 means a match. Zero is a mismatch and a negative value another error, so both read as
    // invalid.
    return EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), data.data(),
                            data.size()) == 1;
}

} // namespace P256

std::string fingerprint(const P256::PublicKey& key) {
    // The digest covers the whole 65-byte encoding, and its first 8 bytes go into the text, so
    // equal keys give equal fingerprints.
    const Bytes digest = sha256(key.x963Representation());
    return digestPrefixHex(ByteView(digest).first(fingerprintBytes));
}

} // namespace orvanta
