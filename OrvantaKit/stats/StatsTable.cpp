/*
 * Stores a statistics report as entries by identifier and turns single values into text or
 * numbers. The lookups build on each other: text() and number() both go through value(), then
 * accept the result only if it holds the right kind. Absence is reported as a null pointer or an
 * empty optional, which leaves the fallback to the caller.
 */
#include "OrvantaKit/stats/StatsTable.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace orvanta {

std::string statsValueText(const StatsValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return std::to_string(*integer);
    // Long enough for the longest shortest form of a double ("-2.2250738585072014e-308").
    std::array<char, 32> digits{};
    // Without a format argument to_chars writes the shortest digits that read back as the same
    // double, and adds no terminator, so the end pointer marks the length.
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), std::get<double>(value));
    if (error != std::errc{})
        return "?";
    return std::string(digits.data(), end);
}

std::string printfNumber(const char* pattern, double value) {
    // The first call only measures. The second writes into a buffer one longer, because snprintf
    // needs room for its terminator, which is then removed.
    const int length = std::snprintf(nullptr, 0, pattern, value);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, value);
    text.pop_back();
    return text;
}

const StatsValue* StatsEntry::value(std::string_view key) const {
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

const std::string* StatsEntry::text(std::string_view key) const {
    const auto* found = value(key);
    return found ? std::get_if<std::string>(found) : nullptr;
}

std::optional<double> StatsEntry::number(std::string_view key) const {
    const auto* found = value(key);
    if (!found)
        return std::nullopt;
    // Integers beyond 2^53 may be rounded here, as a double cannot hold them all exactly.
    if (const auto* integer = std::get_if<std::int64_t>(found))
        return static_cast<double>(*integer);
    if (const auto* real = std::get_if<double>(found))
        return *real;
    return std::nullopt;
}

void StatsTable::set(std::string identifier, StatsEntry entry) {
    // Replacing keeps the map node, so a pointer found earlier for this identifier then shows the
    // new entry.
    entries_.insert_or_assign(std::move(identifier), std::move(entry));
}

const StatsEntry* StatsTable::find(std::string_view identifier) const {
    const auto found = entries_.find(identifier);
    return found == entries_.end() ? nullptr : &found->second;
}

} // namespace orvanta
