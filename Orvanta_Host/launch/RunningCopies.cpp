/*
 * Keeps one copy running per data folder. The copy directory's records show the others; an
 * installed copy asks those it supersedes to quit and kills the ones that stay, then waits until
 * no other is left and the folder's lock is taken. So stopSuperseded comes before waitUntilAlone,
 * and refusal last, since it words what waitUntilAlone left in shown_ and in the lock. On the
 * receiving side, listen serves a copy that is asked to quit or to show itself.
 */
#include "Orvanta_Host/launch/RunningCopies.h"

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/InstallLocation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace orvanta {
namespace {

std::vector<CopyRecord> othersIn(CopyDirectory& copies, const CopyRecord& self) {
    std::vector<CopyRecord> others;
    for (auto& copy : copies.live()) {
        // Both must match: a record with this pid but another start time belongs to a different
        // process.
        const bool itself = copy.pid == self.pid && copy.startTime == self.startTime;
        if (!itself && copy.dataFolder == self.dataFolder)
            others.push_back(std::move(copy));
    }
    return others;
}

std::vector<std::string> executablesOf(const std::vector<CopyRecord>& copies) {
    std::vector<std::string> paths;
    for (const auto& copy : copies)
        paths.push_back(copy.executable);
    return paths;
}

std::string copyText(const CopyRecord& copy) {
    return "the copy at " + (copy.executable.empty() ? std::string("?") : copy.executable) +
           " (pid " + std::to_string(copy.pid) + ")";
}

} // namespace

RunningCopies::RunningCopies(Parts parts) : parts_(std::move(parts)) {}

bool RunningCopies::isInstalled() const {
    return InstallLocation::isInstalled(parts_.self.executable, parts_.home);
}

std::vector<CopyRecord> RunningCopies::others() const {
    return othersIn(*parts_.copies, parts_.self);
}

std::vector<CopyRecord> RunningCopies::superseded() const {
    auto copies = others();
    const auto chosen =
        InstallLocation::superseded(parts_.self.executable, executablesOf(copies), parts_.home);
    // InstallLocation answers in paths, so records are matched by path; two copies run from the
    // same executable are both kept.
    std::erase_if(copies, [&](const CopyRecord& copy) {
        return std::find(chosen.begin(), chosen.end(), copy.executable) == chosen.end();
    });
    return copies;
}

QCoro::Task<void> RunningCopies::waitForSupersededToQuit(double seconds) {
    const double deadline = parts_.clock->uptime() + seconds;
    // Makes the first round send its notice at once.
    double nextNotice = -std::numeric_limits<double>::infinity();
    for (;;) {
        // Read again each round: a copy that quits drops out, and one that starts meanwhile is
        // counted. The wait may also end at the deadline, so stopSuperseded lists the copies again
        // afterwards.
        const auto copies = superseded();
        const double now = parts_.clock->uptime();
        if (copies.empty() || now >= deadline)
            co_return;
        // Due within half a poll counts as due: polls never land exactly on the interval.
        if (now >= nextNotice - pollInterval / 2) {
            for (const auto& copy : copies)
                parts_.copies->notify(copy);
            nextNotice = now + noticeInterval;
        }
        co_await parts_.scheduler->sleep(pollInterval);
    }
}

QCoro::Task<bool> RunningCopies::stopSuperseded(double within) {
    if (superseded().empty())
        co_return false;
    co_await waitForSupersededToQuit(within);
    for (const auto& copy : superseded()) {
        Log::line("host-app: " + copyText(copy) + " didn't quit in " +
                  std::to_string(std::llround(within)) + " s — stopping it");
        stop(copy);
    }
    // SIGKILL is sent, not awaited, so the copies get a moment to disappear before waitUntilAlone
    // looks.
    co_await waitForSupersededToQuit(afterStopping);
    co_return true;
}

QCoro::Task<bool> RunningCopies::waitUntilAlone(double seconds) {
    const double deadline = parts_.clock->uptime() + seconds;
    bool asked = false;
    for (;;) {
        const auto running = others();
        if (running.empty()) {
            // Tried only when no record shows another copy. Without a lock the records alone
            // decide; a lock that is neither taken nor unusable means polling on until the
            // deadline.
            const auto state = parts_.lock ? parts_.lock->take() : DataFolderLock::State::taken;
            if (state == DataFolderLock::State::taken)
                co_return true;
            // Ends the wait at once, and refusal then gives the lock's problem as the reason.
            if (state == DataFolderLock::State::unusable)
                co_return false;
        }
        // Started again, as a desktop app is, to be seen: the copy that serves shows itself.
        // One that is quitting doesn't answer, and this copy waits for it to be gone.
        if (!asked) {
            for (const auto& copy : running)
                parts_.copies->askToShow(copy);
            // Stays false while no record shows another copy, so the request can still go out when
            // one appears; after that it isn't repeated.
            asked = !running.empty();
        }
        if (asked) {
            // Either answer, a window shown or none to show, comes from a copy that serves, so
            // this one gives up at once. No answer yet means polling on.
            shown_ = parts_.copies->showAnswer();
            if (shown_)
                co_return false;
        }
        if (parts_.clock->uptime() > deadline)
            co_return false;
        co_await parts_.scheduler->sleep(pollInterval);
    }
}

std::string RunningCopies::refusal() const {
    if (lockUnusable())
        return "host-app: can't tell whether another Orvanta Host is running (" +
               parts_.lock->problem() + ") — exiting";
    // No answer equals neither true nor false, and falls through to the last line.
    if (shown_ == true)
        return "host-app: another Orvanta Host is running and shows itself — exiting";
    if (shown_ == false)
        return "host-app: another Orvanta Host is running, with no window to show — exiting";
    return "host-app: another Orvanta Host is running — exiting";
}

bool RunningCopies::lockUnusable() const {
    return parts_.lock && !parts_.lock->problem().empty();
}

void RunningCopies::stop(const CopyRecord& copy) const {
    std::error_code error;
    const auto pinned = parts_.processes->pin(copy.pid, error);
    // Gone already: it quit after all.
    if (!pinned && error == std::errc::no_such_process)
        return;
    if (!pinned) {
        Log::line("host-app: can't stop " + copyText(copy) + ": " + error.message());
        return;
    }
    // Held now: the pid can't pass to another process until this one is gone, so what is read
    // next is the process the signal would reach.
    const auto facts = parts_.processes->facts(copy.pid);
    // The record may be older than the process now at this pid. User, start time and path must all
    // agree; if one differs, or the process has ended, no signal is sent.
    if (!facts || facts->uid != ::getuid() || facts->startTime != copy.startTime ||
        facts->executable != copy.executable) {
        Log::line("host-app: pid " + std::to_string(copy.pid) + " is no longer the copy at " +
                  copy.executable + " — stopping nobody");
        return;
    }
    error = pinned->kill();
    if (error)
        Log::line("host-app: can't stop " + copyText(copy) + ": " + error.message());
}

std::shared_ptr<void> RunningCopies::listen(std::function<void(const std::string&)> giveWay,
                                            std::function<std::optional<bool>()> show) {
    CopyDirectory::Listeners listeners;
    listeners.show = std::move(show);
    // An installed copy sets no giveWay, so a notice can't make it quit.
    if (!isInstalled())
        listeners.giveWay = [copies = std::weak_ptr<CopyDirectory>(parts_.copies),
                             self = parts_.self, home = parts_.home, giveWay = std::move(giveWay)] {
            // Held weakly, so the handler doesn't keep the directory alive. It carries its own
            // copies of self and home, so it doesn't need this object either.
            const auto directory = copies.lock();
            if (!directory)
                return;
            // A notice alone isn't enough to quit: the records must show an installed copy on the
            // same data folder now.
            const auto others = executablesOf(othersIn(*directory, self));
            if (!InstallLocation::shouldGiveWay(self.executable, others, home)) {
                Log::line(
                    "host-app: heard an installed copy start, but none runs — this copy stays");
                return;
            }
            const std::string line =
                "host-app: an installed copy started — this copy outside Applications quits";
            Log::line(line);
            giveWay(line);
        };
    return parts_.copies->listen(std::move(listeners));
}

} // namespace orvanta
