#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// The Mac-side clipboard endpoint: the one seam between the clipboard sync and the Mac's
// pasteboard. The environment's `makeClipboard` closure makes one when the server is built; the
// server keeps it for its lifetime. Main thread.
class HostClipboard {
public:
    virtual ~HostClipboard() = default;

    // Puts the device's text on the pasteboard.
    virtual void applyText(const std::string& text) = 0;
    // Puts the device's image on the pasteboard: (type identifier, bytes) pairs in order.
    virtual void applyImage(const std::vector<std::pair<std::string, Bytes>>& representations) = 0;
    // What is on the pasteboard now is never reported as the owner's copy.
    virtual void markCurrentSeen() = 0;
};

} // namespace orvanta
