#pragma once

#include <QProcess>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::e2e {

// A session bus of the test's own (tools/session-bus.conf), with nothing on it but what the test
// starts: the stand-in screensaver, an accessibility bus. Everything started is stopped at the
// end, and the variables a test sets in this process's environment to lead its programs to the
// bus (DBUS_SESSION_BUS_ADDRESS, QT_LINUX_ACCESSIBILITY_ALWAYS_ON) are put back as they were, so
// the next test in the same process does not inherit a bus that is gone. Main thread, under a
// QCoreApplication.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the bus did not start.
    const std::string& address() const { return address_; }
    // The environment of a program on this bus (and on the accessibility bus, once started).
    QProcessEnvironment environment() const;

    // The stand-in screensaver on this bus; whether it owns its name. With `locksAfter` it turns
    // active that long after each Lock, as a real one shows its lock screen.
    bool startScreensaver(std::optional<double> locksAfter = std::nullopt);
    // The lines the screensaver printed that hold `fragment`.
    int said(const std::string& fragment);
    // Turns the screensaver active or not, as its owner's desktop would.
    bool setActive(bool active);

    // The desktop's accessibility bus, as its launcher makes it for this session bus, its socket
    // in a folder of the test's; whether it answers.
    bool startAccessibilityBus();

private:
    QProcess daemon_;
    std::string address_;
    std::filesystem::path folder_;
    std::unique_ptr<QProcess> saver_;
    std::unique_ptr<QProcess> launcher_;
    std::string heard_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace orvanta::e2e
