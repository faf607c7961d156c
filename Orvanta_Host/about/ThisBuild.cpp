#include "Orvanta_Host/about/ThisBuild.h"

namespace orvanta {

// `info` is defined in the file the build writes.

const std::string& ThisBuild::description() {
    static const std::string text = buildDescription(info());
    return text;
}

} // namespace orvanta
