/*
 * Formats dates through ICU. Both public functions go through one helper with the medium day style
 * and differ in the time style alone: none, or short.
 */
#include "Orvanta_Host/windows/DateText.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

namespace orvanta {
namespace {

std::string written(Date date, icu::DateFormat::EStyle dayStyle, icu::DateFormat::EStyle timeStyle,
                    std::string_view localeName, std::string_view zone) {
    const icu::Locale locale = localeName.empty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(std::string(localeName).c_str());
    // The factory hands over ownership and may give null, in which case the result is an empty
    // text.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dayStyle, timeStyle, locale));
    if (!format)
        return {};
    // The formatter takes ownership of the zone. ICU answers an unknown zone name with a zone that
    // behaves as GMT, not with null.
    if (!zone.empty())
        format->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(zone))));
    // UDate is a double counting milliseconds. The cast drops finer parts: 1.2345 seconds becomes
    // 1234.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    return UnicodeText::utf8(text);
}

} // namespace

std::string DateText::day(Date date, std::string_view locale, std::string_view zone) {
    return written(date, icu::DateFormat::kMedium, icu::DateFormat::kNone, locale, zone);
}

std::string DateText::dayAndTime(Date date, std::string_view locale, std::string_view zone) {
    return written(date, icu::DateFormat::kMedium, icu::DateFormat::kShort, locale, zone);
}

} // namespace orvanta
