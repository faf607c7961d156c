/*
 * Builds the error values and their three texts: a labelled one, an unlabelled one and a sentence
 * for the user. The named constructors and the payload-free one all end in the private
 * constructor, which stores the case and payload and composes the labelled text once, for what()
 * to return later. The other two texts are put together on each call. Case names come from one
 * switch, so both diagnostic texts agree, while a payload stays out of the user's sentence.
 */
#include "OrvantaKit/wire/OrvantaError.h"

#include "OrvantaKit/trust/DeviceLimits.h"

namespace orvanta {
namespace {

// Has no default branch, so a compiler with switch warnings on can point out a new case that lacks
// a name here.
const char* caseName(OrvantaError::Case c) {
    using C = OrvantaError::Case;
    switch (c) {
    case C::dataChannelUnavailable:
        return "dataChannelUnavailable";
    case C::unknownMessage:
        return "unknownMessage";
    case C::messageTooLarge:
        return "messageTooLarge";
    case C::keychain:
        return "keychain";
    case C::hevcEncoderFailed:
        return "hevcEncoderFailed";
    case C::hevcDecodeFailed:
        return "hevcDecodeFailed";
    case C::peerConnectionUnavailable:
        return "peerConnectionUnavailable";
    case C::malformedMessage:
        return "malformedMessage";
    case C::identityKeyUnreadable:
        return "identityKeyUnreadable";
    case C::notAPairingCode:
        return "notAPairingCode";
    case C::cameraDenied:
        return "cameraDenied";
    case C::pairingExpired:
        return "pairingExpired";
    case C::pairingCodeUsed:
        return "pairingCodeUsed";
    case C::pairingSecretMismatch:
        return "pairingSecretMismatch";
    case C::deviceListFull:
        return "deviceListFull";
    case C::deviceListInvalid:
        return "deviceListInvalid";
    case C::deviceListRolledBack:
        return "deviceListRolledBack";
    case C::serviceUnreachable:
        return "serviceUnreachable";
    case C::directPathBlocked:
        return "directPathBlocked";
    case C::rateLimited:
        return "rateLimited";
    case C::imageTooLarge:
        return "imageTooLarge";
    case C::notAnImage:
        return "notAnImage";
    case C::nothingToPaste:
        return "nothingToPaste";
    case C::textTooLong:
        return "textTooLong";
    case C::pasteNotConnected:
        return "pasteNotConnected";
    case C::updateCheckWaitsForIdle:
        return "updateCheckWaitsForIdle";
    }
    // Reached only by a value outside the enum's named cases.
    return "unknown";
}

// Decides whether the labelled text has parentheses at all: a null result leaves the bare case
// name. A new case with a payload needs its label here, or textForm leaves the payload out
// although printedForm still shows it.
const char* payloadLabel(OrvantaError::Case c) {
    using C = OrvantaError::Case;
    switch (c) {
    case C::dataChannelUnavailable:
        return "label";
    case C::unknownMessage:
        return "type";
    case C::messageTooLarge:
        return "bytes";
    case C::keychain:
    case C::hevcEncoderFailed:
    case C::hevcDecodeFailed:
        return "status";
    default:
        return nullptr;
    }
}

} // namespace

// The monostate stands for no payload, so text() and number() both give null.
OrvantaError::OrvantaError(Case c) : OrvantaError(c, std::monostate{}) {}

// Composes the text up front because what() is noexcept and returns a bare pointer, which needs a
// string that lives as long as the error. A size of 70000 gives messageTooLarge(bytes: 70000), and
// a type of ping gives unknownMessage(type: "ping").
OrvantaError::OrvantaError(Case c, std::variant<std::monostate, std::string, std::int64_t> payload)
    : case_(c), payload_(std::move(payload)) {
    textForm_ = caseName(case_);
    const char* label = payloadLabel(case_);
    if (label == nullptr)
        return;
    textForm_ += "(";
    textForm_ += label;
    textForm_ += ": ";
    // Reads the stored member through text(), since the parameter was moved from in the
    // initialiser list.
    if (auto* t = text())
        textForm_ += "\"" + *t + "\"";
    else if (auto* n = number())
        textForm_ += std::to_string(*n);
    textForm_ += ")";
}

// Asks the payload itself and not the label table, so a status of -16 prints without its label and
// an error with no payload prints as its bare case name.
std::string OrvantaError::printedForm() const {
    std::string printed = caseName(case_);
    if (const auto* t = text())
        return printed + "(\"" + *t + "\")";
    if (const auto* n = number())
        return printed + "(" + std::to_string(*n) + ")";
    return printed;
}

OrvantaError OrvantaError::dataChannelUnavailable(std::string label) {
    return OrvantaError(Case::dataChannelUnavailable, std::move(label));
}
OrvantaError OrvantaError::unknownMessage(std::string type) {
    return OrvantaError(Case::unknownMessage, std::move(type));
}
OrvantaError OrvantaError::messageTooLarge(std::int64_t bytes) {
    return OrvantaError(Case::messageTooLarge, bytes);
}
OrvantaError OrvantaError::keychain(std::int32_t status) {
    // Widened so that a status uses the variant's one integer alternative, where number() looks
    // for it; a negative status keeps its sign.
    return OrvantaError(Case::keychain, std::int64_t{status});
}
OrvantaError OrvantaError::hevcEncoderFailed(std::int32_t status) {
    return OrvantaError(Case::hevcEncoderFailed, std::int64_t{status});
}
OrvantaError OrvantaError::hevcDecodeFailed(std::int32_t status) {
    return OrvantaError(Case::hevcDecodeFailed, std::int64_t{status});
}

std::string OrvantaError::description() const {
    using C = Case;
    // Cases that leave the user with the same remedy share a sentence; the precise case can still
    // be told from textForm.
    switch (case_) {
    case C::dataChannelUnavailable:
        return "Couldn't open the control channel. Reconnect and try again.";
    case C::unknownMessage:
    case C::messageTooLarge:
    case C::malformedMessage:
        return "The other device sent something this version can't read. Update Orvanta on both "
               "devices.";
    case C::keychain:
    case C::identityKeyUnreadable:
        return "This device's security key can't be read, so it can't pair or connect. Restart it "
               "and try again.";
    case C::hevcEncoderFailed:
    case C::hevcDecodeFailed:
        return "The picture switched to a simpler format. Nothing to do.";
    case C::peerConnectionUnavailable:
        return "Couldn't start a connection. Restart Orvanta and try again.";
    case C::notAPairingCode:
        return "That's not an Orvanta code.";
    case C::cameraDenied:
        return "Allow camera to scan the Mac's code.";
    case C::pairingExpired:
        return "This code expired. Show a new code on your Mac and scan again.";
    case C::pairingCodeUsed:
        return "Another device already used this code. If that wasn't you, check Devices with "
               "Access on your Mac.";
    case C::pairingSecretMismatch:
        return "Pairing failed. Scan the code again.";
    case C::deviceListFull:
        // Takes the number from the shared limit, so the sentence follows when that limit changes.
        return "This Mac already has " + std::to_string(DeviceLimits::maximumDevices) +
               " devices. Remove one on the Mac first.";
    case C::deviceListInvalid:
    case C::deviceListRolledBack:
        return "The Mac's list of devices couldn't be verified. Connect on the same network and "
               "try again.";
    case C::serviceUnreachable:
        return "Can't reach the Orvanta service. Macs on this Wi-Fi still work.";
    case C::directPathBlocked:
        return "This network blocks a direct connection. Try another Wi-Fi, or connect from the "
               "Mac's Wi-Fi.";
    case C::rateLimited:
        return "Too many attempts. Try again in a minute.";
    case C::imageTooLarge:
        return "This image is too large to paste on your Mac.";
    case C::notAnImage:
        return "This image couldn't be pasted.";
    case C::nothingToPaste:
        return "There's no text to paste.";
    case C::textTooLong:
        return "This text is too long to paste on your Mac.";
    case C::pasteNotConnected:
        return "Not connected to your Mac right now. Paste again in a moment.";
    case C::updateCheckWaitsForIdle:
        return "Orvanta Host checks for an update once no device is using this Mac.";
    }
    // A value outside the named cases gives an empty text.
    return {};
}

} // namespace orvanta
