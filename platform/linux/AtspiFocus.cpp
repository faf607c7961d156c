#include "platform/linux/AtspiFocus.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

// A search for the focused object reads at most this many objects of a window, for apps that
// cannot search their own tree.
constexpr int walkLimit = 2000;
// And looks this deep under a point.
constexpr int depthLimit = 64;

// One reference to an accessible object, given up at the end.
class Ref {
public:
    Ref() = default;
    explicit Ref(AtspiAccessible* object) : object_(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr)
            g_object_unref(object_);
    }
    AtspiAccessible* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    AtspiAccessible* object_ = nullptr;
};

// A GError, dropped unread: every failure reads as missing data.
struct Error {
    GError* error = nullptr;
    ~Error() {
        if (error != nullptr)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
};

bool has(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (states == nullptr)
        return false;
    const bool found = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return found;
}

std::vector<Ref> children(AtspiAccessible* object) {
    std::vector<Ref> out;
    Error error;
    const int count = atspi_accessible_get_child_count(object, &error);
    for (int i = 0; i < count; ++i) {
        Error childError;
        if (auto* child = atspi_accessible_get_child_at_index(object, i, &childError))
            out.emplace_back(child);
    }
    return out;
}

std::optional<AtspiRect> extents(AtspiAccessible* object) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (component == nullptr)
        return std::nullopt;
    Error error;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (rect == nullptr)
        return std::nullopt;
    const AtspiRect out = *rect;
    g_free(rect);
    if (out.width <= 0 || out.height <= 0)
        return std::nullopt;
    return out;
}

bool contains(const AtspiRect& rect, int x, int y) {
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

std::string appName(AtspiAccessible* object) {
    Error error;
    Ref app(atspi_accessible_get_application(object, &error));
    if (!app)
        return {};
    Error nameError;
    gchar* name = atspi_accessible_get_name(app.get(), &nameError);
    std::string out = name != nullptr ? name : "";
    g_free(name);
    return out;
}

// The focused object among a window's descendants: the app searches its own tree where it can,
// else the showing part of the tree is walked breadth first.
Ref focusedIn(AtspiAccessible* window) {
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(window)) {
        GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        const AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(wanted, focused);
        AtspiStateSet* states = atspi_state_set_new(wanted);
        g_array_free(wanted, TRUE);
        AtspiMatchRule* rule = atspi_match_rule_new(
            states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
        Error error;
        GArray* matches = atspi_collection_get_matches(
            collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(collection);
        if (matches != nullptr) {
            Ref found;
            for (guint i = 0; i < matches->len; ++i) {
                auto* match = g_array_index(matches, AtspiAccessible*, i);
                if (!found)
                    found = Ref(match);
                else
                    g_object_unref(match);
            }
            g_array_free(matches, TRUE);
            if (found)
                return found;
        }
        if (error.error == nullptr)
            return {};
    }
    std::deque<Ref> queue;
    for (auto& child : children(window))
        queue.push_back(std::move(child));
    for (int read = 0; !queue.empty() && read < walkLimit; ++read) {
        Ref object = std::move(queue.front());
        queue.pop_front();
        if (has(object.get(), ATSPI_STATE_FOCUSED))
            return object;
        if (!has(object.get(), ATSPI_STATE_SHOWING))
            continue;
        for (auto& child : children(object.get()))
            queue.push_back(std::move(child));
    }
    return {};
}

std::optional<std::u16string> utf16(const std::string& text) {
    const auto unicode = UnicodeText::unicode(text);
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                          static_cast<std::size_t>(unicode.length()));
}

} // namespace

struct AtspiFocus::Bus {
    AtspiFocus::Convert toPoints;
    AtspiFocus::Convert toPixels;
    bool tried = false;
    bool up = false;
    GMainContext* context = nullptr;

    ~Bus() {
        if (context != nullptr)
            g_main_context_unref(context);
    }

    // Connects on first use; false where no accessibility bus answers.
    bool ready() {
        if (!tried) {
            tried = true;
            // 0: connected; 1: connected before, by someone else in this process.
            up = atspi_init() <= 1;
            if (up) {
                atspi_set_timeout(messagingTimeout, messagingTimeout);
                // The bus's messages are handled here, on the reading's thread, and nowhere else.
                context = g_main_context_new();
                atspi_set_main_context(context);
            }
        }
        if (up)
            while (g_main_context_iteration(context, FALSE) != FALSE) {
            }
        return up;
    }

    // The active window's focused object (the window itself when nothing in it has the focus),
    // and the app it belongs to.
    std::pair<Ref, Ref> focused() {
        Ref desktop(atspi_get_desktop(0));
        if (!desktop)
            return {};
        for (auto& app : children(desktop.get())) {
            // Read afresh: without events flowing, what the library keeps may be stale.
            atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
            for (auto& window : children(app.get())) {
                if (!has(window.get(), ATSPI_STATE_ACTIVE))
                    continue;
                Ref found = focusedIn(window.get());
                return {found ? std::move(found) : std::move(window), std::move(app)};
            }
        }
        return {};
    }

    std::optional<Rect> frameOf(AtspiAccessible* object) {
        const auto rect = extents(object);
        if (!rect)
            return std::nullopt;
        const auto origin = toPoints(Point{double(rect->x), double(rect->y)});
        const auto end = toPoints(Point{double(rect->x + rect->width), double(rect->y + rect->height)});
        if (!origin || !end)
            return std::nullopt;
        return Rect{*origin, Size{end->x - origin->x, end->y - origin->y}};
    }

    // The deepest object under a screen pixel, in the first of the app's showing windows that
    // holds it.
    Ref objectAt(AtspiAccessible* app, int x, int y) {
        for (auto& window : children(app)) {
            if (!has(window.get(), ATSPI_STATE_SHOWING))
                continue;
            const auto rect = extents(window.get());
            if (!rect || !contains(*rect, x, y))
                continue;
            Ref deepest = std::move(window);
            for (int depth = 0; depth < depthLimit; ++depth) {
                AtspiComponent* component = atspi_accessible_get_component_iface(deepest.get());
                if (component == nullptr)
                    break;
                Error error;
                Ref child(atspi_component_get_accessible_at_point(component, x, y,
                                                                  ATSPI_COORD_TYPE_SCREEN, &error));
                g_object_unref(component);
                if (!child || child.get() == deepest.get())
                    break;
                deepest = std::move(child);
            }
            return deepest;
        }
        return {};
    }

    // The app and role of the object under the point: the focused app's windows first, then the
    // others'.
    std::pair<std::optional<std::string>, std::optional<std::string>>
    underPoint(AtspiAccessible* focusedApp, Point point) {
        const auto pixel = toPixels(point);
        if (!pixel)
            return {};
        const int x = int(pixel->x);
        const int y = int(pixel->y);
        std::vector<Ref> apps;
        Ref desktop(atspi_get_desktop(0));
        if (desktop)
            apps = children(desktop.get());
        std::stable_partition(apps.begin(), apps.end(),
                              [&](const Ref& app) { return app.get() == focusedApp; });
        for (auto& app : apps) {
            Ref object = objectAt(app.get(), x, y);
            if (!object)
                continue;
            return {appName(object.get()), roleOfObject(object.get()).role};
        }
        return {};
    }

    static AtspiFocus::Role roleOfObject(AtspiAccessible* object) {
        Error error;
        const AtspiRole role = atspi_accessible_get_role(object, &error);
        return AtspiFocus::roleOf(role, has(object, ATSPI_STATE_EDITABLE),
                                  has(object, ATSPI_STATE_MULTI_LINE));
    }

    std::optional<bool> caretStartsSentence(AtspiAccessible* object) {
        AtspiText* text = atspi_accessible_get_text_iface(object);
        if (text == nullptr)
            return std::nullopt;
        Error error;
        const int caret = atspi_text_get_caret_offset(text, &error);
        std::optional<bool> answer;
        if (error.error == nullptr && caret >= 0) {
            if (caret < 1) {
                answer = true;
            } else {
                Error textError;
                gchar* before = atspi_text_get_text(text, std::max(caret - 3, 0), caret, &textError);
                if (before != nullptr) {
                    if (const auto units = utf16(before))
                        answer = TextFocusRule::caretStartsSentence(caret, *units);
                    g_free(before);
                }
            }
        }
        g_object_unref(text);
        return answer;
    }
};

AtspiFocus::AtspiFocus(Convert toPoints, Convert toPixels) : bus_(std::make_unique<Bus>()) {
    bus_->toPoints = std::move(toPoints);
    bus_->toPixels = std::move(toPixels);
}

AtspiFocus::~AtspiFocus() = default;

std::optional<FocusFacts> AtspiFocus::readFocusFacts(Point point) {
    if (!bus_->ready())
        return std::nullopt;
    auto [object, app] = bus_->focused();
    if (!object)
        return std::nullopt;
    const Role role = Bus::roleOfObject(object.get());
    FocusFacts facts;
    facts.role = role.role;
    if (!TextFocusRule::isTextRole(facts.role))
        return facts;
    facts.subrole = role.subrole;
    facts.frame = bus_->frameOf(object.get());
    facts.app = appName(object.get());
    if (!TextFocusRule::frameAccepts(facts.frame, point))
        return facts;
    std::tie(facts.clickApp, facts.clickRole) = bus_->underPoint(app.get(), point);
    const auto answer = TextFocusRule::afterClick(facts, point);
    if (answer == TextFocusAnswer::open(TextFieldKind::text))
        facts.startsSentence = bus_->caretStartsSentence(object.get());
    return facts;
}

std::optional<std::int64_t> AtspiFocus::focusedCharacterCount() {
    if (!bus_->ready())
        return std::nullopt;
    auto focused = bus_->focused();
    if (!focused.first)
        return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(focused.first.get());
    if (text == nullptr)
        return std::nullopt;
    Error error;
    const int count = atspi_text_get_character_count(text, &error);
    g_object_unref(text);
    if (error.error != nullptr || count < 0)
        return std::nullopt;
    return count;
}

AtspiFocus::Role AtspiFocus::roleOf(int atspiRole, bool editable, bool multiLine) {
    const auto text = [&]() -> Role {
        return {multiLine ? "AXTextArea" : "AXTextField", std::nullopt};
    };
    switch (static_cast<AtspiRole>(atspiRole)) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        if (editable)
            return text();
        return {atspiRole == ATSPI_ROLE_SPIN_BUTTON ? "AXIncrementor" : "AXStaticText",
                std::nullopt};
    case ATSPI_ROLE_TERMINAL:
        return {"AXTextArea", std::nullopt};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
        return {editable ? "AXTextArea" : "AXWebArea", std::nullopt};
    case ATSPI_ROLE_COMBO_BOX:
        return {editable ? "AXComboBox" : "AXPopUpButton", std::nullopt};
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return {"AXButton", std::nullopt};
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return {"AXMenuButton", std::nullopt};
    case ATSPI_ROLE_CHECK_BOX:
        return {"AXCheckBox", std::nullopt};
    case ATSPI_ROLE_RADIO_BUTTON:
        return {"AXRadioButton", std::nullopt};
    case ATSPI_ROLE_PAGE_TAB:
        return {"AXTab", std::nullopt};
    case ATSPI_ROLE_LINK:
        return {"AXLink", std::nullopt};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return {"AXMenuItem", std::nullopt};
    case ATSPI_ROLE_MENU_BAR:
        return {"AXMenuBar", std::nullopt};
    case ATSPI_ROLE_SLIDER:
        return {"AXSlider", std::nullopt};
    case ATSPI_ROLE_SCROLL_BAR:
        return {"AXScrollBar", std::nullopt};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
        return {"AXStaticText", std::nullopt};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return {"AXImage", std::nullopt};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return {"AXList", std::nullopt};
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TREE:
        return {"AXOutline", std::nullopt};
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
        return {"AXRow", std::nullopt};
    case ATSPI_ROLE_TABLE_CELL:
        return {"AXCell", std::nullopt};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
        return {"AXWindow", std::nullopt};
    case ATSPI_ROLE_TOOL_BAR:
        return {"AXToolbar", std::nullopt};
    case ATSPI_ROLE_SCROLL_PANE:
        return {"AXScrollArea", std::nullopt};
    case ATSPI_ROLE_PROGRESS_BAR:
        return {"AXProgressIndicator", std::nullopt};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
        return {"AXGroup", std::nullopt};
    default:
        return {"AXUnknown", std::nullopt};
    }
}

} // namespace orvanta
