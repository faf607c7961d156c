/*
 * Reads through the accessibility interface what has the focus and what lies under a click, and
 * gathers it into the facts `TextFocusRule` judges. `bind` hands the environment three functions
 * that share one reading. A focus reading first asks the frontmost app to expose its elements and
 * remembers its pid; `resetBrowserAccessibility` uses and clears that memory. A value that fails
 * to read, or has another type than expected, counts as absent.
 */
#include "OrvantaHostCore/input/FocusReading.h"

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaKit/support/UnicodeText.h"

#include <algorithm>

namespace orvanta {
namespace {

std::optional<std::string> textOf(const AXRead& read) {
    if (read.error != AXError::success || !std::holds_alternative<std::string>(read.value))
        return std::nullopt;
    return std::get<std::string>(read.value);
}

// The frame from the element's position and size; none unless both are there.
std::optional<Rect> frameOf(Accessibility& ax, AXElement element) {
    const auto position = ax.read(element, "AXPosition");
    const auto size = ax.read(element, "AXSize");
    if (position.error != AXError::success || size.error != AXError::success ||
        !std::holds_alternative<Point>(position.value) || !std::holds_alternative<Size>(size.value))
        return std::nullopt;
    return Rect{std::get<Point>(position.value), std::get<Size>(size.value)};
}

bool isEnhancedBrowser(const std::optional<std::string>& bundle) {
    if (!bundle)
        return false;
    const auto& browsers = FocusReading::enhancedAccessibilityBrowsers;
    return std::find(browsers.begin(), browsers.end(), *bundle) != browsers.end();
}

} // namespace

SerialQueue& focusQueue() {
    // Built at the first call and then shared by all callers.
    static SerialQueue queue(SerialQueue::focus, nullptr);
    return queue;
}

FocusReading::FocusReading(std::shared_ptr<Accessibility> accessibility,
                           std::shared_ptr<Workspace> workspace)
    : accessibility_(std::move(accessibility)), workspace_(std::move(workspace)) {}

void FocusReading::bind(HostEnvironment& e, std::shared_ptr<Accessibility> accessibility,
                        std::shared_ptr<Workspace> workspace) {
    // All three functions must hold the same object: the pids noted while reading facts are the
    // ones `restoreFocus` has to reset. Their copies of the pointer also keep it alive.
    const auto reading =
        std::make_shared<FocusReading>(std::move(accessibility), std::move(workspace));
    e.focusFacts = [reading](Point point) { return reading->readFocusFacts(point); };
    e.characterCount = [reading] { return reading->focusedCharacterCount(); };
    e.restoreFocus = [reading] { reading->resetBrowserAccessibility(); };
}

std::optional<std::string> FocusReading::bundleOf(std::optional<Pid> pid) const {
    if (!pid)
        return std::nullopt;
    for (const auto& app : workspace_->runningApps())
        if (app.pid == *pid)
            return app.bundleID;
    return std::nullopt;
}

void FocusReading::prepareFrontmostApp() {
    // The pid is noted before anything is written, so each app is asked once, even if it refuses,
    // until the reset clears the set.
    const auto pid = workspace_->frontmostApp();
    if (!pid || !manualAccessibilityPids_.insert(*pid).second)
        return;
    // An app that refuses is read as it is; the reading tells what it can.
    const auto app = accessibility_->application(*pid, messagingTimeout);
    accessibility_->write(app, "AXManualAccessibility", true);
    if (!isEnhancedBrowser(bundleOf(pid)))
        return;
    accessibility_->write(app, "AXEnhancedUserInterface", true);
    // Noted apart from the other set, because only these apps have a flag to be switched back.
    enhancedAccessibilityPids_.insert(*pid);
}

AXElement FocusReading::focusedElement() {
    const auto focused =
        accessibility_->read(accessibility_->systemWide(messagingTimeout), "AXFocusedUIElement");
    if (focused.error != AXError::success || !std::holds_alternative<AXElement>(focused.value))
        return {};
    return std::get<AXElement>(focused.value);
}

// Stops as early as it can, since each further fact costs more reads. Without a focused element or
// a role there is no answer; a role that isn't text gives the role alone; a frame that doesn't
// accept the point gives the facts without those of the click.
std::optional<FocusFacts> FocusReading::readFocusFacts(Point point) {
    prepareFrontmostApp();
    const auto element = focusedElement();
    if (!element)
        return std::nullopt;
    const auto role = textOf(accessibility_->read(element, "AXRole"));
    if (!role)
        return std::nullopt;
    FocusFacts facts;
    facts.role = *role;
    if (!TextFocusRule::isTextRole(facts.role))
        return facts;
    facts.subrole = textOf(accessibility_->read(element, "AXSubrole"));
    facts.frame = frameOf(*accessibility_, element);
    // The element's owner comes first; the frontmost app stands in when no running app matches it,
    // and an empty string when that fails too.
    auto app = bundleOf(accessibility_->owner(element));
    if (!app)
        app = bundleOf(workspace_->frontmostApp());
    facts.app = app.value_or("");
    if (!TextFocusRule::frameAccepts(facts.frame, point))
        return facts;

    // The system finds elements at single-precision points.
    const Point at{static_cast<float>(point.x), static_cast<float>(point.y)};
    const auto under = accessibility_->elementAtPosition(at);
    if (under.error == AXError::success && std::holds_alternative<AXElement>(under.value)) {
        const auto clicked = std::get<AXElement>(under.value);
        facts.clickApp = bundleOf(accessibility_->owner(clicked));
        facts.clickRole = textOf(accessibility_->read(clicked, "AXRole"));
    }
    // Has to come last: the rule judges the facts filled in above. The caret is read only if they
    // would open a plain text field; otherwise `startsSentence` stays absent.
    if (TextFocusRule::afterClick(facts, point) == TextFocusAnswer::open(TextFieldKind::text))
        facts.startsSentence = caretStartsSentence(element);
    return facts;
}

std::optional<bool> FocusReading::caretStartsSentence(AXElement element) {
    const auto selection = accessibility_->read(element, "AXSelectedTextRange");
    if (selection.error != AXError::success || !std::holds_alternative<AXRange>(selection.value))
        return std::nullopt;
    const auto caret = std::get<AXRange>(selection.value).location;
    // Nothing stands before the caret, so no text has to be read.
    if (caret < 1)
        return true;
    // The three units before the caret are all the test looks at.
    const AXRange before{std::max<std::int64_t>(caret - 3, 0), std::min<std::int64_t>(caret, 3)};
    // A caret at 10 asks for {7, 3}, the units 7 to 9; a caret at 2 asks for {0, 2}, so the range
    // never begins before the text.
    const auto text = textOf(accessibility_->readParameterized(element, "AXStringForRange", before));
    if (!text)
        return std::nullopt;
    // The rule takes UTF-16, so the length passed on counts code units, not characters.
    const auto unicode = UnicodeText::unicode(*text);
    return TextFocusRule::caretStartsSentence(
        caret, std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                              static_cast<std::size_t>(unicode.length())));
}

// Does not prepare the frontmost app as `readFocusFacts` does; it reads whatever is exposed by
// then.
std::optional<std::int64_t> FocusReading::focusedCharacterCount() {
    const auto element = focusedElement();
    if (!element)
        return std::nullopt;
    const auto count = accessibility_->read(element, "AXNumberOfCharacters");
    if (count.error != AXError::success || !std::holds_alternative<std::int64_t>(count.value))
        return std::nullopt;
    return std::get<std::int64_t>(count.value);
}

void FocusReading::resetBrowserAccessibility() {
    for (const auto pid : enhancedAccessibilityPids_)
        accessibility_->write(accessibility_->application(pid, messagingTimeout),
                              "AXEnhancedUserInterface", false);
    // Both sets must go. A pid left in the manual set would make `prepareFrontmostApp` return
    // early, and the browser would not get its flag again at the next reading.
    enhancedAccessibilityPids_.clear();
    manualAccessibilityPids_.clear();
}

} // namespace orvanta
