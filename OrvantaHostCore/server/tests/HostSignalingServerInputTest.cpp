/*
 * Plays the connected device's input into a server through the callbacks of a fake peer and checks
 * what arrives in a simulated desktop and what is sent back to the device. Positions come as
 * fractions of the device's display and are posted as points of the whole desktop. The fixture
 * connects one device and then empties every record, so a test sees only its own effects. Time
 * moves with advance(), but focus readings come back from a queue of their own, so tests that need
 * one advance to the moment it is due and then wait in settle().
 */
#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "platform/sim/SimDesktop.h"

#include <chrono>
#include <cmath>

namespace orvanta {
namespace {

using Type = InputEvent::Type;
using namespace std::chrono_literals;

// A connected session whose environment posts into a simulated desktop; the device's display is
// 1600 × 1000 points to the right of the Mac's own.
class Input : public test::SessionFixture {
protected:
    Input() {
        auto& e = fake.environment;
        bindSim(e, sim);
        // Wraps the reading that bindSim() installed, so bindSim() has to come first. The lambda
        // holds the shared pointers and not the fixture, since it can run on the focus queue.
        e.focusFacts = [facts = focus, live = e.focusFacts, desktop = desktop](Point at) {
            return *desktop ? live(at) : *facts;
        };
        e.characterCount = [count = count, live = e.characterCount, desktop = desktop] {
            return *desktop ? live() : std::optional<std::int64_t>(count->load());
        };
        server = HostSignalingServer::make(e, webrtc);
        server->start();
        macKey = server->identity->key()->publicKey();
        server->devices.add(a.publicKey(), a.name, DeviceKind::iPad, e.clock->now());
        server->devices.add(b.publicKey(), b.name, DeviceKind::iPad, e.clock->now());
        peer = connect(a);
        server->setDisplayFrame(origin.x, origin.y, 1600, 1000);
        // Connecting and setting the frame may leave events, messages and log lines; they are
        // dropped here so that the tests can count from zero.
        sim->clearPosted();
        peer->channelMessages.clear();
        peer->calls.clear();
        log.clear();
    }

    // Takes the events out of the desktop, so a second call returns only what came in between. A
    // call whose result is ignored just discards them.
    std::vector<InputEvent> posted() {
        auto events = sim->posted();
        sim->clearPosted();
        return events;
    }

    // Lets the focus queue's readings come back to the main thread until `done`.
    void settle(const std::function<bool()>& done) {
        // Uses the real clock, because the focus queue doesn't follow the fake one that advance()
        // moves.
        const auto until = std::chrono::steady_clock::now() + testing::scaledMs(5);
        while (!done() && std::chrono::steady_clock::now() < until)
            fake.scheduler->waitForPosted(std::chrono::milliseconds(20));
        // A failure here ends settle() only; the test that called it goes on.
        ASSERT_TRUE(done());
    }

    const Point origin{1920, 0};
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    // Set: the focus is read from the desktop, not from the facts and count the tests set.
    std::shared_ptr<std::atomic<bool>> desktop = std::make_shared<std::atomic<bool>>(false);
    // Empty means that nothing has the focus. It has no lock, so set it before the press that
    // starts a reading.
    std::shared_ptr<std::optional<FocusFacts>> focus =
        std::make_shared<std::optional<FocusFacts>>();
    std::shared_ptr<std::atomic<std::int64_t>> count =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<test::FakeHostPeer> peer;
    Log::Capture log;
};

TEST_F(Input, ThePointerLandsWithinTheDevicesDisplay) {
    struct Case {
        const char* kind;
        double x, y;
        Type type;
        Point at;
        int push;
    };
    // The order matters: the move is a drag only because the button went down before it. 1.0 ×
    // 1600 is limited to 1599, the last point on the display; 1.2 × 1000 becomes 999, and -0.1 ×
    // 1000 becomes 0. Going past the bottom or top edge adds a push of 8 or -8, the same for an
    // overshoot of 200 points as for one of 100.
    const Case cases[] = {
        {"down", 1.0, 0.5, Type::leftMouseDown, {1920 + 1599, 500}, 0},
        {"move", 0.5, 1.2, Type::leftMouseDragged, {1920 + 800, 999}, 8},
        {"up", 0.5, -0.1, Type::leftMouseUp, {1920 + 800, 0}, -8},
    };
    for (const auto& c : cases) {
        peer->onInput(c.kind, c.x, c.y);
        const auto events = posted();
        ASSERT_EQ(events.size(), 1u) << c.kind;
        EXPECT_EQ(events[0].type, c.type);
        EXPECT_EQ(events[0].location, c.at);
        EXPECT_EQ(events[0].verticalDelta, c.push);
        EXPECT_EQ(events[0].clickState, 1);
    }
}

TEST_F(Input, APositionThatIsNoNumberIsDroppedWithALine) {
    // NaN compares false with any number, so limiting it to the display's edges wouldn't stop it.
    peer->onInput("down", std::nan(""), 0.5);
    peer->onInput("move", 0.5, INFINITY);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(log.count("host: pointer input dropped — a position that isn't a finite number"), 2u);
}

TEST_F(Input, WhileWindowsComeOverPressesAreHeldBackAndTheDeviceToldOnceASecond) {
    server->pictureHold = PictureHold::arranging;
    const auto told = [&] {
        return std::count(peer->calls.begin(), peer->calls.end(), "arranging true -");
    };
    // This press tells the device at 0 s. What comes at 0.5 s falls within the same second and
    // adds nothing; the text at 1.2 s tells it again. The log line keeps the same pace, hence two
    // of each.
    peer->onInput("down", 0.5, 0.5);
    advance(0.5);
    peer->onInput("down", 0.5, 0.5);
    peer->onInput("move", 0.5, 0.5);
    peer->onPhysicalKey(4, false);
    EXPECT_EQ(told(), 1);
    advance(0.7);
    peer->onKeyboard("x", std::nullopt, {});
    EXPECT_EQ(told(), 2);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(log.count("host: a tap or a key while windows come over — not passed on; the "
                        "device told"),
              2u);
}

TEST_F(Input, BeforeTheDisplayHasASizeOnlyAReleaseActs) {
    peer->onInput("down", 0.5, 0.5);
    // With an empty frame there is no point to aim at, so the next press is dropped. The release
    // still goes through, or the button pressed above would stay down on the desktop.
    server->setDisplayFrame(0, 0, 0, 0);
    peer->onInput("down", 0.5, 0.5);
    peer->onInput("up", 0.5, 0.5);
    const auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, Type::leftMouseUp);
    EXPECT_FALSE(server->textFocusPress);
}

TEST_F(Input, AnEarlierPeersLossLeavesTheNewDeviceHoldingItsKeys) {
    // The device comes back from the grace period on a new peer.
    const auto first = peer;
    // Ends the first session as lost, which lets the same device come back on a second peer while
    // the test still holds the first.
    server->endSession(SessionHistory::End::lost, false);
    pump();
    const auto second = begin(a);
    ASSERT_TRUE(second);
    ASSERT_EQ(server->peer, second);
    sim->clearPosted();
    second->onPhysicalKey(224, true);
    second->onPhysicalKey(4, true);
    // A late report from the replaced peer. If it released keys, it would let go of those now held
    // through the second peer.
    first->onDisconnected();
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_FALSE(server->spaceKeys.held.empty());
    second->onDisconnected();
    const auto released = posted();
    // The plain key is released before the modifier, so the desktop doesn't see it go up without
    // the modifier it was pressed with.
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].type, Type::keyUp);
    EXPECT_EQ(released[1].type, Type::flagsChanged);
}

TEST_F(Input, KeysUsagesNamesAndTextReachTheDesktop) {
    peer->onPhysicalKey(225, true);
    peer->onPhysicalKey(4, true);
    peer->onPhysicalKey(4, false);
    peer->onPhysicalKey(225, false);
    peer->onKeyboard("h\u00e9llo", std::nullopt, {});
    peer->onKeyboard(std::nullopt, "foo", {});
    peer->onPhysicalKey(83, true);
    const auto events = posted();
    // Four events from the two physical keys, then a press and a release for each of the five
    // characters of the text. The unknown name and the unmapped usage post nothing. Index 6 is
    // therefore the press of the second character, after 4 and 5 for the "h".
    ASSERT_EQ(events.size(), 4u + 10u);
    EXPECT_EQ(events[1].flags, 0x20000u);
    EXPECT_EQ(events[6].text, u"\u00e9");
    EXPECT_TRUE(log.contains("host: no key named foo — nothing posted"));
    EXPECT_TRUE(log.contains("host: HID usage 83 has no key here — nothing posted"));
    // What the user types must not reach the log.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("\u00e9llo"), std::string::npos) << line;
}

TEST_F(Input, TheGapAllowanceIsWhatIsLeftOfTheStaleLimit) {
    peer->onAlive();
    advance(5);
    // 5 s gone and 7 s left make a limit of 12 s. After 20 s the difference would be -8, and the
    // answer stops at 0.
    EXPECT_DOUBLE_EQ(peer->gapAllowance(), 7);
    advance(15);
    EXPECT_DOUBLE_EQ(peer->gapAllowance(), 0);
}

TEST_F(Input, AGapLetsGoOfHeldKeysAtOnceAndOfTheButtonsAfterItsAllowance) {
    peer->onPhysicalKey(225, true);
    peer->onPhysicalKey(4, true);
    peer->onInput("down", 0.5, 0.5);
    // Discards the presses, so that the lists below hold releases only.
    posted();
    peer->onGapBegan();
    peer->gapAllowance();
    std::vector<Type> released;
    for (const auto& event : posted())
        released.push_back(event.type);
    EXPECT_EQ(released, (std::vector<Type>{Type::keyUp, Type::flagsChanged}));
    // Plays the end of the allowance. Only the mouse button is left to let go of; the keys must
    // not be released a second time.
    peer->onDisconnected();
    released.clear();
    for (const auto& event : posted())
        released.push_back(event.type);
    EXPECT_EQ(released, (std::vector<Type>{Type::leftMouseUp}));
}

TEST_F(Input, AClickIntoATextFieldOpensTheKeyboard) {
    *focus = FocusFacts{.role = "AXTextField",
                        .frame = Rect{{origin.x + 100, 100}, {300, 22}},
                        .app = "com.example.mail"};
    // Lands at 200, 110 on the device's display, inside the field that spans 100 to 400 across and
    // 100 to 122 down.
    peer->onInput("down", 200.0 / 1600, 110.0 / 1000);
    advance(0.1);
    // The release is far from the press, and the focus is read and reported all the same.
    peer->onInput("up", 0.9, 0.9);
    advance(0.25);
    settle([&] { return !peer->channelMessages.empty(); });
    EXPECT_TRUE(log.contains("host: focus after click → AXTextField (keyboard: text)"));
    ASSERT_EQ(peer->channelMessages.size(), 1u);
    const auto* sent = peer->channelMessages[0].as<ChannelMessage::TextFocus>();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->active);
    EXPECT_EQ(sent->kind, TextFieldKind::text);
    EXPECT_FALSE(sent->multiline);
    // The field's frame as fractions of the device's display, with the display's origin taken off:
    // 100 of 1600 points across, 100 of 1000 down, 300 wide and 22 high.
    EXPECT_EQ(sent->box, (ChannelMessage::TextFocus::Box{100.0 / 1600, 0.1, 300.0 / 1600, 0.022}));
}

TEST_F(Input, AClickIntoADesktopFieldAndReturnInItsTextAreaAreReadFromTheDesktop) {
    *desktop = true;
    sim->putApp(SimApp{.pid = 501, .name = "Mail", .bundleID = "com.example.mail"});
    sim->putElement(SimElement{.number = 1,
                               .pid = 501,
                               .role = "AXTextField",
                               .frame = Rect{{origin.x + 100, 100}, {300, 22}}});
    // The caret stands at 9, behind the last of the nine characters, so a Return adds its line
    // feed at the end.
    sim->putElement(SimElement{.number = 2,
                               .pid = 501,
                               .role = "AXTextArea",
                               .frame = Rect{{origin.x + 100, 300}, {600, 300}},
                               .text = u"Dear Ann,",
                               .selectionStart = 9});
    peer->onInput("down", 200.0 / 1600, 110.0 / 1000);
    peer->onInput("up", 200.0 / 1600, 110.0 / 1000);
    advance(0.25);
    settle([&] { return !peer->channelMessages.empty(); });
    EXPECT_TRUE(log.contains("host: focus after click → AXTextField (keyboard: text)"));
    const auto* field = peer->channelMessages.back().as<ChannelMessage::TextFocus>();
    ASSERT_TRUE(field);
    // The field was set up without text, so whatever is typed first begins a sentence.
    EXPECT_EQ(field->startsSentence, true);

    peer->onInput("down", 200.0 / 1600, 400.0 / 1000);
    peer->onInput("up", 200.0 / 1600, 400.0 / 1000);
    advance(0.25);
    settle([&] { return peer->channelMessages.size() == 2; });
    // Set by the reading of the second click; without it the Return below wouldn't be checked for
    // a new line.
    EXPECT_TRUE(server->textAreaFocused);
    peer->onKeyboard(std::nullopt, "return", {});
    advance(0.12);
    settle([&] { return log.contains("host: Return in a text area"); });
    EXPECT_TRUE(log.contains("host: Return in a text area → a new line"));
    EXPECT_EQ(sim->simElement(2)->text, u"Dear Ann,\n");
}

TEST_F(Input, AClickAwayClosesTheKeyboardOnlyWhenTheSecondReadingAgrees) {
    // No facts are set, so each reading finds nothing focused.
    peer->onInput("down", 0.5, 0.5);
    peer->onInput("up", 0.5, 0.5);
    advance(0.25);
    settle([&] { return log.contains("(keyboard: no)"); });
    // One reading without a text field sends nothing yet. The keyboard is closed only after a
    // second one, 0.35 s later, finds the same.
    EXPECT_TRUE(peer->channelMessages.empty());
    advance(0.35);
    settle([&] { return !peer->channelMessages.empty(); });
    EXPECT_EQ(log.count("host: focus after click → nothing (keyboard: no)"), 2u);
    ASSERT_EQ(peer->channelMessages.size(), 1u);
    EXPECT_EQ(peer->channelMessages[0], ChannelMessage(ChannelMessage::TextFocus{}));
}

TEST_F(Input, ReturnInATextAreaTellsWhetherItMadeANewLine) {
    server->textAreaFocused = true;
    // The answer comes from comparing character counts: 120 before the key and 121 by the time of
    // the check, 0.12 s later, means that a line feed went in.
    count->store(120);
    peer->onKeyboard(std::nullopt, "return", {});
    count->store(121);
    advance(0.12);
    settle([&] { return log.contains("host: Return in a text area"); });
    EXPECT_TRUE(log.contains("host: Return in a text area → a new line"));
    EXPECT_EQ(peer->calls.back(), "return-result true");

    count->store(0);
    // Return with a modifier isn't checked. Even after a whole second there is neither another
    // true nor a false.
    peer->onKeyboard(std::nullopt, "return", {"shift"});
    advance(1);
    EXPECT_EQ(std::count(peer->calls.begin(), peer->calls.end(), "return-result true"), 1);
    EXPECT_EQ(std::count(peer->calls.begin(), peer->calls.end(), "return-result false"), 0);
}

TEST_F(Input, ASpaceShortcutBringsThePointerAndChecksTheSpace) {
    // The device's display, showing the second of its two Spaces.
    SimDisplay display{.id = 7, .bounds = {origin, {1600, 1000}}, .pixelWidth = 3200,
                       .pixelHeight = 2000, .spaces = {5, 6}, .currentSpace = 6};
    sim->putDisplay(display);
    // Ties the server's session to display 7, whose Spaces it reads before and after the shortcut.
    server->displayID = server->virtualDisplayID = 7;
    // Outside the device's display, which begins at 1920 across, so the server has to bring the
    // pointer over.
    sim->setCursor({10, 10});
    peer->onPhysicalKey(224, true);
    peer->onPhysicalKey(80, true);
    const auto events = posted();
    // The modifier, the pointer's move to the middle of the display, then the key. The move has to
    // come before the key, or the shortcut would act where the pointer was.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, Type::mouseMoved);
    EXPECT_EQ(events[1].location, (Point{1920 + 800, 500}));
    EXPECT_EQ(events[2].keyCode, 123);
    EXPECT_TRUE(log.contains("host: a Space shortcut — the pointer on the device's display: no "
                             "(at 10,10); Mission Control's keys 79 default, 81 default"));
    EXPECT_TRUE(log.contains("host: the pointer onto the device's display (a Space shortcut)"));
    advance(1);
    EXPECT_TRUE(log.contains("host: Previous Space — the device's display moved to another Space"));
    EXPECT_EQ(sim->displaySpaces(7)->current, 5u);

    // At its first Space the keys move it no further.
    log.clear();
    // Let go first, so that the next one counts as a new press.
    peer->onPhysicalKey(80, false);
    peer->onPhysicalKey(80, true);
    advance(1);
    EXPECT_TRUE(log.contains("host: Previous Space — the device's display stayed on its Space: "
                             "macOS didn't act on the keys"));
}

TEST_F(Input, ScrollingAndPointerMotionGoThroughTheMotionChannel) {
    using Phase = ScrollPhase::Phase;
    peer->onMotion(ChannelMessage::PointerMotion{10, 0.5, 0.5});
    // Number 9 arrives after 10 and is therefore out of date; it is dropped, or the pointer would
    // jump back. That leaves four events, one for the pointer and three for the scroll.
    peer->onMotion(ChannelMessage::PointerMotion{9, 0.1, 0.1});
    peer->onMotion(ChannelMessage::ScrollPhase{5, Phase::began, 0, 0, 0, 0});
    peer->onMotion(ChannelMessage::ScrollMotion{5, 0, 0.01, -0.1});
    peer->onMotion(ChannelMessage::ScrollPhase{5, Phase::ended, 0.01, -0.1, 0, -0.5});
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].location, (Point{1920 + 800, 500}));
    // Scroll distances are fractions of the display as well: -0.1 × 1000 gives -100 down the page
    // in wheel1, and 0.01 × 1600 gives 16 across in wheel2.
    EXPECT_EQ(events[2].wheel1, -100);
    EXPECT_EQ(events[2].wheel2, 16);
    EXPECT_EQ(events[3].scrollPhase, 4);

    // The coast runs until a press stops it.
    advance(0.1);
    events = posted();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].momentumPhase, 1);
    peer->onInput("down", 0.5, 0.5);
    events = posted();
    // The press first closes the coast with an event of momentum phase 3 and only then goes down,
    // so the desktop isn't left with a scroll that never ended.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].momentumPhase, 3);
    EXPECT_EQ(events[1].type, Type::leftMouseDown);
    advance(1);
    EXPECT_TRUE(posted().empty());
}

} // namespace
} // namespace orvanta
