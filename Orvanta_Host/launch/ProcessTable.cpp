/*
 * Reads what identifies a process from three places under /proc, and holds a process by a pidfd so
 * that it can be killed. The facts come complete or not at all: one missing or unreadable piece
 * gives none. A caller that means to kill pins first and compares the facts next, as
 * RunningCopies::stop does, because the pid alone may have changed hands.
 */
#include "Orvanta_Host/launch/ProcessTable.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace orvanta {
namespace {

// The start time is the 22nd field of the stat line; the 2nd, the command name, is the only one
// that may hold spaces and parentheses, so fields are counted from its closing parenthesis.
constexpr int startTimeField = 22;
constexpr int fieldsBeforeNameEnd = 2;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    // Copied to the end of the stream, as files in /proc report a size of 0.
    text << file.rdbuf();
    return text.str();
}

std::optional<uid_t> realUidIn(const std::string& status) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("Uid:"))
            continue;
        // The line lists the real, effective, saved and file system ids in that order, so the
        // first number is the real one.
        std::istringstream fields(line.substr(4));
        unsigned long uid = 0;
        if (fields >> uid)
            return static_cast<uid_t>(uid);
        return std::nullopt;
    }
    return std::nullopt;
}

class LivePinned final : public ProcessTable::Pinned {
public:
    explicit LivePinned(int fd) : fd_(fd) {}
    ~LivePinned() override { ::close(fd_); }
    std::error_code kill() override {
        if (::pidfd_send_signal(fd_, SIGKILL, nullptr, 0) != 0)
            return {errno, std::generic_category()};
        return {};
    }

private:
    int fd_;
};

class LiveTable final : public ProcessTable {
public:
    std::optional<ProcessFacts> facts(pid_t pid) override {
        const std::string folder = "/proc/" + std::to_string(pid);
        const auto stat = readSmallFile(folder + "/stat");
        const auto status = readSmallFile(folder + "/status");
        if (!stat || !status)
            return std::nullopt;
        const auto start = startTimeIn(*stat);
        const auto uid = realUidIn(*status);
        char target[PATH_MAX];
        const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target);
        // readlink writes no terminating zero, so the length bounds the text below; it fails for a
        // process this user may not look into.
        if (!start || !uid || length <= 0)
            return std::nullopt;
        return ProcessFacts{*uid, *start, std::string(target, static_cast<std::size_t>(length))};
    }

    std::unique_ptr<Pinned> pin(pid_t pid, std::error_code& error) override {
        const int fd = ::pidfd_open(pid, 0);
        if (fd < 0) {
            error = {errno, std::generic_category()};
            return nullptr;
        }
        error.clear();
        return std::make_unique<LivePinned>(fd);
    }
};

} // namespace

std::shared_ptr<ProcessTable> ProcessTable::live() {
    return std::make_shared<LiveTable>();
}

std::optional<std::uint64_t> ProcessTable::startTimeIn(std::string_view stat) {
    // The last one, since the name may hold its own: in "7 (a) b) S 1" the name is "a) b".
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(nameEnd + 1);
    // Starts at field 3, the state letter, and reaches field 22 on its twentieth turn.
    for (int field = fieldsBeforeNameEnd + 1; field <= startTimeField; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(begin);
        // A last field has no space after it, so npos is cut to the length.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == startTimeField) {
            std::uint64_t value = 0;
            const auto [at, failure] = std::from_chars(rest.data(), rest.data() + end, value);
            // The whole field must be a number that fits: 12x, -5 and one too large for 64 bits
            // give none.
            if (failure != std::errc() || at != rest.data() + end)
                return std::nullopt;
            return value;
        }
        rest = rest.substr(end);
    }
    return std::nullopt;
}

} // namespace orvanta
