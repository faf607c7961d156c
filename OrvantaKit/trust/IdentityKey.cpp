/*
 * Makes, loads and uses a software P-256 signing key through OpenSSL. A key is generated or
 * rebuilt from its 32-byte scalar, and both ways end in the private constructor with the key
 * handle and its public key, so asking for the public key later needs no OpenSSL call. When
 * OpenSSL fails, generating, exporting and signing throw std::runtime_error, while fromRaw returns
 * nothing.
 */
#include "OrvantaKit/trust/IdentityKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <stdexcept>

namespace orvanta::P256 {
namespace {

// One deleter with an overload per OpenSSL type lets Owned<T> pick the matching free function. A
// new type needs its overload here before Owned can hold it.
struct Free {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    // The numbers owned here are private scalars, so their memory is wiped before it is released.
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("P-256 key: ") + what);
}

// Copies of a PrivateKey share one handle, freed with the last of them. Null may come in, because
// EVP_PKEY_free accepts it; generate tests the result afterwards.
std::shared_ptr<EVP_PKEY> share(EVP_PKEY* pkey) {
    return std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free);
}

// The length must be exactly 65 bytes, the size of an uncompressed point; a compressed one would
// write 33 and be refused.
std::optional<PublicKey> publicKeyOf(EVP_PKEY* pkey) {
    Bytes x963(x963Length);
    std::size_t written = 0;
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size(),
                                        &written) != 1 ||
        written != x963Length)
        return std::nullopt;
    return PublicKey::fromX963(x963);
}

// The uncompressed public point d·G for the scalar, which OpenSSL does not derive when a key is
// built from its private half alone.
std::optional<Bytes> publicPointOf(const EC_GROUP* group, const BIGNUM* scalar) {
    Owned<EC_POINT> point(EC_POINT_new(group));
    // A scalar in the third argument with no further point means a multiple of the curve's
    // generator, which is the public point.
    if (!point || EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, nullptr) != 1)
        return std::nullopt;
    Bytes x963(x963Length);
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, x963.data(),
                           x963.size(), nullptr) != x963Length)
        return std::nullopt;
    return x963;
}

} // namespace

PrivateKey::PrivateKey(std::shared_ptr<EVP_PKEY> pkey, PublicKey publicKey)
    : pkey_(std::move(pkey)), publicKey_(std::move(publicKey)) {}

PrivateKey PrivateKey::generate() {
    auto pkey = share(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pkey)
        fail("generating failed");
    auto publicKey = publicKeyOf(pkey.get());
    if (!publicKey)
        fail("generated key has no public point");
    return PrivateKey(std::move(pkey), std::move(*publicKey));
}

std::optional<PrivateKey> PrivateKey::fromRaw(ByteView raw) {
    // BN_bin2bn takes input of any length, so the size is settled first; a shortened scalar would
    // otherwise load as a different key.
    if (raw.size() != rawLength)
        return std::nullopt;
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Owned<BIGNUM> scalar(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr));
    if (!group || !scalar)
        return std::nullopt;
    // Zero has no usable public point, and a scalar of n or more repeats a smaller one: n + 1
    // would give the same key as 1.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return std::nullopt;
    const auto point = publicPointOf(group.get(), scalar.get());
    if (!point)
        return std::nullopt;

    // The builder refers to the scalar and the point without copying them, so both must stay alive
    // until OSSL_PARAM_BLD_to_param has run.
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!build ||
        !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(),
                                          point->size()))
        return std::nullopt;
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return std::nullopt;
    // EVP_PKEY_fromdata allocates the key when this starts as null; share then takes ownership.
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return std::nullopt;
    auto pkey = share(made);
    auto publicKey = PublicKey::fromX963(*point);
    if (!publicKey)
        return std::nullopt;
    return PrivateKey(std::move(pkey), std::move(*publicKey));
}

Bytes PrivateKey::rawRepresentation() const {
    // Starting from null makes OpenSSL allocate the number, which the caller then owns; Owned
    // wipes it on the way out.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(pkey_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        fail("no private scalar");
    Owned<BIGNUM> scalar(raw);
    Bytes out(rawLength);
    // Padding keeps the length fixed: a scalar of 1 comes out as 31 zero bytes and then 01, which
    // fromRaw accepts again.
    if (BN_bn2binpad(scalar.get(), out.data(), static_cast<int>(out.size())) !=
        static_cast<int>(rawLength))
        fail("private scalar does not fit 32 bytes");
    return out;
}

Bytes PrivateKey::signature(ByteView data) const {
    // Each call has its own digest context, so signing keeps no state in the key between calls.
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, pkey_.get(),
                                     nullptr) != 1)
        fail("signing could not start");
    std::size_t length = 0;
    // With no output buffer this call signs nothing and reports the largest possible length.
    if (EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()) != 1)
        fail("signing failed");
    Bytes out(length);
    if (EVP_DigestSign(md.get(), out.data(), &length, data.data(), data.size()) != 1)
        fail("signing failed");
    // DER signatures vary in length: the buffer may hold 72 bytes and the signature fill 70, so
    // the unused end is cut off.
    out.resize(length);
    return out;
}

} // namespace orvanta::P256
