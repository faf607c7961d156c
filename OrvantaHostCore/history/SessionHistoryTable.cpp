/*
 * Turns one history entry into the plain texts of its row. Each function reads just the entry it
 * is given, and an absent optional becomes a fixed text here, so the caller gets a string in each
 * case.
 */
#include "OrvantaHostCore/history/SessionHistoryTable.h"

namespace orvanta::SessionHistoryTable {
namespace {

constexpr const char* none = "—";

} // namespace

std::string fromText(const SessionHistory::Entry& entry) {
    if (!entry.address)
        return none;
    if (SessionHistory::isPrivateAddress(*entry.address))
        return "This network";
    return *entry.address;
}

std::string fromHelp(const SessionHistory::Entry& entry) {
    return entry.address.value_or("");
}

std::string durationText(const SessionHistory::Entry& entry) {
    return entry.durationText().value_or(none);
}

std::string endText(const SessionHistory::Entry& entry) {
    if (!entry.end)
        return "In progress";
    switch (*entry.end) {
    case SessionHistory::End::deviceDisconnected:
        return "Disconnected by the device";
    case SessionHistory::End::macDisconnected:
        return "Disconnected on this computer";
    case SessionHistory::End::replaced:
        // A replaced entry may carry no taker, so the sentence needs a subject of its own.
        return entry.by.value_or("Another device") + " took over";
    case SessionHistory::End::lost:
        return "Connection lost";
    case SessionHistory::End::failed:
        return "Couldn't start";
    case SessionHistory::End::unexpected:
        return "Ended unexpectedly";
    }
    // Reached only by a value outside the listed ends; without a `default` above, a compiler can
    // warn when a new end is left out.
    return "";
}

} // namespace orvanta::SessionHistoryTable
