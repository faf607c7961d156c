#pragma once

#include "OrvantaHostCore/runtime/Clock.h"

#include <string>
#include <string_view>

namespace orvanta {

// Dates as the windows show them, in the user's locale and time zone unless told otherwise:
// `locale` names an ICU locale ("en_US"), `zone` a time zone ("GMT"); empty: the user's. Pure;
// any thread.
namespace DateText {

// The day alone, abbreviated: "Jan 5, 2025".
std::string day(Date date, std::string_view locale = {}, std::string_view zone = {});
// The abbreviated day and the short time: "Jan 5, 2025, 3:04 PM".
std::string dayAndTime(Date date, std::string_view locale = {}, std::string_view zone = {});

} // namespace DateText

} // namespace orvanta
