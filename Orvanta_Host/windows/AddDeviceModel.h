#pragma once

#include "OrvantaHostCore/server/PairingProgress.h"
#include "OrvantaKit/pairing/PairingOffer.h"

#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// What Add a Device shows: the offer behind the code on show, the engine's last pairing report
// (none: no code could be made) and whether the window is setup's last step. Every change calls
// `onChange`. Main thread.
class AddDeviceModel {
public:
    const std::optional<PairingOffer>& offer() const { return offer_; }
    const std::optional<PairingProgress>& progress() const { return progress_; }
    bool finishingSetup() const { return finishingSetup_; }

    void setOffer(std::optional<PairingOffer> offer);
    void setProgress(std::optional<PairingProgress> progress);
    void setFinishingSetup(bool finishingSetup);

    std::function<void()> onChange;

private:
    void changed();

    std::optional<PairingOffer> offer_;
    std::optional<PairingProgress> progress_;
    bool finishingSetup_ = false;
};

// The sentences of Add a Device, byte for byte. Pure.
namespace AddDeviceTexts {

// What is spoken for a report; empty for `waiting`, which has the half-minute warning instead.
std::string progressAnnouncement(const PairingProgress& progress);
inline constexpr const char* halfMinute = "30 seconds left to scan the code";
std::string wantsToPair(const std::string& device);
std::string route(bool throughInternet);
std::string canNowSee(const std::string& device);
std::string tapPair(const std::string& device);
// "Safety words: 1 a, 2 b, 3 c, 4 d", the words present only.
std::string safetyWordsLabel(const std::vector<std::string>& words);
std::string noKey();
std::string full();

} // namespace AddDeviceTexts

} // namespace orvanta
