#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvanta {

// One statistic's value as WebRTC reports it: a counter, a measurement or a word.
using StatsValue = std::variant<std::int64_t, double, std::string>;

// The value's own text: integers in decimal ("1234", never "1234.000000"), reals in their
// shortest exact form ("0.5", "3"), texts as they are.
std::string statsValueText(const StatsValue& value);

// One number as C's printf writes it with `pattern` ("%.1f", "%.0fms", …), whatever its length.
std::string printfNumber(const char* pattern, double value);

// One statistic: its type ("outbound-rtp", "candidate-pair", …) and its values by key.
struct StatsEntry {
    std::string type;
    std::map<std::string, StatsValue, std::less<>> values;

    // The value under `key`; null when there is none.
    const StatsValue* value(std::string_view key) const;
    // The value as a text only when it is one; a missing key or another kind counts as absent.
    const std::string* text(std::string_view key) const;
    // The value as a real number only when it is a number.
    std::optional<double> number(std::string_view key) const;

    bool operator==(const StatsEntry&) const = default;
};

// A WebRTC statistics report, by statistic identifier. Entries are visited in identifier order,
// so "the first one met" is the same every time the same report is read. A value; any thread.
class StatsTable {
public:
    using Entries = std::map<std::string, StatsEntry, std::less<>>;

    StatsTable() = default;
    StatsTable(std::initializer_list<Entries::value_type> entries) : entries_(entries) {}

    // Adds the entry, replacing one with the same identifier.
    void set(std::string identifier, StatsEntry entry);

    // The entry with that identifier; null when there is none.
    const StatsEntry* find(std::string_view identifier) const;

    std::size_t size() const { return entries_.size(); }
    Entries::const_iterator begin() const { return entries_.begin(); }
    Entries::const_iterator end() const { return entries_.end(); }

    bool operator==(const StatsTable&) const = default;

private:
    Entries entries_;
};

} // namespace orvanta
