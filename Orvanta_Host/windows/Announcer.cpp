/*
 * Keeps each non-empty text in order, then passes it to the listener if one is set.
 */
#include "Orvanta_Host/windows/Announcer.h"

namespace orvanta {

void Announcer::announce(const std::string& text) {
    if (text.empty())
        return;
    spoken_.push_back(text);
    if (onAnnounce)
        onAnnounce(text);
}

} // namespace orvanta
