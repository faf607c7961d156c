#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace orvanta {

// The one error of the shared module: every failure that crosses a module boundary or reaches the
// user. An immutable value; any thread.
class OrvantaError : public std::exception {
public:
    enum class Case {
        dataChannelUnavailable,
        unknownMessage,
        messageTooLarge,
        keychain,
        hevcEncoderFailed,
        hevcDecodeFailed,
        peerConnectionUnavailable,
        malformedMessage,
        identityKeyUnreadable,
        notAPairingCode,
        cameraDenied,
        pairingExpired,
        pairingCodeUsed,
        pairingSecretMismatch,
        deviceListFull,
        deviceListInvalid,
        deviceListRolledBack,
        serviceUnreachable,
        directPathBlocked,
        rateLimited,
        imageTooLarge,
        notAnImage,
        nothingToPaste,
        textTooLong,
        pasteNotConnected,
        updateCheckWaitsForIdle,
    };

    // Payload-free cases.
    explicit OrvantaError(Case c);

    static OrvantaError dataChannelUnavailable(std::string label);
    static OrvantaError unknownMessage(std::string type);
    static OrvantaError messageTooLarge(std::int64_t bytes);
    static OrvantaError keychain(std::int32_t status);
    static OrvantaError hevcEncoderFailed(std::int32_t status);
    static OrvantaError hevcDecodeFailed(std::int32_t status);
    static OrvantaError malformedMessage() { return OrvantaError(Case::malformedMessage); }

    Case kind() const { return case_; }
    // The payload, for the six cases that carry one.
    const std::string* text() const { return std::get_if<std::string>(&payload_); }
    const std::int64_t* number() const { return std::get_if<std::int64_t>(&payload_); }

    // What the user sees; payloads never appear in it.
    std::string description() const;
    // What a log line shows: the case name, and a payload as label and value in parentheses.
    const std::string& textForm() const { return textForm_; }
    // The case name with its payload alone in parentheses, as the video lines print an error:
    // "hevcEncoderFailed(-16)".
    std::string printedForm() const;
    const char* what() const noexcept override { return textForm_.c_str(); }

    bool operator==(const OrvantaError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

private:
    OrvantaError(Case c, std::variant<std::monostate, std::string, std::int64_t> payload);

    Case case_;
    std::variant<std::monostate, std::string, std::int64_t> payload_;
    std::string textForm_;
};

} // namespace orvanta
