/*
 * Carries out an X25519 key agreement through OpenSSL. Constructing the object makes a fresh key
 * pair, publicKey gives the half to send, and sharedSecret combines the private half with the
 * peer's public bytes. Neither call changes the key, so their order does not matter, and a failure
 * in OpenSSL is thrown as CryptoError.
 */
#include "OrvantaKit/trust/KeyAgreement.h"

#include "OrvantaKit/trust/Crypto.h"

#include <openssl/evp.h>

namespace orvanta {
namespace {

struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

} // namespace

// Defined here because the header only forward-declares the OpenSSL key type.
void KeyAgreementKey::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

KeyAgreementKey::KeyAgreementKey() {
    Context context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    // Null tells EVP_PKEY_keygen to allocate the key, which key_ then owns.
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1)
        throw CryptoError("X25519 key generation failed");
    key_.reset(made);
}

Bytes KeyAgreementKey::publicKey() const {
    Bytes out(publicKeySize);
    // The length goes in as the buffer's capacity and comes back as the bytes written, hence the
    // second check below.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1 ||
        length != publicKeySize)
        throw CryptoError("X25519 public key unavailable");
    return out;
}

Bytes KeyAgreementKey::sharedSecret(ByteView peerPublicKey) const {
    if (peerPublicKey.size() != publicKeySize)
        throw CryptoError("X25519 public key of the wrong size");
    std::unique_ptr<EVP_PKEY, Free> peer(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    Context context(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        throw CryptoError("X25519 key agreement failed");
    // An X25519 secret has the same 32 bytes as a public key, so the one constant serves both.
    Bytes secret(publicKeySize);
    std::size_t length = secret.size();
    // OpenSSL refuses a peer point of small order here, whose shared secret is all zeros.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != publicKeySize)
        throw CryptoError("X25519 key agreement failed");
    return secret;
}

} // namespace orvanta
