/*
 * Checks both directions of the type table against literal pairs, including names the table does
 * not hold, which have to come back unchanged.
 */
#include "platform/desktop/PasteboardTypes.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(PasteboardTypes, ClipboardFormatsReadAsTypeIdentifiersAndBack) {
    const std::pair<std::string, std::string> reads[] = {
        {"text/plain;charset=utf-8", "public.utf8-plain-text"},
        {"text/plain", "public.utf8-plain-text"},
        {"UTF8_STRING", "public.utf8-plain-text"},
        {"image/png", "public.png"},
        {"image/tiff", "public.tiff"},
        {"image/jpeg", "public.jpeg"},
        {"image/heic", "public.heic"},
        // What password managers copy never leaves the Mac.
        {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"},
        {"org.nspasteboard.TransientType", "org.nspasteboard.TransientType"},
        {"text/html", "text/html"},
    };
    for (const auto& [mime, type] : reads)
        EXPECT_EQ(PasteboardTypes::typeForMime(mime), type) << mime;

    // Pairs here must survive the round trip, so text/plain cannot be listed: it reads as
    // public.utf8-plain-text, but that type is written as text/plain;charset=utf-8, the first row
    // of its type.
    const std::pair<std::string, std::string> writes[] = {
        {"public.utf8-plain-text", "text/plain;charset=utf-8"},
        {"public.png", "image/png"},
        {"public.tiff", "image/tiff"},
        {"com.velmora.orvanta.synced", "com.velmora.orvanta.synced"},
    };
    // Reading the written name back shows that a type keeps its identity across a write.
    for (const auto& [type, mime] : writes) {
        EXPECT_EQ(PasteboardTypes::mimeForType(type), mime) << type;
        EXPECT_EQ(PasteboardTypes::typeForMime(mime), type) << type;
    }
}

} // namespace
} // namespace orvanta
