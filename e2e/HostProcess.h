#pragma once

#include "OrvantaKit/trust/DeviceIdentity.h"

#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::e2e {

// The real host program, run in a data folder of its own, with its log lines collected. Main
// thread, under a QCoreApplication.
class HostProcess {
public:
    // A fresh data folder, removed at the end.
    HostProcess();
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    std::filesystem::path deviceListFile() const { return dataFolder_ / "devices.json"; }
    // Where the host logs, each line behind the time it was written.
    std::filesystem::path logFile() const;

    // Makes the identity key the host will load, in its store, before the host starts.
    DeviceIdentity makeIdentity();

    // Starts the host with these extra arguments; whether it logged that it listens within
    // `seconds`. Its port is then known.
    bool start(const std::vector<std::string>& arguments = {}, double seconds = 10);
    // SIGTERM, and a wait for the exit.
    void stop();
    // SIGKILL, as a crash ends it: nothing of its own quitting runs.
    void kill();
    // SIGTERM; the exit status when the host exited by itself within `seconds`, else none (and
    // the host is killed).
    std::optional<int> terminate(double seconds);
    // The exit status once the host ended by itself within `seconds`; none when it still runs
    // or a signal ended it.
    std::optional<int> exitCode(double seconds);
    std::uint16_t port() const { return port_; }
    bool running() const;
    // Its process id; 0 when it never started.
    std::int64_t pid() const { return process_ ? process_->processId() : 0; }

    // The window numbers its windows-owed.json holds under that key ("owed", "gathered").
    std::vector<double> windowsIn(const std::string& state) const;

    // Types a line on the host's standard input (its console).
    void type(const std::string& line);

    // Waits for a log line holding `fragment`; whether one came (also one from before).
    bool waitForLine(const std::string& fragment, double seconds = 5);
    // The first line holding `fragment`, waiting for it as above; empty when none came.
    std::string lineWith(const std::string& fragment, double seconds = 5);
    std::vector<std::string> lines();
    // Every line so far, for a failure message.
    std::string log();

private:
    void read();

    std::filesystem::path root_;
    std::filesystem::path dataFolder_;
    std::unique_ptr<QProcess> process_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::uintmax_t logRead_ = 0;
    std::string logPending_;
    std::uint16_t port_ = 0;
};

// The whole file; none when it cannot be read.
std::optional<std::string> fileText(const std::filesystem::path& file);

// Gives this process a login session of its own, as a login does: with a login uid set, the
// kernel opens a new audit session, which every host the test starts inherits (and with it a
// windows-owed.json that outlives a run). The reason it can't, else none.
std::optional<std::string> joinLoginSession();

} // namespace orvanta::e2e
