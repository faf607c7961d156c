/*
 * Reads acknowledged works from Markdown into entries and writes the chosen ones out as plain
 * text. load() passes readable UTF-8 text to parse(), which goes line by line and gathers the body
 * of the open entry until a heading or the end of the text closes it. An entry takes its host-only
 * mark from the section in force when it is closed.
 */
#include "OrvantaKit/app/Acknowledgements.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace orvanta {
namespace {

// Compared with the whole line, so a trailing space or carriage return makes it an ordinary
// section, shown everywhere.
constexpr std::string_view hostSection = "## In Orvanta Host";

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

} // namespace

Acknowledgements Acknowledgements::parse(std::string_view markdown) {
    std::vector<Entry> entries;
    std::optional<std::string> open;
    std::string body;
    bool firstBodyLine = true;
    bool hostOnly = false;
    const auto close = [&] {
        if (open)
            entries.push_back({std::move(*open), UnicodeText::trimmed(body), hostOnly});
        // Moving the name out leaves the optional still holding a value, so without the reset the
        // entry would count as open.
        open.reset();
        body.clear();
        firstBodyLine = true;
    };

    // Only line feeds end lines: a carriage return stays part of its line.
    for (std::size_t start = 0;;) {
        const auto end = markdown.find('\n', start);
        const auto line = markdown.substr(start, end == std::string_view::npos ? end : end - start);
        if (UnicodeText::startsWith(line, "### ")) {
            close();
            open = std::string(trimmedSpacesAndTabs(line.substr(4)));
        } else if (UnicodeText::startsWith(line, "## ")) {
            // The entry before the heading belongs to the section it stood in.
            close();
            hostOnly = line == hostSection;
        } else if (UnicodeText::startsWith(line, "# ")) {
            // A title ends the entry but not the section: hostOnly keeps its value for entries
            // after it.
            close();
        } else if (open) {
            // Text before the first entry, or between a section heading and its first entry, is
            // dropped. A "#### " line matches none of the headings and stays in the body.
            if (!firstBodyLine)
                body += '\n';
            body += line;
            firstBodyLine = false;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // The last entry has no heading after it to close it.
    close();
    return Acknowledgements(std::move(entries));
}

Acknowledgements Acknowledgements::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A text that its UTF-8 check would alter is refused whole, not shown repaired.
    if (in.bad() || UnicodeText::validUtf8(text) != text)
        return {};
    return parse(text);
}

std::vector<Acknowledgements::Entry> Acknowledgements::entries(bool includingHostOnly) const {
    std::vector<Entry> chosen;
    for (const auto& entry : entries_)
        if (includingHostOnly || !entry.hostOnly)
            chosen.push_back(entry);
    return chosen;
}

std::string Acknowledgements::text(bool includingHostOnly) const {
    std::string out;
    bool first = true;
    for (const auto& entry : entries(includingHostOnly)) {
        out += (first ? "" : "\n\n\n") + entry.name + "\n\n" + entry.text;
        first = false;
    }
    return out;
}

} // namespace orvanta
