/*
 * Takes a typed secret into one buffer and overwrites what it came from. Wiping comes before
 * clear(), which only resets the length and leaves the bytes in memory.
 */
#include "OrvantaKit/support/SecretText.h"

#include <openssl/crypto.h>

namespace orvanta {

void wipeText(std::string& text) {
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string&& text) : bytes_(text.begin(), text.end()) {
    wipeText(text);
}

SecretText::SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old secret goes before the new one arrives; on self-assignment this would destroy
        // the value being kept.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretText::~SecretText() {
    wipe();
}

void SecretText::wipe() {
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

} // namespace orvanta
