#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The host program on a data folder of its own.
class Host {
public:
    explicit Host(const fs::path& data) {
        test::qtApp();
        process.setProgram(QStringLiteral(ORVANTA_HOST_PROGRAM));
        // Outside a private network the host must not announce itself.
        process.setArguments({QStringLiteral("--data-folder"), QString::fromStdString(data),
                              QStringLiteral("--no-advert")});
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

    // Sends the signal; the exit code, or -1 when the host did not end normally.
    int stop(int signal) {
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
    fs::create_directories(folder);
    std::ofstream(folder / "secrets") << "not a folder";
    Host host(folder);
    const auto output = host.waitFor("host: same Wi-Fi only — no identity key\n");
    EXPECT_TRUE(std::regex_search(
        output, std::regex("host: identity key unavailable \\(.+\\) — pairing can't start on "
                           "this Mac\n")))
        << output;
    EXPECT_FALSE(host.process.waitForFinished(300));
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
