#pragma once

#include "platform/desktop/InputEvents.h"

#include <QJsonObject>

#include <filesystem>
#include <memory>
#include <string>

namespace orvanta {

class SimDesktop;

// The simulated desktop opened to a test in another process, so that a test of the whole host
// program can play the system's part: read the events the host posted, the pointer and the
// displays and the windows, copy onto the pasteboard and read it back, set the key-repeat
// settings, lock and unlock the screen as its user would. A
// Unix-domain socket that only this user may open, in the data folder, speaking one JSON object
// a line each way: a request names what it wants under "ask", the answer carries it, or "error".
// Nothing it hands out is written anywhere. Only ever opened when the host is started for tests.
// Main thread.
class SimTestHandle {
public:
    // The socket's file name in the data folder.
    static constexpr const char* socketName = "sim-handle";
    // The longest request line taken; a longer one closes its connection.
    static constexpr std::size_t longestRequest = 64 * 1024 * 1024;

    // Listens at `socket`, replacing a stale socket there (never another file), for as long as
    // the Qt application lives. False, with a log line, when it cannot.
    static bool open(const std::filesystem::path& socket, std::shared_ptr<SimDesktop> sim);

    // The answer to one request line, as one JSON text without its line end.
    static std::string answer(SimDesktop& sim, const std::string& request);

    // An event as the handle writes it, and back.
    static QJsonObject toJson(const InputEvent& event);
    static InputEvent eventFrom(const QJsonObject& object);
};

} // namespace orvanta
