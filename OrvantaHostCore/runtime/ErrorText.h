#pragma once

#include <exception>
#include <string>

namespace orvanta {

// What a log line shows of an error: an OrvantaError's text form, any other error's message.
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);

} // namespace orvanta
