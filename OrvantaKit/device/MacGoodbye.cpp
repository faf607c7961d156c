/*
 * Turns a goodbye's reason word into one outcome by exact comparison, once, while the constructor
 * initialises its only field; a name is cleaned before it is read. A missing reason and an unknown
 * word both end as a Mac disconnect.
 */
#include "OrvantaKit/device/MacGoodbye.h"

#include "OrvantaKit/trust/DeviceName.h"

namespace orvanta {
namespace {

MacGoodbye::Outcome read(std::optional<std::string_view> reason, std::optional<std::string> name,
                         bool sessionRunning, bool removed) {
    using Ended = MacGoodbye::Ended;
    if (!reason)
        return Ended{SessionEnd::macDisconnected, std::nullopt, false};
    if (*reason == "failed" || *reason == "restarting")
        return MacGoodbye::Retry{};
    // The session flag splits this word: with no session running the person can be offered a
    // takeover, while during one it means another device now has the Mac, so the session ends as
    // replaced.
    if (*reason == "in-use") {
        if (!sessionRunning)
            return MacGoodbye::AskToTakeOver{std::move(name)};
        return Ended{SessionEnd::replaced, std::move(name), false};
    }
    if (*reason == "declined")
        return MacGoodbye::Declined{std::move(name)};
    if (*reason == "replaced")
        return Ended{SessionEnd::replaced, std::move(name), false};
    if (*reason == "capture" || *reason == "input")
        return Ended{SessionEnd::failed, std::nullopt, false};
    if (*reason == "removed")
        return Ended{SessionEnd::macDisconnected, std::nullopt, removed};
    return Ended{SessionEnd::macDisconnected, std::nullopt, false};
}

} // namespace

MacGoodbye::MacGoodbye(std::optional<std::string_view> reason, std::optional<std::string_view> by,
                       bool sessionRunning, bool removed)
    : outcome(read(reason, by ? std::optional(DeviceName::clean(by)) : std::nullopt, sessionRunning,
                   removed)) {}

} // namespace orvanta
