#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvanta {

// Rations one kind of line that a paired device can make the host repeat once per message: the
// first `burst` lines of a minute are printed, the rest are counted, and at the minute's end one
// line tells the count. While the repeats go on, that count is all the log gets, once a minute; a
// quiet minute after it, the next line prints at once again. Main thread; owned by what writes
// the line.
class LineRation {
public:
    static constexpr double period = 60;

    // `burst`: how many lines of a minute print in full; one for a line that says the same each
    // time, more for one a person makes by hand and would miss, such as a click.
    explicit LineRation(Scheduler& scheduler, std::size_t burst = 1);
    ~LineRation();
    LineRation(const LineRation&) = delete;
    LineRation& operator=(const LineRation&) = delete;

    void line(std::string text);

private:
    struct State;
    void endOfPeriod();

    Scheduler& scheduler_;
    std::shared_ptr<State> state_;
};

} // namespace orvanta
