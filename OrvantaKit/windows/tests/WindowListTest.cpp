/*
 * Checks the window list on both sides: grouping, repairing and cutting it for the wire, then
 * titles, groups, panel state and the steps towards a window. Small builders make the entries, and
 * most tests run a table of cases through one function. The wire tests use the real codec and
 * limits, so a changed limit or encoding shows up here as a changed count. Where a result is
 * indexed or a pointer followed, an ASSERT comes first to stop the test.
 */
#include "OrvantaKit/windows/WindowList.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using WindowList::Entry;
using WindowList::PanelState;
using WindowList::Place;
using WindowList::Step;

// Ids are the positions in the list, so a shortened list can be traced back. The names are plain
// ASCII, which makes the encoded size grow by one byte for each name byte.
std::vector<Entry> windows(std::size_t count, std::size_t nameBytes) {
    std::vector<Entry> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({static_cast<std::uint32_t>(i), 7, "App", std::string(nameBytes, 'w'),
                        Place::monitor, false});
    return list;
}

// The id comes last with a default, so tests that do not look at it can leave it out.
Entry window(std::int64_t pid, std::string app, std::string name, std::uint32_t id = 1) {
    return {id, pid, std::move(app), std::move(name), Place::monitor, false};
}

// `times` counts pieces, not bytes: a piece may be several bytes or several scalars long.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Encodes the same message as `fitted` does, so both measure the same bytes.
std::size_t encodedSize(const std::vector<Entry>& list) {
    return WireCodec::encodeChannel(ChannelMessage::Windows{list}).size();
}

// Reduces a list to its ids, enough to check order and choice without comparing whole entries.
std::vector<std::uint32_t> ids(const std::vector<Entry>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& entry : list)
        out.push_back(entry.id);
    return out;
}

TEST(WindowList, WireGroupsEachAppsWindowsInTheOrderAppsFirstAppear) {
    const std::vector<Entry> read = {window(1, "A", "a1", 1), window(2, "B", "b1", 2),
                                     window(1, "A", "a2", 3), window(3, "C", "c1", 4),
                                     window(2, "B", "b2", 5)};
    // The apps first appear as 1, 2, 3, which gives 1 and 3 for the first, 2 and 5 for the second
    // and 4 for the third.
    EXPECT_EQ(ids(WindowList::wire(read)), (std::vector<std::uint32_t>{1, 3, 2, 5, 4}));
    EXPECT_TRUE(WindowList::wire({}).empty());
}

TEST(WindowList, WireKeepsTheFirst256AfterGrouping) {
    // 150 windows of app 1 and 150 of app 2, interleaved: app 2 loses its last 44.
    std::vector<Entry> read;
    // Even ids go to process 1 and odd ids to process 2.
    for (std::uint32_t i = 0; i < 300; ++i)
        read.push_back(window(i % 2 + 1, "App", "w", i));
    const auto wired = WindowList::wire(read);
    ASSERT_EQ(wired.size(), 256u);
    // The last window of app 1: its 150 ids run from 0 to 298 in steps of two.
    EXPECT_EQ(wired[149].id, 298u);
    EXPECT_EQ(wired[150].id, 1u);
    // 256 - 150 leaves room for 106 windows of app 2, and the 106th odd id is 1 + 2 × 105 = 211.
    EXPECT_EQ(wired[255].id, 211u);
}

TEST(WindowList, WireMakesTextsValidAndCutsThemTo120Scalars) {
    // The cut at 120 scalars leaves 240 bytes, which would differ if bytes were counted.
    const std::string long200 = repeat("\u00E9", 200);               // two bytes, one scalar
    // One scalar for the "x" and 39 × 3 for whole characters make 118, so two more fit and the cut
    // falls inside a character. In bytes that is 1 + 39 × 5 + 3 = 199.
    const std::string combining = "x" + repeat("e\u0301\u0302", 60); // three scalars a character
    struct Case {
        std::string text;
        std::string wired;
    };
    const Case cases[] = {
        {long200, long200.substr(0, 240)},
        {combining, combining.substr(0, 1 + 39 * 5 + 3)}, // the 40th character keeps e and U+0301
        {"Report \xFF.pdf", "Report \uFFFD.pdf"},
        {"\xF0\x9F\x98", "\uFFFD"},   // a cut-off sequence is one bad sequence
        {"\xC0\xAF", "\uFFFD\uFFFD"}, // an overlong form: two
        {"tab\there", "tab\there"},   // control characters stay for the device to clean
        {std::string(130, '\xFF'), repeat("\uFFFD", 120)}, // replaced before the cut
    };
    for (const auto& c : cases) {
        // The same text goes into both fields, as both must be repaired and cut alike.
        const auto wired = WindowList::wire({window(1, c.text, c.text)});
        ASSERT_EQ(wired.size(), 1u);
        EXPECT_EQ(wired[0].app, c.wired) << c.text;
        EXPECT_EQ(wired[0].name, c.wired) << c.text;
    }
}

TEST(WindowList, ATitleThatIsNotUtf8ReachesTheDeviceWithAReplacementCharacter) {
    // Takes the full path of a list: `wire` repairs the text, `fitted` tests the size, and the
    // codec encodes and decodes the result.
    const auto sent = WindowList::fitted(WindowList::wire({window(9, "Notes", "To do \xFF")}));
    const Bytes encoded = WireCodec::encodeChannel(ChannelMessage::Windows{sent});
    // Has to hold before decoding means anything: "{}" would say that the list could not be
    // encoded.
    ASSERT_NE(encoded, WireCodec::emptyObject);
    const auto decoded = WireCodec::decodeChannel(encoded);
    const auto* list = decoded.as<ChannelMessage::Windows>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list.size(), 1u);
    EXPECT_EQ(list->list[0].name, "To do \uFFFD");
}

TEST(WindowList, FittedCutsByQuartersUntilTheMessageFits) {
    struct Case {
        std::size_t count;
        std::size_t nameBytes;
        std::size_t kept;
    };
    // About 1,070 bytes an entry: some 60 fit in one message, so 100 go to 75, then 56.
    const Case cases[] = {{0, 10, 0}, {3, 10, 3}, {100, 1'000, 56}, {1, 70'000, 0}, {2, 40'000, 1}};
    // A single entry of 70,000 bytes is too large, and 1 × 3 / 4 rounds to 0, so nothing is kept.
    // Two entries of 40,000 exceed the limit together, while one alone fits.
    for (const auto& c : cases) {
        const auto list = windows(c.count, c.nameBytes);
        const auto kept = WindowList::fitted(list);
        EXPECT_EQ(kept.size(), c.kept) << c.count << " × " << c.nameBytes;
        // What is kept must be the front of the list, unchanged and in order.
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), list.begin()));
        // Holds for the empty result as well, since an empty list is still sent as a message.
        EXPECT_LE(encodedSize(kept), WireLimits::windowListMessage);
    }
}

TEST(WindowList, FittedNeverTakesAnEncoderFailureForAFit) {
    // Text that skipped `wire` and is not UTF-8 cannot be encoded: the list is shortened past it.
    auto list = windows(8, 10);
    // Eight entries include position 6 and fail to encode; the next try takes six, positions 0 to
    // 5, and succeeds.
    list[6].name = "bad \xFF";
    EXPECT_EQ(WindowList::fitted(list).size(), 6u);
    // With the first entry bad, each shorter front part from 8 down to 1 still contains it, so no
    // attempt succeeds.
    list[0].app = "\xC3";
    EXPECT_TRUE(WindowList::fitted(list).empty());
}

TEST(WindowList, Listable) {
    struct Case {
        Pid owner;
        std::int64_t layer;
        bool regular;
        double width;
        double height;
        bool listable;
    };
    // Each refused row breaks one condition and meets the others, so a failure points at a single
    // rule. The process asking is 10 throughout.
    const Case cases[] = {
        {20, 0, true, 200, 150, true},  {10, 0, true, 200, 150, false}, // our own window
        {20, 3, true, 800, 600, false}, {20, 0, false, 800, 600, false},
        {20, 0, true, 199, 150, false}, {20, 0, true, 200, 149.5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowList::listable(c.owner, 10, c.layer, c.regular, c.width, c.height),
                  c.listable)
            << c.owner << " layer " << c.layer << " " << c.width << "×" << c.height;
}

TEST(WindowList, CleanedSpacesControlAndFormatScalars) {
    struct Case {
        std::string text;
        std::string cleaned;
    };
    // The NUL case passes its length of 5, because a string built from the bare literal would end
    // at the NUL.
    const Case cases[] = {
        {"a\tb", "a b"},
        {"\u200Fright\u200E", " right "},
        {"zero\u200Bwidth", "zero width"},
        {std::string("nul\0x", 5), "nul x"},
        {"Caf\u00E9 \u05E9\u05DC\u05D5\u05DD", "Caf\u00E9 \u05E9\u05DC\u05D5\u05DD"},
        {"line\u2028sep", "line\u2028sep"}, // a separator is neither control nor format
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowList::cleaned(c.text), c.cleaned) << c.text;
}

TEST(WindowList, TitlesNumberRepeatsWithinOneProcess) {
    // The third "Report.pdf" of process 1 is numbered 3 although process 2 has one in between.
    // Nameless windows of process 3 take the app's name and share a count with the window really
    // called "Notes".
    const std::vector<Entry> list = {
        window(1, "Preview", "Report.pdf"),
        window(1, "Preview", "Report.pdf"),
        window(2, "Safari", "Report.pdf"),
        window(1, "Preview", "Report.pdf"),
        window(3, "Notes", ""),
        window(3, "Notes", ""),
        window(3, "Notes", "Notes"),
        window(4, "Mail\t", "In\u200Fbox"),
    };
    EXPECT_EQ(WindowList::titles(list),
              (std::vector<std::string>{"Report.pdf", "Report.pdf \u2014 2", "Report.pdf",
                                        "Report.pdf \u2014 3", "Notes", "Notes \u2014 2",
                                        "Notes \u2014 3", "In box"}));
}

TEST(WindowList, GroupedPutsPreferredProcessesFirstThenNewcomers) {
    // Process 9 comes last in the list and process 3 is not in it at all, so putting them first
    // cannot come from list order.
    const std::vector<Entry> list = {window(5, "B", "b", 1), window(7, "C", "c", 2),
                                     window(5, "B", "b", 3), window(9, "D", "d", 4)};
    const auto groups = WindowList::grouped({9, 3}, list);
    ASSERT_EQ(groups.size(), 4u);
    const std::vector<std::int64_t> pids = {groups[0].pid, groups[1].pid, groups[2].pid,
                                            groups[3].pid};
    EXPECT_EQ(pids, (std::vector<std::int64_t>{9, 3, 5, 7}));
    // A preferred process without windows keeps its place with an empty group.
    EXPECT_TRUE(groups[1].windows.empty());
    ASSERT_EQ(groups[2].windows.size(), 2u);
    EXPECT_EQ(groups[2].windows[0], (WindowList::Titled{list[0], "b"}));
    // The repeat number comes from the whole list and goes with the entry into its group.
    EXPECT_EQ(groups[2].windows[1], (WindowList::Titled{list[2], "b \u2014 2"}));
    EXPECT_TRUE(WindowList::grouped({}, {}).empty());
}

TEST(WindowList, AppName) {
    // Process 5 has two app names, so the result shows that its first window decides. The
    // zero-width space in that name must come out as a plain space.
    const std::vector<Entry> list = {window(5, "Mail\u200B", "Inbox"), window(5, "Other", "x")};
    const std::map<std::int64_t, std::string> names = {{7, "Notes"}};
    EXPECT_EQ(WindowList::appName(7, names, list), "Notes");
    EXPECT_EQ(WindowList::appName(5, names, list), "Mail ");
    // Process 8 is in neither source, which leaves the fixed fallback.
    EXPECT_EQ(WindowList::appName(8, names, list), "App");
}

TEST(WindowList, Subtitle) {
    struct Case {
        Place place;
        bool fullScreen;
        const char* line;
    };
    // Full screen is added to the place and does not replace it.
    const Case cases[] = {
        {Place::device, false, "On this screen"},
        {Place::monitor, false, "On the Mac's monitor"},
        {Place::space, false, "In another Space"},
        {Place::space, true, "In another Space \u00B7 Full Screen"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowList::subtitle({1, 2, "A", "a", c.place, c.fullScreen}), c.line);
}

TEST(WindowList, PanelState) {
    const std::vector<Entry> one = {window(1, "A", "a")};
    const std::vector<Entry> none;
    struct Case {
        bool locked;
        int otherRows;
        std::optional<std::vector<Entry>> list;
        bool outstanding;
        PanelState state;
    };
    // The rows follow the order of precedence. Locked wins over everything, and other rows show
    // the list before any window list has arrived. Windows already known stay visible during a new
    // request. An empty list means empty only when no request is outstanding.
    const Case cases[] = {
        {true, 3, one, false, PanelState::locked},
        {false, 1, std::nullopt, true, PanelState::list},
        {false, 0, one, true, PanelState::list},
        {false, 0, std::nullopt, false, PanelState::loading},
        {false, 0, none, true, PanelState::loading},
        {false, 0, none, false, PanelState::empty},
    };
    // Runs by index because the rows have no label of their own to print.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(WindowList::panelState(c.locked, c.otherRows, c.list, c.outstanding), c.state)
            << "case " << i;
    }
}

TEST(WindowList, StepsAndTheirRefinementAfterASpaceWalk) {
    // The first argument says whether the window is on the device's display, the second whether it
    // is on screen.
    EXPECT_EQ(WindowList::step(true, true), Step::raise);
    EXPECT_EQ(WindowList::step(true, false), Step::switchSpace);
    EXPECT_EQ(WindowList::step(false, true), Step::take);
    EXPECT_EQ(WindowList::step(false, false), Step::switchSpaceThenTake);

    struct Case {
        Step step;
        Step reached;
        Step missed;
    };
    // Only the two steps with a Space switch depend on the walk; the other four must come back
    // unchanged both ways.
    const Case cases[] = {
        {Step::switchSpace, Step::raise, Step::menu},
        {Step::switchSpaceThenTake, Step::take, Step::forwardThenTake},
        {Step::raise, Step::raise, Step::raise},
        {Step::take, Step::take, Step::take},
        {Step::menu, Step::menu, Step::menu},
        {Step::forwardThenTake, Step::forwardThenTake, Step::forwardThenTake},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowList::refinedStep(c.step, true), c.reached);
        EXPECT_EQ(WindowList::refinedStep(c.step, false), c.missed);
    }
}

TEST(WindowList, SpaceSteps) {
    struct Case {
        std::optional<std::int64_t> distance;
        std::size_t limit;
        std::vector<int> steps;
    };
    // Distance 7 is cut to the limit of 4, while -2 needs just two presses. The lowest 64-bit
    // value has no positive counterpart, so its row checks that the magnitude is found without
    // signed overflow.
    const Case cases[] = {
        {std::nullopt, 4, {-1, -1, -1, -1}},
        {-2, 4, {-1, -1}},
        {7, 4, {1, 1, 1, 1}},
        {0, 4, {}},
        {3, 0, {}},
        {std::numeric_limits<std::int64_t>::min(), 2, {-1, -1}},
    };
    // The 999 appears only in the failure text, in place of an absent distance.
    for (const auto& c : cases)
        EXPECT_EQ(WindowList::spaceSteps(c.distance, c.limit), c.steps)
            << c.distance.value_or(999) << " limit " << c.limit;
}

} // namespace
} // namespace orvanta
