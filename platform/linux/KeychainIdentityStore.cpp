/*
 * Keeps one identity key as a single item of a SecretStore. Each operation builds its query from
 * the same service, account and data-protection flag, so they all reach the same item. Failures to
 * load or save the key are thrown, while failures around the machine identifier or deletion are
 * only logged. A missing item is no failure when loading: it gives an empty result.
 */
#include "platform/linux/KeychainIdentityStore.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <unicode/utf8.h>

namespace orvanta {
namespace {

bool isUtf8(ByteView bytes) {
    const auto length = static_cast<int32_t>(bytes.size());
    // U8_NEXT itself moves i past one character and makes c negative on an ill-formed sequence, so
    // the loop has no step of its own. Empty input passes.
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace

KeychainIdentityStore::KeychainIdentityStore(std::shared_ptr<SecretStore> secrets,
                                             std::string account, bool dataProtection)
    : secrets_(std::move(secrets)), account_(std::move(account)), dataProtection_(dataProtection) {}

SecretStore::Query KeychainIdentityStore::query() const {
    return SecretStore::Query{service_, account_, dataProtection_};
}

std::optional<Bytes> KeychainIdentityStore::load() {
    SecretStore::Found found = secrets_->copy(query());
    if (found.status == SecretStore::itemNotFound)
        return std::nullopt;
    if (found.status != SecretStore::success)
        throw OrvantaError::keychain(found.status);
    return std::move(found.item.data);
}

void KeychainIdentityStore::save(ByteView keyBytes) {
    const std::int32_t status =
        secrets_->replace(query(), SecretStore::Item{Bytes(keyBytes.begin(), keyBytes.end()), {}});
    if (status != SecretStore::success)
        throw OrvantaError::keychain(status);
}

std::optional<std::string> KeychainIdentityStore::savedMac() {
    const SecretStore::Found found = secrets_->copy(query());
    if (found.status == SecretStore::itemNotFound)
        return std::nullopt;
    if (found.status != SecretStore::success) {
        Log::line("Reading the " + account_ + " identity key's Mac failed: OSStatus " +
                  std::to_string(found.status));
        return std::nullopt;
    }
    // A key saved without an owner gives the same empty result as a missing item. Bytes that are
    // not UTF-8 are dropped too, before they become text.
    if (!found.item.generic || !isUtf8(*found.item.generic))
        return std::nullopt;
    return textOf(*found.item.generic);
}

// The identifier is added to an item that already exists, so save comes first; with
// FileSecretStore a missing item gives itemNotFound, which is logged here.
void KeychainIdentityStore::recordMac(std::string_view machine) {
    const std::int32_t status = secrets_->updateGeneric(query(), viewOf(machine));
    if (status != SecretStore::success)
        Log::line("Recording the " + account_ + " identity key's Mac failed: OSStatus " +
                  std::to_string(status));
}

void KeychainIdentityStore::deleteItem() {
    const std::int32_t status = secrets_->remove(query());
    if (status != SecretStore::success && status != SecretStore::itemNotFound)
        Log::line("Deleting the " + account_ + " identity key failed: OSStatus " +
                  std::to_string(status));
}

} // namespace orvanta
