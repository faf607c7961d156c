/*
 * Finds the object with the keyboard focus over the AT-SPI accessibility bus and reports its role,
 * frame, app and caret position in the terms TextFocusRule judges. A reading starts with
 * Bus::ready(), which connects when needed and sets the time limit; then focused() goes from the
 * registry's apps to the active window and on to the focused object, and the other Bus methods ask
 * about what it found. Requests to apps and registry pass through Bus::call(), which holds the
 * time limit and the list of silent apps. A failed call comes back as none or empty, so a reading
 * degrades step by step instead of aborting.
 */
#include "platform/linux/AtspiFocus.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <atspi/atspi-constants.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

// A search for the focused object reads at most this many objects of a window, for apps that
// cannot search their own tree.
constexpr int walkLimit = 2000;
// And looks this deep under a point.
constexpr int depthLimit = 64;
// A whole reading gives up after this long, however many apps are slow: a report that late is
// of no use to the device.
constexpr auto readingLimit = std::chrono::seconds(2);
// A desktop whose accessibility bus was not there is asked again after this long: its launcher
// may start after the host.
constexpr auto busRetry = std::chrono::seconds(30);

const QString registry = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The path AT-SPI uses for "no object"; a reference that carries it tests false.
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString collectionInterface = QStringLiteral("org.a11y.atspi.Collection");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// One accessible object: the bus name of its app and its path there.
struct Object {
    QString service;
    QString path;
    // False for a default-made object as well as for the null reference, so callers need one test
    // for "nothing there".
    explicit operator bool() const {
        return !service.isEmpty() && !path.isEmpty() && path != nullPath;
    }
    bool operator==(const Object&) const = default;
};

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The right and bottom edges are outside: with x 10 and width 5, pixels 10 to 14 are in and 15 is
// not, so two windows side by side never both hold a pixel.
bool contains(const Rectangle& rect, int x, int y) {
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

// Copies the units out, since getBuffer() only points into the ICU string. The length counts
// UTF-16 units, so a character beyond the basic plane counts as two.
std::optional<std::u16string> utf16(const std::string& text) {
    const auto unicode = UnicodeText::unicode(text);
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                          static_cast<std::size_t>(unicode.length()));
}

// The argument must stand at the start of an (so) structure, which the callers check by signature.
// Reading moves it past the structure, and that is what brings the loop in objectsFrom to its end.
Object objectFrom(const QDBusArgument& argument) {
    Object object;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> object.service >> path;
    argument.endStructure();
    object.path = path.path();
    return object;
}

std::vector<Object> objectsFrom(const QVariant& value) {
    std::vector<Object> out;
    if (!value.canConvert<QDBusArgument>())
        return out;
    const auto argument = qvariant_cast<QDBusArgument>(value);
    // Checked before any extraction, so a reply of another shape gives an empty list instead of
    // misread fields.
    if (argument.currentSignature() != QStringLiteral("a(so)"))
        return out;
    argument.beginArray();
    while (!argument.atEnd())
        out.push_back(objectFrom(argument));
    argument.endArray();
    return out;
}

// None means the value was no object reference at all. A null reference is still returned, as an
// Object that tests false, so a caller may have to check both.
std::optional<Object> objectIn(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = qvariant_cast<QDBusArgument>(value);
    if (argument.currentSignature() != QStringLiteral("(so)"))
        return std::nullopt;
    return objectFrom(argument);
}

// The words of a state set, 32 states to a word. An empty result makes in() answer false for any
// state asked about.
std::vector<std::uint32_t> wordsIn(const QVariant& value) {
    std::vector<std::uint32_t> out;
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = qvariant_cast<QDBusArgument>(value);
        if (argument.currentSignature() != QStringLiteral("au"))
            return out;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint word = 0;
            argument >> word;
            out.push_back(word);
        }
        argument.endArray();
        return out;
    }
    // A value that is not a raw D-Bus argument is taken as an already converted list; one of
    // another type converts to an empty list.
    for (const uint word : value.value<QList<uint>>())
        out.push_back(word);
    return out;
}

} // namespace

// Speaks the accessibility bus's interfaces itself, on a D-Bus connection of its own that only
// the reading's thread uses and Qt's D-Bus thread carries: no other loop of this process
// dispatches its messages, and every call has its own time-out. An app that does not answer in
// time is left out for the rest of the reading.
struct AtspiFocus::Bus {
    using Steady = std::chrono::steady_clock;

    // Between screen pixels, in which the bus is asked and answers, and the host's points. Either
    // may answer none, and then the frame or the object under the point is left out.
    AtspiFocus::Convert toPoints;
    AtspiFocus::Convert toPixels;
    // The key of the connection in Qt's process-wide register, so it must differ between readers.
    // It has to be set before ready() runs.
    QString name;
    std::optional<QDBusConnection> connection;
    // When connecting was last attempted, whether or not it worked; none before the first attempt.
    std::optional<Steady::time_point> lastTry;
    // The reading's own: apps that did not answer in time, and when it gives up.
    std::set<QString> silent;
    // One limit shared by the calls of a reading, set anew by ready().
    Steady::time_point deadline;

    ~Bus() {
        // Qt keeps a named connection registered after the last QDBusConnection copy is gone, so
        // it has to be dropped by name.
        if (connection)
            QDBusConnection::disconnectFromBus(name);
    }

    // The accessibility bus's address: where the desktop's environment names one, else as the
    // session bus's launcher tells it.
    static QString address(const QString& sessionName) {
        const auto named = QProcessEnvironment::systemEnvironment().value("AT_SPI_BUS_ADDRESS");
        if (!named.isEmpty())
            return named;
        auto session = QDBusConnection::connectToBus(QDBusConnection::SessionBus, sessionName);
        QString found;
        if (session.isConnected()) {
            const auto reply =
                session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                            "org.a11y.Bus", "GetAddress"),
                             QDBus::Block, messagingTimeout);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                found = reply.arguments().front().toString();
        }
        // Reached with or without an answer, so the connection made just for this question does
        // not stay registered.
        QDBusConnection::disconnectFromBus(sessionName);
        return found;
    }

    // Connects on first use, and again a while after a failure; false where no accessibility
    // bus answers. Starts a reading's time limit.
    bool ready() {
        // An app that was silent in the last reading gets another chance in this one.
        silent.clear();
        // Set before connecting, so time spent looking for the bus counts against the reading too.
        deadline = Steady::now() + readingLimit;
        if (connection && connection->isConnected())
            return true;
        const auto now = Steady::now();
        // After a failed try at second 100, calls up to second 130 return at once without touching
        // the session bus. A connection that was made long ago and is lost now is replaced without
        // a wait, because its own try is already older than that.
        if (lastTry && now - *lastTry < busRetry)
            return false;
        lastTry = now;
        if (connection) {
            // The name must be free first: connectToBus() with a registered name hands back the
            // existing connection, here the dead one.
            QDBusConnection::disconnectFromBus(name);
            connection.reset();
        }
        const QString at = address(name + QStringLiteral("-session"));
        if (at.isEmpty())
            return false;
        auto made = QDBusConnection::connectToBus(at, name);
        if (!made.isConnected()) {
            // A failed connection is registered under the name as well, and would be handed back
            // by the next try.
            QDBusConnection::disconnectFromBus(name);
            return false;
        }
        connection = made;
        return true;
    }

    // One call to an object, bounded by the messaging time-out; none when it failed, timed out,
    // or the reading's time is up.
    std::optional<QList<QVariant>> call(const Object& object, const QString& interface,
                                        const QString& method,
                                        const QList<QVariant>& arguments = {}) {
        // An object that tests false is refused here without any message, so callers may pass on
        // one they have not checked. The deadline is looked at only before a call starts; a call
        // begun just ahead of it can still block for its own messagingTimeout.
        if (!object || !connection || silent.count(object.service) != 0 ||
            Steady::now() >= deadline)
            return std::nullopt;
        auto message =
            QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        const auto reply = connection->call(message, QDBus::Block, messagingTimeout);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply.arguments();
        // Only a missing answer silences the app. Any other error, such as an interface the object
        // lacks, is an answer in itself, and focusedIn relies on still being able to talk to that
        // app after a refused search.
        if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
            silent.insert(object.service);
        return std::nullopt;
    }

    // The first value of the reply, which is all these methods need; a reply without values counts
    // as a failure.
    std::optional<QVariant> first(const Object& object, const QString& interface,
                                  const QString& method, const QList<QVariant>& arguments = {}) {
        const auto answer = call(object, interface, method, arguments);
        if (!answer || answer->isEmpty())
            return std::nullopt;
        return answer->front();
    }

    std::optional<QVariant> property(const Object& object, const QString& interface,
                                     const QString& property) {
        const auto value =
            first(object, propertiesInterface, QStringLiteral("Get"), {interface, property});
        if (!value)
            return std::nullopt;
        // Get wraps the property in a D-Bus variant, which has to be opened before the value can
        // be converted.
        return value->value<QDBusVariant>().variant();
    }

    // A failed call and an object without children look the same here: both give an empty list.
    std::vector<Object> children(const Object& object) {
        const auto value = first(object, accessibleInterface, QStringLiteral("GetChildren"));
        if (!value)
            return {};
        return objectsFrom(*value);
    }

    std::vector<std::uint32_t> states(const Object& object) {
        const auto value = first(object, accessibleInterface, QStringLiteral("GetState"));
        if (!value)
            return {};
        return wordsIn(*value);
    }

    // State 40, for example, is bit 8 of word 1. A set too short to hold the word counts as not
    // having the state, which also covers an app that did not answer.
    static bool in(const std::vector<std::uint32_t>& words, AtspiStateType state) {
        const auto bit = static_cast<std::size_t>(state);
        return bit / 32 < words.size() && (words[bit / 32] & (1u << (bit % 32))) != 0;
    }

    bool has(const Object& object, AtspiStateType state) { return in(states(object), state); }

    // The object's rectangle in screen pixels. None when it has no area, so a caller never gets an
    // empty or negative size.
    std::optional<Rectangle> extents(const Object& object) {
        const auto value = first(object, componentInterface, QStringLiteral("GetExtents"),
                                 {QVariant::fromValue(uint(ATSPI_COORD_TYPE_SCREEN))});
        if (!value || !value->canConvert<QDBusArgument>())
            return std::nullopt;
        // It has to be const: the const beginStructure() starts reading, while the non-const
        // overload of the same name starts writing.
        const auto argument = qvariant_cast<QDBusArgument>(*value);
        if (argument.currentSignature() != QStringLiteral("(iiii)"))
            return std::nullopt;
        Rectangle out;
        argument.beginStructure();
        argument >> out.x >> out.y >> out.width >> out.height;
        argument.endStructure();
        if (out.width <= 0 || out.height <= 0)
            return std::nullopt;
        return out;
    }

    // Takes two calls, one for the app's object and one for its name. Empty when either fails; a
    // null app reference needs no test here, because call() refuses it.
    std::string appName(const Object& object) {
        const auto value = first(object, accessibleInterface, QStringLiteral("GetApplication"));
        const auto app = value ? objectIn(*value) : std::nullopt;
        if (!app)
            return {};
        const auto name = property(*app, accessibleInterface, QStringLiteral("Name"));
        return name ? name->toString().toStdString() : std::string();
    }

    // The app's own search for its focused object below a window: none when it cannot search
    // (the caller walks the tree then), an empty object when nothing there has the focus.
    std::optional<Object> searchFocused(const Object& window) {
        QDBusArgument rule;
        rule.beginStructure();
        const auto focused = static_cast<int>(ATSPI_STATE_FOCUSED);
        QList<int> wanted{0, 0};
        // The wanted states are a bit set in two 32-bit words. ATSPI_STATE_FOCUSED is 12, so word
        // 0 becomes 4096 and word 1 stays 0.
        wanted[focused / 32] |= 1 << (focused % 32);
        // The order and types of these fields make up the signature the Collection interface
        // expects, (aiia{ss}iaiiasib): states, attributes, roles and interfaces, each followed by
        // its match type, then whether to invert the rule. Only the states are filled in.
        rule << wanted << int(ATSPI_Collection_MATCH_ALL) << QMap<QString, QString>()
             << int(ATSPI_Collection_MATCH_NONE) << QList<int>{0, 0, 0, 0}
             << int(ATSPI_Collection_MATCH_NONE) << QStringList()
             << int(ATSPI_Collection_MATCH_NONE) << false;
        rule.endStructure();
        // Asks for one match at most, since only the front one is used.
        const auto value = first(window, collectionInterface, QStringLiteral("GetMatches"),
                                 {QVariant::fromValue(rule),
                                  QVariant::fromValue(uint(ATSPI_Collection_SORT_ORDER_CANONICAL)),
                                  QVariant::fromValue(int(1)), QVariant::fromValue(true)});
        if (!value)
            return std::nullopt;
        const auto found = objectsFrom(*value);
        return found.empty() ? Object{} : found.front();
    }

    // The focused object among a window's descendants: the app searches its own tree where it
    // can, else the showing part of the tree is walked breadth first.
    Object focusedIn(const Object& window) {
        // An empty object still counts as an answer and is returned without a walk. If the search
        // timed out instead, the app is silent by now, so the walk below finds no children and
        // ends at once.
        if (const auto found = searchFocused(window))
            return *found;
        std::deque<Object> queue;
        for (auto& child : children(window))
            queue.push_back(std::move(child));
        // Counts objects taken from the queue, not those waiting in it. When the deadline passes
        // midway, further calls return nothing, so the rest of the queue drains quickly without
        // adding to itself.
        for (int read = 0; !queue.empty() && read < walkLimit; ++read) {
            Object object = std::move(queue.front());
            queue.pop_front();
            const auto words = states(object);
            // Tested ahead of the showing state, so a focused object is found even if it does not
            // report itself as showing.
            if (in(words, ATSPI_STATE_FOCUSED))
                return object;
            // What is below an object that is not showing is never queued, which keeps hidden
            // pages and closed menus from using up the limit.
            if (!in(words, ATSPI_STATE_SHOWING))
                continue;
            for (auto& child : children(object))
                queue.push_back(std::move(child));
        }
        return {};
    }

    // The active window's focused object (the window itself when nothing in it has the focus),
    // and the app it belongs to.
    std::pair<Object, Object> focused() {
        // The children of the registry's root are the running apps, and theirs are their windows.
        // The first active window decides: no other is looked at, even when nothing inside it has
        // the focus.
        for (const auto& app : children(Object{registry, rootPath})) {
            for (const auto& window : children(app)) {
                if (!has(window, ATSPI_STATE_ACTIVE))
                    continue;
                const Object found = focusedIn(window);
                return {found ? found : window, app};
            }
        }
        return {};
    }

    // Converts two opposite corners instead of scaling the size. With two pixels to a point, a
    // rectangle at 100, 40 of 200 by 60 has corners 50, 20 and 150, 50, so the frame is 100 by 30
    // points. None if either corner has no place in points.
    std::optional<Rect> frameOf(const Object& object) {
        const auto rect = extents(object);
        if (!rect)
            return std::nullopt;
        const auto origin = toPoints(Point{double(rect->x), double(rect->y)});
        const auto end =
            toPoints(Point{double(rect->x + rect->width), double(rect->y + rect->height)});
        if (!origin || !end)
            return std::nullopt;
        return Rect{*origin, Size{end->x - origin->x, end->y - origin->y}};
    }

    // The deepest object under a screen pixel, in the first of the app's showing windows that
    // holds it.
    Object objectAt(const Object& app, int x, int y) {
        for (const auto& window : children(app)) {
            if (!has(window, ATSPI_STATE_SHOWING))
                continue;
            const auto rect = extents(window);
            if (!rect || !contains(*rect, x, y))
                continue;
            // The window itself is the answer when nothing inside it is reported under the pixel.
            Object deepest = window;
            // An app may answer with a direct child or with something deeper, so the question is
            // put again to each answer until there is nothing further down.
            for (int depth = 0; depth < depthLimit; ++depth) {
                const auto value =
                    first(deepest, componentInterface, QStringLiteral("GetAccessibleAtPoint"),
                          {QVariant::fromValue(x), QVariant::fromValue(y),
                           QVariant::fromValue(uint(ATSPI_COORD_TYPE_SCREEN))});
                const auto child = value ? objectIn(*value) : std::nullopt;
                // An object may name itself when it has no child there; without this test the loop
                // would repeat that call up to the depth limit.
                if (!child || !*child || *child == deepest)
                    break;
                deepest = *child;
            }
            return deepest;
        }
        return {};
    }

    // The app and role of the object under the point: the focused app's windows first, then the
    // others'.
    std::pair<std::optional<std::string>, std::optional<std::string>>
    underPoint(const Object& focusedApp, Point point) {
        const auto pixel = toPixels(point);
        if (!pixel)
            return {};
        const int x = int(pixel->x);
        const int y = int(pixel->y);
        auto apps = children(Object{registry, rootPath});
        // Where windows of two apps overlap at the point, the one tried first wins, so the focused
        // app goes to the front. The others keep the registry's order.
        std::stable_partition(apps.begin(), apps.end(),
                              [&](const Object& app) { return app == focusedApp; });
        for (const auto& app : apps) {
            const Object object = objectAt(app, x, y);
            if (!object)
                continue;
            // The name is set even when it could not be read, as an empty string; both values stay
            // none only when no app holds the point.
            return {appName(object), roleOfObject(object).role};
        }
        return {};
    }

    // Falls back instead of failing: without a role the object maps to "AXUnknown", and without
    // states it counts as neither editable nor multi-line.
    AtspiFocus::Role roleOfObject(const Object& object) {
        const auto role = first(object, accessibleInterface, QStringLiteral("GetRole"));
        const auto words = states(object);
        return AtspiFocus::roleOf(role ? int(role->toUInt()) : int(ATSPI_ROLE_INVALID),
                                  in(words, ATSPI_STATE_EDITABLE),
                                  in(words, ATSPI_STATE_MULTI_LINE));
    }

    std::optional<bool> caretStartsSentence(const Object& object) {
        const auto caretValue = property(object, textInterface, QStringLiteral("CaretOffset"));
        bool read = false;
        const int caret = caretValue ? caretValue->toInt(&read) : -1;
        // Covers a failed call, a value that is no number and a negative offset: in each case the
        // caret's place is unknown, which differs from being at the start.
        if (!read || caret < 0)
            return std::nullopt;
        // At offset 0 there is nothing before the caret to read, so the text call is saved.
        if (caret < 1)
            return true;
        // The end offset is exclusive: with the caret at 10 this asks for characters 7 to 9, and
        // at 2 for characters 0 and 1. The rule gets only this tail, never the whole text.
        const auto before =
            first(object, textInterface, QStringLiteral("GetText"),
                  {QVariant::fromValue(std::max(caret - 3, 0)), QVariant::fromValue(caret)});
        if (!before)
            return std::nullopt;
        const auto units = utf16(before->toString().toStdString());
        if (!units)
            return std::nullopt;
        return TextFocusRule::caretStartsSentence(caret, *units);
    }

    // An empty field gives 0, while one that cannot be read gives none.
    std::optional<std::int64_t> characterCount(const Object& object) {
        const auto value = property(object, textInterface, QStringLiteral("CharacterCount"));
        bool read = false;
        const int count = value ? value->toInt(&read) : -1;
        if (!read || count < 0)
            return std::nullopt;
        return count;
    }
};

AtspiFocus::AtspiFocus(Convert toPoints, Convert toPixels) : bus_(std::make_unique<Bus>()) {
    // Each reader's connection is its own, whatever else of this process speaks to the bus.
    static std::atomic<int> made = 0;
    // The counter is shared by all readers of the process and atomic, so readers made on different
    // threads still get different names.
    bus_->name = QStringLiteral("orvanta-focus-%1").arg(++made);
    bus_->toPoints = std::move(toPoints);
    bus_->toPixels = std::move(toPixels);
}

// Defined here because the unique_ptr needs the complete Bus to destroy it, and the type is
// complete only in this file.
AtspiFocus::~AtspiFocus() = default;

// Asks the cheapest questions first and stops as soon as the rule needs no more, returning the
// facts gathered so far. None means that no bus or no active window could be read, not that the
// focus is outside text.
std::optional<FocusFacts> AtspiFocus::readFocusFacts(Point point) {
    if (!bus_->ready())
        return std::nullopt;
    const auto [object, app] = bus_->focused();
    if (!object)
        return std::nullopt;
    const Role role = bus_->roleOfObject(object);
    FocusFacts facts;
    facts.role = role.role;
    // For a button, say, the role alone settles the matter, and the calls for frame, app and
    // pointer are saved.
    if (!TextFocusRule::isTextRole(facts.role))
        return facts;
    facts.subrole = role.subrole;
    facts.frame = bus_->frameOf(object);
    facts.app = bus_->appName(object);
    // With the point ruled out by the field's frame, what lies under it is not looked up; that
    // search can go through the windows of many apps.
    if (!TextFocusRule::frameAccepts(facts.frame, point))
        return facts;
    std::tie(facts.clickApp, facts.clickRole) = bus_->underPoint(app, point);
    // Judged before the sentence start is known, because only a plain text field needs it; for
    // other answers the caret and text are not read.
    const auto answer = TextFocusRule::afterClick(facts, point);
    if (answer == TextFocusAnswer::open(TextFieldKind::text))
        facts.startsSentence = bus_->caretStartsSentence(object);
    return facts;
}

// A reading of its own, with a fresh time limit: the focus is searched for again and may be on
// another object than in the last readFocusFacts.
std::optional<std::int64_t> AtspiFocus::focusedCharacterCount() {
    if (!bus_->ready())
        return std::nullopt;
    const auto focused = bus_->focused();
    if (!focused.first)
        return std::nullopt;
    return bus_->characterCount(focused.first);
}

// Translates AT-SPI roles into the macOS role names that TextFocusRule is given. It uses nothing
// but its arguments, so it needs no bus. An editable, multi-line ATSPI_ROLE_TEXT becomes
// "AXTextArea"; the same role without the editable state becomes "AXStaticText".
AtspiFocus::Role AtspiFocus::roleOf(int atspiRole, bool editable, bool multiLine) {
    const auto text = [&]() -> Role {
        return {multiLine ? "AXTextArea" : "AXTextField", std::nullopt};
    };
    switch (static_cast<AtspiRole>(atspiRole)) {
    // Decided by role alone, so a password field keeps its secure subrole even if its states could
    // not be read.
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        // These roles are also used for text that can only be read, so the editable state decides
        // whether they count as a field.
        if (editable)
            return text();
        return {atspiRole == ATSPI_ROLE_SPIN_BUTTON ? "AXIncrementor" : "AXStaticText",
                std::nullopt};
    // Taken as a text area whatever its states say.
    case ATSPI_ROLE_TERMINAL:
        return {"AXTextArea", std::nullopt};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
        // A document being edited as a whole, such as a mail body, is a text area; one that is
        // only shown is a web area.
        return {editable ? "AXTextArea" : "AXWebArea", std::nullopt};
    case ATSPI_ROLE_COMBO_BOX:
        // Only a combo box that can be typed into is reported as one; the rest act as pop-up
        // menus.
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
    // Also takes ATSPI_ROLE_INVALID, which roleOfObject passes when the app gave no role.
    default:
        return {"AXUnknown", std::nullopt};
    }
}

} // namespace orvanta
