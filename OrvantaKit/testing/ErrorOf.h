#pragma once

#include "OrvantaKit/wire/OrvantaError.h"

#include <functional>
#include <gtest/gtest.h>
#include <string_view>

namespace orvanta::testing {

// The OrvantaError that `run` throws. A call that throws none fails the test, naming `what`; the
// error given back then is one no test expects.
inline OrvantaError errorOf(const std::function<void()>& run, std::string_view what = "no error") {
    try {
        run();
    } catch (const OrvantaError& e) {
        return e;
    }
    ADD_FAILURE() << what;
    return OrvantaError(OrvantaError::Case::cameraDenied);
}

} // namespace orvanta::testing
