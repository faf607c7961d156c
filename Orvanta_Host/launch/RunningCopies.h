#pragma once

#include "Orvanta_Host/launch/CopyFolder.h"
#include "Orvanta_Host/launch/ProcessTable.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class Clock;
class Scheduler;

// The other copies of the host that serve this copy's data folder, and the launch's dealings
// with them: asking the superseded ones to give way and stopping those that don't, waiting to be
// alone and asking the copy that serves to show itself, giving way when an installed copy asks,
// and showing this copy when another start asks. Copies of other data folders are no
// concern: they serve other folders. Main thread; owned by the application for the whole run.
// Its waits run on the injected scheduler, so callers keep it alive until they end.
class RunningCopies {
public:
    // How often the waits look again.
    static constexpr double pollInterval = 0.2;
    // How often superseded copies are told again: one may have been busy, or just started.
    static constexpr double noticeInterval = 2.0;
    // After the stop signal, the time a stopped copy has to be gone.
    static constexpr double afterStopping = 3.0;

    struct Parts {
        CopyRecord self;
        std::string home; // the user's home folder, for InstallLocation
        std::shared_ptr<CopyDirectory> copies;
        std::shared_ptr<ProcessTable> processes;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Clock> clock;
        // Decides, whatever the records say, whether this copy may serve the data folder; none
        // leaves the records alone to decide.
        std::shared_ptr<DataFolderLock> lock = nullptr;
    };
    explicit RunningCopies(Parts parts);

    const CopyRecord& self() const { return parts_.self; }
    // Whether this copy is installed (InstallLocation).
    bool isInstalled() const;

    // The live copies of this data folder other than this one.
    std::vector<CopyRecord> others() const;
    bool anotherRuns() const { return !others().empty(); }
    // Those of the others this copy supersedes: none unless this copy is installed.
    std::vector<CopyRecord> superseded() const;

    // Tells the superseded copies to give way (at once, then every 2 s) until none is left or
    // `seconds` have passed.
    QCoro::Task<void> waitForSupersededToQuit(double seconds);
    // Gives the superseded copies `within` seconds to quit, stops the rest, and waits 3 s more
    // for them to be gone. Answers whether there were any at the start.
    QCoro::Task<bool> stopSuperseded(double within);
    // Answers, within `seconds`, whether no other copy runs, and takes the data folder's lock
    // when none does. False at once when the lock can't be taken or checked, or when the copy
    // that runs, asked at once to show itself, answers. `refusal` then says why.
    QCoro::Task<bool> waitUntilAlone(double seconds);
    // The line that ends this copy when `waitUntilAlone` said no.
    std::string refusal() const;
    // Whether the data folder's lock couldn't be taken or checked: then no other copy is known
    // to run.
    bool lockUnusable() const;

    // Listens to the other copies for as long as the token is kept: runs `giveWay` with the line
    // it logged when an installed copy of this data folder asks this one to give way (never in an
    // installed copy, which never gives way), and `show` when another start asks this copy to
    // show itself, answering whether it did, or nothing while it quits. None when this copy can't
    // be told anything.
    std::shared_ptr<void> listen(std::function<void(const std::string& line)> giveWay,
                                 std::function<std::optional<bool>()> show);

private:
    // Sends the stop signal to the copy, but only once it is certain the pid still belongs to
    // it: the pid is held first, then the process behind it is checked.
    void stop(const CopyRecord& copy) const;

    Parts parts_;
    // What the copy that runs answered when asked to show itself; none without an answer.
    std::optional<bool> shown_;
};

} // namespace orvanta
