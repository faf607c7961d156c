/*
 * Switches starting the host at login on and off by writing or deleting a desktop entry, and reads
 * the state back from disk rather than from memory. Registering, unregistering and replacing also
 * go through removeUnit, which uses systemctl where a user manager answers and works on the unit's
 * files where none does. Errors from files and commands become Failure: setRegistered lets it out,
 * replaceUnit and reRegisterIfMoved log it. The settings hold the path last registered, which
 * reRegisterIfMoved compares with the running copy.
 */
#include "Orvanta_Host/launch/LaunchAgent.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/CommandRunner.h"
#include "Orvanta_Host/launch/InstallLocation.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The entry is read by the user's session, not written by anyone else.
constexpr mode_t fileMode = 0644;

std::string commandText(const std::vector<std::string>& arguments) {
    std::string text = "systemctl --user";
    for (const auto& argument : arguments)
        text += " " + argument;
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

void refuseControlCharacters(const std::string& path) {
    for (const char c : path) {
        // Bytes of UTF-8 above 0x7f are negative where char is signed, and without the cast would
        // count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            throw LaunchAgent::Failure("the path of this copy holds a control character");
    }
}

// One argument of a desktop entry's Exec: quoted with its reserved characters escaped, "%"
// doubled against field codes, then every backslash doubled by the file's string escapes.
std::string desktopQuoted(const std::string& path) {
    refuseControlCharacters(path);
    // Two passes, since a reader undoes the file's escapes before the quoting. /a$b becomes
    // "/a\$b" here and "/a\\$b" below; a single backslash in the path ends up as four, and 50% as
    // 50%%.
    std::string argument = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument += '\\';
        if (c == '%')
            argument += '%';
        argument += c;
    }
    argument += '"';
    std::string escaped;
    for (const char c : argument) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A desktop entry's string value: only the backslash needs its escape in a path, whose first
// character is never a space.
std::string desktopString(const std::string& path) {
    refuseControlCharacters(path);
    std::string escaped;
    for (const char c : path) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void writeText(const fs::path& file, const std::string& text) {
    try {
        createPrivateFolders(file.parent_path());
        writeFileAtomically(file, viewOf(text), fileMode);
    } catch (const std::system_error& error) {
        throw LaunchAgent::Failure(error.what());
    }
}

void removeFile(const fs::path& file) {
    std::error_code error;
    // A file that isn't there is no error to fs::remove, so unregistering twice succeeds.
    fs::remove(file, error);
    if (error)
        throw LaunchAgent::Failure("can't remove " + file.string() + ": " + error.message());
}

// Where systemctl enable links a unit whose install section names default.target.
fs::path unitWants(const fs::path& unit) {
    return unit.parent_path() / "default.target.wants" / unit.filename();
}

// A desktop may switch an autostart entry off in place rather than removing it.
bool autostartSwitchedOff(const fs::path& file) {
    // A missing or unreadable file yields no lines and so counts as not switched off.
    std::ifstream entry(file);
    std::string line;
    while (std::getline(entry, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return true;
    }
    return false;
}

} // namespace

LaunchAgent::LaunchAgent(Parts parts) : parts_(std::move(parts)) {}

fs::path LaunchAgent::defaultConfigHome(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && fs::path(config).is_absolute())
        return config;
    return fs::path(home) / ".config";
}

std::optional<std::string> LaunchAgent::serviceNameInEnvironment() {
    const char* name = std::getenv("XPC_SERVICE_NAME");
    if (name == nullptr)
        return std::nullopt;
    return std::string(name);
}

fs::path LaunchAgent::unitFile() const {
    return parts_.configHome / "systemd" / "user" / std::string(unitName);
}

fs::path LaunchAgent::autostartFile() const {
    return parts_.configHome / "autostart" / std::string(autostartName);
}

// The path is written in two forms: TryExec takes it as a plain string, Exec as one quoted
// argument, so a path with spaces stays a single word for env to run.
std::string LaunchAgent::autostartText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta Host\n"
           "TryExec=" +
           desktopString(executable) +
           "\n"
           "Exec=env XPC_SERVICE_NAME=" +
           std::string(label) + " " + desktopQuoted(executable) + "\n";
}

bool LaunchAgent::hasUserManager() {
    // A no is kept as well as a yes, so a manager that starts later goes unnoticed by this object.
    if (!userManager_) {
        // "offline" (or nothing at all) when no manager answers; "degraded" still counts.
        const auto result = runSystemctl({"is-system-running"});
        // The exit status is passed over: systemctl gives a non-zero one for a degraded manager
        // too.
        const std::string state = firstLine(result.output);
        userManager_ = !state.empty() && state != "offline" && state != "unknown";
    }
    return *userManager_;
}

LaunchAgent::Status LaunchAgent::status() {
    std::error_code error;
    // An entry that is switched off doesn't settle the question: an enabled unit would still start
    // the host.
    if (fs::exists(autostartFile(), error) && !autostartSwitchedOff(autostartFile()))
        return Status::enabled;
    if (!fs::exists(unitFile(), error))
        return Status::notEnabled;
    return unitEnabled() ? Status::enabled : Status::notEnabled;
}

bool LaunchAgent::unitEnabled() {
    if (!hasUserManager()) {
        std::error_code error;
        return fs::is_symlink(unitWants(unitFile()), error);
    }
    const auto result = runSystemctl({"is-enabled", std::string(unitName)});
    return firstLine(result.output) == "enabled";
}

bool LaunchAgent::isSupervised() const {
    return parts_.serviceName == label;
}

std::optional<std::string> LaunchAgent::signingTeam() const {
    return std::nullopt;
}

// Leaves judging the result to the caller: hasUserManager and unitEnabled read the output whatever
// the exit status, systemctl throws.
CommandResult LaunchAgent::runSystemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return parts_.runner->run("systemctl", all);
}

void LaunchAgent::systemctl(const std::vector<std::string>& arguments) {
    const auto result = runSystemctl(arguments);
    if (!result.exitStatus)
        throw Failure(commandText(arguments) + " failed to run: " + result.failure);
    if (*result.exitStatus != 0)
        throw Failure(commandText(arguments) + " exited " + std::to_string(*result.exitStatus));
}

void LaunchAgent::registerService() {
    // Removed first: it would start a second copy, and at any login.
    removeUnit();
    writeText(autostartFile(), autostartText(parts_.executable));
}

void LaunchAgent::unregisterService() {
    removeFile(autostartFile());
    removeUnit();
}

void LaunchAgent::removeUnit() {
    std::error_code error;
    const auto wants = unitWants(unitFile());
    if (!fs::exists(unitFile(), error)) {
        // A link left alone, which names nothing the manager could start.
        if (fs::is_symlink(wants, error))
            removeFile(wants);
        return;
    }
    // With no manager to ask, the unit and the link that enabling made are deleted directly.
    if (!hasUserManager()) {
        removeFile(unitFile());
        removeFile(wants);
        return;
    }
    // Disabled while its file still exists, as systemctl reads the install section there to find
    // the link; reloaded afterwards, so the manager forgets the unit. Nothing here stops a copy
    // the unit is running. A failed disable throws with the file still in place.
    systemctl({"disable", std::string(unitName)});
    removeFile(unitFile());
    systemctl({"daemon-reload"});
}

bool LaunchAgent::replaceUnit() {
    std::error_code error;
    if (!fs::exists(unitFile(), error))
        return false;
    // Asked before removeUnit, which takes away the file and link the answer comes from.
    const bool enabled = unitEnabled();
    // The recorded program is kept even when this is another copy; moving the entry is left to
    // reRegisterIfMoved, which decideLaunch calls next.
    const auto program =
        parts_.settings->text(std::string(bundlePathKey)).value_or(parts_.executable);
    try {
        removeUnit();
        if (enabled)
            writeText(autostartFile(), autostartText(program));
    } catch (const Failure& failure) {
        Log::line("host-app: replacing the systemd user unit " + std::string(unitName) +
                  " by an autostart entry failed: " + failure.what());
        return false;
    }
    if (enabled)
        Log::line("host-app: start at login now launches " + program +
                  " as the graphical session starts (an autostart entry), no longer as the user's "
                  "service manager starts");
    return enabled;
}

void LaunchAgent::recordRegistration() {
    parts_.settings->setText(std::string(bundlePathKey), parts_.executable);
    const auto team = signingTeam();
    if (team)
        parts_.settings->setText(std::string(signingTeamKey), *team);
    // A team left from an earlier registration would differ from none in later comparisons, so it
    // is erased.
    if (!team)
        parts_.settings->remove(std::string(signingTeamKey));
}

void LaunchAgent::setRegistered(bool on) {
    if (on) {
        // Recorded only after registering: a Failure leaves from here with the old record
        // untouched.
        registerService();
        recordRegistration();
        return;
    }
    unregisterService();
    parts_.settings->remove(std::string(bundlePathKey));
    parts_.settings->remove(std::string(signingTeamKey));
}

bool LaunchAgent::reRegisterIfMoved() {
    if (status() != Status::enabled)
        return false;
    const std::string& path = parts_.executable;
    // Both sides may be none: a missing recorded path never equals this one, while a missing
    // recorded team equals having no team.
    if (parts_.settings->text(std::string(bundlePathKey)) == path &&
        parts_.settings->text(std::string(signingTeamKey)) == signingTeam())
        return false;
    // The agent starts another copy, nothing was recorded, or the signing team changed.
    const bool supervised = isSupervised();
    // A build run from a work tree doesn't take over another copy's login entry; a copy the entry
    // itself started goes on.
    if (!supervised && !InstallLocation::isInstalled(path, parts_.home))
        return false;
    // The entry already leads to this copy, perhaps by another spelling of its path, so only the
    // recorded path is corrected and nothing counts as moved.
    if (supervised) {
        parts_.settings->setText(std::string(bundlePathKey), path);
        return false;
    }
    try {
        unregisterService();
        registerService();
    } catch (const Failure& error) {
        Log::line("host-app: re-registering launch agent " + std::string(autostartName) + " for " +
                  path + " failed: " + error.what());
        return false;
    }
    recordRegistration();
    Log::line("host-app: start at login now launches " + path + " (team " +
              signingTeam().value_or("none") + ")");
    return true;
}

} // namespace orvanta
