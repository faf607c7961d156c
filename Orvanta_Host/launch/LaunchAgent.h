#pragma once

#include "OrvantaHostCore/app/MenuRows.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class CommandRunner;
struct CommandResult;

// The user's settings that remember what the launch agent was registered for. Its three calls are
// those of the host's settings store, which takes its place.
class AgentSettings {
public:
    virtual ~AgentSettings() = default;
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// Start at Login: an XDG autostart entry, which the desktop runs as the graphical session
// starts, with its display, whatever desktop it is; a login without a desktop (an SSH login) runs
// none, where a user unit would start with the user's service manager at any login. The entry
// starts the host with XPC_SERVICE_NAME set to the agent's label, which is how a copy knows it was
// started at login, and names the program in TryExec, so desktops skip it once the program is gone.
// A systemd user unit an earlier version made, which its service manager started at any login,
// display or not, is replaced by the entry. Reaches systemd only through the command runner. Main
// thread; made once per run by the application, and only for a copy on the usual data folder: a
// copy on a folder of its own never touches the agent.
class LaunchAgent {
public:
    static constexpr std::string_view label = "com.velmora.orvanta.host";
    static constexpr std::string_view unitName = "com.velmora.orvanta.host.service";
    static constexpr std::string_view autostartName = "com.velmora.orvanta.host.desktop";
    static constexpr std::string_view bundlePathKey = "loginItemBundlePath";
    static constexpr std::string_view signingTeamKey = "loginItemSigningTeam";

    // Never requiresApproval here: a user's own autostart entry needs nobody's approval.
    using Status = LaunchAgentStatus;

    // Why registering or unregistering failed.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Parts {
        std::string executable; // this copy, which the agent is to start
        std::string home;
        std::filesystem::path configHome;       // ${XDG_CONFIG_HOME:-~/.config}
        std::optional<std::string> serviceName; // XPC_SERVICE_NAME of this process
        std::shared_ptr<CommandRunner> runner;
        std::shared_ptr<AgentSettings> settings;
    };
    explicit LaunchAgent(Parts parts);

    static std::filesystem::path defaultConfigHome(const std::string& home);
    static std::optional<std::string> serviceNameInEnvironment();

    // Enabled when the autostart entry is in place, or a unit of an earlier version is enabled.
    Status status();
    // Whether the login entry started this copy.
    bool isSupervised() const;
    // Always none: programs here carry no code-signing team. Kept so the registration records
    // one, and a team change would count as a move.
    std::optional<std::string> signingTeam() const;

    // Registers (on) or unregisters (off) the agent, and records the registration in the
    // settings: on success with on, this copy's path and signing team; with off, neither. Throws
    // Failure, leaving the settings alone.
    void setRegistered(bool on);
    // Replaces a unit an earlier version made by the autostart entry for the program it started
    // (the one recorded, else this copy), when the unit was enabled; true when it has done so.
    // A failure is one log line.
    bool replaceUnit();
    // Points the agent at this copy when it was registered for another one; true when it has
    // just done so.
    bool reRegisterIfMoved();

    // Whether this user has a running systemd user manager; asked once.
    bool hasUserManager();

    std::filesystem::path unitFile() const;
    std::filesystem::path autostartFile() const;

    // The autostart entry that starts `executable`. Throws Failure when the path holds a control
    // character, which the entry can't carry.
    static std::string autostartText(const std::string& executable);

private:
    void registerService();
    void unregisterService();
    void removeUnit();
    bool unitEnabled();
    CommandResult runSystemctl(const std::vector<std::string>& arguments);
    // Runs it and throws Failure unless it exits 0.
    void systemctl(const std::vector<std::string>& arguments);
    void recordRegistration();

    Parts parts_;
    std::optional<bool> userManager_;
};

} // namespace orvanta
