#pragma once

#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/IdentityStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// Hardware that makes and keeps keys which never leave it. This platform has none (`none()`);
// the interface keeps the hardware branch of DeviceIdentity::loadOrCreate whole and testable.
class SecureEnclave {
public:
    struct MadeKey {
        std::shared_ptr<const IdentityKey> key;
        // The opaque reference saved in the store; only this machine's hardware can open it.
        Bytes dataRepresentation;
    };

    virtual ~SecureEnclave() = default;
    // The key a saved reference names. Throws when the reference is not usable here.
    virtual std::shared_ptr<const IdentityKey> open(ByteView dataRepresentation) const = 0;
    // A new key. Throws when none can be made.
    virtual MadeKey make() const = 0;

    // The answer of a machine without such hardware: every call throws.
    static const SecureEnclave& none();
};

// This Mac's identity: the key that signs everything the host says, and how it came to be. The
// server loads it once at start and keeps it for the run. A value; the key inside is shared and
// immutable, so copies may go to any thread.
class DeviceIdentity {
public:
    // Whether a saved key may still be used here.
    enum class KeyCheck {
        here,   // it belongs to this Mac and can sign
        moved,  // it belongs to another Mac, or cannot sign though protected data is available
        notYet, // it cannot sign now and protected data is not yet available: try later
    };

    using UsabilityTest = std::function<bool(const IdentityKey&)>;
    using DataAvailableTest = std::function<bool()>;

    DeviceIdentity(std::shared_ptr<const IdentityKey> key, bool isInSecureEnclave,
                   bool replacedKeyFromAnotherDevice = false);

    const std::shared_ptr<const IdentityKey>& key() const { return key_; }
    bool isInSecureEnclave() const { return isInSecureEnclave_; }
    // True when loading found a saved key it would not use and made a new one: devices paired
    // with the old key are not trusted until they pair again.
    bool replacedKeyFromAnotherDevice() const { return replacedKeyFromAnotherDevice_; }
    void setReplacedKeyFromAnotherDevice(bool value) { replacedKeyFromAnotherDevice_ = value; }

    // Loads the saved key, or makes and saves a new one when there is none or the saved one may
    // not be used here. `secureEnclave` allows hardware keys (false on this platform); `thisMac`
    // is this machine's identifier, recorded as the owner of software keys. Throws
    // `identityKeyUnreadable` for saved bytes that are no key, `keychain(status: -25308)` for a
    // key that cannot sign before protected data is available, and the store's errors; after a
    // failure nothing has been written.
    static DeviceIdentity loadOrCreate(IdentityStore& store, bool secureEnclave,
                                       const std::optional<std::string>& thisMac,
                                       const UsabilityTest& usable = canSign,
                                       const DataAvailableTest& dataAvailable = alwaysAvailable,
                                       const SecureEnclave& enclave = SecureEnclave::none());

    // Whether the key signs a fixed probe text; the signature is thrown away.
    static bool canSign(const IdentityKey& key);
    static bool alwaysAvailable() { return true; }

    // The decision on a saved key. Pure.
    static KeyCheck checkKey(bool usable, bool dataAvailable,
                             const std::optional<std::string>& savedOwner,
                             const std::optional<std::string>& thisMac);

    // The status a key store gives when it may not be used yet, as before the first unlock.
    static constexpr std::int32_t interactionNotAllowed = -25308;

private:
    std::shared_ptr<const IdentityKey> key_;
    bool isInSecureEnclave_;
    bool replacedKeyFromAnotherDevice_;
};

} // namespace orvanta
