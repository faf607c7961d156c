/*
 * Walks UTF-8 text one scalar at a time to count or cut it, and turns text into one bounded log
 * line. Counting and cutting share a single step function, so they agree on where a scalar ends,
 * broken bytes included. The log path works on ICU's UTF-16 string instead, because it needs
 * character categories and grapheme boundaries.
 */
#include "OrvantaKit/wire/WireLimits.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvanta::WireLimits {
namespace {

// Length of the UTF-8 sequence starting at `text[i]`; a broken one counts as a single byte so
// that no input can make the walk stall or overrun.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    // A lead of 0xF5 or more also took the three-byte branch above and is brought back to one
    // here. The size check must precede the loop, which reads up to `text[i + length - 1]`.
    if (lead >= 0xF5 || i + length > text.size())
        return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 1;
    return length;
}

} // namespace

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequenceLength(text, i))
        ++count;
    return count;
}

std::string firstScalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        i += sequenceLength(text, i);
    return std::string(text.substr(0, i));
}

std::string clipText(std::string_view text) {
    return firstScalars(text, keyText);
}

std::string logSafe(std::optional<std::string_view> text) {
    if (!text)
        return "-";
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text->data(), static_cast<int32_t>(text->size())));
    icu::UnicodeString cleaned;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        const int8_t category = u_charType(c);
        const bool replace = category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
                             category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
        // Replacing comes before clusters are counted, so CR LF turns into two spaces and takes
        // two of the 64 characters, not one.
        cleaned.append(replace ? UChar32(0x20) : c);
        i += U16_LENGTH(c);
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    if (U_FAILURE(status) || !clusters) {
        // Without break data, fall back to code points: still bounded, still one line.
        cleaned.truncate(cleaned.moveIndex32(0, static_cast<int32_t>(logText)));
        return cleaned.toUTF8String(out);
    }
    // The iterator reads `cleaned` itself, so the string is cut only after the loop. `first` gives
    // 0, which leaves an empty text empty.
    clusters->setText(cleaned);
    int32_t end = clusters->first();
    for (std::size_t n = 0; n < logText; ++n) {
        const int32_t next = clusters->next();
        if (next == icu::BreakIterator::DONE)
            break;
        end = next;
    }
    cleaned.truncate(end);
    return cleaned.toUTF8String(out);
}

} // namespace orvanta::WireLimits
