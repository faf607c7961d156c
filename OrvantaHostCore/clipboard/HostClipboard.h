#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta {

// A new copy the owner made on the Mac, as the clipboard watch sends it.
struct ClipboardChange {
    // 1 to 262,114 bytes of UTF-8, whose message fits one message to a device.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // The bytes of one pasteboard image representation, as stored (at most 268,435,456), shared
    // with the pasteboard's copy of them: they are never copied on the main thread.
    struct Image {
        std::shared_ptr<const Bytes> bytes;
        bool operator==(const Image& other) const {
            return bytes == other.bytes || (bytes && other.bytes && *bytes == *other.bytes);
        }
    };

    std::variant<Text, Image> value;
    bool operator==(const ClipboardChange&) const = default;
};

// The Mac-side clipboard endpoint: the one seam between the clipboard sync and the Mac's
// pasteboard. The environment's `makeClipboard` closure makes one when the server is built; the
// server keeps it for its lifetime. Main thread.
class HostClipboard {
public:
    virtual ~HostClipboard() = default;

    // The owner's latest copy, once; none when nothing new may go to the device.
    virtual std::optional<ClipboardChange> readChange() = 0;
    // Puts the device's text on the pasteboard; false when nothing changed (the same text, or
    // one over the limit). The caller tells the log, which a device may flood.
    virtual bool applyText(const std::string& text) = 0;
    // Puts the device's image on the pasteboard: (type identifier, bytes) pairs in order.
    virtual void applyImage(std::vector<std::pair<std::string, Bytes>> representations) = 0;
    // What is on the pasteboard now is never reported as the owner's copy; what the owner copies
    // from now on is read. The clipboard watch calls it when it starts.
    virtual void markCurrentSeen() = 0;
    // The clipboard watch has stopped: nothing the owner copies is read until it starts again.
    virtual void watchEnded() = 0;
    // Called on the main thread as soon as the owner's copy may be read, where the pasteboard
    // tells of it; the watch's ticks find it otherwise. An empty function ends the calls.
    virtual void onCopied(std::function<void()> copied) = 0;
};

} // namespace orvanta
