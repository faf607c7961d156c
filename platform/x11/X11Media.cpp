#include "platform/x11/X11Media.h"

#include "OrvantaKit/support/Log.h"
#include "platform/sound/PulseSound.h"
#include "platform/x11/X11Clipboard.h"

#include <QGuiApplication>

namespace orvanta::X11Media {

void overlay(Desktop& services) {
    // An application drawn offscreen keeps to the simulated clipboard, as it keeps to its own
    // windows.
    const bool onX = qGuiApp != nullptr && QGuiApplication::platformName() == QStringLiteral("xcb");
    if (auto clipboard = onX ? X11Clipboard::make() : nullptr)
        services.pasteboard = std::move(clipboard);
    else
        Log::line("host: the X clipboard is out of reach while the application draws offscreen — "
                  "the clipboard is simulated");
}

std::shared_ptr<CaptureService> withSound(std::shared_ptr<CaptureService> pictures) {
    return std::make_shared<PulseSoundCapture>(std::move(pictures));
}

} // namespace orvanta::X11Media
