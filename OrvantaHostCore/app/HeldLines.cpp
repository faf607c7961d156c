/*
 * Holds Log's sink from construction until stop() and keeps each line with its time; the lines
 * stay readable afterwards. The sink captures this object, so the destructor gives it back through
 * stop(). The mutex guards the lines, which may arrive while another thread reads them.
 */
#include "OrvantaHostCore/app/HeldLines.h"

#include "OrvantaHostCore/app/LogStamper.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {

HeldLines::HeldLines(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    began_ = clock_->now();
    Log::setSink([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        held_.push_back({clock_->now(), std::string(text)});
    });
}

HeldLines::~HeldLines() {
    stop();
}

void HeldLines::stop() {
    // A second stop must not remove a sink set since the first.
    if (!holding_)
        return;
    holding_ = false;
    Log::setSink(nullptr);
}

std::string HeldLines::stamped() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : held_)
        text += LogStamper::stamp(line.said) + " " + line.text + "\n";
    return text;
}

std::vector<std::string> HeldLines::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : held_)
        texts.push_back(line.text);
    return texts;
}

} // namespace orvanta
