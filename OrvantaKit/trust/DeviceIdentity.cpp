/*
 * Loads the signing key from the store or makes a new one, in hardware where allowed and in
 * software otherwise. loadOrCreate opens the saved bytes, runs the two tests and lets checkKey
 * decide whether to keep the key, fail for now or replace it through makeFresh. The store is
 * written only once that decision is made or when it held no key.
 */
#include "OrvantaKit/trust/DeviceIdentity.h"

#include "OrvantaKit/wire/OrvantaError.h"

#include <openssl/crypto.h>
#include <stdexcept>

namespace orvanta {
namespace {

// What canSign signs. Any fixed text serves; naming it keeps it apart from every signed message.
constexpr std::string_view probeText = "Orvanta identity probe v1";

// Its throws lead to a software key: both callers below treat an exception like a null key and
// carry on.
class NoSecureEnclave final : public SecureEnclave {
public:
    std::shared_ptr<const IdentityKey> open(ByteView) const override {
        throw std::runtime_error("no Secure Enclave on this machine");
    }
    MadeKey make() const override { throw std::runtime_error("no Secure Enclave on this machine"); }
};

// Wipes a copy of a private scalar when it goes out of scope.
struct Scrubbed {
    Bytes bytes;
    // A plain fill just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    ~Scrubbed() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

DeviceIdentity makeFresh(IdentityStore& store, bool secureEnclave,
                         const std::optional<std::string>& thisMac, bool replaced,
                         const SecureEnclave& enclave) {
    if (secureEnclave) {
        std::optional<SecureEnclave::MadeKey> made;
        try {
            made = enclave.make();
        } catch (...) {
            // No hardware key today: a software key is the fallback.
        }
        // The save stands outside the try, so a store error reaches the caller instead of passing
        // for missing hardware.
        if (made && made->key) {
            store.save(made->dataRepresentation);
            return DeviceIdentity(made->key, true, replaced);
        }
    }
    auto key = std::make_shared<const P256::PrivateKey>(P256::PrivateKey::generate());
    const Scrubbed raw{key->rawRepresentation()};
    store.save(raw.bytes);
    if (thisMac)
        store.recordMac(*thisMac);
    return DeviceIdentity(std::move(key), false, replaced);
}

} // namespace

const SecureEnclave& SecureEnclave::none() {
    // Made on first use and kept to the end of the program, so the reference stays valid.
    static const NoSecureEnclave instance;
    return instance;
}

DeviceIdentity::DeviceIdentity(std::shared_ptr<const IdentityKey> key, bool isInSecureEnclave,
                               bool replacedKeyFromAnotherDevice)
    : key_(std::move(key)), isInSecureEnclave_(isInSecureEnclave),
      replacedKeyFromAnotherDevice_(replacedKeyFromAnotherDevice) {}

// Only whether signing throws counts; any exception means no.
bool DeviceIdentity::canSign(const IdentityKey& key) {
    try {
        key.signature(viewOf(probeText));
        return true;
    } catch (...) {
        return false;
    }
}

DeviceIdentity::KeyCheck DeviceIdentity::checkKey(bool usable, bool dataAvailable,
                                                  const std::optional<std::string>& savedOwner,
                                                  const std::optional<std::string>& thisMac) {
    // The owner comes first: a key saved for A and loaded on B has moved even if it signs well.
    // With either name missing nothing is compared, and the two tests decide.
    if (savedOwner && thisMac && *savedOwner != *thisMac)
        return KeyCheck::moved;
    if (usable)
        return KeyCheck::here;
    // Protected data is available and the key still cannot sign, so waiting would not help.
    if (dataAvailable)
        return KeyCheck::moved;
    return KeyCheck::notYet;
}

DeviceIdentity DeviceIdentity::loadOrCreate(IdentityStore& store, bool secureEnclave,
                                            const std::optional<std::string>& thisMac,
                                            const UsabilityTest& usable,
                                            const DataAvailableTest& dataAvailable,
                                            const SecureEnclave& enclave) {
    std::optional<Bytes> loaded = store.load();
    if (!loaded)
        return makeFresh(store, secureEnclave, thisMac, false, enclave);
    // Takes over the loaded bytes so that they are wiped on every way out, throws included.
    const Scrubbed saved{std::move(*loaded)};

    std::shared_ptr<const IdentityKey> candidate;
    bool inSecureEnclave = false;
    std::optional<std::string> savedOwner;
    if (secureEnclave) {
        try {
            candidate = enclave.open(saved.bytes);
            inSecureEnclave = candidate != nullptr;
        } catch (...) {
            // Not a hardware reference usable here; it may still be a software key.
        }
    }
    if (!candidate) {
        // Bytes that are no key end the load before any write, so the saved entry is left as it
        // was.
        auto software = P256::PrivateKey::fromRaw(saved.bytes);
        if (!software)
            throw OrvantaError(OrvantaError::Case::identityKeyUnreadable);
        candidate = std::make_shared<const P256::PrivateKey>(std::move(*software));
        // Asked only for software keys, whose raw bytes would work on any machine; for a hardware
        // key the owner stays empty and is not compared.
        savedOwner = store.savedMac();
    }

    // Both tests run every time, in this order, whatever the owner comparison decides.
    const bool isUsable = usable(*candidate);
    const bool isAvailable = dataAvailable();
    switch (checkKey(isUsable, isAvailable, savedOwner, thisMac)) {
    case KeyCheck::here:
        // A software key without an owner is given this Mac now, so a later load under another
        // identifier finds it moved.
        if (!inSecureEnclave && !savedOwner && thisMac)
            store.recordMac(*thisMac);
        return DeviceIdentity(std::move(candidate), inSecureEnclave, false);
    case KeyCheck::notYet:
        // Thrown before any write, so the saved key is still there for a later try.
        throw OrvantaError::keychain(interactionNotAllowed);
    case KeyCheck::moved:
        break;
    }
    return makeFresh(store, secureEnclave, thisMac, true, enclave);
}

} // namespace orvanta
