#include "OrvantaHostCore/clipboard/ClipboardBridge.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/UnicodeText.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "platform/desktop/Pasteboard.h"

#include <algorithm>
#include <string>

namespace orvanta {

ClipboardBridge::ClipboardBridge(std::shared_ptr<Pasteboard> pasteboard)
    : pasteboard_(std::move(pasteboard)), lastChangeCount_(pasteboard_->changeCount()) {}

std::optional<ClipboardChange> ClipboardBridge::readChange() {
    ORVANTA_ASSERT_MAIN_THREAD();
    const std::int64_t count = pasteboard_->changeCount();
    if (count == lastChangeCount_)
        return std::nullopt;
    // Consumed from here on, whatever is answered.
    lastChangeCount_ = count;

    // Types and data come from one reading. A copy made since the count was read is left for the
    // next tick, so one copy's markers are never paired with another's text.
    const auto snapshot = pasteboard_->snapshot();
    if (snapshot.changeCount != count)
        return std::nullopt;
    // Types that cannot be read may hide a concealed marker: such a copy never goes out.
    if (!snapshot.representations)
        return std::nullopt;
    if (snapshot.offers(std::string(markerType)) || snapshot.offers(std::string(remoteType)))
        return std::nullopt;
    for (const auto skipped : skippedTypes)
        if (snapshot.offers(std::string(skipped)))
            return std::nullopt;

    if (const Bytes* string = snapshot.data(std::string(stringType)); string && !string->empty()) {
        // What reaches the device is UTF-8, whatever the copying app stored.
        std::string text = UnicodeText::validUtf8(textOf(*string));
        // A text goes only in one message a device takes; an over-long one is not swapped for an
        // image the same copy may carry. The copy is consumed here, so this is said once for it.
        if (text.size() > WireLimits::hostClipboardText ||
            WireCodec::encodeChannel(ChannelMessage::Clipboard{text}).size() >
                WireLimits::deviceMessage) {
            Log::line("host: a copied text wasn't sent — its message to the device would be "
                      "longer than the " +
                      std::to_string(WireLimits::deviceMessage) + " bytes one message holds");
            return std::nullopt;
        }
        return ClipboardChange{ClipboardChange::Text{std::move(text)}};
    }

    for (const auto type : imageTypes) {
        const Bytes* image = snapshot.data(std::string(type));
        if (image == nullptr)
            continue;
        if (image->empty() || image->size() > imageSourceLimit)
            return std::nullopt;
        // Shares the copy's bytes rather than copying them.
        return ClipboardChange{
            ClipboardChange::Image{std::shared_ptr<const Bytes>(snapshot.representations, image)}};
    }
    return std::nullopt;
}

bool ClipboardBridge::applyText(const std::string& text) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (text.size() > WireLimits::clipboardText) {
        Log::line("host: clipboard from client ignored (over the limit)");
        return false;
    }
    const auto present = pasteboard_->snapshot();
    if (const Bytes* string = present.data(std::string(stringType));
        string && textOf(*string) == text)
        return false;
    lastChangeCount_ = pasteboard_->write(
        {{std::string(stringType), bytesOf(text)}, {std::string(markerType), {}}});
    return true;
}

void ClipboardBridge::applyImage(std::vector<std::pair<std::string, Bytes>> representations) {
    ORVANTA_ASSERT_MAIN_THREAD();
    representations.emplace_back(std::string(markerType), Bytes{});
    lastChangeCount_ = pasteboard_->write(std::move(representations));
}

void ClipboardBridge::markCurrentSeen() {
    ORVANTA_ASSERT_MAIN_THREAD();
    pasteboard_->setCopiesWanted(true);
    lastChangeCount_ = pasteboard_->changeCount();
}

void ClipboardBridge::onCopied(std::function<void()> copied) {
    ORVANTA_ASSERT_MAIN_THREAD();
    pasteboard_->onCopied(std::move(copied));
}

void ClipboardBridge::watchEnded() {
    ORVANTA_ASSERT_MAIN_THREAD();
    pasteboard_->setCopiesWanted(false);
}

} // namespace orvanta
