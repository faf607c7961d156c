/*
 * Turns an exception into text, choosing the form by its dynamic type.
 */
#include "OrvantaHostCore/runtime/ErrorText.h"

#include "OrvantaKit/wire/OrvantaError.h"

namespace orvanta {

std::string errorText(const std::exception& error) {
    if (const auto* orvanta = dynamic_cast<const OrvantaError*>(&error))
        return orvanta->textForm();
    return error.what();
}

std::string errorText(std::exception_ptr error) {
    try {
        // Rethrowing is the way to reach the stored exception's type, so the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return "unknown error";
    }
}

} // namespace orvanta
