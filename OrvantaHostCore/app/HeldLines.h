#pragma once

#include "OrvantaHostCore/runtime/Clock.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

// The lines said while the launch decides whether this copy may run, held back: the log is the
// running copy's, and a copy that may not run must leave it alone. Each is kept with the moment it
// was said, so the copy that runs writes them into its log as they would have been, and one that
// may not run says them where it was started instead. Made on the main thread at launch, before
// anything is said; takes Log's lines from any thread until it stops.
class HeldLines {
public:
    explicit HeldLines(std::shared_ptr<Clock> clock);
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // Lines from now on go where Log sends them without it.
    void stop();

    // When the holding began: the launch.
    Date began() const { return began_; }
    // The lines as the log writes them, each behind the stamp of when it was said, with its line
    // feed.
    std::string stamped() const;
    // The lines as they were said.
    std::vector<std::string> lines() const;

private:
    struct Line {
        Date said;
        std::string text;
    };

    std::shared_ptr<Clock> clock_;
    Date began_;
    mutable std::mutex mutex_;
    std::vector<Line> held_;
    bool holding_ = true;
};

} // namespace orvanta
