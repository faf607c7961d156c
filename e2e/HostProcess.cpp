/*
 * Starts, feeds, watches and ends one host program at a time in a temporary folder that also holds
 * its settings and log. Console output and the log file flow through read() into one growing list
 * of lines, which the waiting and searching methods scan from the start, so lines of an earlier
 * run stay findable. stop() and kill() drop the process object, while terminate() keeps it so its
 * exit can still be asked about. The free functions read a whole file and open an audit session.
 */
#include "e2e/HostProcess.h"

#include "e2e/LocalNetwork.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/SecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <unistd.h>

#ifndef ORVANTA_HOST_PROGRAM
#error "ORVANTA_HOST_PROGRAM names the host program under test"
#endif

namespace orvanta::e2e {

HostProcess::HostProcess() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-e2e-XXXXXX").string();
    // mkdtemp() fills in the X's in place, so `pattern` holds the real name only after it
    // succeeded.
    if (::mkdtemp(pattern.data()) != nullptr)
        root_ = pattern;
    dataFolder_ = root_ / "data" / "Orvanta Host";
    std::filesystem::create_directories(dataFolder_);
    std::filesystem::permissions(dataFolder_, std::filesystem::perms::owner_all);
}

HostProcess::~HostProcess() {
    stop();
    // remove_all() reports through this code and doesn't throw, as an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    if (!root_.empty())
        std::filesystem::remove_all(root_, ignored);
}

DeviceIdentity HostProcess::makeIdentity() {
    // The store lies in the data folder that start() passes to the host, which is how the host
    // comes to load the same key.
    KeychainIdentityStore store(
        std::make_shared<FileSecretStore>(dataFolder_ / FileSecretStore::folderName), "host");
    return DeviceIdentity::loadOrCreate(store, false, MachineIdentifier::read());
}

bool HostProcess::start(const std::vector<std::string>& arguments, double seconds) {
    // A host with fresh settings times libx265 for its H.265 check at its first start, seconds of
    // every core beside the session under test: on a busy machine the session starved and the
    // device's keep-alive came too late. The test hosts take the answer "no" unless a test set one.
    IniSettings settings(root_ / "config" / "Orvanta Host" / "settings.ini");
    if (!settings.text("hevcCheck"))
        settings.setText("hevcCheck", "no");
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    auto environment = QProcessEnvironment::systemEnvironment();
    // Settings and logs stay in the test's folder too.
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root_ / "config").string()));
    environment.insert("XDG_STATE_HOME", QString::fromStdString((root_ / "state").string()));
    process_->setProcessEnvironment(environment);
    QObject::connect(process_.get(), &QProcess::readyRead, [this] { read(); });
    QStringList list{"--data-folder", QString::fromStdString(dataFolder_.string())};
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    // Lines of an earlier run of the same data folder name the port it listened on.
    read();
    // The search below starts here. Without it, a restarted host would seem ready at once, with
    // the port of its earlier run.
    const auto earlier = lines_.size();
    port_ = 0;
    process_->start(ORVANTA_HOST_PROGRAM, list);
    static const std::regex listening("host: listening on port ([0-9]+),");
    waitUntil(
        [&] {
            read();
            for (std::size_t i = earlier; i < lines_.size(); ++i)
                if (std::smatch match; std::regex_search(lines_[i], match, listening))
                    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
            // Zero stands for "not listening yet". When time runs out the port stays 0 and the
            // process is left as it is, so log() can still tell why.
            return port_ != 0;
        },
        seconds);
    return port_ != 0;
}

void HostProcess::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        // Five seconds to quit by itself, then a kill, so that no host outlives its test.
        waitUntil([this] { return process_->state() == QProcess::NotRunning; }, 5);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
    // Before the reset, because read() does nothing without a process and the last lines would be
    // lost.
    read();
    process_.reset();
}

void HostProcess::kill() {
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(5000);
    read();
    process_.reset();
}

std::optional<int> HostProcess::terminate(double seconds) {
    if (!process_ || process_->state() == QProcess::NotRunning)
        return std::nullopt;
    process_->terminate();
    waitUntil([this] { return process_->state() == QProcess::NotRunning; }, seconds);
    std::optional<int> status;
    if (process_->state() == QProcess::NotRunning) {
        // An exit code counts only after a normal exit. A host that the signal itself ended gives
        // none, like one that had to be killed.
        if (process_->exitStatus() == QProcess::NormalExit)
            status = process_->exitCode();
    } else {
        process_->kill();
        process_->waitForFinished(2000);
    }
    read();
    return status;
}

std::optional<int> HostProcess::exitCode(double seconds) {
    if (!process_)
        return std::nullopt;
    // Sends no signal, so it fits a host that is expected to quit on its own; one that still runs
    // is left running.
    waitUntil([this] { return process_->state() == QProcess::NotRunning; }, seconds);
    read();
    if (process_->state() != QProcess::NotRunning || process_->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_->exitCode();
}

bool HostProcess::running() const {
    // False while the process is still starting, as well as after it ended.
    return process_ && process_->state() == QProcess::Running;
}

void HostProcess::read() {
    if (!process_)
        return;
    // What the host says to the terminal (its console), then what it logged since the last look.
    pending_ += process_->readAll().toStdString();
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    std::ifstream log(logFile(), std::ios::binary);
    if (!log)
        return;
    // Continues at the byte after the last one read. The file is opened in binary, so the count of
    // characters read is also the offset in the file.
    log.seekg(static_cast<std::streamoff>(logRead_));
    std::string more((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    logRead_ += more.size();
    logPending_ += more;
    // Lines as the host printed them: the stamp ("07:32.415 ") is the log's, not the line's.
    constexpr std::size_t stamp = 10;
    while ((end = logPending_.find('\n')) != std::string::npos) {
        // For "07:32.415 host: ready" the newline is at 21, so substr(10, 11) gives "host: ready".
        // A line shorter than the stamp becomes an empty one, which keeps the subtraction from
        // going below zero.
        lines_.push_back(end >= stamp ? logPending_.substr(stamp, end - stamp) : "");
        logPending_.erase(0, end + 1);
    }
}

std::filesystem::path HostProcess::logFile() const {
    return root_ / "state" / "Orvanta Host" / "Orvanta Host.log";
}

bool HostProcess::waitForLine(const std::string& fragment, double seconds) {
    return waitUntil(
        [&] {
            // Read again on each try, so a line that came since the last look ends the wait.
            read();
            for (const auto& line : lines_)
                if (line.find(fragment) != std::string::npos)
                    return true;
            return false;
        },
        seconds);
}

void HostProcess::type(const std::string& line) {
    if (!process_)
        return;
    const std::string whole = line + "\n";
    process_->write(whole.data(), static_cast<qint64>(whole.size()));
    // write() only fills a buffer; this pushes the line out to the host, for up to a second,
    // without needing the event loop.
    process_->waitForBytesWritten(1000);
}

std::string HostProcess::lineWith(const std::string& fragment, double seconds) {
    if (!waitForLine(fragment, seconds))
        return "";
    // The earliest match wins, even when a newer line ended the wait. To follow a repeated
    // message, count the lines instead.
    for (const auto& line : lines_)
        if (line.find(fragment) != std::string::npos)
            return line;
    return "";
}

std::vector<std::string> HostProcess::lines() {
    read();
    return lines_;
}

std::string HostProcess::log() {
    std::string all;
    for (const auto& line : lines())
        all += line + "\n";
    return all;
}

std::vector<double> HostProcess::windowsIn(const std::string& state) const {
    std::vector<double> numbers;
    const auto text = fileText(dataFolder_ / "windows-owed.json");
    if (!text)
        return numbers;
    // Text that isn't JSON gives an empty object and a missing key an empty array, so both return
    // no numbers, just as a missing file does.
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
    for (const auto& value : json[QString::fromStdString(state)].toArray())
        numbers.push_back(value.toObject()["window"].toDouble());
    return numbers;
}

std::optional<std::string> fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> joinLoginSession() {
    {
        std::ofstream loginUid("/proc/self/loginuid");
        loginUid << ::getuid();
        // The stream buffers the number, so the kernel may refuse it only when it is flushed.
        // Closing first brings that failure into the check below.
        loginUid.close();
        if (!loginUid)
            return "this process may not set its login uid (needs root and audit support)";
    }
    const auto session = fileText("/proc/self/sessionid");
    // 4294967295 is -1 as an unsigned 32-bit number, the kernel's mark for "no session".
    if (!session || session->empty() || *session == "4294967295")
        return "setting the login uid opened no audit session here";
    return std::nullopt;
}

} // namespace orvanta::e2e
