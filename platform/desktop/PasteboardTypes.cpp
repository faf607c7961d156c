#include "platform/desktop/PasteboardTypes.h"

#include <array>
#include <utility>

namespace orvanta::PasteboardTypes {
namespace {

struct Mapping {
    const char* type;
    const char* mime;
};

// The first row of a type is the format it is written as; later rows are other names it reads
// from.
constexpr std::array mappings{
    Mapping{"public.utf8-plain-text", "text/plain;charset=utf-8"},
    Mapping{"public.utf8-plain-text", "text/plain"},
    Mapping{"public.utf8-plain-text", "UTF8_STRING"},
    Mapping{"public.png", "image/png"},
    Mapping{"public.tiff", "image/tiff"},
    Mapping{"public.jpeg", "image/jpeg"},
    Mapping{"public.heic", "image/heic"},
    Mapping{"org.nspasteboard.ConcealedType", "x-kde-passwordManagerHint"},
};

} // namespace

std::string typeForMime(const std::string& mime) {
    for (const auto& mapping : mappings)
        if (mime == mapping.mime)
            return mapping.type;
    return mime;
}

std::string mimeForType(const std::string& type) {
    for (const auto& mapping : mappings)
        if (type == mapping.type)
            return mapping.mime;
    return type;
}

} // namespace orvanta::PasteboardTypes
