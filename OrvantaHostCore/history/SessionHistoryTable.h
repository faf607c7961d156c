#pragma once

#include "OrvantaHostCore/history/SessionHistory.h"

#include <string>

namespace orvanta {

// What the history window shows of each session, as plain texts: the window lays them out, these
// decide them. Pure; any thread.
namespace SessionHistoryTable {

inline constexpr const char* emptyText = "No sessions in the last 30 days.";
inline constexpr const char* footnote =
    "Kept on this computer for 30 days and never sent anywhere. Device names are as each device "
    "reports them.";

// The "From" column: "—" without an address, "This network" for a private one, else the address.
std::string fromText(const SessionHistory::Entry& entry);
// The "From" cell's tool tip: the raw address, empty without one.
std::string fromHelp(const SessionHistory::Entry& entry);
// The "Duration" column: the duration, or "—" while open or after an unexpected end.
std::string durationText(const SessionHistory::Entry& entry);
// The "Ended" column: how the session ended, "In progress" while open.
std::string endText(const SessionHistory::Entry& entry);

} // namespace SessionHistoryTable

} // namespace orvanta
