#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace orvanta {

// Reads lines from a file descriptor (standard input) on the Qt main loop, never blocking it: one
// read each time the descriptor is readable, whole lines handed on without their line end. The
// end of the input stops the reading; the program goes on. Main thread.
class LineInput {
public:
    // A line longer than this is no command; it is dropped whole.
    static constexpr std::size_t longestLine = 4096;

    LineInput(int fd, std::function<void(const std::string& line)> onLine);
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // Whether the input is still read (not yet at its end).
    bool reading() const;

private:
    void readable();

    int fd_;
    std::function<void(const std::string&)> onLine_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string pending_;
    bool overlong_ = false;
};

} // namespace orvanta
