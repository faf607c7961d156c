#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvanta {

// An update the framework downloaded and verified.
struct UpdateItem {
    std::string displayVersion;
    std::string version;
};

// The update framework: checks a signed feed on its own schedule, downloads and verifies an
// update, and hands the application the call that installs it and restarts. This build binds
// none, so a host never replaces itself; tests play a feed through it. Main thread.
class UpdateFramework {
public:
    // What the framework asks of the application, on the main thread.
    struct Delegate {
        // Before each check: none allows it, otherwise the reason it waits for the next one.
        std::function<std::optional<std::string>()> mayCheck;
        // An update is ready; `install` installs it and restarts the application.
        std::function<void(const UpdateItem& item, std::function<void()> install)> willInstall;
        // An update went wrong on the way, with the framework's description.
        std::function<void(const std::string& error)> aborted;
    };

    // Why the framework could not start.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~UpdateFramework() = default;
    // Starts the schedule of checks. Throws Failure.
    virtual void start(Delegate delegate) = 0;
};

} // namespace orvanta
