#include "OrvantaKit/transport/tests/QtTestApp.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

fs::path runtimeFolder() {
    return fs::temp_directory_path() / ("orvanta-host-runtime-" + std::to_string(::getpid()));
}

// The host program on a data folder of its own, its settings beside it, without a display server
// unless `display` names one; with `wrapper`, that program starts the host with its arguments.
class Host {
public:
    // `inChild` runs in the child just before the host program starts.
    explicit Host(const fs::path& data, const QStringList& more = {},
                  std::function<void()> inChild = {}, const QString& display = {},
                  const QString& wrapper = {})
        : log(data / "state" / "Orvanta Host" / "Orvanta Host.log") {
        // Earlier runs' lines are not this run's.
        std::error_code none;
        logStart = fs::file_size(log, none);
        if (none)
            logStart = 0;
        test::qtApp();
        process.setProgram(wrapper.isEmpty() ? QStringLiteral(ORVANTA_HOST_PROGRAM) : wrapper);
        // Outside a private network the host must not announce itself.
        process.setArguments(
            (wrapper.isEmpty() ? QStringList{} : QStringList{QStringLiteral(ORVANTA_HOST_PROGRAM)}) +
            QStringList{QStringLiteral("--data-folder"), QString::fromStdString(data),
                        QStringLiteral("--no-advert")} +
            more);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((data / "config").string()));
        environment.insert("XDG_STATE_HOME", QString::fromStdString((data / "state").string()));
        // The running copies' records, private to the test program.
        const auto runtime = runtimeFolder();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        process.setProcessEnvironment(environment);
        // As from a shell: this test program ignores SIGPIPE, and children would inherit that.
        process.setChildProcessModifier([inChild] {
            std::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
            if (inChild)
                inChild();
        });
        process.start();
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Host() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits until the log holds `text`; the log so far.
    std::string waitFor(const std::string& text) {
        test::runUntil([&] {
            output = logText();
            return output.find(text) != std::string::npos;
        });
        return output;
    }
    // What this run logged.
    std::string logText() const {
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(logStart));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Sends the signal; the exit code, or -1 when the host did not end normally.
    int stop(int signal) {
        // A host that already ended has no pid, and kill(0) would hit the test's own group.
        const auto pid = static_cast<pid_t>(process.processId());
        if (pid <= 0)
            return -1;
        ::kill(pid, signal);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    fs::path log;
    std::uintmax_t logStart = 0;
    QProcess process;
    std::string output;
};

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("orvanta-host-" + std::to_string(::getpid()));
        fs::remove_all(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        fs::remove_all(runtimeFolder());
    }
    fs::path folder;
};

std::string fingerprintIn(const std::string& output) {
    static const std::regex ready(
        "host: identity key ready \\(Keychain\\), fingerprint ([0-9a-f]{16})\n");
    std::smatch match;
    if (!std::regex_search(output, match, ready))
        return "";
    return match[1];
}

const std::string reach = "host: same Wi-Fi only — this build has no rendezvous address\n";

TEST_F(HostProgramTest, RunsUntilSigtermAndKeepsItsKeyAcrossRuns) {
    std::string first;
    {
        Host host(folder);
        const auto output = host.waitFor(reach);
        first = fingerprintIn(output);
        EXPECT_NE(first, "") << output;
        EXPECT_EQ(host.process.state(), QProcess::Running);
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    Host again(folder);
    EXPECT_EQ(fingerprintIn(again.waitFor(reach)), first);
    EXPECT_EQ(again.stop(SIGINT), 0);
}

TEST_F(HostProgramTest, ABrokenKeyStoreLeavesTheHostRunning) {
    const FileSecretStore store(folder / FileSecretStore::folderName);
    fs::create_directories(folder / FileSecretStore::folderName);
    std::ofstream(store.itemFile({KeychainIdentityStore::defaultService, "host"})) << "{";
    Host host(folder);
    const auto output = host.waitFor("host: same Wi-Fi only — no identity key\n");
    EXPECT_TRUE(std::regex_search(
        output, std::regex("host: identity key unavailable \\(.+\\) — pairing can't start on "
                           "this Mac\n")))
        << output;
    EXPECT_FALSE(host.process.waitForFinished(300));
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

// Whoever else can place or swap a file in the host's folders can hand it a key of theirs and a
// device list signed with it: the host refuses such a folder with one line and never listens.
TEST_F(HostProgramTest, RefusesADataFolderAnotherUserControls) {
    const auto secrets = folder / FileSecretStore::folderName;
    const auto planted = folder.parent_path() / (folder.filename().string() + ".item");
    const auto makeKey = [&] {
        KeychainIdentityStore keys(std::make_shared<FileSecretStore>(secrets), "host");
        keys.save(Bytes(32, 7));
        return FileSecretStore(secrets).itemFile({KeychainIdentityStore::defaultService, "host"});
    };
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void()> spoil;
        fs::path named;
        std::string problem;
    } cases[] = {
        {"another user's data folder", true,
         [&] {
             fs::create_directories(folder);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         folder, "belongs to another user (uid 65534)"},
        {"a group-writable secrets folder", false,
         [&] {
             makeKey();
             fs::permissions(secrets, fs::perms(0770));
         },
         secrets, "can be changed by other users (mode 0770)"},
        {"a key item that is a link", false,
         [&] {
             const auto item = makeKey();
             fs::rename(item, planted);
             fs::create_symlink(planted, item);
         },
         secrets, ".item, a symbolic link"},
        {"a secrets folder that is a file", false,
         [&] {
             fs::create_directories(folder);
             std::ofstream(secrets) << "not a folder";
         },
         secrets, "is not a folder"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        fs::remove_all(folder);
        fs::remove(planted);
        c.spoil();
        Host host(folder);
        ASSERT_TRUE(host.process.waitForFinished(10000)) << c.name;
        EXPECT_EQ(host.process.exitCode(), 1) << c.name;
        const std::string line = std::string("host: the ") +
                                 (c.named == folder ? "data" : "secrets") + " folder " +
                                 c.named.string() + " ";
        const std::string said = host.process.readAllStandardError().toStdString();
        EXPECT_EQ(said.rfind("orvanta-host: " + line, 0), 0u) << c.name << "\n" << said;
        EXPECT_NE(said.find(c.problem + " — not starting\n"), std::string::npos) << c.name << "\n"
                                                                                 << said;
        EXPECT_EQ(host.logText().find("host: listening"), std::string::npos) << c.name;
    }
    fs::remove(planted);
}

TEST_F(HostProgramTest, MakesItsOwnFreshFolderPrivate) {
    Host host(folder);
    host.waitFor(reach);
    for (const auto& made : {folder, folder / FileSecretStore::folderName}) {
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, WithoutADisplayServerTheDesktopIsSimulated) {
    Host host(folder);
    const auto output = host.waitFor(reach);
    EXPECT_NE(output.find("host: no display server — the desktop is simulated\n"),
              std::string::npos)
        << output;
    struct stat status {};
    ASSERT_EQ(::stat((folder / "config" / "Orvanta Host").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, RunsOnTheXServerDisplayNamesAndFallsBackWhenNoneAnswers) {
    {
        Host host(folder, {}, {}, {}, QStringLiteral(ORVANTA_X11_SESSION));
        const auto output = host.waitFor(reach);
        EXPECT_TRUE(std::regex_search(output,
                                      std::regex("host: desktop: X11 on :[0-9]+ \\(1 monitor\\)\n")))
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    {
        Host host(folder, {QStringLiteral("--desktop"), QStringLiteral("x11")}, {},
                  QStringLiteral(":4999"));
        const auto output = host.waitFor(reach);
        EXPECT_NE(output.find("host: no X server answers on :4999 — the desktop is simulated\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    Host host(folder, {QStringLiteral("--desktop"), QStringLiteral("x11")});
    const auto output = host.waitFor(reach);
    EXPECT_NE(output.find("host: DISPLAY names no X server — the desktop is simulated\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, RunsOnADesktopSceneAndRefusesOneThatCannotBeUsed) {
    fs::create_directories(folder);
    const auto scene = folder / "scene.json";
    std::ofstream(scene) << R"({"displays": [{"id": 3, "bounds": [0, 0, 2560, 1440]}]})";
    {
        Host host(folder, {QStringLiteral("--desktop"), QString::fromStdString(scene.string())});
        const auto output = host.waitFor(reach);
        EXPECT_NE(output.find("host: the desktop is simulated (scene " + scene.string() + ")\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    std::ofstream(scene) << R"({"displays": []})";
    Host broken(folder, {QStringLiteral("--desktop"), QString::fromStdString(scene.string())});
    ASSERT_TRUE(broken.process.waitForFinished(5000));
    EXPECT_EQ(broken.process.exitCode(), 2);
    EXPECT_EQ(broken.process.readAllStandardError().toStdString(),
              "orvanta-host: the desktop scene can't be used: " + scene.string() +
                  ": displays: expects from 1 to 16 displays\n");
}

TEST_F(HostProgramTest, EveryLineGoesToTheStampedLogWhichBeginsWithTheStartedLine) {
    Host host(folder);
    const auto output = host.waitFor(reach);
    const auto firstLine = output.substr(0, output.find('\n'));
    EXPECT_TRUE(std::regex_match(
        firstLine, std::regex("\\d\\d:\\d\\d\\.\\d{3} host-app: started \\d{4}-\\d\\d-\\d\\d "
                              "\\d\\d:\\d\\d:\\d\\d \\+0000 pid \\d+, build .+")))
        << firstLine;
    EXPECT_NE(firstLine.find(" pid " + std::to_string(host.process.processId()) + ", build "),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(output, std::regex("\\n\\d\\d:\\d\\d\\.\\d{3} " + reach)))
        << output;
    // Without a display the status item's line is logged instead.
    EXPECT_NE(host.waitFor("host-app: status: No devices can reach this Mac yet\n")
                  .find("host-app: status: No devices can reach this Mac yet\n"),
              std::string::npos)
        << host.output;
    struct stat status {};
    ASSERT_EQ(::stat((folder / "state" / "Orvanta Host").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(host.stop(SIGTERM), 0);
    EXPECT_EQ(host.process.readAllStandardOutput().toStdString(), "");
    // Written before the exit: the last lines are in the log.
    EXPECT_NE(host.logText().find("host: "), std::string::npos);
}

TEST_F(HostProgramTest, OneCopyServesADataFolder) {
    Host first(folder);
    first.waitFor(reach);
    const fs::path other = folder.string() + "-other";
    fs::remove_all(other);
    {
        Host elsewhere(other);
        EXPECT_NE(elsewhere.waitFor(reach).find(reach), std::string::npos);
        EXPECT_EQ(elsewhere.stop(SIGTERM), 0);
    }
    fs::remove_all(other);

    Host second(folder);
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_NE(second.logText().find("host-app: another Orvanta Host is running — exiting\n"),
              std::string::npos)
        << second.logText();
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, WithoutALogAClosedStandardOutputDoesNotEndTheHost) {
    fs::create_directories(folder);
    // The log's folder can't be made under a file.
    std::ofstream(folder / "state") << "not a folder";
    // Standard output on a pipe of the test's own, which it can close as `head -1` would.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Host host(folder, {}, [write = ends[1]] { ::dup2(write, STDOUT_FILENO); });
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    while (output.find(", not advertising\n") == std::string::npos) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    ASSERT_NE(output.find(reach), std::string::npos) << output;
    EXPECT_EQ(output.find("host-app: started"), std::string::npos) << output;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(output, port, std::regex("listening on port ([0-9]+)")));

    // A visitor the host writes a line about, to nobody.
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(std::stoi(port[1])));
    ASSERT_TRUE(visitor.waitForConnected(5000));
    visitor.write("GET / HTTP/1.1\r\n\r\n");
    visitor.waitForBytesWritten(1000);
    EXPECT_FALSE(host.process.waitForFinished(1000));
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, AnUnknownArgumentIsRefused) {
    test::qtApp();
    QProcess process;
    process.start(QStringLiteral(ORVANTA_HOST_PROGRAM), {QStringLiteral("--bogus")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_NE(process.readAllStandardError().toStdString().find("usage:"), std::string::npos);
}

} // namespace
} // namespace orvanta
