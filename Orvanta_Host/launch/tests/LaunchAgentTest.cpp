#include "Orvanta_Host/launch/LaunchAgent.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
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
const std::string unitCommand = "systemctl --user enable com.velmora.orvanta.host.service";
const std::string isEnabled = "systemctl --user is-enabled com.velmora.orvanta.host.service";
const std::string startCommand = "systemctl --user start com.velmora.orvanta.host.service";

std::string contentsOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class LaunchAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = fs::temp_directory_path() /
                 ("orvanta-agent-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(config);
    }
    void TearDown() override { fs::remove_all(config); }

    LaunchAgent& make(const std::string& executable = installed,
                      std::optional<std::string> serviceName = std::nullopt) {
        agent.emplace(LaunchAgent::Parts{executable, "/home/ada", config, std::move(serviceName),
                                         runner, settings, scheduler, scheduler->clock()});
        return *agent;
    }
    void withUserManager() {
        runner->answers["systemctl --user is-system-running"] = {0, "running\n", ""};
    }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    fs::path config;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<test::FakeRunner> runner = std::make_shared<test::FakeRunner>();
    std::shared_ptr<test::MemoryAgentSettings> settings =
        std::make_shared<test::MemoryAgentSettings>();
    std::optional<LaunchAgent> agent;
    Log::Capture log;
};

TEST_F(LaunchAgentTest, StartAtLoginWritesTheUnitEnablesItAndRecordsThisCopy) {
    withUserManager();
    auto& login = make("/opt/Orvanta Host/bin/orvanta-host");
    settings->values["loginItemSigningTeam"] = "OLDTEAM";
    // Left from a login without a service manager: it would start a second copy.
    write(login.autostartFile(), "[Desktop Entry]\n");

    login.setRegistered(true);
    EXPECT_EQ(contentsOf(config / "systemd/user/com.velmora.orvanta.host.service"),
              "[Unit]\n"
              "Description=Orvanta Host\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"/opt/Orvanta Host/bin/orvanta-host\"\n"
              "Environment=XPC_SERVICE_NAME=com.velmora.orvanta.host\n"
              "Restart=on-failure\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
    EXPECT_EQ(fs::status(login.unitFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(runner->commands,
              (std::vector<std::string>{"systemctl --user is-system-running",
                                        "systemctl --user daemon-reload", unitCommand}));
    EXPECT_EQ(settings->values,
              (std::map<std::string, std::string>{
                  {"loginItemBundlePath", "/opt/Orvanta Host/bin/orvanta-host"}}));
    EXPECT_FALSE(fs::exists(login.autostartFile()));
}

TEST_F(LaunchAgentTest, TheProgramsPathIsQuotedForSystemdAndForTheAutostartEntry) {
    struct Case {
        std::string path;
        std::string execStart;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/orvanta-host", R"("/usr/bin/orvanta-host")", R"("/usr/bin/orvanta-host")"},
        {"/opt/Orvanta Host/orvanta-host", R"("/opt/Orvanta Host/orvanta-host")",
         R"("/opt/Orvanta Host/orvanta-host")"},
        {R"(/home/ada/a"b\c)", R"("/home/ada/a\"b\\c")", R"("/home/ada/a\\"b\\\\c")"},
        {"/home/ada/100%/$HOME`x`", R"("/home/ada/100%%/$$HOME`x`")",
         R"("/home/ada/100%%/\\$HOME\\`x\\`")"},
        {"/home/ada/it's;here", R"("/home/ada/it's;here")", R"("/home/ada/it's;here")"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(LaunchAgent::unitText(c.path).find("\nExecStart=" + c.execStart + "\n"),
                  std::string::npos)
            << c.path;
        EXPECT_NE(LaunchAgent::autostartText(c.path).find(
                      "\nExec=env XPC_SERVICE_NAME=com.velmora.orvanta.host " + c.exec + "\n"),
                  std::string::npos)
            << c.path;
    }
}

TEST_F(LaunchAgentTest, APathWithAControlCharacterIsRefusedAndNothingChanges) {
    for (const bool userManager : {true, false}) {
        for (const std::string path : {"/opt/a\nExecStartPre=/bin/evil", "/opt/a\tb", "/opt/a\rb",
                                       "/opt/\x1b[0m", "/opt/\x7f"}) {
            runner = std::make_shared<test::FakeRunner>();
            if (userManager)
                withUserManager();
            settings->values = {{"loginItemBundlePath", installed}};
            auto& login = make(path);
            EXPECT_THROW(login.setRegistered(true), LaunchAgent::Failure);
            EXPECT_FALSE(fs::exists(login.unitFile()));
            EXPECT_FALSE(fs::exists(login.autostartFile()));
            EXPECT_FALSE(runner->ran(unitCommand));
            EXPECT_EQ(settings->values.at("loginItemBundlePath"), installed);
        }
    }
}

TEST_F(LaunchAgentTest, AFailedSystemctlThrowsItsLineAndLeavesTheSettingsAlone) {
    struct Case {
        CommandResult answer;
        std::string failure;
    };
    const Case cases[] = {
        {{1, "", ""}, unitCommand + " exited 1"},
        {{std::nullopt, "", "still running after 10 s"},
         unitCommand + " failed to run: still running after 10 s"},
    };
    for (const auto& c : cases) {
        withUserManager();
        runner->answers[unitCommand] = c.answer;
        settings->values = {{"loginItemBundlePath", "/opt/old/orvanta-host"}};
        try {
            make().setRegistered(true);
            ADD_FAILURE() << "registered";
        } catch (const LaunchAgent::Failure& error) {
            EXPECT_EQ(std::string(error.what()), c.failure);
        }
        EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/old/orvanta-host");
    }
}

TEST_F(LaunchAgentTest, SwitchingOffDisablesTheUnitAndForgetsTheCopy) {
    withUserManager();
    auto& login = make();
    login.setRegistered(true);
    runner->commands.clear();

    login.setRegistered(false);
    EXPECT_EQ(runner->commands,
              (std::vector<std::string>{"systemctl --user disable com.velmora.orvanta.host.service",
                                        "systemctl --user daemon-reload"}));
    EXPECT_FALSE(fs::exists(login.unitFile()));
    EXPECT_TRUE(settings->values.empty());
}

TEST_F(LaunchAgentTest, WithoutAUserManagerAnAutostartEntryStartsTheHostAndNothingIsKickstarted) {
    auto& login = make("/opt/Orvanta Host/bin/orvanta-host");
    login.setRegistered(true);
    EXPECT_EQ(contentsOf(config / "autostart/com.velmora.orvanta.host.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvanta Host\n"
              "Exec=env XPC_SERVICE_NAME=com.velmora.orvanta.host \"/opt/Orvanta "
              "Host/bin/orvanta-host\"\n");
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/Orvanta Host/bin/orvanta-host");
    EXPECT_EQ(login.status(), LaunchAgent::Status::enabled);
    EXPECT_FALSE(login.kickstart());
    EXPECT_EQ(runner->commands, std::vector<std::string>{"systemctl --user is-system-running"});
    EXPECT_TRUE(log.lines().empty());

    login.setRegistered(false);
    EXPECT_FALSE(fs::exists(login.autostartFile()));
    EXPECT_EQ(login.status(), LaunchAgent::Status::notEnabled);
}

TEST_F(LaunchAgentTest, StatusIsTheUnitsOrTheAutostartEntrys) {
    struct Case {
        bool userManager;
        std::string isEnabledOutput;
        std::optional<std::string> entry;
        LaunchAgent::Status status;
    };
    using Status = LaunchAgent::Status;
    const std::string entry = "[Desktop Entry]\nType=Application\n";
    const Case cases[] = {
        {true, "enabled\n", std::nullopt, Status::enabled},
        {true, "disabled\n", std::nullopt, Status::notEnabled},
        {true, "masked\n", std::nullopt, Status::notEnabled},
        {true, "", std::nullopt, Status::notEnabled},
        {false, "enabled\n", std::nullopt, Status::notEnabled},
        {false, "", entry, Status::enabled},
        {false, "", entry + "Hidden=true\n", Status::notEnabled},
        {true, "disabled\n", entry + "X-GNOME-Autostart-enabled=false\n", Status::notEnabled},
        {true, "disabled\n", entry, Status::enabled},
    };
    for (const auto& c : cases) {
        runner = std::make_shared<test::FakeRunner>();
        fs::remove_all(config);
        if (c.userManager)
            withUserManager();
        runner->answers[isEnabled] = {0, c.isEnabledOutput, ""};
        auto& login = make();
        if (c.entry)
            write(login.autostartFile(), *c.entry);
        EXPECT_EQ(login.status(), c.status)
            << c.userManager << " " << c.isEnabledOutput << " " << c.entry.value_or("-");
    }
}

TEST_F(LaunchAgentTest, AKickstartThatFailsSaysSo) {
    struct Case {
        CommandResult answer;
        bool started;
        std::string line;
    };
    const Case cases[] = {
        {{0, "", ""}, true, ""},
        {{5, "", ""}, false, "host-app: " + startCommand + " exited 5"},
        {{std::nullopt, "", "No such file or directory"},
         false,
         "host-app: " + startCommand + " failed to run: No such file or directory"},
    };
    for (const auto& c : cases) {
        log.clear();
        withUserManager();
        runner->answers[startCommand] = c.answer;
        EXPECT_EQ(make().kickstart(), c.started);
        EXPECT_EQ(log.lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

TEST_F(LaunchAgentTest, ReRegistersOnlyForAnInstalledCopyTheAgentDoesNotStart) {
    struct Case {
        std::string name;
        std::string executable;
        std::optional<std::string> serviceName;
        std::optional<std::string> recordedPath;
        std::optional<std::string> recordedTeam;
        bool enableFails;
        bool reRegistered;
        std::optional<std::string> recordedAfter;
        std::string line;
    };
    const std::string old = "/opt/old/orvanta-host";
    const std::string build = "/home/ada/src/build/orvanta-host";
    const std::string label = "com.velmora.orvanta.host";
    const std::string moved = "host-app: start at login now launches " + installed + " (team none)";
    const Case cases[] = {
        {"unchanged", installed, std::nullopt, installed, std::nullopt, false, false, installed,
         ""},
        {"moved", installed, std::nullopt, old, std::nullopt, false, true, installed, moved},
        {"never recorded", installed, std::nullopt, std::nullopt, std::nullopt, false, true,
         installed, moved},
        {"team changed", installed, std::nullopt, installed, "OLDTEAM", false, true, installed,
         moved},
        {"not installed", build, std::nullopt, old, std::nullopt, false, false, old, ""},
        {"supervised", build, label, old, std::nullopt, false, false, build, ""},
        {"enable fails", installed, std::nullopt, old, std::nullopt, true, false, old,
         "host-app: re-registering launch agent com.velmora.orvanta.host.service for " + installed +
             " failed: " + unitCommand + " exited 1"},
    };
    for (const auto& c : cases) {
        log.clear();
        runner = std::make_shared<test::FakeRunner>();
        withUserManager();
        runner->answers[isEnabled] = {0, "enabled\n", ""};
        if (c.enableFails)
            runner->answers[unitCommand] = {1, "", ""};
        settings->values.clear();
        if (c.recordedPath)
            settings->values["loginItemBundlePath"] = *c.recordedPath;
        if (c.recordedTeam)
            settings->values["loginItemSigningTeam"] = *c.recordedTeam;

        EXPECT_EQ(make(c.executable, c.serviceName).reRegisterIfMoved(), c.reRegistered) << c.name;
        EXPECT_EQ(settings->text("loginItemBundlePath"), c.recordedAfter) << c.name;
        EXPECT_EQ(runner->ran(unitCommand), c.reRegistered || c.enableFails) << c.name;
        EXPECT_EQ(log.lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
    }

    runner = std::make_shared<test::FakeRunner>();
    withUserManager();
    settings->values.clear();
    EXPECT_FALSE(make().reRegisterIfMoved()) << "not enabled";
    EXPECT_FALSE(runner->ran(unitCommand));
}

} // namespace
} // namespace orvanta
