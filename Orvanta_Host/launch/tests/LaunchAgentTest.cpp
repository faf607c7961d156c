/*
 * Checks how start at login is turned on, turned off and kept up to date through a desktop
 * autostart entry, and how a systemd user unit is replaced by such an entry. The files are real,
 * under a temporary config folder, while commands go to a FakeRunner that records them and gives
 * the answers a test has stored. The agent's notes on the registered path and team go to settings
 * held in memory. A test sets up files, answers and settings, calls make() for an agent that uses
 * them, and then compares files, settings, commands and log lines.
 */
#include "Orvanta_Host/launch/LaunchAgent.h"

#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string installed = "/usr/bin/orvanta-host";
// Commands are recorded and answered under their whole text, so a change to the words or their
// order in the agent has to be made here too.
const std::string isRunning = "systemctl --user is-system-running";
const std::string disableUnit = "systemctl --user disable com.velmora.orvanta.host.service";
const std::string isEnabled = "systemctl --user is-enabled com.velmora.orvanta.host.service";
const std::string reload = "systemctl --user daemon-reload";

std::string contentsOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The expected entry, spelled out apart from the code that writes it. It does no escaping, so it
// fits only paths without quotes, backslashes, percent signs and the like; a space is fine inside
// the quotes.
std::string entryFor(const std::string& path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta Host\n"
           "TryExec=" +
           path +
           "\n"
           "Exec=env XPC_SERVICE_NAME=com.velmora.orvanta.host \"" +
           path + "\"\n";
}

// The config folder is named after the pid and the test, so tests that run side by side don't
// meet. An agent gets the runner that is current when make() is called, so a test that replaces
// the runner has to call make() again.
class LaunchAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = fs::temp_directory_path() /
                 ("orvanta-agent-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(config);
    }
    void TearDown() override { fs::remove_all(config); }

    // The agent made before is destroyed here, so a reference returned by an earlier call must not
    // be used any more.
    LaunchAgent& make(const std::string& executable = installed,
                      std::optional<std::string> serviceName = std::nullopt) {
        agent.emplace(LaunchAgent::Parts{executable, "/home/ada", config, std::move(serviceName),
                                         runner, settings});
        return *agent;
    }
    void withUserManager() { runner->answers[isRunning] = {0, "running\n", ""}; }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // The unit an earlier version wrote, enabled as systemctl enables it.
    void earlierUnit(bool enabled) {
        const auto unit = config / "systemd/user/com.velmora.orvanta.host.service";
        write(unit, "[Service]\nExecStart=\"/opt/old/orvanta-host\"\n\n[Install]\n"
                    "WantedBy=default.target\n");
        // A disabled unit is the unit file alone; what enables it is the link in
        // default.target.wants made below.
        if (!enabled)
            return;
        const auto wants = unit.parent_path() / "default.target.wants" / unit.filename();
        fs::create_directories(wants.parent_path());
        fs::create_symlink(unit, wants);
        runner->answers[isEnabled] = {0, "enabled\n", ""};
        // As systemctl disables it.
        runner->onRun = [this, wants](const std::string& command) {
            // The link goes only when the test has stored no answer for the disable command. With
            // a stored failure it stays, as it would after a systemctl that failed.
            const auto answer = runner->answers.find(command);
            if (command == disableUnit && answer == runner->answers.end())
                fs::remove(wants);
        };
    }
    bool unitLeft() const {
        const auto user = config / "systemd/user";
        // The link is tested with is_symlink because exists follows links: once the unit file is
        // gone, a link left behind would dangle and go unnoticed.
        return fs::exists(user / "com.velmora.orvanta.host.service") ||
               fs::is_symlink(user / "default.target.wants/com.velmora.orvanta.host.service");
    }

    fs::path config;
    std::shared_ptr<test::FakeRunner> runner = std::make_shared<test::FakeRunner>();
    std::shared_ptr<test::MemoryAgentSettings> settings =
        std::make_shared<test::MemoryAgentSettings>();
    std::optional<LaunchAgent> agent;
    Log::Capture log;
};

// Whatever service manager the user has, the desktop starts the host as the graphical session
// starts, with its display: a user manager reaches its default target at any login, an SSH login
// among them, before any display is there.
TEST_F(LaunchAgentTest, StartAtLoginIsAnAutostartEntryWithOrWithoutAUserManager) {
    for (const bool userManager : {false, true}) {
        fs::remove_all(config);
        runner = std::make_shared<test::FakeRunner>();
        // A team left from before has to vanish on registering: the settings expected below hold
        // the path alone.
        settings->values = {{"loginItemSigningTeam", "OLDTEAM"}};
        if (userManager)
            withUserManager();
        auto& login = make("/opt/Orvanta Host/bin/orvanta-host");

        login.setRegistered(true);
        EXPECT_EQ(contentsOf(config / "autostart/com.velmora.orvanta.host.desktop"),
                  entryFor("/opt/Orvanta Host/bin/orvanta-host"));
        // Mode 0644: only the owner may write, while everyone may read the entry.
        EXPECT_EQ(fs::status(login.autostartFile()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        EXPECT_FALSE(unitLeft());
        EXPECT_EQ(settings->values,
                  (std::map<std::string, std::string>{
                      {"loginItemBundlePath", "/opt/Orvanta Host/bin/orvanta-host"}}));
        EXPECT_EQ(login.status(), LaunchAgent::Status::enabled);
        // With no unit on disk there is nothing to ask the service manager, even when one runs.
        EXPECT_TRUE(runner->commands.empty()) << userManager;
        EXPECT_TRUE(log.lines().empty());

        // Turning it off takes away the recorded path along with the file, so the settings end up
        // empty.
        login.setRegistered(false);
        EXPECT_FALSE(fs::exists(login.autostartFile()));
        EXPECT_EQ(login.status(), LaunchAgent::Status::notEnabled);
        EXPECT_TRUE(settings->values.empty());
    }
}

TEST_F(LaunchAgentTest, TheProgramsPathIsQuotedInExecAndEscapedInTryExec) {
    struct Case {
        std::string path;
        std::string exec;
        std::string tryExec;
    };
    // Exec is escaped twice: the quoting rule turns a"b\c into a\"b\\c, then the rule for strings
    // in desktop entries doubles each backslash, giving a\\"b\\\\c. TryExec isn't quoted, so only
    // the second rule applies and the quote stays as it is. A percent sign is doubled in Exec
    // alone, where it would otherwise begin a field code.
    const Case cases[] = {
        {"/usr/bin/orvanta-host", R"("/usr/bin/orvanta-host")", "/usr/bin/orvanta-host"},
        {"/opt/Orvanta Host/orvanta-host", R"("/opt/Orvanta Host/orvanta-host")",
         "/opt/Orvanta Host/orvanta-host"},
        {R"(/home/ada/a"b\c)", R"("/home/ada/a\\"b\\\\c")", R"(/home/ada/a"b\\c)"},
        {"/home/ada/100%/$HOME`x`", R"("/home/ada/100%%/\\$HOME\\`x\\`")",
         "/home/ada/100%/$HOME`x`"},
        {"/home/ada/it's;here", R"("/home/ada/it's;here")", "/home/ada/it's;here"},
    };
    for (const auto& c : cases) {
        const auto entry = LaunchAgent::autostartText(c.path);
        // The newlines at both ends make the check cover the whole line, so text added before or
        // after the value is noticed.
        EXPECT_NE(
            entry.find("\nExec=env XPC_SERVICE_NAME=com.velmora.orvanta.host " + c.exec + "\n"),
            std::string::npos)
            << c.path;
        EXPECT_NE(entry.find("\nTryExec=" + c.tryExec + "\n"), std::string::npos) << c.path;
    }
}

TEST_F(LaunchAgentTest, APathWithAControlCharacterIsRefusedAndNothingChanges) {
    // The entry has one key to a line, so the newline in the first path would end its line and add
    // an Exec key of the path's own choosing.
    for (const std::string path :
         {"/opt/a\nExec=/bin/evil", "/opt/a\tb", "/opt/a\rb", "/opt/\x1b[0m", "/opt/\x7f"}) {
        settings->values = {{"loginItemBundlePath", installed}};
        auto& login = make(path);
        EXPECT_THROW(login.setRegistered(true), LaunchAgent::Failure);
        EXPECT_FALSE(fs::exists(login.autostartFile()));
        // The recorded path survives, so the refusal has to come before the settings are touched.
        EXPECT_EQ(settings->values.at("loginItemBundlePath"), installed);
    }
}

// An earlier version's unit started the host at any login, display or not: the launch replaces
// it by the entry for the program it started, and turning Start at Login on or off removes it.
TEST_F(LaunchAgentTest, AnEarlierVersionsUnitIsReplacedByTheEntryForTheProgramItStarted) {
    struct Case {
        std::string name;
        bool userManager;
        bool enabled;
        std::optional<std::string> recorded;
        std::vector<std::string> commands;
    };
    // With a user manager the unit is disabled through systemctl and the manager reloaded, even if
    // the unit was already disabled. Without one, is-system-running is the only command, yet the
    // result must still follow `enabled`, so it has to come from the files on disk.
    const Case cases[] = {
        {"enabled, with a user manager",
         true,
         true,
         "/opt/old/orvanta-host",
         {isRunning, isEnabled, disableUnit, reload}},
        {"enabled, without one", false, true, "/opt/old/orvanta-host", {isRunning}},
        {"nothing recorded", false, true, std::nullopt, {isRunning}},
        {"disabled",
         true,
         false,
         "/opt/old/orvanta-host",
         {isRunning, isEnabled, disableUnit, reload}},
    };
    for (const auto& c : cases) {
        fs::remove_all(config);
        runner = std::make_shared<test::FakeRunner>();
        log.clear();
        settings->values.clear();
        if (c.recorded)
            settings->values["loginItemBundlePath"] = *c.recorded;
        if (c.userManager)
            withUserManager();
        earlierUnit(c.enabled);
        auto& login = make();
        EXPECT_EQ(login.status(),
                  c.enabled ? LaunchAgent::Status::enabled : LaunchAgent::Status::notEnabled)
            << c.name;
        // Asking for the status may have run commands of its own; they are dropped so that the
        // list below holds only those of replaceUnit.
        runner->commands.clear();
        runner->answers[isRunning] =
            c.userManager ? CommandResult{0, "running\n", ""} : CommandResult{1, "offline\n", ""};
        // A new agent, so the commands are those of one that has asked nothing yet.
        auto& fresh = make();

        EXPECT_EQ(fresh.replaceUnit(), c.enabled) << c.name;
        EXPECT_FALSE(unitLeft()) << c.name;
        EXPECT_EQ(runner->commands, c.commands) << c.name;
        // The recorded path decides which program the entry starts. With nothing recorded it is
        // the running one, /usr/bin/orvanta-host, although the unit's ExecStart names
        // /opt/old/orvanta-host.
        const std::string program = c.recorded.value_or(installed);
        // A disabled unit is cleared away without an entry in its place: start at login was off
        // and has to stay off.
        if (!c.enabled) {
            EXPECT_FALSE(fs::exists(fresh.autostartFile())) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(contentsOf(fresh.autostartFile()), entryFor(program)) << c.name;
        EXPECT_EQ(
            log.lines(),
            std::vector<std::string>{"host-app: start at login now launches " + program +
                                     " as the graphical session starts (an autostart entry), no "
                                     "longer as the user's service manager starts"})
            << c.name;
        // With the unit gone a second call finds nothing to replace, so it can be repeated at each
        // launch.
        EXPECT_FALSE(fresh.replaceUnit()) << c.name;
    }

    // Both directions have to remove the unit; if it stayed after turning start at login off, the
    // host would still start at login.
    for (const bool on : {true, false}) {
        fs::remove_all(config);
        runner = std::make_shared<test::FakeRunner>();
        withUserManager();
        earlierUnit(true);
        make().setRegistered(on);
        EXPECT_FALSE(unitLeft()) << on;
        EXPECT_EQ(fs::exists(agent->autostartFile()), on);
        EXPECT_TRUE(runner->ran(disableUnit)) << on;
    }
}

TEST_F(LaunchAgentTest, AUnitThatCannotBeDisabledLeavesEverythingAsItWas) {
    struct Case {
        CommandResult answer;
        std::string failure;
    };
    // The two ways a command can fail: it ends with a status other than 0, or it gives no status
    // and the runner's reason is passed on.
    const Case cases[] = {
        {{1, "", ""}, disableUnit + " exited 1"},
        {{std::nullopt, "", "still running after 10 s"},
         disableUnit + " failed to run: still running after 10 s"},
    };
    for (const auto& c : cases) {
        fs::remove_all(config);
        withUserManager();
        earlierUnit(true);
        // The stored answer also keeps the fixture from removing the link, so the unit remains
        // enabled.
        runner->answers[disableUnit] = c.answer;
        settings->values = {{"loginItemBundlePath", "/opt/old/orvanta-host"}};
        // Caught by hand because the message is compared as well; reaching the line after the call
        // means that nothing was thrown.
        try {
            make().setRegistered(true);
            ADD_FAILURE() << "registered";
        } catch (const LaunchAgent::Failure& error) {
            EXPECT_EQ(std::string(error.what()), c.failure);
        }
        EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/old/orvanta-host");
        // The unit has to be disabled before the entry is written. In the other order a failure
        // would leave both in place, and the host would be started twice.
        EXPECT_FALSE(fs::exists(agent->autostartFile()));

        log.clear();
        // The same failure doesn't throw here: replaceUnit answers false and logs the reason, so
        // the launch can go on.
        EXPECT_FALSE(agent->replaceUnit());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"host-app: replacing the systemd user unit "
                                           "com.velmora.orvanta.host.service by an autostart entry "
                                           "failed: " +
                                           c.failure});
        EXPECT_FALSE(fs::exists(agent->autostartFile()));
    }
}

TEST_F(LaunchAgentTest, StatusIsTheEntrysOrAnEarlierUnits) {
    struct Case {
        std::optional<std::string> entry;
        std::optional<bool> unitEnabled;
        LaunchAgent::Status status;
    };
    using Status = LaunchAgent::Status;
    const std::string entry = "[Desktop Entry]\nType=Application\n";
    // An entry counts as on unless Hidden=true or X-GNOME-Autostart-enabled=false turns it off. An
    // enabled unit is enough by itself, as the last case shows with an entry that is turned off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, Status::notEnabled},
        {entry, std::nullopt, Status::enabled},
        {entry + "Hidden=true\n", std::nullopt, Status::notEnabled},
        {entry + "X-GNOME-Autostart-enabled=false\n", std::nullopt, Status::notEnabled},
        {std::nullopt, true, Status::enabled},
        {std::nullopt, false, Status::notEnabled},
        {entry + "Hidden=true\n", true, Status::enabled},
    };
    // The outcome must not depend on whether a user manager answers, so each case runs both ways.
    for (const bool userManager : {false, true}) {
        for (const auto& c : cases) {
            runner = std::make_shared<test::FakeRunner>();
            fs::remove_all(config);
            if (userManager)
                withUserManager();
            if (c.unitEnabled)
                earlierUnit(*c.unitEnabled);
            auto& login = make();
            if (c.entry)
                write(login.autostartFile(), *c.entry);
            EXPECT_EQ(login.status(), c.status) << c.entry.value_or("-") << " " << userManager;
            // Nothing asks the service manager unless a unit is there.
            EXPECT_EQ(runner->commands.empty(), !c.unitEnabled.has_value());
        }
    }
}

TEST_F(LaunchAgentTest, ReRegistersOnlyForAnInstalledCopyTheEntryDoesNotStart) {
    struct Case {
        std::string name;
        std::string executable;
        std::optional<std::string> serviceName;
        std::optional<std::string> recordedPath;
        std::optional<std::string> recordedTeam;
        bool reRegistered;
        std::optional<std::string> recordedAfter;
        std::string line;
    };
    const std::string old = "/opt/old/orvanta-host";
    const std::string build = "/home/ada/src/build/orvanta-host";
    const std::string label = "com.velmora.orvanta.host";
    const std::string moved = "host-app: start at login now launches " + installed + " (team none)";
    // Re-registering takes an installed copy and a recorded path or team that differs from its
    // own; this agent has no team, so a recorded OLDTEAM counts as a change. The supervised copy
    // was started under the service's label: it records its own path and leaves the entry alone,
    // so nothing is re-registered.
    const Case cases[] = {
        {"unchanged", installed, std::nullopt, installed, std::nullopt, false, installed, ""},
        {"moved", installed, std::nullopt, old, std::nullopt, true, installed, moved},
        {"never recorded", installed, std::nullopt, std::nullopt, std::nullopt, true, installed,
         moved},
        {"team changed", installed, std::nullopt, installed, "OLDTEAM", true, installed, moved},
        {"not installed", build, std::nullopt, old, std::nullopt, false, old, ""},
        {"supervised", build, label, old, std::nullopt, false, build, ""},
    };
    for (const auto& c : cases) {
        log.clear();
        fs::remove_all(config);
        settings->values.clear();
        if (c.recordedPath)
            settings->values["loginItemBundlePath"] = *c.recordedPath;
        if (c.recordedTeam)
            settings->values["loginItemSigningTeam"] = *c.recordedTeam;
        auto& login = make(c.executable, c.serviceName);
        // The entry exists in each of these cases, so start at login is on and only the records
        // and the kind of copy decide.
        write(login.autostartFile(), entryFor(c.recordedPath.value_or(old)));

        EXPECT_EQ(login.reRegisterIfMoved(), c.reRegistered) << c.name;
        EXPECT_EQ(settings->text("loginItemBundlePath"), c.recordedAfter) << c.name;
        // Unless the copy registers again, the file must stay as written above. In the supervised
        // case it still names the old path while the record names the build.
        EXPECT_EQ(contentsOf(login.autostartFile()),
                  entryFor(c.reRegistered ? installed : c.recordedPath.value_or(old)))
            << c.name;
        EXPECT_EQ(log.lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
    }

    // Without an entry start at login is off. Nothing is recorded either, which led to registering
    // in the case above, but here it must not turn start at login on.
    fs::remove_all(config);
    settings->values.clear();
    EXPECT_FALSE(make().reRegisterIfMoved()) << "not enabled";
    EXPECT_FALSE(fs::exists(agent->autostartFile()));
}

} // namespace
} // namespace orvanta
