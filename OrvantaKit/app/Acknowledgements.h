#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The works the product acknowledges, read from its Markdown file: "### " starts an entry, "## "
// a section (entries under "## In Orvanta Host" only the host shows), "# " a title. A value; any
// thread.
class Acknowledgements {
public:
    struct Entry {
        std::string name;
        std::string text;
        bool hostOnly = false;
        bool operator==(const Entry&) const = default;
    };

    Acknowledgements() = default;
    explicit Acknowledgements(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    static Acknowledgements parse(std::string_view markdown);
    // No entries when the file is missing or is not UTF-8.
    static Acknowledgements load(const std::filesystem::path& file);

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry> entries(bool includingHostOnly) const;
    // Each chosen entry as its name, a blank line and its text; entries two blank lines apart.
    std::string text(bool includingHostOnly) const;

    bool operator==(const Acknowledgements&) const = default;

private:
    std::vector<Entry> entries_;
};

} // namespace orvanta
