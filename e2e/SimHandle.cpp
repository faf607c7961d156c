/*
 * Talks to the host's test handle over a local socket, one JSON object per line in each direction.
 * Once connected, the other methods build a request whose "ask" field names the operation, pass it
 * through one shared exchange, and turn the JSON answer into desktop types. That exchange blocks
 * its caller, and the bytes it has read but not yet used stay in a buffer between calls. A lost
 * connection, a timeout and an answer carrying "error" all look the same to callers: no answer.
 */
#include "e2e/SimHandle.h"

#include "OrvantaHostCore/environment/SimTestHandle.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/Base64.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace orvanta::e2e {

// Retries until the scaled limit has passed. The limit is checked only between attempts, so a last
// attempt may overrun it by up to its own one-second wait.
bool SimHandle::connect(const std::filesystem::path& socket, double seconds) {
    const auto limit = testing::scaledMs(seconds).count();
    QElapsedTimer timer;
    timer.start();
    // The host may still be starting: it opens the handle as it builds its desktop.
    while (timer.elapsed() < limit) {
        socket_.connectToServer(QString::fromStdString(socket.string()));
        if (socket_.waitForConnected(1000))
            return true;
        // Drops the failed attempt so that the next connectToServer starts from an unconnected
        // socket. The short sleep keeps an immediately refused connection from turning this into a
        // busy loop.
        socket_.abort();
        QThread::msleep(50);
    }
    return false;
}

std::optional<QJsonObject> SimHandle::ask(const QJsonObject& request) {
    if (socket_.state() != QLocalSocket::ConnectedState)
        return std::nullopt;
    socket_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
    // One budget covers the whole answer: each wait gets only what is left of it, so an answer
    // arriving in several pieces cannot extend the limit.
    const auto limit = testing::scaledMs(5).count();
    QElapsedTimer timer;
    timer.start();
    while (!pending_.contains('\n')) {
        const auto left = limit - timer.elapsed();
        if (left <= 0 || !socket_.waitForReadyRead(static_cast<int>(left)))
            return std::nullopt;
        pending_ += socket_.readAll();
    }
    // Takes exactly one line and leaves whatever follows the newline in the buffer. With "{}\n{"
    // buffered, end is 2, the line is "{}" and "{" remains.
    const auto end = pending_.indexOf('\n');
    const auto line = pending_.left(end);
    pending_.remove(0, end + 1);
    const auto document = QJsonDocument::fromJson(line);
    if (!document.isObject() || document.object().contains("error"))
        return std::nullopt;
    return document.object();
}

std::optional<std::vector<InputEvent>> SimHandle::posted() {
    const auto answer = ask({{"ask", "posted"}});
    if (!answer)
        return std::nullopt;
    // An empty vector means that the host posted nothing, which callers can tell apart from the
    // nullopt of a missing answer.
    std::vector<InputEvent> events;
    for (const auto& value : (*answer)["events"].toArray())
        events.push_back(SimTestHandle::eventFrom(value.toObject()));
    return events;
}

void SimHandle::clearPosted() {
    ask({{"ask", "clear-posted"}});
}

std::optional<Point> SimHandle::pointer() {
    const auto answer = ask({{"ask", "pointer"}});
    if (!answer || !(*answer)["pointer"].isObject())
        return std::nullopt;
    const auto at = (*answer)["pointer"].toObject();
    return Point{at["x"].toDouble(), at["y"].toDouble()};
}

// Keeps only displays that are both virtual and online. An unanswered request also gives an empty
// list, so emptiness alone does not prove that the displays are gone.
std::vector<Rect> SimHandle::virtualDisplays() {
    std::vector<Rect> found;
    const auto answer = ask({{"ask", "displays"}});
    if (!answer)
        return found;
    for (const auto& value : (*answer)["displays"].toArray()) {
        const auto display = value.toObject();
        if (display["virtual"].toBool() && display["online"].toBool())
            found.push_back(Rect{{display["x"].toDouble(), display["y"].toDouble()},
                                 {display["width"].toDouble(), display["height"].toDouble()}});
    }
    return found;
}

std::optional<std::vector<SimHandle::Window>> SimHandle::windows() {
    const auto answer = ask({{"ask", "windows"}});
    if (!answer)
        return std::nullopt;
    std::vector<Window> found;
    for (const auto& value : (*answer)["windows"].toArray()) {
        const auto window = value.toObject();
        // JSON numbers are read as doubles and then narrowed; a double holds every 32-bit window
        // number exactly.
        found.push_back(Window{static_cast<std::uint32_t>(window["number"].toDouble()),
                               static_cast<std::int64_t>(window["pid"].toDouble()),
                               window["title"].toString().toStdString(),
                               Rect{{window["x"].toDouble(), window["y"].toDouble()},
                                    {window["width"].toDouble(), window["height"].toDouble()}},
                               window["onScreen"].toBool(), window["minimized"].toBool()});
    }
    return found;
}

// Asks for the whole list afresh on each call, so the result is a copy of the window at that
// moment and does not follow later changes.
std::optional<SimHandle::Window> SimHandle::window(std::uint32_t number) {
    for (const auto& window : windows().value_or(std::vector<Window>{}))
        if (window.number == number)
            return window;
    return std::nullopt;
}

bool SimHandle::setLocked(bool locked) {
    return ask({{"ask", "lock"}, {"locked", locked}}).has_value();
}

void SimHandle::noKeyRepeat() {
    ask({{"ask", "key-repeat"}});
}

// The bytes travel as base64 because a JSON string holds text, not arbitrary data: the two bytes
// of "hi" go out as "aGk=". The order of the representations is kept.
std::optional<std::int64_t> SimHandle::copy(const std::vector<Pasteboard::Representation>& item) {
    QJsonArray list;
    for (const auto& [type, data] : item)
        list.append(QJsonObject{{"type", QString::fromStdString(type)},
                                {"data", QString::fromStdString(base64Encode(data))}});
    const auto answer = ask({{"ask", "copy"}, {"item", list}});
    if (!answer)
        return std::nullopt;
    return static_cast<std::int64_t>((*answer)["changeCount"].toDouble());
}

Pasteboard::Snapshot SimHandle::pasteboard() {
    Pasteboard::Snapshot snapshot;
    // Stays -1 when no answer comes, which marks the snapshot as unread.
    snapshot.changeCount = -1;
    const auto answer = ask({{"ask", "pasteboard"}});
    if (!answer)
        return snapshot;
    snapshot.changeCount = static_cast<std::int64_t>((*answer)["changeCount"].toDouble());
    // Without an item array the change count is still filled in, but the representations are left
    // as the snapshot was created; an empty array gives a list with no entries instead.
    if (!(*answer)["item"].isArray())
        return snapshot;
    std::vector<Pasteboard::Representation> item;
    for (const auto& value : (*answer)["item"].toArray()) {
        const auto entry = value.toObject();
        // Data that does not decode becomes empty bytes, so the entry and its type still appear in
        // the list.
        item.emplace_back(entry["type"].toString().toStdString(),
                          base64Decode(entry["data"].toString().toStdString()).value_or(Bytes{}));
    }
    snapshot.representations =
        std::make_shared<const std::vector<Pasteboard::Representation>>(std::move(item));
    return snapshot;
}

} // namespace orvanta::e2e
