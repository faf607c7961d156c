#pragma once

#include "OrvantaKit/wire/JsonFields.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace orvanta {

// The kind of Mac, as the advert's "kind" text tells a device which picture to show for it. A
// value; any thread.
class MacKind {
public:
    enum class Case { laptop, imac, mini, studio, pro };

    constexpr MacKind(Case c) : case_(c) {}

    // Every kind, in the order devices list them.
    static const std::array<MacKind, 5>& allCases();

    // An exact, case-sensitive match of a raw value; anything else is no kind.
    static std::optional<MacKind> fromRawValue(std::string_view raw);
    // The kind a model name ("MacBook Pro (14-inch, 2023)", "iMac21,1") names: its prefix after
    // lower-casing and removing spaces decides; a bare "Mac14,3" names none.
    static std::optional<MacKind> fromModelName(std::string_view modelName);

    Case kind() const { return case_; }
    std::string_view rawValue() const;
    // The name of the symbol that pictures this kind of Mac.
    std::string_view symbolName() const;

    json::Json toJson() const;
    // Fails with `malformedMessage` unless the value is the text of a known kind.
    static MacKind fromJson(const json::Json& value);

    bool operator==(const MacKind&) const = default;

private:
    Case case_;
};

} // namespace orvanta

template <> struct std::hash<orvanta::MacKind> {
    std::size_t operator()(const orvanta::MacKind& kind) const noexcept {
        return std::hash<std::string_view>{}(kind.rawValue());
    }
};
