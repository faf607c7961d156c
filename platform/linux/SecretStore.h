#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

// Where secrets live on this machine, in the Keychain's terms: generic-password items found by
// service and account, each with its data and a generic attribute, and operations that answer a
// status code (0 success, negative failure, the Keychain's numbers). Implementations are called on
// one thread at a time.
class SecretStore {
public:
    // Status codes the callers react to.
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t ioError = -36;
    static constexpr std::int32_t paramError = -50;
    static constexpr std::int32_t decodeError = -26275;

    struct Query {
        std::string service;
        std::string account;
        // The Keychain's data-protection variant; there is one store here, so it selects nothing.
        bool dataProtection = false;
    };

    struct Item {
        Bytes data;
        std::optional<Bytes> generic;
        bool operator==(const Item&) const = default;
    };

    struct Found {
        std::int32_t status = success;
        Item item; // meaningful on success only
    };

    virtual ~SecretStore() = default;

    virtual Found copy(const Query& query) = 0;
    // Creates the item or replaces it whole. A failure leaves the old item as it was.
    virtual std::int32_t replace(const Query& query, const Item& item) = 0;
    // Sets the generic attribute of an existing item; `itemNotFound` when there is none.
    virtual std::int32_t updateGeneric(const Query& query, ByteView generic) = 0;
    virtual std::int32_t remove(const Query& query) = 0;
};

// The secret store of this platform: one file per item in a folder of its own under the data
// folder. The folder is made 0700 and every item file is created 0600 and replaced atomically, so
// a failed write never loses the item before it. Main thread.
class FileSecretStore final : public SecretStore {
public:
    // The store's folder inside the data folder.
    static constexpr const char* folderName = "secrets";
    // An item holds a key and a machine identifier; a larger file is not one of ours.
    static constexpr std::size_t maximumItemBytes = 65'536;

    explicit FileSecretStore(std::filesystem::path folder);

    // The item's file: named by a digest of service and account, so no text can steer the path.
    std::filesystem::path itemFile(const Query& query) const;

    Found copy(const Query& query) override;
    std::int32_t replace(const Query& query, const Item& item) override;
    std::int32_t updateGeneric(const Query& query, ByteView generic) override;
    std::int32_t remove(const Query& query) override;

private:
    std::filesystem::path folder_;
};

} // namespace orvanta
