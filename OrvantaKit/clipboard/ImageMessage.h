#pragma once

#include "OrvantaKit/wire/JsonFields.h"

#include <cstdint>
#include <variant>

namespace orvanta {

// The clipboard channel's text frame: it opens an image whose bytes follow as binary chunks, or
// cancels the one under way. A value; any thread.
struct ImageMessage {
    enum class Format { png, jpeg };

    // {"type":"image","format":…,"bytes":…}: an image of `bytes` encoded bytes follows. The
    // count is as the peer claims it; the receiver bounds it.
    struct Start {
        Format format = Format::png;
        std::int64_t bytes = 0;
        bool operator==(const Start&) const = default;
    };
    // {"type":"image-cancel"}
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };

    using Value = std::variant<Start, Cancel>;
    Value value;

    ImageMessage(Value v) : value(std::move(v)) {}
    template <class Case> ImageMessage(Case c) : value(std::move(c)) {}

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }

    json::Json toJson() const;
    static ImageMessage fromJson(const json::Json& object);

    bool operator==(const ImageMessage&) const = default;
};

} // namespace orvanta
