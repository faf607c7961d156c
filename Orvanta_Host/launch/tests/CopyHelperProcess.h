#pragma once

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace orvanta::test {

// A stand-in copy of the host in a process of its own (orvanta-copy-helper), with its own home
// folder, so the test decides whether the helper counts as installed.
class CopyHelperProcess {
public:
    CopyHelperProcess(const std::filesystem::path& runtime, const std::filesystem::path& data,
                      const std::filesystem::path& home, bool deaf = false) {
        qtApp();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(ORVANTA_COPY_HELPER));
        QStringList arguments{QString::fromStdString(runtime.string()),
                              QString::fromStdString(data.string())};
        if (deaf)
            arguments << QStringLiteral("--deaf");
        process.setArguments(arguments);
        process.start();
        process.waitForStarted(5000);
    }
    ~CopyHelperProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    pid_t pid() const { return static_cast<pid_t>(process.processId()); }

    // Waits until the output holds `text`.
    bool waitFor(const std::string& text, int limitMs = 10000) {
        return runUntil(
            [&] {
                output += process.readAllStandardOutput().toStdString();
                return output.find(text) != std::string::npos;
            },
            limitMs);
    }
    bool waitForEnd(int limitMs = 10000) {
        const bool ended =
            runUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
        output += process.readAllStandardOutput().toStdString();
        return ended;
    }
    bool running() const { return process.state() != QProcess::NotRunning; }

    QProcess process;
    std::string output;
};

// A home folder whose ~/.local is the folder of this test program, so the test program counts
// as installed there and the helper, built elsewhere, does not.
inline std::filesystem::path homeInstallingThisProgram(const std::filesystem::path& folder) {
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directory_symlink(
        std::filesystem::read_symlink("/proc/self/exe").parent_path(), home / ".local");
    return home;
}

} // namespace orvanta::test
