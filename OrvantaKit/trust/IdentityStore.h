#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The one place that holds the identity key's bytes and, beside them, the identifier of the
// machine that recorded itself as the key's owner. Called on the thread that loads the identity
// (the main thread during start).
class IdentityStore {
public:
    virtual ~IdentityStore() = default;

    // The saved key bytes, or nothing when no key is saved. Throws the store's error
    // (`OrvantaError::keychain` with its status).
    virtual std::optional<Bytes> load() = 0;
    // Replaces the saved key bytes; the old owner record goes with the old key. A failed save
    // throws the store's error and keeps the old key.
    virtual void save(ByteView keyBytes) = 0;
    // The owning machine's identifier, or nothing. Never throws: failures are logged and read as
    // nothing.
    virtual std::optional<std::string> savedMac() = 0;
    // Records `machine` as the saved key's owner. Never throws: failures are logged.
    virtual void recordMac(std::string_view machine) = 0;
};

} // namespace orvanta
