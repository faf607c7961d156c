/*
 * Finds a representation by scanning the snapshot's list in order; the pointer returned points
 * into that shared list.
 */
#include "platform/desktop/Pasteboard.h"

namespace orvanta {

const Bytes* Pasteboard::Snapshot::data(const std::string& type) const {
    if (!representations)
        return nullptr;
    for (const auto& [offered, bytes] : *representations)
        if (offered == type)
            return &bytes;
    return nullptr;
}

} // namespace orvanta
