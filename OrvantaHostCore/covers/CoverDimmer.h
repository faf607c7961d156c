#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/support/Geometry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvanta {

// Decides when a covered monitor goes dark while windows move across it and when it comes back:
// a darkening (a spell) lasts while moves run on the monitor, ends `settle` seconds after the
// last one, and never lasts longer than `cap`. The covers own the one dimmer. Main thread; its
// timers hold it weakly.
class CoverDimmer : public std::enable_shared_from_this<CoverDimmer> {
public:
    struct Gamma {
        std::function<bool(DisplayID)> darken; // whether the display is dark now
        std::function<void(DisplayID)> restore;
    };
    struct Spell {
        std::int64_t number = 0;
        int steps = 0; // moves still running on the display
        Timer ending;  // the pending restore after the last step
    };

    static std::shared_ptr<CoverDimmer> make(Gamma gamma, std::function<bool(DisplayID)> covered,
                                             double settle, double cap,
                                             std::shared_ptr<Scheduler> scheduler);

    // Darkens a covered display for one move, or counts one more move on a dark one.
    bool darken(DisplayID display);
    // One move on the display ended; nothing without a spell.
    void lighten(DisplayID display);
    // Ends every spell at once.
    void restoreAll();

    const std::map<DisplayID, Spell>& spells() const { return spells_; }

private:
    CoverDimmer(Gamma gamma, std::function<bool(DisplayID)> covered, double settle, double cap,
                std::shared_ptr<Scheduler> scheduler);
    void endSpell(DisplayID display, std::int64_t number, const std::string& text);

    Gamma gamma_;
    std::function<bool(DisplayID)> covered_;
    double settle_;
    double cap_;
    std::map<DisplayID, Spell> spells_;
    std::int64_t lastSpell_ = 0;
    std::shared_ptr<Scheduler> scheduler_;
};

} // namespace orvanta
