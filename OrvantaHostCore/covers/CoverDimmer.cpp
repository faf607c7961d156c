/*
 * Keeps one spell per dark display in a map, with a count of the moves running on it. A first
 * darken opens a spell and later ones join it; when lighten brings the count to zero, a settle
 * timer starts, and endSpell restores the display when that timer or the cap fires. Spell numbers
 * are not reused, so a timer left over from an ended spell does nothing.
 */
#include "OrvantaHostCore/covers/CoverDimmer.h"

#include "OrvantaKit/support/Log.h"

#include <cstdio>

namespace orvanta {
namespace {

// "3.0", "2.5": at least one decimal.
std::string seconds(double value) {
    char text[32];
    // %.15g drops trailing zeros, so 3.0 prints as "3" and gets ".0" back, while 2.5 stays as it
    // is.
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace

std::shared_ptr<CoverDimmer> CoverDimmer::make(Gamma gamma, std::function<bool(DisplayID)> covered,
                                               double settle, double cap,
                                               std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<CoverDimmer>(
        new CoverDimmer(std::move(gamma), std::move(covered), settle, cap, std::move(scheduler)));
}

CoverDimmer::CoverDimmer(Gamma gamma, std::function<bool(DisplayID)> covered, double settle,
                         double cap, std::shared_ptr<Scheduler> scheduler)
    : gamma_(std::move(gamma)), covered_(std::move(covered)), settle_(settle), cap_(cap),
      scheduler_(std::move(scheduler)) {}

bool CoverDimmer::darken(DisplayID display) {
    // Joining a spell calls off its pending restore but leaves the cap running from the first
    // move: with a 3 s cap, joining at 2 s leaves 1 s.
    if (const auto spell = spells_.find(display); spell != spells_.end()) {
        spell->second.ending.cancel();
        spell->second.ending = Timer();
        ++spell->second.steps;
        return true;
    }
    if (!covered_(display) || !gamma_.darken(display))
        return false;
    const std::int64_t number = ++lastSpell_;
    spells_[display] = Spell{number, 1, Timer()};
    // Never cancelled: once its spell has ended, the number no longer matches.
    scheduler_->after(cap_, [weak = weak_from_this(), display, number] {
        if (const auto dimmer = weak.lock())
            dimmer->endSpell(display, number, "its " + seconds(dimmer->cap_) + " s cap");
    });
    return true;
}

void CoverDimmer::lighten(DisplayID display) {
    const auto spell = spells_.find(display);
    if (spell == spells_.end())
        return;
    auto& [number, steps, ending] = spell->second;
    if (steps > 0)
        --steps;
    if (steps > 0)
        return;
    // Dark a moment longer, so a move that follows at once reuses the darkness.
    ending = scheduler_->after(settle_, [weak = weak_from_this(), display, number = number] {
        if (const auto dimmer = weak.lock())
            dimmer->endSpell(display, number, {});
    });
}

void CoverDimmer::endSpell(DisplayID display, std::int64_t number, const std::string& text) {
    const auto spell = spells_.find(display);
    // If spell 1 has ended and spell 2 now darkens this display, spell 1's cap timer stops here.
    if (spell == spells_.end() || spell->second.number != number)
        return;
    spell->second.ending.cancel();
    spells_.erase(spell);
    gamma_.restore(display);
    if (!text.empty())
        Log::line("host: monitor " + std::to_string(display) + " back from dark at " + text +
                  ", its step still going");
}

void CoverDimmer::restoreAll() {
    // Moved out first, so the map is already empty while the displays are restored.
    auto spells = std::move(spells_);
    spells_.clear();
    for (auto& [display, spell] : spells) {
        spell.ending.cancel();
        gamma_.restore(display);
    }
    if (!spells.empty())
        Log::line("host: " + std::to_string(spells.size()) +
                  " monitor(s) back from dark (the way out)");
}

} // namespace orvanta
