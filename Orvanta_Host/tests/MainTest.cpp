#include "OrvantaKit/transport/tests/QtTestApp.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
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

// The host program on a data folder of its own, its settings beside it, without a display server.
class Host {
public:
    explicit Host(const fs::path& data, const QStringList& more = {}) {
        test::qtApp();
        process.setProgram(QStringLiteral(ORVANTA_HOST_PROGRAM));
        // Outside a private network the host must not announce itself.
        process.setArguments(QStringList{QStringLiteral("--data-folder"),
                                         QString::fromStdString(data),
                                         QStringLiteral("--no-advert")} +
                             more);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((data / "config").string()));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(environment);
        process.start();
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Host() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits until the output holds `text`; the output so far.
    std::string waitFor(const std::string& text) {
        test::runUntil([&] {
            output += process.readAllStandardOutput().toStdString();
            return output.find(text) != std::string::npos;
        });
        return output;
    }

    // Sends the signal; the exit code, or -1 when the host did not end normally. A host that
    // already ended has no process to signal: its id reads 0, which would signal the whole group.
    int stop(int signal) {
        if (process.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    QProcess process;
    std::string output;
};

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("orvanta-host-" + std::to_string(::getpid()));
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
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

// Whoever else can place or swap a file in the host's folders can hand it a key of theirs and a
// device list signed with it: the host refuses such a folder with one line and never listens.
TEST_F(HostProgramTest, RefusesADataFolderAnotherUserControls) {
    const auto secrets = folder / FileSecretStore::folderName;
    const auto makeKey = [&] {
        FileSecretStore store(secrets);
        KeychainIdentityStore keys(std::make_shared<FileSecretStore>(secrets), "host");
        keys.save(Bytes(32, 7));
        return store.itemFile({KeychainIdentityStore::defaultService, "host"});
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
             const auto planted = folder.parent_path() / (folder.filename().string() + ".item");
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
        fs::remove(folder.parent_path() / (folder.filename().string() + ".item"));
        c.spoil();
        Host host(folder);
        ASSERT_TRUE(host.process.waitForFinished(10000)) << c.name;
        EXPECT_EQ(host.process.exitCode(), 1) << c.name;
        const auto output = host.waitFor(" — not starting\n");
        const std::string line = "host: the " +
                                 std::string(c.named == folder ? "data" : "secrets") + " folder " +
                                 c.named.string() + " ";
        EXPECT_NE(output.find(line), std::string::npos) << c.name << "\n" << output;
        EXPECT_NE(output.find(c.problem + " — not starting\n"), std::string::npos) << c.name << "\n"
                                                                                   << output;
        EXPECT_EQ(output.find("host: listening"), std::string::npos) << c.name;
    }
    fs::remove(folder.parent_path() / (folder.filename().string() + ".item"));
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
