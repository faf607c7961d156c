/*
 * Loading ignores both arguments and answers a default history, not marked unreadable.
 */
#include "OrvantaHostCore/SessionHistory.h"

namespace orvanta {

SessionHistory SessionHistory::load(const std::filesystem::path&, Date) {
    return {};
}

} // namespace orvanta
