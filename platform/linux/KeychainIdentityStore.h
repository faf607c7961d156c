#pragma once

#include "OrvantaKit/trust/IdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <memory>
#include <string>

namespace orvanta {

// The identity store the host uses: one generic-password item of the secret store holding the
// key bytes, with the owning machine's identifier in its generic attribute. Failures of the store
// surface as `OrvantaError::keychain` with the store's status. Main thread (where the identity is
// loaded). The host's store is
// KeychainIdentityStore(std::make_shared<FileSecretStore>(folder), "host") with the folder
// FileSecretStore::folderName inside the data folder.
class KeychainIdentityStore final : public IdentityStore {
public:
    static constexpr const char* defaultService = "com.velmora.orvanta.identity";

    // The host's store uses account "host" and no data protection.
    KeychainIdentityStore(std::shared_ptr<SecretStore> secrets, std::string account,
                          bool dataProtection = false);

    const std::string& account() const { return account_; }
    bool dataProtection() const { return dataProtection_; }
    const std::string& service() const { return service_; }

    std::optional<Bytes> load() override;
    // Writes the new item whole before it replaces the old one, so a failed save keeps the old
    // key. The new item has no owner recorded.
    void save(ByteView keyBytes) override;
    std::optional<std::string> savedMac() override;
    void recordMac(std::string_view machine) override;
    // Deletes the item; a failure other than "not found" is logged.
    void deleteItem();

private:
    SecretStore::Query query() const;

    std::shared_ptr<SecretStore> secrets_;
    std::string account_;
    bool dataProtection_;
    std::string service_ = defaultService;
};

} // namespace orvanta
