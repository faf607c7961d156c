/*
 * Exercises the history in memory and through its file: how entries are opened, closed, noted and
 * pruned, then how they are saved and loaded again. Times are offsets from one fixed `now`, so the
 * outcomes don't depend on the real clock. Read failures are injected through the `Reader`
 * argument of `load`, while the saving tests work on real files in a `TestFolder`. Tests that
 * expect log lines, or expect none, hold a `Log::Capture` before the call they check.
 */
#include "OrvantaHostCore/history/SessionHistory.h"
#include "OrvantaHostCore/history/SessionHistoryTable.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/ReferenceDate.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;
using End = SessionHistory::End;
using Network = SessionHistory::Network;

const Date now = Date(ManualClock::defaultStart);
const auto day = std::chrono::seconds(86'400);

// A negative argument lies in the past. The value passes through a duration of doubles, so
// fractions such as 0.49 s survive as far as the clock's own tick allows.
Date at(double secondsFromNow) {
    return now + std::chrono::duration_cast<Date::duration>(
                     std::chrono::duration<double>(secondsFromNow));
}

// Read as binary, so that two results can be compared byte for byte. A file that can't be opened
// gives an empty string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The stream is a temporary: it is closed at the end of the statement, so the text is in the file
// before the next line of a test reads it. Earlier contents are replaced.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A reader that fails as the system would with this error number.
SessionHistory::Reader failing(int number) {
    return [number](const std::filesystem::path&) -> Bytes {
        // The number goes in as an errno of the generic category, which is what lets `load` tell a
        // missing file from a refused one.
        throw std::system_error(number, std::generic_category(), "open");
    };
}

// Goes through `begin` and `finish` on a throwaway history, so the entry is closed the way a real
// one is. With 1000 and 65 it starts at -1000 s and ends at -935 s. The result is a copy, since
// the history dies here.
SessionHistory::Entry closedEntry(double startedAgo, double lasted) {
    SessionHistory history;
    history.begin("iPad", "192.168.1.20", at(-startedAgo));
    history.finish(history.entries.front().id, End::deviceDisconnected, std::nullopt,
                   at(-startedAgo + lasted));
    return history.entries.front();
}

TEST(SessionHistory, BeginningOneMoreOfAThousandDropsTheOldest) {
    SessionHistory history;
    // Fills the list directly, newest first as `entries` requires: "device 999" starts at -1001 s
    // and stands at the front, "device 0" at -2000 s and stands at the back.
    for (int i = 999; i >= 0; --i)
        history.entries.push_back({"id " + std::to_string(i),
                                   "device " + std::to_string(i),
                                   std::nullopt,
                                   at(i - 2000),
                                   {},
                                   {},
                                   {},
                                   {}});
    // This makes 1001 entries for a moment. No `prune` follows in the test, so `begin` itself has
    // to bring the list back to 1000 by dropping "device 0", which leaves "device 1" last.
    const auto id = history.begin("newest", std::nullopt, now);
    ASSERT_EQ(history.entries.size(), SessionHistory::maxEntries);
    EXPECT_EQ(history.entries.front().id, id);
    EXPECT_EQ(history.entries.front().peer, "newest");
    EXPECT_EQ(history.entries.back().peer, "device 1");
}

// The limit is inclusive: a session started exactly 30 days before `now` stays, and one second
// more removes it. The sessions are begun oldest first because `begin` puts each at the front.
TEST(SessionHistory, PruningKeepsAMonthToTheSecondInOrder) {
    SessionHistory history;
    history.begin("too old", std::nullopt, now - 30 * day - std::chrono::seconds(1));
    history.begin("exactly a month", std::nullopt, now - 30 * day);
    history.begin("recent", std::nullopt, at(-60));
    history.prune(now);
    ASSERT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(history.entries[0].peer, "recent");
    EXPECT_EQ(history.entries[1].peer, "exactly a month");
}

TEST(SessionHistory, AnEntryIsClosedOnceAndKeepsATakerForReplacedAlone) {
    struct Case {
        End end;
        std::optional<std::string> by;
        std::optional<std::string> kept;
    };
    // The third case offers a taker with an end other than `replaced`, and it must be dropped. The
    // second shows that `replaced` itself may lack one.
    const Case cases[] = {
        {End::replaced, "Bob's iPhone", "Bob's iPhone"},
        {End::replaced, std::nullopt, std::nullopt},
        {End::lost, "Bob's iPhone", std::nullopt},
        {End::macDisconnected, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SessionHistory history;
        const auto id = history.begin("Alice's iPad", "10.0.0.2", at(-100));
        history.finish(id, c.end, c.by, at(-40));
        // A second close with another end, taker and time must leave no trace. If it did, the end
        // date would be `now` and the duration 100 s instead of 60.
        history.finish(id, End::failed, "Carol", now);
        // No entry has this id, so the call must pass without touching the one that exists.
        history.finish("00000000-0000-4000-8000-000000000000", End::lost, std::nullopt, now);
        const auto& entry = history.entries.front();
        EXPECT_EQ(entry.end, c.end);
        EXPECT_EQ(entry.ended, at(-40));
        EXPECT_EQ(entry.by, c.kept);
        // From -100 s to -40 s.
        EXPECT_EQ(entry.duration(), 60.0);
    }
}

TEST(SessionHistory, NetworksAreNotedWithoutRepeatsWhileOpen) {
    SessionHistory history;
    const auto id = history.begin("iPad", std::nullopt, now);
    // Only the network noted last is compared: the second `remote` is dropped, but the one after
    // `local` is a real change back and is kept, which leaves three.
    for (const auto network : {Network::remote, Network::remote, Network::local, Network::remote})
        history.noteNetwork(network, id);
    // A reference, so it sees the changes made further down. A `begin` after this point could move
    // the entries and leave it dangling.
    auto& entry = history.entries.front();
    EXPECT_EQ(entry.networks,
              (std::vector<Network>{Network::remote, Network::local, Network::remote}));
    // Here each kind counts once, at its first place, so the later return to `remote` disappears.
    EXPECT_EQ(entry.networkKinds(), (std::vector<Network>{Network::remote, Network::local}));

    history.finish(id, End::lost, std::nullopt, now);
    // The last one noted was `remote`, so `local` would have been added to an open entry; it is
    // the close that keeps the count at three.
    history.noteNetwork(Network::local, id);
    EXPECT_EQ(entry.networks->size(), 3u);
    EXPECT_TRUE(SessionHistory::Entry{}.networkKinds().empty());
}

// Seconds are rounded first: 0.49 gives 0, 0.5 gives 1, and 59.5 becomes 60 and so a whole minute.
// A negative length, as after a clock set back, shows as "0 s". Units that are zero are left out,
// so 3605 s skips the minutes. What lies beyond the second unit is cut, not rounded: 3959 s is 1 h
// 5 min 59 s and stays "1 h 5 min". Hours are the largest unit, so 90061 s reads 25 h rather than
// a day and an hour.
TEST(SessionHistory, DurationTextShowsAtMostTwoWholeUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 s"},          {0.49, "0 s"},       {0.5, "1 s"},          {-12, "0 s"},
        {59.5, "1 min"},     {65, "1 min 5 s"},   {3600, "1 h"},         {3605, "1 h 5 s"},
        {3900, "1 h 5 min"}, {3959, "1 h 5 min"}, {90061, "25 h 1 min"},
    };
    // The longest case ends after `now`, which doesn't matter: only the distance from start to end
    // counts.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(closedEntry(1000, seconds).durationText(), text) << seconds;

    SessionHistory open;
    open.begin("iPad", std::nullopt, now);
    EXPECT_FALSE(open.entries.front().duration());
    EXPECT_FALSE(open.entries.front().durationText());
}

TEST(SessionHistory, PrivateAddresses) {
    // Several rows sit at the edge of a range: 172.16 and 172.31 are inside, 172.15 and 172.32
    // outside. IPv6 is matched in either case and with a zone such as "%en0", and a mapped address
    // goes by its IPv4 part. Three or five parts, a part above 255 and the empty string are no
    // IPv4 address, so they are not private.
    const std::pair<const char*, bool> cases[] = {
        {"FE80::1%en0", true},
        {"fd12::3", true},
        {"fc00::1", true},
        {"::1", true},
        {"::ffff:192.168.1.20", true},
        {"::FFFF:10.1.2.3", true},
        {"172.31.0.1", true},
        {"172.16.0.1", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"169.254.3.4", true},
        {"169.253.3.4", false},
        {"127.0.0.1", true},
        {"10.0.0.1", true},
        {"192.168.0.1", true},
        {"192.169.0.1", false},
        {"8.8.8.8", false},
        {"10.0.0", false},
        {"10.0.0.1.5", false},
        {"10.0.0.256", false},
        {"+10.0.0.1", true},
        {"2001:db8::1", false},
        {"::2", false},
        {"", false},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(SessionHistory::isPrivateAddress(address), expected) << address;
}

TEST(SessionHistory, AHostToHostRouteOnAPrivateAddressIsNotRemote) {
    struct Case {
        bool remote;
        const char* local;
        const char* far;
        std::optional<std::string> address;
        bool expected;
    };
    // The rule can only turn remote into local. That takes "host" on both ends and a private
    // address together, so one other candidate type, a public address or an absent one leaves
    // `remote` true. A route that came in as not remote stays so whatever the rest says.
    const Case cases[] = {
        {true, "host", "host", "192.168.1.20", false},
        {true, "host", "host", "8.8.8.8", true},
        {true, "host", "host", std::nullopt, true},
        {true, "host", "srflx", "192.168.1.20", true},
        {true, "relay", "host", "192.168.1.20", true},
        {false, "host", "host", "8.8.8.8", false},
        {false, "relay", "relay", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionHistory::isRemoteRoute(c.remote, c.local, c.far, c.address), c.expected)
            << c.local << " " << c.far << " " << c.address.value_or("none");
}

TEST(SessionHistory, SavedFileIsTheOwnersAloneWithDatesInSecondsSince2001) {
    TestFolder folder;
    // The test does not create the inner folder: `save` has to, and its mode is checked below as
    // well as the file's.
    const auto file = folder / "Orvanta Host" / "session-history.json";
    SessionHistory history;
    const auto first = history.begin("Alice's iPad", std::nullopt, at(-300));
    history.noteNetwork(Network::local, first);
    history.finish(first, End::replaced, "Bob's iPhone", at(-200));
    history.begin("Bob's iPhone", "192.168.1.20", at(-200));
    history.save(file);

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    const auto json = nlohmann::json::parse(contents(file));
    ASSERT_EQ(json["entries"].size(), 2u);
    // The file keeps the order of `entries`, so the session begun last comes first.
    const auto& open = json["entries"][0];
    EXPECT_EQ(open["started"].get<double>(), ReferenceDate::seconds(at(-200)));
    EXPECT_EQ(open["address"], "192.168.1.20");
    // An absent optional is left out of the object instead of being written as null.
    for (const char* absent : {"ended", "end", "by", "networks"})
        EXPECT_FALSE(open.contains(absent)) << absent;
    const auto& closed = json["entries"][1];
    EXPECT_EQ(closed["id"], first);
    EXPECT_EQ(closed["end"], "replaced");
    EXPECT_EQ(closed["by"], "Bob's iPhone");
    EXPECT_EQ(closed["networks"], nlohmann::json::array({"local"}));
    EXPECT_FALSE(closed.contains("address"));

    // Read back, the open one ended unexpectedly and has no end date; the rest is as it was.
    auto loaded = SessionHistory::load(file, now);
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[1], history.entries[1]);
    EXPECT_EQ(loaded.entries[0].end, End::unexpected);
    EXPECT_FALSE(loaded.entries[0].ended);
    // The load differs from what was saved in this one field. With it taken back, the two
    // histories must be equal as a whole, `unreadable` included.
    loaded.entries[0].end.reset();
    EXPECT_EQ(loaded, history);
}

TEST(SessionHistory, AHostKilledMidSessionShowsEndedUnexpectedly) {
    TestFolder folder;
    const auto file = folder / "session-history.json";
    SessionHistory before;
    before.begin("Alice's iPad", "10.0.0.2", at(-30));
    // The last save a killed host made: the entry is still open in the file, and no `finish`
    // follows.
    before.save(file);

    const auto after = SessionHistory::load(file, now);
    ASSERT_EQ(after.entries.size(), 1u);
    const auto& entry = after.entries.front();
    EXPECT_EQ(entry.end, End::unexpected);
    // The moment of the end is unknown, so there is no end date, and with it no duration and a
    // dash in the table.
    EXPECT_FALSE(entry.duration());
    EXPECT_EQ(SessionHistoryTable::endText(entry), "Ended unexpectedly");
    EXPECT_EQ(SessionHistoryTable::durationText(entry), "—");
    // Closing it later changes nothing: it was closed by the load.
    auto copy = after;
    copy.finish(entry.id, End::lost, std::nullopt, now);
    EXPECT_EQ(copy, after);
}

TEST(SessionHistory, LoadingAcceptsEitherCaseAndUnknownKeysAndPrunes) {
    TestFolder folder;
    const auto file = folder / "session-history.json";
    const double recent = ReferenceDate::seconds(at(-60));
    // A day past the limit, so the six decimals `std::to_string` writes can't change which side of
    // it the entry falls on.
    const double old = ReferenceDate::seconds(now - 31 * day);
    // One entry bends the format in several ways at once: a lower-case id, an explicit null, and a
    // key nobody reads. Its end is given without an end date, and must stay "lost" instead of
    // turning into `unexpected`.
    write(file, R"({"version":3,"entries":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3",)"
                R"("peer":"iPad","started":)" +
                    std::to_string(recent) +
                    R"(,"ended":null,"end":"lost","colour":"red","networks":["remote"]},)"
                    R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D4","peer":"old","started":)" +
                    std::to_string(old) + R"(}]})");
    Log::Capture log;
    const auto history = SessionHistory::load(file, now);
    // Neither an unknown key nor a pruned entry counts as a failure, so nothing is logged.
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(history.entries.size(), 1u);
    // Ids are brought to upper case on loading.
    EXPECT_EQ(history.entries[0].id, "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
    EXPECT_EQ(history.entries[0].end, End::lost);
    EXPECT_EQ(history.entries[0].networks, std::vector<Network>{Network::remote});
}

TEST(SessionHistory, ReadFailuresByKind) {
    struct Case {
        const char* what;
        SessionHistory::Reader read;
        bool unreadable;
        const char* line;
    };
    // The text is captured by value, so the reader stays valid after the strings built in the
    // table below are gone.
    const auto reading = [](std::string text) {
        return SessionHistory::Reader(
            [text](const std::filesystem::path&) { return bytesOf(text); });
    };
    // The start of a sound entry, left unclosed. Most decoding cases add one wrong or missing
    // thing to it, so the logged reason can only come from that.
    const std::string entry = R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3","peer":"iPad",)";
    // Permission errors alone mark the history `unreadable`; the other failures allow a later
    // save. A missing file is the one case without a log line, as on a first run. One bad entry is
    // enough to discard the whole list.
    const Case cases[] = {
        {"missing", failing(ENOENT), false, nullptr},
        {"refused", failing(EACCES), true,
         "session history: session-history.json can't be read yet (locked) — not saving over it"},
        {"not permitted", failing(EPERM), true,
         "session history: session-history.json can't be read yet (locked) — not saving over it"},
        {"i/o", failing(EIO), false,
         "session history: couldn't read session-history.json (Input/output error) — starting "
         "empty"},
        {"not json", reading("{\"entries\":["), false,
         "session history: couldn't read session-history.json (not JSON) — starting empty"},
        {"no entries", reading("{}"), false,
         "session history: couldn't read session-history.json (no \"entries\" list) — starting "
         "empty"},
        {"no start", reading(R"({"entries":[)" + entry + R"("end":"lost"}]})"), false,
         "session history: couldn't read session-history.json (an entry without \"started\") — "
         "starting empty"},
        {"unknown end", reading(R"({"entries":[)" + entry + R"("started":1,"end":"gone"}]})"),
         false,
         "session history: couldn't read session-history.json (unknown end \"gone\") — starting "
         "empty"},
        {"unknown network",
         reading(R"({"entries":[)" + entry + R"("started":1,"networks":["moon"]}]})"), false,
         "session history: couldn't read session-history.json (unknown network \"moon\") — "
         "starting empty"},
        {"date as text", reading(R"({"entries":[)" + entry + R"("started":"today"}]})"), false,
         "session history: couldn't read session-history.json (\"started\" is not a number) — "
         "starting empty"},
        {"bad id", reading(R"({"entries":[{"id":"not-a-uuid","peer":"iPad","started":1}]})"), false,
         "session history: couldn't read session-history.json (an id that is not a UUID) — "
         "starting empty"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that the lines compared belong to that case alone.
        Log::Capture log;
        // The injected reader answers instead of the disk, so the path need not exist. Only its
        // last part appears in the log line.
        const auto history = SessionHistory::load("/somewhere/session-history.json", now, c.read);
        EXPECT_TRUE(history.entries.empty()) << c.what;
        EXPECT_EQ(history.unreadable, c.unreadable) << c.what;
        if (c.line == nullptr)
            EXPECT_TRUE(log.lines().empty()) << c.what;
        else
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.what;
    }
}

TEST(SessionHistory, AHistoryThatCannotBeReadIsNeverSavedOver) {
    TestFolder folder;
    const auto file = folder / "session-history.json";
    // The injected reader fails before this text is decoded; it is there to be compared byte for
    // byte afterwards.
    write(file, R"({"entries":[{"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3","peer":"old"}]})");
    const std::string before = contents(file);

    auto history = SessionHistory::load(file, now, failing(EACCES));
    // Four saves, after each opening and each closing, must all leave the file alone, while the
    // sessions still gather in memory.
    for (const char* device : {"Alice's iPad", "Bob's iPhone"}) {
        const auto id = history.begin(device, std::nullopt, now);
        history.save(file);
        history.finish(id, End::deviceDisconnected, std::nullopt, now);
        history.save(file);
    }
    EXPECT_EQ(history.entries.size(), 2u);
    EXPECT_EQ(contents(file), before);
}

TEST(SessionHistory, AnUndecodableFileIsReplacedByTheNextSave) {
    TestFolder folder;
    const auto file = folder / "session-history.json";
    write(file, "garbage");
    auto history = SessionHistory::load(file, now);
    // Unlike a refused file, one that was read but makes no sense is given up, so saving stays
    // allowed.
    EXPECT_FALSE(history.unreadable);
    history.begin("iPad", std::nullopt, now);
    history.save(file);
    // Loading again shows that the garbage gave way to a file that decodes.
    EXPECT_EQ(SessionHistory::load(file, now).entries.size(), 1u);
}

TEST(SessionHistory, AFailedSaveIsLoggedAndKeepsTheHistory) {
    TestFolder folder;
    // A plain file where a folder is needed makes the save fail with "Not a directory" for
    // whichever user runs the test, which a permission bit would not do for root.
    write(folder / "not a folder", "");
    SessionHistory history;
    history.begin("iPad", std::nullopt, now);
    // Taken before the failing save, to show that the failure costs nothing held in memory.
    const auto kept = history;
    Log::Capture log;
    history.save(folder / "not a folder" / "session-history.json");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"session history: couldn't save 1 entries to "
                                                    "session-history.json (Not a directory)"});
    EXPECT_EQ(history, kept);
}

} // namespace
} // namespace orvanta
