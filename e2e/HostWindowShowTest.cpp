#include "e2e/SimSession.h"

#include "OrvantaKit/wire/ChannelMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace orvanta {
namespace {

using Entry = WindowList::Entry;
using Place = WindowList::Place;

// Monitor 1 shows the first of its three Spaces. Mail is in front with two windows there and a
// minimised one; Notes' window is two Spaces to the right; an accessory app's window and a window
// too small to list stay out of the device's list.
const char* const showDesktop = R"({
  "displays": [{"id": 1, "main": true, "bounds": [0, 0, 1280, 800],
                "spaces": [1, 2, 3], "currentSpace": 1}],
  "apps": [{"pid": 501, "name": "Mail", "front": true},
           {"pid": 502, "name": "Notes"},
           {"pid": 503, "name": "Clipper", "regular": false},
           {"pid": 504, "name": "Stickies"}],
  "windows": [
    {"number": 11, "pid": 501, "title": "Inbox", "bounds": [100, 100, 800, 600], "spaces": [1]},
    {"number": 12, "pid": 501, "title": "Drafts", "bounds": [200, 150, 700, 500], "spaces": [1]},
    {"number": 13, "pid": 501, "title": "Sent", "bounds": [250, 180, 700, 500], "spaces": [1],
     "minimized": true, "onScreen": false},
    {"number": 31, "pid": 503, "title": "History", "bounds": [300, 300, 400, 300], "spaces": [1]},
    {"number": 41, "pid": 504, "title": "Note", "bounds": [50, 50, 199, 150], "spaces": [1]},
    {"number": 21, "pid": 502, "title": "Shopping", "bounds": [150, 120, 600, 400],
     "spaces": [3], "onScreen": false}
  ]
})";

class HostWindowShowTest : public e2e::SimSessionTest {
protected:
    std::optional<std::string> scene() const override { return showDesktop; }

    // The lists and the "arranging" changes the host sent since the first `from` messages.
    std::vector<std::vector<Entry>> lists(std::size_t from = 0) const {
        std::vector<std::vector<Entry>> found;
        const auto messages = phone.frames();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (const auto* windows = messages[i].as<ChannelMessage::Windows>())
                found.push_back(windows->list);
        return found;
    }
    std::vector<ChannelMessage::Arranging> arranging(std::size_t from) const {
        std::vector<ChannelMessage::Arranging> found;
        const auto messages = phone.frames();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (const auto* said = messages[i].as<ChannelMessage::Arranging>())
                found.push_back(*said);
        return found;
    }

    // Asks for the list and waits for it.
    std::vector<Entry> windowList() {
        const auto before = phone.frames().size();
        EXPECT_TRUE(phone.send(ChannelMessage::WindowsRequest{}));
        EXPECT_TRUE(until([&] { return !lists(before).empty(); })) << host.log();
        const auto found = lists(before);
        return found.empty() ? std::vector<Entry>{} : found.front();
    }

    std::size_t count(const std::string& fragment) {
        const auto lines = host.lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(),
            [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 20) {
        return until([&] { return host.waitForLine(fragment, 0); }, seconds);
    }

    // Whether the frame's midpoint lies on the device's display.
    bool onDevice(const Rect& frame) const {
        const double x = frame.origin.x + frame.size.width / 2;
        const double y = frame.origin.y + frame.size.height / 2;
        return x >= display.minX() && x < display.maxX() && y >= display.minY() &&
               y < display.maxY();
    }
};

std::vector<std::pair<std::uint32_t, Place>> placesOf(const std::vector<Entry>& list) {
    std::vector<std::pair<std::uint32_t, Place>> places;
    for (const auto& entry : list)
        places.emplace_back(entry.id, entry.place);
    return places;
}

TEST_F(HostWindowShowTest, TheDeviceListsTheWindowsAndBringsOneFromTwoSpacesAway) {
    // The window in use came over with the covers.
    ASSERT_TRUE(lineWhilePumping("host: the window in use over in ")) << host.log();
    const auto inbox = sim.window(11);
    ASSERT_TRUE(inbox);
    EXPECT_TRUE(onDevice(inbox->bounds));

    // Mail's two, the front one on the device's display, then Notes' in another Space.
    auto list = windowList();
    EXPECT_EQ(placesOf(list), (std::vector<std::pair<std::uint32_t, Place>>{
                                  {11, Place::device}, {12, Place::monitor}, {21, Place::space}}))
        << host.log();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].app, "Mail");
    EXPECT_EQ(list[2].app, "Notes");
    EXPECT_EQ(list[2].name, "Shopping");
    EXPECT_TRUE(host.waitForLine("host: the device's list — 3 window(s)")) << host.log();

    // An accessory app's window and a window that doesn't exist are refused, with nothing sent.
    const std::string refused =
        "host: a window asked for now can't be shown — locked, the picture held, or no such window";
    auto before = phone.frames().size();
    ASSERT_TRUE(phone.send(ChannelMessage::ShowWindow{31}));
    ASSERT_TRUE(phone.send(ChannelMessage::ShowWindow{12345}));
    ASSERT_TRUE(until([&] { return count(refused) == 2; })) << host.log();
    until([] { return false; }, 0.3);
    EXPECT_EQ(phone.frames().size(), before);

    // Notes' window: two Space keys to the right on monitor 1, taken over and raised, with the
    // picture held meanwhile; a second request during the bring (right behind it on the same
    // ordered channel) is refused.
    sim.clearPosted();
    before = phone.frames().size();
    ASSERT_TRUE(phone.send(ChannelMessage::ShowWindow{21}));
    ASSERT_TRUE(phone.send(ChannelMessage::ShowWindow{12}));
    ASSERT_TRUE(lineWhilePumping("host: Notes's window shown — ")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: Notes's window shown — 2 Space step(s), taken over, raised"))
        << host.log();
    ASSERT_TRUE(lineWhilePumping("host: the window the device asked for shown")) << host.log();
    EXPECT_EQ(count(refused), 3u) << host.log();
    ASSERT_TRUE(until([&] {
        const auto said = arranging(before);
        return !said.empty() && !said.back().active;
    })) << host.log();
    EXPECT_EQ(arranging(before),
              (std::vector<ChannelMessage::Arranging>{{true, "Notes"}, {false, std::nullopt}}));
    const auto events = sim.posted().value_or(std::vector<InputEvent>{});
    const auto rightArrows = std::count_if(events.begin(), events.end(), [](const InputEvent& e) {
        return e.type == InputEvent::Type::keyDown && e.keyCode == 124;
    });
    EXPECT_EQ(rightArrows, 2) << e2e::describe(events);

    const auto shopping = sim.window(21);
    ASSERT_TRUE(shopping);
    EXPECT_TRUE(shopping->onScreen);
    EXPECT_TRUE(onDevice(shopping->bounds));
    list = windowList();
    const auto notes = std::find_if(list.begin(), list.end(), [](const Entry& e) { return e.id == 21; });
    ASSERT_NE(notes, list.end());
    EXPECT_EQ(notes->place, Place::device);

    // After the bye both go home.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"done", std::nullopt, std::nullopt}));
    ASSERT_TRUE(e2e::waitUntil([&] { return host.waitForLine("host: put ", 0); }, 20))
        << host.log();
    static const std::regex putBack("host: put 2 of 2 window\\(s\\) back in [0-9]+ ms; 0 owed");
    EXPECT_TRUE(std::regex_search(host.lineWith("host: put "), putBack)) << host.log();
    EXPECT_EQ(sim.window(21)->bounds, (Rect{{150, 120}, {600, 400}}));
    EXPECT_EQ(sim.window(11)->bounds, (Rect{{100, 100}, {800, 600}}));
}

} // namespace
} // namespace orvanta
