/*
 * Serves a simulated desktop over a local socket: each line of JSON that comes in is answered by
 * one line of JSON. open listens and hands each connection to serve, which cuts the incoming bytes
 * into lines; answer parses a line, and answerObject picks the work by its "ask". Connections hold
 * the desktop weakly, so they don't keep it alive, and a request that comes after it has gone gets
 * an error. toJson and eventFrom carry events to JSON and back through one table of type names.
 */
#include "OrvantaHostCore/environment/SimTestHandle.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/Base64.h"
#include "platform/sim/SimDesktop.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <array>
#include <utility>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

// Read in both directions, by toJson from type to name and by eventFrom from name to type. A new
// type needs a row here and a higher array size; a type without a row goes out with no "type" at
// all.
constexpr std::array<std::pair<Type, const char*>, 11> typeNames{{
    {Type::leftMouseDown, "leftMouseDown"},
    {Type::leftMouseUp, "leftMouseUp"},
    {Type::rightMouseDown, "rightMouseDown"},
    {Type::rightMouseUp, "rightMouseUp"},
    {Type::mouseMoved, "mouseMoved"},
    {Type::leftMouseDragged, "leftMouseDragged"},
    {Type::rightMouseDragged, "rightMouseDragged"},
    {Type::keyDown, "keyDown"},
    {Type::keyUp, "keyUp"},
    {Type::flagsChanged, "flagsChanged"},
    {Type::scrollWheel, "scrollWheel"},
}};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// 64-bit values travel as decimal text: a JSON number holds 53 bits exactly.
QString wide(std::uint64_t value) {
    return QString::number(value);
}

QJsonObject refusal(const std::string& why) {
    return QJsonObject{{"error", text(why)}};
}

QJsonObject pasteboardOf(const SimPasteboard& pasteboard) {
    const auto snapshot = pasteboard.snapshot();
    QJsonObject answer{{"changeCount", static_cast<double>(snapshot.changeCount)}};
    // No representations is told as null, which is not the same as an item with an empty list.
    if (!snapshot.representations) {
        answer["item"] = QJsonValue::Null;
        return answer;
    }
    QJsonArray item;
    for (const auto& [type, data] : *snapshot.representations)
        item.append(QJsonObject{{"type", text(type)}, {"data", text(base64Encode(data))}});
    answer["item"] = item;
    return answer;
}

QJsonObject copyOnto(SimPasteboard& pasteboard, const QJsonObject& request) {
    // Only an explicit null asks for an unreadable copy. A missing "item" is undefined, not null,
    // so it goes on below and writes an empty list, as does a value that isn't an array.
    if (request["item"].isNull()) {
        pasteboard.copyUnreadable();
        return QJsonObject{{"changeCount", static_cast<double>(pasteboard.changeCount())}};
    }
    std::vector<Pasteboard::Representation> item;
    for (const auto& value : request["item"].toArray()) {
        const auto entry = value.toObject();
        const auto data = base64Decode(entry["data"].toString().toStdString());
        // The pasteboard is written only after the whole list is decoded, so one bad
        // representation refuses the copy and leaves the pasteboard as it was.
        if (!entry["type"].isString() || !data)
            return refusal("a representation needs a type and base64 data");
        item.emplace_back(entry["type"].toString().toStdString(), *data);
    }
    return QJsonObject{{"changeCount", static_cast<double>(pasteboard.write(std::move(item)))}};
}

QJsonObject displaysOf(const SimDesktop& sim) {
    QJsonArray list;
    for (const auto& display : sim.displays()) {
        list.append(QJsonObject{{"id", static_cast<double>(display.id)},
                                {"x", display.bounds.origin.x},
                                {"y", display.bounds.origin.y},
                                {"width", display.bounds.size.width},
                                {"height", display.bounds.size.height},
                                {"online", display.online},
                                {"virtual", display.descriptor.has_value()}});
    }
    return QJsonObject{{"displays", list}};
}

QJsonObject windowsOf(const SimDesktop& sim) {
    QJsonArray list;
    for (const auto& window : sim.scene().windows) {
        QJsonArray spaces;
        for (const auto space : window.spaces)
            spaces.append(wide(space));
        list.append(QJsonObject{{"number", static_cast<double>(window.number)},
                                {"pid", static_cast<double>(window.pid)},
                                {"title", text(window.title)},
                                {"x", window.bounds.origin.x},
                                {"y", window.bounds.origin.y},
                                {"width", window.bounds.size.width},
                                {"height", window.bounds.size.height},
                                {"onScreen", window.onScreen},
                                {"minimized", window.minimized},
                                {"spaces", spaces}});
    }
    return QJsonObject{{"windows", list}};
}

// Names must match exactly. Requests with nothing to tell, such as clear-posted and lock, answer
// with an empty object; a client knows a refusal by its "error".
QJsonObject answerObject(SimDesktop& sim, const QJsonObject& request) {
    const auto ask = request["ask"].toString();
    if (ask == "posted") {
        QJsonArray events;
        for (const auto& event : sim.posted())
            events.append(SimTestHandle::toJson(event));
        return QJsonObject{{"events", events}};
    }
    if (ask == "clear-posted") {
        sim.clearPosted();
        return {};
    }
    if (ask == "pointer") {
        const auto location = sim.pointerLocation();
        if (!location)
            return QJsonObject{{"pointer", QJsonValue::Null}};
        return QJsonObject{{"pointer", QJsonObject{{"x", location->x}, {"y", location->y}}}};
    }
    if (ask == "displays")
        return displaysOf(sim);
    if (ask == "windows")
        return windowsOf(sim);
    if (ask == "lock") {
        // toBool gives false for a missing or mistyped value, so without this check a malformed
        // request would unlock the screen.
        if (!request["locked"].isBool())
            return refusal("a lock request says locked true or false");
        sim.setLocked(request["locked"].toBool());
        return {};
    }
    if (ask == "pasteboard")
        return pasteboardOf(*sim.pasteboard());
    if (ask == "copy")
        return copyOnto(*sim.pasteboard(), request);
    if (ask == "key-repeat") {
        // No delay: keys do not repeat.
        if (!request["delay"].isDouble())
            sim.setKeyRepeat(std::nullopt);
        else
            sim.setKeyRepeat(KeyRepeat{request["delay"].toDouble(), request["interval"].toDouble()});
        return {};
    }
    return refusal("nothing to ask by that name");
}

// One connection: reads request lines and writes each answer as it comes.
void serve(QLocalSocket* socket, std::weak_ptr<SimDesktop> weakSim) {
    // Bytes of a line whose end hasn't come yet, kept from one readyRead to the next. The handler
    // below owns them, so they go with the connection.
    auto pending = std::make_shared<std::string>();
    // Deletion waits for the event loop because abort below can emit disconnected while the read
    // handler is still running on this socket.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, pending, weakSim] {
        *pending += socket->readAll().toStdString();
        std::size_t end;
        // One read may bring half a line or several. With "a\nb\nc" pending, a and b are answered
        // in that order and c waits for its line end.
        while ((end = pending->find('\n')) != std::string::npos) {
            const auto line = pending->substr(0, end);
            pending->erase(0, end + 1);
            // Locked anew for each line: the desktop can't go while a line is being answered, but
            // it may go between two.
            const auto sim = weakSim.lock();
            const auto answer = sim ? SimTestHandle::answer(*sim, line)
                                    : std::string(R"({"error":"the desktop is gone"})");
            socket->write(answer.data(), static_cast<qint64>(answer.size()));
            socket->write("\n", 1);
        }
        // What is left is a line without its end. Past the limit it is dropped and the connection
        // closed, so a client that never ends its line can't make the buffer grow forever.
        if (pending->size() > SimTestHandle::longestRequest) {
            pending->clear();
            socket->abort();
        }
    });
}

} // namespace

bool SimTestHandle::open(const std::filesystem::path& socket, std::shared_ptr<SimDesktop> sim) {
    const auto refuse = [&socket](const std::string& why) {
        Log::line("host: the test handle can't listen at " + socket.string() + " (" + why + ")");
        return false;
    };
    // A socket an earlier run left goes; anything else there is not ours to replace.
    std::error_code error;
    // symlink_status doesn't follow links, so a symbolic link here counts as something else and is
    // refused, even when it points to a socket.
    const auto status = std::filesystem::symlink_status(socket, error);
    if (!error && status.type() != std::filesystem::file_type::not_found &&
        status.type() != std::filesystem::file_type::socket)
        return refuse("something else is there");
    // The server lives and dies with the application: its socket file goes with it.
    auto* server = new QLocalServer(QCoreApplication::instance());
    // Has to be set before listen, which makes the socket file with these rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A run that crashed leaves its socket file behind, and Qt wants it removed before a new
    // server listens at the same path.
    QLocalServer::removeServer(QString::fromStdString(socket.string()));
    if (!server->listen(QString::fromStdString(socket.string()))) {
        // The reason is copied out first, as it is the server's own. The failed server is then
        // deleted by hand, or it would stay with the application, its parent, until the end.
        const auto why = server->errorString().toStdString();
        delete server;
        return refuse(why);
    }
    const std::weak_ptr<SimDesktop> weakSim = sim;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, weakSim] {
        // Takes connections until none is waiting, so a signal that finds them already taken does
        // nothing.
        while (auto* connection = server->nextPendingConnection())
            serve(connection, weakSim);
    });
    Log::line("host: the simulated desktop is open to tests at " + socket.string());
    return true;
}

std::string SimTestHandle::answer(SimDesktop& sim, const std::string& request) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(request), &error);
    const auto answer = document.isObject() ? answerObject(sim, document.object())
                                            : refusal("a request is one JSON object");
    // Compact keeps the answer on one line. Indented JSON would hold line breaks, and the newline
    // that serve adds would no longer mark the answer's end.
    return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject SimTestHandle::toJson(const InputEvent& event) {
    QJsonObject object;
    for (const auto& [type, name] : typeNames)
        if (type == event.type)
            object["type"] = name;
    object["button"] = event.button == InputEvent::Button::left ? "left" : "right";
    object["x"] = event.location.x;
    object["y"] = event.location.y;
    object["flags"] = wide(event.flags);
    // Left out when unset, as is the target below: eventFrom asks whether the key is there, so it
    // gives back none and not 0.
    if (event.clickState)
        object["clickState"] = static_cast<double>(*event.clickState);
    object["verticalDelta"] = event.verticalDelta;
    object["keyCode"] = event.keyCode;
    object["text"] = QString::fromStdU16String(event.text);
    object["autoRepeat"] = event.autoRepeat;
    object["wheel1"] = event.wheel1;
    object["wheel2"] = event.wheel2;
    object["scrollPhase"] = static_cast<double>(event.scrollPhase);
    object["momentumPhase"] = static_cast<double>(event.momentumPhase);
    if (event.target)
        object["target"] = static_cast<double>(*event.target);
    return object;
}

// Takes what it can and refuses nothing: a missing or mistyped number reads as 0 and a text as
// empty, an unknown type leaves the event's default, and a button other than "right" is the left
// one.
InputEvent SimTestHandle::eventFrom(const QJsonObject& object) {
    InputEvent event;
    const auto type = object["type"].toString();
    for (const auto& [value, name] : typeNames)
        if (type == name)
            event.type = value;
    event.button =
        object["button"].toString() == "right" ? InputEvent::Button::right : InputEvent::Button::left;
    event.location = {object["x"].toDouble(), object["y"].toDouble()};
    // Flags are read from decimal text, as toJson writes them; a JSON number here would give an
    // empty string and so 0.
    event.flags = object["flags"].toString().toULongLong();
    if (object.contains("clickState"))
        event.clickState = static_cast<std::int64_t>(object["clickState"].toDouble());
    event.verticalDelta = object["verticalDelta"].toInt();
    event.keyCode = static_cast<std::uint16_t>(object["keyCode"].toInt());
    event.text = object["text"].toString().toStdU16String();
    event.autoRepeat = object["autoRepeat"].toBool();
    event.wheel1 = object["wheel1"].toInt();
    event.wheel2 = object["wheel2"].toInt();
    event.scrollPhase = static_cast<std::int64_t>(object["scrollPhase"].toDouble());
    event.momentumPhase = static_cast<std::int64_t>(object["momentumPhase"].toDouble());
    if (object.contains("target"))
        event.target = static_cast<Pid>(object["target"].toDouble());
    return event;
}

} // namespace orvanta
