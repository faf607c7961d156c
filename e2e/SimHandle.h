#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/desktop/Pasteboard.h"

#include <QJsonObject>
#include <QLocalSocket>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::e2e {

// A test's end of the host's test handle: reads and drives the host's simulated desktop from
// outside the host process. Main thread; each call waits for its answer (at most five seconds).
class SimHandle {
public:
    // Connects to the handle's socket; whether it answered within `seconds`.
    bool connect(const std::filesystem::path& socket, double seconds = 5);

    // One request and its answer; none when the handle did not answer.
    std::optional<QJsonObject> ask(const QJsonObject& request);

    // Every event the host posted, in order; none when the handle did not answer.
    std::optional<std::vector<InputEvent>> posted();
    void clearPosted();
    std::optional<Point> pointer();
    // The virtual displays the host made and still has, in the order listed.
    std::vector<Rect> virtualDisplays();
    // One window of the desktop as it stands.
    struct Window {
        std::uint32_t number = 0;
        std::int64_t pid = 0;
        std::string title;
        Rect bounds{};
        bool onScreen = false;
        bool minimized = false;
    };
    // Every window, front to back; none when the handle did not answer.
    std::optional<std::vector<Window>> windows();
    // The window with that number; none when it is gone (or the handle did not answer).
    std::optional<Window> window(std::uint32_t number);
    // Locks or unlocks the screen as its user would; whether the handle took it.
    bool setLocked(bool locked);
    // Turns the key repeat off, so that a key's down and up never have repeats between them.
    void noKeyRepeat();

    // A copy on the desktop; answers the new change count.
    std::optional<std::int64_t> copy(const std::vector<Pasteboard::Representation>& item);
    Pasteboard::Snapshot pasteboard();

private:
    QLocalSocket socket_;
    QByteArray pending_;
};

} // namespace orvanta::e2e
