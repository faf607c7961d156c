#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unicode/unistr.h>
#include <vector>

namespace orvanta {

// The few Unicode operations the shared module's text rules have in common: UTF-8 in and out of
// ICU with every ill-formed sequence read as U+FFFD, characters (extended grapheme clusters) and
// canonical equivalence. Pure; any thread.
namespace UnicodeText {

// Each ill-formed UTF-8 sequence (a maximal bad subpart) becomes one U+FFFD.
icu::UnicodeString unicode(std::string_view utf8);
std::string utf8(const icu::UnicodeString& text);
// The text with each ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string validUtf8(std::string_view text);

// Where characters start, and the text's end: n characters give n + 1 offsets.
std::vector<std::int32_t> characterBoundaries(const icu::UnicodeString& text);
// The text's characters, each in its canonical composed form, so that two canonically equivalent
// characters compare equal.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text);
// The canonical composed form: canonically equivalent texts give the same one.
icu::UnicodeString canonical(const icu::UnicodeString& text);

// Whether the text begins with `prefix` as whole characters: "### " does not begin "### \u0301x",
// whose fourth character is a space with an accent.
bool startsWith(std::string_view text, std::string_view prefix);

// White space and line ends: the space separators, line and paragraph separators, tab through
// carriage return, and the next-line control U+0085.
bool isWhitespaceOrNewline(UChar32 c);
// The text without white space and line ends at either end.
icu::UnicodeString trimmed(const icu::UnicodeString& text);
std::string trimmed(std::string_view text);

} // namespace UnicodeText

} // namespace orvanta
