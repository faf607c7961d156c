#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The product's release notes, read from its Markdown file by a small line grammar: a heading
// "## [version] - yyyy-mm-dd (build n)" per release, "### New" and the like for the kind of the
// "- " items under it. A value; any thread.
struct ReleaseNotes {
    // `new_`: "new" is a keyword here.
    enum class ChangeKind { new_, improved, fixed, removed };
    static constexpr std::array<ChangeKind, 4> allKinds = {ChangeKind::new_, ChangeKind::improved,
                                                           ChangeKind::fixed, ChangeKind::removed};
    // "New", "Improved", "Fixed", "Removed": the heading's text and the name shown.
    static std::string_view rawText(ChangeKind kind);
    // The symbol the list shows beside the kind.
    static std::string_view symbol(ChangeKind kind);

    struct Change {
        ChangeKind kind = ChangeKind::new_;
        std::string text;
        bool operator==(const Change&) const = default;
    };

    struct Release {
        std::string version; // "Unreleased" for changes not yet released
        std::optional<std::string> date;
        std::optional<std::int64_t> build;
        std::vector<Change> changes;

        bool isReleased() const { return version != "Unreleased"; }
        // "In this build (b)" for the unreleased changes; else the date written long, in GMT so
        // the day shown is the day written, and "Build n", joined by " · ". `locale` names an
        // ICU locale; empty: the user's.
        std::string subtitle(std::string_view runningBuild, std::string_view locale = {}) const;

        bool operator==(const Release&) const = default;
    };

    std::vector<Release> releases;

    static ReleaseNotes parse(std::string_view text);
    // No releases when the file is missing or is not UTF-8.
    static ReleaseNotes load(const std::filesystem::path& file);

    bool operator==(const ReleaseNotes&) const = default;
};

} // namespace orvanta
