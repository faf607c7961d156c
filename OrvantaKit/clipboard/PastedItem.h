#pragma once

#include "OrvantaKit/wire/OrvantaError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// What the device pastes to the Mac from its own pasteboard: the first item holding plain text,
// else the first holding an image; and whether a text can be pasted now. A value; any thread.
struct PastedItem {
    struct Text {
        std::size_t item = 0;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::size_t item = 0;
        std::string type; // the type identifier of the image representation
        bool operator==(const Image&) const = default;
    };

    std::variant<Text, Image> value;

    // `items` holds each pasteboard item's type identifiers in order. Identifiers of no known type
    // are passed over.
    static std::optional<PastedItem> first(const std::vector<std::vector<std::string>>& items);

    // The refusal for a text of this many UTF-8 bytes (absent when there is none): nothing to
    // paste, too long for the Mac, or not connected; none when it may go.
    static std::optional<OrvantaError> textCheck(std::optional<std::int64_t> bytes, bool connected);

    bool operator==(const PastedItem&) const = default;
};

} // namespace orvanta
