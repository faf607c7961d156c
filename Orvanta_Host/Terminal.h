#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// What the host says to the terminal it was started from, where its own lines go to the log:
// where the log is, and once it listens for devices. Says nothing where standard error is no
// terminal (a menu entry, autostart, a service manager), where the log holds it all. Main thread;
// main keeps one for the run.
class Terminal {
public:
    static constexpr std::string_view programPrefix = "orvanta-host: ";

    // Keeps standard error when it is a terminal; made before the output moves to the log.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Says the text, as one line behind the program's name; nothing without a terminal.
    void say(std::string_view text) const;
    // Says a line of the log, as `line` puts it.
    void tell(std::string_view logLine) const { say(line(logLine).substr(programPrefix.size())); }
    // Whether there is a terminal to say anything to.
    bool attached() const { return fd_ >= 0; }

    // A line of the log as the program says it where it was started: behind the program's name,
    // without the part of the host that said it ("host: ", "host-app: ").
    static std::string line(std::string_view logLine);
    // Writes the text and a line break to the descriptor whole, as far as it takes them.
    static void writeLine(int fd, std::string_view text);

private:
    int fd_ = -1;
};

} // namespace orvanta
