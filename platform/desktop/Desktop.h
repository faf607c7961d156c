#pragma once

#include "platform/desktop/CaptureService.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ColorTables.h"
#include "platform/desktop/DisplayServer.h"
#include "platform/desktop/InputEvents.h"
#include "platform/desktop/LoginWindow.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SessionLock.h"
#include "platform/desktop/Spaces.h"
#include "platform/desktop/Workspace.h"

#include <memory>

namespace orvanta {

// The services of one desktop back end, by role, as the host environment binds its closures to
// them. The simulated desktop gives every one of them from one object.
struct Desktop {
    std::shared_ptr<DisplayServer> displays;
    std::shared_ptr<Spaces> spaces;
    std::shared_ptr<SessionLock> lock;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<WindowServer> windows;
    std::shared_ptr<CaptureService> capture;
    std::shared_ptr<ColorTables> colors;
    std::shared_ptr<Accessibility> accessibility;
    // None where typing could reach anything but the lock screen's own field.
    std::shared_ptr<LoginWindow> loginWindow;
    std::shared_ptr<Pasteboard> pasteboard;
};

} // namespace orvanta
