/*
 * Holds the state that Add a Device draws and makes the sentences it shows and speaks. Each setter
 * stores its value and then calls the one listener, even when the value is the same as before, so
 * the listener reads the new state. The text functions keep no state.
 */
#include "Orvanta_Host/windows/AddDeviceModel.h"

#include "OrvantaKit/trust/DeviceLimits.h"
#include "OrvantaKit/wire/OrvantaError.h"

namespace orvanta {

void AddDeviceModel::setOffer(std::optional<PairingOffer> offer) {
    offer_ = std::move(offer);
    changed();
}

void AddDeviceModel::setProgress(std::optional<PairingProgress> progress) {
    progress_ = std::move(progress);
    changed();
}

void AddDeviceModel::setFinishingSetup(bool finishingSetup) {
    finishingSetup_ = finishingSetup;
    changed();
}

// Does nothing until a listener is set, so the model can be filled beforehand.
void AddDeviceModel::changed() {
    if (onChange)
        onChange();
}

namespace AddDeviceTexts {

std::string wantsToPair(const std::string& device) {
    return device + " wants to pair";
}

std::string route(bool throughInternet) {
    return throughInternet ? "Through the internet" : "On this computer's network";
}

std::string canNowSee(const std::string& device) {
    return device + " can now see and control this computer.";
}

std::string tapPair(const std::string& device) {
    return "Tap Pair on " + device;
}

std::string noKey() {
    return OrvantaError(OrvantaError::Case::identityKeyUnreadable).description();
}

std::string full() {
    // The device's own sentence for this speaks of the host from afar; here it is this computer.
    return "This computer already has " + std::to_string(DeviceLimits::maximumDevices) +
           " devices. Remove one in Devices with Access first.";
}

std::string safetyWordsLabel(const std::vector<std::string>& words) {
    std::string label = "Safety words: ";
    bool first = true;
    // Numbers come from the position, not from a count of the words written: "a", "", "c" gives
    // "Safety words: 1 a, 3 c". `first` is kept apart from the index because the first word
    // written may not be at index 0.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty())
            continue;
        label += (first ? "" : ", ") + std::to_string(i + 1) + " " + words[i];
        first = false;
    }
    return label;
}

std::string progressAnnouncement(const PairingProgress& progress) {
    // A device named Tablet coming from outside is spoken as "Tablet wants to pair, through the
    // internet." and then the request to compare the words.
    if (const auto* confirming = progress.as<PairingProgress::Confirming>())
        return wantsToPair(confirming->name) +
               (confirming->throughInternet ? ", through the internet" : "") + ". " +
               "Check that it shows the same four words.";
    if (const auto* allowed = progress.as<PairingProgress::Allowed>())
        return "Allowed. Tap Pair on " + allowed->name + ".";
    if (const auto* paired = progress.as<PairingProgress::Paired>())
        return canNowSee(paired->name);
    if (progress.is<PairingProgress::Stopped>())
        return "Nothing was added.";
    if (progress.is<PairingProgress::Expired>())
        return "This code expired.";
    if (progress.is<PairingProgress::Full>())
        return full();
    return "";
}

} // namespace AddDeviceTexts

} // namespace orvanta
