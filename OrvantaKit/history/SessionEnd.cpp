/*
 * Maps each session end to its raw text and back. Reading goes through sessionEndText, so a
 * spelling is kept in one place and both directions agree.
 */
#include "OrvantaKit/history/SessionEnd.h"

namespace orvanta {

std::string_view sessionEndText(SessionEnd end) {
    switch (end) {
    case SessionEnd::deviceDisconnected:
        return "deviceDisconnected";
    case SessionEnd::macDisconnected:
        return "macDisconnected";
    case SessionEnd::replaced:
        return "replaced";
    case SessionEnd::lost:
        return "lost";
    case SessionEnd::failed:
        return "failed";
    case SessionEnd::unexpected:
        return "unexpected";
    }
    return "";
}

std::optional<SessionEnd> sessionEndFromText(std::string_view text) {
    // A new end must be added here too, or its text would read back as none.
    for (SessionEnd end :
         {SessionEnd::deviceDisconnected, SessionEnd::macDisconnected, SessionEnd::replaced,
          SessionEnd::lost, SessionEnd::failed, SessionEnd::unexpected})
        if (sessionEndText(end) == text)
            return end;
    return std::nullopt;
}

} // namespace orvanta
