/*
 * Checks the texts of the history table against entries built by hand, with no file and no
 * `SessionHistory` object involved. Each case sets just the fields its column reads and leaves the
 * rest at their defaults.
 */
#include "OrvantaHostCore/history/SessionHistoryTable.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using End = SessionHistory::End;

TEST(SessionHistoryTable, EndedColumnSaysHowTheSessionEnded) {
    struct Case {
        std::optional<End> end;
        std::optional<std::string> by;
        const char* text;
    };
    // `replaced` stands here twice, with and without a taker, because it is the one end whose text
    // depends on `by`. The last row has no end at all, which is how an open session looks.
    const Case cases[] = {
        {End::deviceDisconnected, std::nullopt, "Disconnected by the device"},
        {End::macDisconnected, std::nullopt, "Disconnected on this computer"},
        {End::replaced, "Bob's iPhone", "Bob's iPhone took over"},
        {End::replaced, std::nullopt, "Another device took over"},
        {End::lost, std::nullopt, "Connection lost"},
        {End::failed, std::nullopt, "Couldn't start"},
        {End::unexpected, std::nullopt, "Ended unexpectedly"},
        {std::nullopt, std::nullopt, "In progress"},
    };
    for (const auto& c : cases) {
        SessionHistory::Entry entry;
        entry.end = c.end;
        entry.by = c.by;
        EXPECT_EQ(SessionHistoryTable::endText(entry), c.text);
    }
}

TEST(SessionHistoryTable, FromColumnNamesThisNetworkAndDurationFallsBackToADash) {
    const std::tuple<std::optional<std::string>, const char*, const char*> places[] = {
        {std::nullopt, "—", ""},
        {"192.168.1.20", "This network", "192.168.1.20"},
        {"203.0.113.9", "203.0.113.9", "203.0.113.9"},
    };
    for (const auto& [address, text, help] : places) {
        SessionHistory::Entry entry;
        entry.address = address;
        EXPECT_EQ(SessionHistoryTable::fromText(entry), text);
        EXPECT_EQ(SessionHistoryTable::fromHelp(entry), help);
    }

    // A fresh entry has no end date, so there is no duration to show.
    SessionHistory::Entry entry;
    EXPECT_EQ(SessionHistoryTable::durationText(entry), "—");
    // 3900 s is one hour (3600 s) and 300 s more, hence "1 h 5 min".
    entry.ended = entry.started + std::chrono::seconds(3900);
    EXPECT_EQ(SessionHistoryTable::durationText(entry), "1 h 5 min");
}

} // namespace
} // namespace orvanta
