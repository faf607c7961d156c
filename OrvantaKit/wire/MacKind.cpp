/*
 * Maps each kind of Mac to its wire text and picture name through one table, and back from wire
 * text by scanning the kinds. Decoding runs from fromJson through fromRawValue to rawValue, so it
 * reads the same table as encoding and the two can't disagree. Model names take a separate route
 * through a prefix list.
 */
#include "OrvantaKit/wire/MacKind.h"

#include <string>
#include <utility>

namespace orvanta {
namespace {

struct Names {
    std::string_view raw;
    std::string_view symbol;
};

// Indexed by the enum's value, so the rows must keep the order in which the cases are declared:
// mini is 2 and finds "macmini". A new case without a row would read past the end.
constexpr std::array<Names, 5> names{{
    {"laptop", "macbook"},
    {"imac", "desktopcomputer"},
    {"mini", "macmini"},
    {"studio", "macstudio"},
    {"pro", "macpro.gen3"},
}};

// Tried in order; the first prefix that matches decides.
constexpr std::array<std::pair<std::string_view, MacKind::Case>, 5> modelPrefixes{{
    {"macbook", MacKind::Case::laptop},
    {"imac", MacKind::Case::imac},
    {"macmini", MacKind::Case::mini},
    {"macstudio", MacKind::Case::studio},
    {"macpro", MacKind::Case::pro},
}};

const Names& namesOf(MacKind::Case c) {
    return names[static_cast<std::size_t>(c)];
}

} // namespace

const std::array<MacKind, 5>& MacKind::allCases() {
    static const std::array<MacKind, 5> all{Case::laptop, Case::imac, Case::mini, Case::studio,
                                            Case::pro};
    return all;
}

std::optional<MacKind> MacKind::fromRawValue(std::string_view raw) {
    for (const MacKind kind : allCases())
        if (kind.rawValue() == raw)
            return kind;
    return std::nullopt;
}

std::optional<MacKind> MacKind::fromModelName(std::string_view modelName) {
    std::string squeezed;
    squeezed.reserve(modelName.size());
    for (const char c : modelName) {
        if (c == ' ')
            continue;
        // Changes ASCII letters only, whatever the locale: "Mac mini" becomes "macmini" and
        // matches.
        squeezed += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const auto& [prefix, kind] : modelPrefixes)
        if (squeezed.starts_with(prefix))
            return MacKind(kind);
    return std::nullopt;
}

std::string_view MacKind::rawValue() const {
    return namesOf(case_).raw;
}

std::string_view MacKind::symbolName() const {
    return namesOf(case_).symbol;
}

json::Json MacKind::toJson() const {
    return std::string(rawValue());
}

MacKind MacKind::fromJson(const json::Json& value) {
    if (!value.is_string())
        json::fail();
    const auto kind = fromRawValue(value.get<std::string>());
    if (!kind)
        json::fail();
    return *kind;
}

} // namespace orvanta
