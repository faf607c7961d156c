#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The bounds that protect the host from what a peer may send, and the two text functions every
// peer-given text passes. Pure; any thread.
namespace WireLimits {

// One signaling line after a connection's first; a longer buffer without a line feed closes it.
inline constexpr std::size_t signalLine = 1'048'576;
// A connection's first line (hello, pairing or removal request) and a clipboard image header:
// nothing about the sender is known yet, so it gets little room.
inline constexpr std::size_t shortMessage = 4'096;
// Connections waiting for their first line, from all addresses together.
inline constexpr std::size_t waitingConnections = 16;
// Connections waiting for their first line from one address.
inline constexpr std::size_t waitingPerAddress = 4;
// One data-channel text message.
inline constexpr std::size_t channelMessage = 1'048'576;
// One rendezvous WebSocket message; also the WebSocket's maximum message size.
inline constexpr std::size_t rendezvousMessage = 65'536;
// Clipboard text in either direction, in UTF-8 bytes.
inline constexpr std::size_t clipboardText = 262'144;
// One data-channel message to a device: the most that WebRTC stacks built on libwebrtc, the apps'
// and the browsers', say they take ("a=max-message-size:262144"). webrtcbin sends no larger one.
inline constexpr std::size_t deviceMessage = 262'144;
// The host's own copied text, in UTF-8 bytes: a text whose "clipboard" message (30 bytes around
// it, and more for each character JSON escapes) fits one message to a device.
inline constexpr std::size_t hostClipboardText = deviceMessage - 30;
// One encoded clipboard image, sent or received.
inline constexpr std::size_t imageBytes = 26'214'400;
// Width times height of a clipboard image: bounds the memory a decoded image takes.
inline constexpr std::size_t imagePixels = 50'000'000;
// Image data read from the host's own pasteboard.
inline constexpr std::size_t pasteboardImage = 268'435'456;
// The text of an "unlock" message, in Unicode scalars.
inline constexpr std::size_t unlockText = 256;
// Image chunks go to the clipboard channel only while it holds less than this unsent.
inline constexpr std::size_t imageSendBuffer = 262'144;
// Entries of one window list, sent or read.
inline constexpr std::size_t windowCount = 256;
// A listed window's app name and window name, each, in Unicode scalars.
inline constexpr std::size_t windowText = 120;
// One encoded "windows" message; a longer list is shortened until it fits.
inline constexpr std::size_t windowListMessage = 65'536;
// The PNG of the cursor's shape; a larger one is not sent.
inline constexpr std::size_t cursorImage = 65'536;
// One ICE candidate line from the peer, and the text of a pairing code, in UTF-8 bytes.
inline constexpr std::size_t shortText = 1'024;
// A log-safe text, in characters (extended grapheme clusters).
inline constexpr std::size_t logText = 64;
// The text of a "key" message, in Unicode scalars.
inline constexpr std::size_t keyText = 256;

// Makes a peer's text safe for a one-line log entry: "-" when absent, control, format and
// separator characters as spaces, cut to its first 64 characters.
std::string logSafe(std::optional<std::string_view> text);

// The first 256 Unicode scalars of the text; the cut may fall inside a multi-scalar character.
std::string clipText(std::string_view text);

// The number of Unicode scalars in UTF-8 text (an invalid sequence counts as one per byte).
std::size_t scalarCount(std::string_view text);
// The first `count` Unicode scalars of UTF-8 text.
std::string firstScalars(std::string_view text, std::size_t count);

} // namespace WireLimits

} // namespace orvanta
