#pragma once

#include "OrvantaKit/support/SecretMemory.h"

#include <string>
#include <string_view>
#include <utility>

namespace orvanta {

// A secret a person typed (a password): one buffer of secret memory, wiped when it goes, never
// copied (moving hands the buffer over). What it came from is wiped as it is taken. Any thread.
class SecretText {
public:
    SecretText() = default;
    // Takes the text and wipes `text`, its short-string storage too.
    explicit SecretText(std::string&& text);
    explicit SecretText(SecretVector<char>&& bytes) : bytes_(std::move(bytes)) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    bool empty() const { return bytes_.empty(); }

private:
    void wipe();

    SecretVector<char> bytes_;
};

// Overwrites the text's bytes before clearing it.
void wipeText(std::string& text);

} // namespace orvanta
