#pragma once

#include <string>

namespace orvanta {

// Between the pasteboard's type identifiers and the MIME types of a Linux clipboard (the
// CLIPBOARD selection; the primary selection is never read or written). Known formats map both
// ways; any other name passes through unchanged, so a type the host writes reads back as itself.
// Any thread.
namespace PasteboardTypes {

// The type identifier a clipboard format reads as. The hint Linux password managers set on what
// they copy ("x-kde-passwordManagerHint") reads as the concealed-content marker.
std::string typeForMime(const std::string& mime);
// The clipboard format a type identifier is written as.
std::string mimeForType(const std::string& type);

} // namespace PasteboardTypes

} // namespace orvanta
