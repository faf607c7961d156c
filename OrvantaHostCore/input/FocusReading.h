#pragma once

#include "OrvantaHostCore/runtime/SerialQueue.h"
#include "OrvantaKit/input/TextFocusRule.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace orvanta {

struct HostEnvironment;

// The process's one queue for reading the keyboard focus: accessibility calls block while an app
// answers, so they never run on the main thread, and one at a time.
SerialQueue& focusQueue();

// Reads, through a desktop's accessibility interface, what the text-focus reports decide by:
// the element with the keyboard focus (role, subrole, frame, app, whether its caret starts a
// sentence), the element under a click, and the focused field's character count. Before a
// reading it switches the frontmost app's accessibility on (and, for the browsers that build
// their tree only for assistive apps, the enhanced interface, which it turns back off at the end
// of a session).
//
// Runs on the focus queue only: the notes of the apps it switched are that queue's alone. Made
// by the desktop binding and held by the environment's focus closures.
class FocusReading {
public:
    // Each accessibility call gives up after this long: a hung app must not hold the queue.
    static constexpr double messagingTimeout = 0.25;
    // Browsers whose pages answer only once the enhanced interface is on.
    static constexpr std::array<const char*, 4> enhancedAccessibilityBrowsers{
        "com.google.Chrome", "com.brave.Browser", "com.microsoft.edgemac",
        "company.thebrowser.Browser"};
    // A key check's point: far outside every display, so no click test applies.
    static constexpr Point keyCheckPoint{-1'000'000'000, -1'000'000'000};

    FocusReading(std::shared_ptr<Accessibility> accessibility,
                 std::shared_ptr<Workspace> workspace);

    // Points the environment's `focusFacts`, `characterCount` and `restoreFocus` at a reading
    // of this desktop.
    static void bind(HostEnvironment& environment, std::shared_ptr<Accessibility> accessibility,
                     std::shared_ptr<Workspace> workspace);

    // The focused element's facts, with the click point's (global display points); none when
    // nothing focused can be read.
    std::optional<FocusFacts> readFocusFacts(Point point);
    // How many characters the focused element holds; none when it cannot be read.
    std::optional<std::int64_t> focusedCharacterCount();
    // Turns the enhanced interface back off in the apps it was turned on in, and forgets every
    // app switched, so the next reading switches them again.
    void resetBrowserAccessibility();

private:
    void prepareFrontmostApp();
    AXElement focusedElement();
    std::optional<std::string> bundleOf(std::optional<Pid> pid) const;
    std::optional<bool> caretStartsSentence(AXElement element);

    std::shared_ptr<Accessibility> accessibility_;
    std::shared_ptr<Workspace> workspace_;
    std::set<Pid> manualAccessibilityPids_;
    std::set<Pid> enhancedAccessibilityPids_;
};

} // namespace orvanta
