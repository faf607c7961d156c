/*
 * Picks what to paste from the type identifiers of each pasteboard item, and decides whether a
 * text may go now. Two fixed tables say which identifiers count as text or image, and an
 * identifier in neither is ignored. The choice yields an item index, and for an image the matching
 * identifier too, which tells the caller what to fetch. The content itself is not read here: the
 * text check works from a byte count passed in.
 */
#include "OrvantaKit/clipboard/PastedItem.h"

#include "OrvantaKit/wire/WireLimits.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvanta {
namespace {

// The known type identifiers that are plain text: the plain-text family and the source code and
// scripts that are plain text too.
constexpr std::array<std::string_view, 20> plainTextTypes = {
    "public.plain-text",
    "public.utf8-plain-text",
    "public.utf16-plain-text",
    "public.utf16-external-plain-text",
    "com.apple.traditional-mac-plain-text",
    "public.utf8-tab-separated-values-text",
    "public.source-code",
    "public.c-source",
    "public.c-header",
    "public.c-plus-plus-source",
    "public.c-plus-plus-header",
    "public.objective-c-source",
    "public.swift-source",
    "public.assembly-source",
    "public.script",
    "public.shell-script",
    "public.python-script",
    "public.ruby-script",
    "public.perl-script",
    "com.netscape.javascript-source",
};

// The known type identifiers that are images.
constexpr std::array<std::string_view, 19> imageTypes = {
    "public.image",
    "public.png",
    "public.jpeg",
    "public.tiff",
    "public.heic",
    "public.heif",
    "public.avif",
    "public.jpeg-2000",
    "public.camera-raw-image",
    "public.svg-image",
    "public.fax",
    "com.compuserve.gif",
    "com.microsoft.bmp",
    "com.microsoft.ico",
    "com.apple.icns",
    "com.apple.pict",
    "com.adobe.photoshop-image",
    "com.truevision.tga-image",
    "org.webmproject.webp",
};

// Type identifiers are compared without regard to ASCII case.
template <std::size_t N>
bool isOneOf(const std::string& type, const std::array<std::string_view, N>& types) {
    // The four-iterator std::equal compares lengths too, so "public.png" doesn't match a longer
    // identifier that begins with it.
    return std::any_of(types.begin(), types.end(), [&](std::string_view known) {
        return std::equal(type.begin(), type.end(), known.begin(), known.end(), [](char a, char b) {
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            };
            return lower(a) == lower(b);
        });
    });
}

} // namespace

// Text gets a full pass over the items before images are looked at, so {png}, {utf8-plain-text}
// gives Text with item 1, not the image in item 0.
std::optional<PastedItem> PastedItem::first(const std::vector<std::vector<std::string>>& items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& type : items[i])
            if (isOneOf(type, plainTextTypes))
                return PastedItem{Text{i}};
    // Within an item the first listed image type wins, and is kept as the pasteboard spelled it.
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& type : items[i])
            if (isOneOf(type, imageTypes))
                return PastedItem{Image{i, type}};
    return std::nullopt;
}

std::optional<OrvantaError> PastedItem::textCheck(std::optional<std::int64_t> bytes,
                                                  bool connected) {
    // The order of the checks decides which refusal is given: an empty or overlong text is
    // reported as such even when not connected.
    if (!bytes || *bytes <= 0)
        return OrvantaError(OrvantaError::Case::nothingToPaste);
    // The host refuses clipboard text over this bound, so it is refused here first.
    if (*bytes > static_cast<std::int64_t>(WireLimits::clipboardText))
        return OrvantaError(OrvantaError::Case::textTooLong);
    if (!connected)
        return OrvantaError(OrvantaError::Case::pasteNotConnected);
    return std::nullopt;
}

} // namespace orvanta
