/*
 * Reads release notes from Markdown into releases with their changes, and writes a release's date
 * and build as a subtitle. load() hands valid UTF-8 text to parse(), which splits it into lines
 * and keeps two things as it goes: the latest release and the current kind of change. An item is
 * filed under both, so headings must come before their items. Dates stay text until a subtitle is
 * asked for, and are checked only then.
 */
#include "OrvantaKit/app/ReleaseNotes.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>

namespace orvanta {
namespace {

// A release heading; whatever follows the match on its line is ignored.
constexpr const char* releaseHeading =
    R"(^## \[(?<version>[^\]]+)\](?: - (?<date>\d{4}-\d{2}-\d{2}))?(?: \(build (?<build>\d+)\))?)";

// Date and build are still the matched text. The pattern fixes just their shape, so a date such as
// 2024-13-40 gets this far.
struct Heading {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> build;
};

// Compiled once and kept for the life of the program. If that fails, the null is kept as well and
// no line counts as a release heading.
const icu::RegexPattern* headingPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(releaseHeading), 0, where, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// A failure while matching counts as no match.
std::optional<Heading> heading(std::string_view line) {
    const icu::RegexPattern* pattern = headingPattern();
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = UnicodeText::unicode(line);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    // lookingAt must match from the start of the line but need not reach its end.
    if (U_FAILURE(status) || !matcher || !matcher->lookingAt(status) || U_FAILURE(status))
        return std::nullopt;
    const auto group = [&](const char* name) -> std::optional<std::string> {
        UErrorCode groupStatus = U_ZERO_ERROR;
        const auto number =
            pattern->groupNumberFromName(icu::UnicodeString::fromUTF8(name), groupStatus);
        // An optional group that took no part in the match starts at -1, which is reported as none
        // instead of as empty text.
        if (U_FAILURE(groupStatus) || matcher->start(number, groupStatus) < 0 ||
            U_FAILURE(groupStatus))
            return std::nullopt;
        const auto captured = matcher->group(number, groupStatus);
        if (U_FAILURE(groupStatus))
            return std::nullopt;
        return UnicodeText::utf8(captured);
    };
    auto version = group("version");
    if (!version)
        return std::nullopt;
    return Heading{std::move(*version), group("date"), group("build")};
}

// A decimal number in ASCII digits that fits the build number; none otherwise.
std::optional<std::int64_t> decimal(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // further 7 still fits and gives the largest value, while an 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the year.
    year -= month <= 2;
    // Division rounds towards zero, so negative years are shifted first to land in the earlier
    // 400-year era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Months count from March as 0, and the formula gives the days before each: April is 1, and
    // (153 + 2) / 5 = 31.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the year is 1969, the era 4 and the day of the era 135080; 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// "yyyy-mm-dd" as milliseconds since 1970 at midnight GMT; none for a day no calendar has.
std::optional<double> dateInGMT(std::string_view text) {
    // The length is checked first, so the fixed positions below are in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto year = decimal(text.substr(0, 4));
    const auto month = decimal(text.substr(5, 2));
    const auto day = decimal(text.substr(8, 2));
    if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1)
        return std::nullopt;
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // February gets its 29th day in leap years only: 2024-02-29 passes, 2023-02-29 gives none.
    const unsigned length = lengths[*month - 1] + (*month == 2 && leap ? 1 : 0);
    if (*day > length)
        return std::nullopt;
    const auto days =
        daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return static_cast<double>(days) * 86'400'000.0;
}

std::optional<std::string> longDate(std::string_view text, std::string_view localeName) {
    const auto when = dateInGMT(text);
    if (!when)
        return std::nullopt;
    // An empty name means the default locale of the process.
    const icu::Locale locale = localeName.empty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(std::string(localeName).c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    if (!format)
        return std::nullopt;
    // The moment is midnight GMT, so a zone west of it would show the day before. The format takes
    // ownership of the zone.
    format->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    icu::UnicodeString written;
    format->format(*when, written);
    return UnicodeText::utf8(written);
}

// The text must match exactly: "fixed" or a trailing space finds no kind.
std::optional<ReleaseNotes::ChangeKind> kindNamed(std::string_view text) {
    for (auto kind : ReleaseNotes::allKinds)
        if (text == ReleaseNotes::rawText(kind))
            return kind;
    return std::nullopt;
}

// Lines end at line feed, vertical tab, form feed, carriage return (with a line feed after it
// or not), next line, and the line and paragraph separators; empty lines are dropped.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces point into the given text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    const auto endLine = [&](std::size_t at, std::size_t breakLength) {
        // Dropping empty pieces also settles a carriage return with a line feed after it: they
        // count as two ends with nothing between.
        if (at > start)
            out.push_back(text.substr(start, at - start));
        start = at + breakLength;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Covers line feed, vertical tab, form feed and carriage return. The other separators take
        // two or three bytes in UTF-8, and i must skip all of them.
        if (c >= 0x0A && c <= 0x0D)
            length = 1;
        else if (text.substr(i, 2) == "\u0085")
            length = 2;
        else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029")
            length = 3;
        if (length == 0) {
            ++i;
            continue;
        }
        endLine(i, length);
        i += length;
    }
    // The last line may have no break after it.
    endLine(text.size(), 0);
    return out;
}

} // namespace

std::string_view ReleaseNotes::rawText(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::new_:
        return "New";
    case ChangeKind::improved:
        return "Improved";
    case ChangeKind::fixed:
        return "Fixed";
    case ChangeKind::removed:
        return "Removed";
    }
    return "";
}

std::string_view ReleaseNotes::symbol(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::new_:
        return "sparkles";
    case ChangeKind::improved:
        return "arrow.up.circle";
    case ChangeKind::fixed:
        return "wrench.and.screwdriver";
    case ChangeKind::removed:
        return "minus.circle";
    }
    return "";
}

std::string ReleaseNotes::Release::subtitle(std::string_view runningBuild,
                                            std::string_view locale) const {
    if (!isReleased())
        return "In this build (" + std::string(runningBuild) + ")";
    std::string line;
    // A date that cannot be read is left out, and the build then stands alone.
    if (date)
        if (auto written = longDate(*date, locale))
            line = *written;
    // The dot goes in only after a written date: "March 5, 2024 · Build 142" against "Build 142".
    if (build)
        line += (line.empty() ? "" : " \u00B7 ") + std::string("Build ") + std::to_string(*build);
    return line;
}

ReleaseNotes ReleaseNotes::parse(std::string_view text) {
    ReleaseNotes notes;
    std::optional<ChangeKind> kind;
    for (const auto line : lines(text)) {
        // A "## " line that does not fit the heading pattern is ignored: it starts no release and
        // leaves the kind as it was, so items after it still go to the release before. A build
        // number too large for its type leaves the release without one.
        if (auto found = heading(line)) {
            notes.releases.push_back({std::move(found->version),
                                      std::move(found->date),
                                      found->build ? decimal(*found->build) : std::nullopt,
                                      {}});
            // Without this, items placed directly under a new release would be filed under the
            // last kind of the previous one.
            kind.reset();
        } else if (UnicodeText::startsWith(line, "### ")) {
            // Items under a kind of no known name are skipped.
            kind = kindNamed(line.substr(4));
        } else if (UnicodeText::startsWith(line, "- ")) {
            // Both checks are needed, since a kind heading may stand before the first release,
            // when back() would have nothing to return.
            if (kind && !notes.releases.empty())
                notes.releases.back().changes.push_back({*kind, std::string(line.substr(2))});
        }
    }
    return notes;
}

ReleaseNotes ReleaseNotes::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Invalid UTF-8 anywhere in the file gives no releases at all, the same result as a missing
    // file.
    if (in.bad() || UnicodeText::validUtf8(text) != text)
        return {};
    return parse(text);
}

} // namespace orvanta
