#pragma once

#include "OrvantaHostCore/app/LogStamper.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace orvanta {

class Clock;
class HeldLines;

// The pipe that stands in for the process's standard output and error: one thread drains its
// reading end into the log's stamper, so a writer never waits on the file. Made once at launch
// and finished just before the process exits; the reader thread is the stamper's only user.
class LogPipe {
public:
    // Starts the reader over a new pipe; none when the pipe or the thread can't be made.
    static std::unique_ptr<LogPipe> open(std::shared_ptr<Clock> clock, LogStamper::Write write);
    ~LogPipe();
    LogPipe(const LogPipe&) = delete;
    LogPipe& operator=(const LogPipe&) = delete;

    // The end writers write to.
    int writeEnd() const { return writeEnd_; }

    // Closes the write end held here, lets the reader take what the pipe still holds, and waits
    // for it to stop. A child that inherited the write end cannot hold the reader back.
    void finish();

private:
    LogPipe(int readEnd, int writeEnd, int wake);
    void drain(LogStamper stamper);

    int readEnd_ = -1;
    int writeEnd_ = -1;
    // Written by `finish` so the reader, waiting on the pipe with no time limit (an idle host
    // wakes for nothing), looks at `stopping_`.
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// The log's folder: ${XDG_STATE_HOME:-~/.local/state}/Orvanta Host.
std::filesystem::path defaultLogFolder();

// Points standard output and error at the log file in `folder` through a new pipe, after
// writing the first line ("host-app: started …, build " + `build`) and the lines held while the
// launch decided, which have stopped being held. None, with nothing redirected, when the log
// can't be opened: the host then writes where it was started to, the held lines first, without
// the first line.
std::unique_ptr<LogPipe> redirectOutputToLogFile(const std::filesystem::path& folder,
                                                 const std::string& build,
                                                 const HeldLines* held = nullptr);

// The first line of every run, for `now` in UTC.
std::string startedLine(Date now, long pid, const std::string& build);

// Before the process exits: points standard output and error at /dev/null, so nothing waits on
// the pipe, and lets the reader write the last lines.
void finishLogging(std::unique_ptr<LogPipe> pipe);

} // namespace orvanta
