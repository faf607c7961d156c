// The clipboard in both directions while a device uses the Mac: a watch that sends what the owner
// copies on the Mac, and the handlers that put the device's text and images on the Mac's
// pasteboard (an image followed by Command-V). Only the latest copy on either side matters: a
// newer one stops the image work on an older one at once, so no backlog builds up. Image work runs
// on the clipboard queue; everything else, and every field here, on the main thread.

#include "OrvantaHostCore/clipboard/HostClipboard.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/image/ClipboardImage.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <malloc.h>
#include <variant>

namespace orvanta {
namespace {

// How often the Mac's pasteboard is looked at; only its change count, until it changes. Where the
// desktop tells of a copy, it is read at once as well.
constexpr double watchInterval = 1.5;
// Both directions bound an image's pixels alike; a Mac image also its encoded bytes.
constexpr double imagePixels = WireLimits::imagePixels;
constexpr std::size_t macImageBytes = WireLimits::imageBytes;
// Command-V, as HID usages: left Command, then V.
constexpr std::int64_t commandKey = 227;
constexpr std::int64_t vKey = 25;

using Representations = std::vector<std::pair<std::string, Bytes>>;
using Encoding = std::variant<ClipboardImage::Encoded, OrvantaError>;

// Whether `wired` is still the session's peer of a server that still exists.
std::shared_ptr<HostSignalingServer> currentFor(const std::weak_ptr<HostSignalingServer>& weak,
                                                const std::weak_ptr<HostPeer>& wired) {
    auto server = weak.lock();
    const auto peer = wired.lock();
    if (!server || !peer || server->peer != peer)
        return nullptr;
    return server;
}

// An image's work freed a copy of up to 256 MiB and files of tens of megabytes: glibc keeps what
// its arenas freed, so the host gave hundreds of megabytes back only at its end. Run on the
// clipboard queue, whose thread the trim's tens of milliseconds cost nothing.
void giveMemoryBack() {
    ::malloc_trim(0);
}

} // namespace

void HostSignalingServer::wireClipboard(const std::shared_ptr<HostPeer>& wired) {
    const auto current = whilePeerIsCurrent(wired);
    wired->onClipboard = [current](const std::string& text) {
        // No keystroke follows a text, and the lock does not matter: it only sits on the
        // pasteboard.
        const auto server = current();
        if (!server || !server->clipboard)
            return;
        if (text.size() > WireLimits::clipboardText) {
            server->refusedClipboardLines.line(
                "host: clipboard from client ignored (over the limit)");
            return;
        }
        // The device's copy is the newest, whether or not the pasteboard holds it already.
        server->supersedeImageWork();
        if (server->clipboard->applyText(text))
            server->clientClipboardLines.line("host: clipboard ← client");
    };
    wired->onImage = [current, weakPeer = std::weak_ptr<HostPeer>(wired)](const std::string& format,
                                                                          const Bytes& bytes) {
        if (const auto server = current())
            server->takeDeviceImage(weakPeer, format, bytes);
    };
}

void HostSignalingServer::startClipboardWatch() {
    ORVANTA_ASSERT_MAIN_THREAD();
    // What was on the pasteboard before the session stays on the Mac.
    if (clipboard) {
        clipboard->markCurrentSeen();
        clipboard->onCopied([weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->sendMacCopy();
        });
    }
    if (clipboardWatch)
        clipboardWatch->cancel();
    clipboardWatch = environment.scheduler->every(watchInterval, [weak = weak_from_this()] {
        if (const auto server = weak.lock())
            server->sendMacCopy();
    });
}

SerialQueue& HostSignalingServer::clipboardWork() {
    if (!clipboardQueue)
        clipboardQueue =
            std::make_shared<SerialQueue>(SerialQueue::clipboard, environment.scheduler);
    return *clipboardQueue;
}

void HostSignalingServer::supersedeImageWork() {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto was = std::exchange(imageWork, ImageWork::none);
    imageStop.request_stop();
    if (was == ImageWork::macImage)
        Log::line("host: an image copied on the Mac wasn't sent — a newer copy came first");
    if (was == ImageWork::deviceImage)
        Log::line("host: an image from the client wasn't pasted — a newer copy came first");
    // Still going out, it would land on the device after the newer copy.
    if (peer && peer->cancelImage())
        Log::line("host: an image copied on the Mac wasn't sent — a newer copy came first");
}

void HostSignalingServer::stopImageWork() {
    ORVANTA_ASSERT_MAIN_THREAD();
    imageWork = ImageWork::none;
    imageStop.request_stop();
}

std::stop_token HostSignalingServer::beginImageWork(ImageWork kind) {
    imageStop.request_stop();
    imageStop = std::stop_source();
    imageWork = kind;
    return imageStop.get_token();
}

void HostSignalingServer::sendMacCopy() {
    ORVANTA_ASSERT_MAIN_THREAD();
    // Without a peer the change stays unread for a tick that has one.
    if (!peer || !clipboard)
        return;
    auto change = clipboard->readChange();
    if (!change)
        return;
    // A copy made while the Mac is locked is dropped, not kept for later.
    if (environment.lockScreen.isLocked())
        return;
    ++macCopies;
    supersedeImageWork();
    if (const auto* text = std::get_if<ClipboardChange::Text>(&change->value)) {
        peer->sendClipboard(text->text);
        return;
    }
    sendMacImage(std::move(std::get<ClipboardChange::Image>(change->value).bytes));
}

void HostSignalingServer::sendMacImage(std::shared_ptr<const Bytes> bytes) {
    const std::int64_t token = macCopies;
    const auto stop = beginImageWork(ImageWork::macImage);
    auto work = [bytes = std::move(bytes), stop, token, weak = weak_from_this(),
                 wired = std::weak_ptr<HostPeer>(peer), main = environment.scheduler]() mutable {
        Encoding result = OrvantaError(OrvantaError::Case::notAnImage);
        bool stopped = false;
        try {
            result = ClipboardImage::encode(*bytes, imagePixels, macImageBytes, stop);
        } catch (const ClipboardImage::Stopped&) {
            stopped = true;
        } catch (const OrvantaError& error) {
            result = error;
        } catch (const std::exception&) {
            // Out of memory, most likely: the image is not sent, like one that is not an image.
        }
        // Stopped, its place was taken, and the log said so then.
        if (!stopped) {
            auto send = [result = std::move(result), stop, token, weak, wired] {
                const auto server = currentFor(weak, wired);
                // A newer copy, or another session, has taken over.
                if (!server || stop.stop_requested() || server->macCopies != token)
                    return;
                server->imageWork = ImageWork::none;
                if (const auto* error = std::get_if<OrvantaError>(&result)) {
                    Log::line("host: an image copied on the Mac wasn't sent (" + error->textForm() +
                              ")");
                    return;
                }
                const auto& encoded = std::get<ClipboardImage::Encoded>(result);
                const std::string format =
                    encoded.format == ClipboardImage::Format::jpeg ? "jpeg" : "png";
                Log::line("host: clipboard → client (an image, " + format + ")");
                server->peer->sendImage(format, encoded.data);
            };
            main->post(std::move(send));
        }
        // After the result is on its way: the trim takes its time.
        bytes.reset();
        giveMemoryBack();
    };
    clipboardWork().async(std::move(work));
}

void HostSignalingServer::takeDeviceImage(const std::weak_ptr<HostPeer>& from,
                                          const std::string& format, const Bytes& bytes) {
    ORVANTA_ASSERT_MAIN_THREAD();
    // The device's image is the newest copy: whatever image work came before it stops.
    supersedeImageWork();
    const auto stop = beginImageWork(ImageWork::deviceImage);
    const auto declared =
        format == "jpeg" ? ClipboardImage::Format::jpeg : ClipboardImage::Format::png;
    auto work = [declared, bytes, stop, weak = weak_from_this(), from,
                 main = environment.scheduler]() mutable {
        std::optional<Representations> pasted;
        bool stopped = false;
        try {
            pasted =
                ClipboardImage::pasteRepresentations(declared, std::move(bytes), imagePixels, stop);
        } catch (const ClipboardImage::Stopped&) {
            stopped = true;
        } catch (const std::exception&) {
            // Out of memory, most likely: nothing is pasted, as for an image that does not
            // decode.
        }
        if (!stopped) {
            auto paste = [pasted = std::move(pasted), stop, weak, from]() mutable {
                const auto server = weak.lock();
                if (server && !stop.stop_requested())
                    server->pasteDeviceImage(from, std::move(pasted));
            };
            main->post(std::move(paste));
        }
        giveMemoryBack();
    };
    clipboardWork().async(std::move(work));
}

void HostSignalingServer::pasteDeviceImage(const std::weak_ptr<HostPeer>& from,
                                           std::optional<Representations> representations) {
    ORVANTA_ASSERT_MAIN_THREAD();
    imageWork = ImageWork::none;
    if (!currentFor(weak_from_this(), from))
        return;
    if (!representations) {
        Log::line("host: an image from the client didn't decode — nothing pasted");
        return;
    }
    if (clipboard) {
        clipboard->applyImage(std::move(*representations));
        clientClipboardLines.line("host: clipboard ← client (an image)");
    }
    // While windows are brought over, or the Mac is locked, the image waits on the pasteboard.
    if (pictureHold == PictureHold::arranging || environment.lockScreen.isLocked())
        return;
    const auto& key = environment.input.physicalKey;
    key(commandKey, true);
    key(vKey, true);
    key(vKey, false);
    key(commandKey, false);
}

} // namespace orvanta
