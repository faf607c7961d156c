/*
 * Checks the JSON handle through which another process can drive and inspect a SimDesktop. Most
 * tests call SimTestHandle::answer directly through ask, then compare the reply with the desktop's
 * own state. The last one opens a real local socket and sends requests as lines of text, with a
 * reply line expected for each. The desktop is shared by both sides, so a request changes the same
 * object that the test looks at.
 */
#include "OrvantaHostCore/environment/SimTestHandle.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <fstream>
#include <sys/stat.h>

namespace orvanta {
namespace {

// A reply that is not a JSON object becomes an empty one, so a lookup in it gives an undefined
// value and the test's expectation fails instead of crashing.
QJsonObject ask(SimDesktop& sim, const std::string& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(SimTestHandle::answer(sim, request)))
        .object();
}

TEST(SimTestHandle, EveryEventFieldCrossesTheHandleIntact) {
    const auto sim = SimDesktop::make();
    InputEvent key;
    key.type = InputEvent::Type::keyDown;
    key.flags = 0xFFFF'FFFF'FFFF'FFFFull; // beyond what a JSON number holds exactly
    // Two characters outside the basic plane, so four UTF-16 units: splitting a surrogate pair on
    // the way would show.
    key.text = u"\U0001F44D\U0001F3FD";
    key.autoRepeat = true;
    key.target = 4242;
    InputEvent click;
    click.type = InputEvent::Type::rightMouseDown;
    click.button = InputEvent::Button::right;
    click.location = {1599.5, -12};
    click.clickState = 3;
    click.verticalDelta = -8;
    InputEvent scroll;
    scroll.type = InputEvent::Type::scrollWheel;
    // The smallest 32-bit int, written as a subtraction because 2147483648 does not fit in an int.
    scroll.wheel1 = -2147483647 - 1;
    scroll.wheel2 = 7;
    scroll.scrollPhase = 4;
    scroll.momentumPhase = 3;
    for (const auto& event : {key, click, scroll})
        sim->post(event);

    const auto events = ask(*sim, R"({"ask":"posted"})")["events"].toArray();
    ASSERT_EQ(events.size(), 3);
    // eventFrom reads the JSON back into an InputEvent, so a field lost on either way makes the
    // comparison fail.
    EXPECT_EQ(SimTestHandle::eventFrom(events[0].toObject()), key);
    EXPECT_EQ(SimTestHandle::eventFrom(events[1].toObject()), click);
    EXPECT_EQ(SimTestHandle::eventFrom(events[2].toObject()), scroll);

    ask(*sim, R"({"ask":"clear-posted"})");
    EXPECT_TRUE(sim->posted().empty());
}

TEST(SimTestHandle, CopiesReadsAndRefusals) {
    const auto sim = SimDesktop::make();
    // "aGk=" is "hi".
    const auto copied =
        ask(*sim, R"({"ask":"copy","item":[{"type":"public.utf8-plain-text","data":"aGk="}]})");
    EXPECT_EQ(copied["changeCount"].toInt(), 1);
    EXPECT_EQ(sim->pasteboard()->content(),
              (std::vector<Pasteboard::Representation>{{"public.utf8-plain-text", {'h', 'i'}}}));
    sim->pasteboard()->write({{"public.png", {1, 2, 3}}});
    const auto read = ask(*sim, R"({"ask":"pasteboard"})");
    EXPECT_EQ(read["changeCount"].toInt(), 2);
    // Base64 of the bytes 1, 2, 3. This item was written straight to the pasteboard, so the handle
    // reports changes it did not make itself.
    EXPECT_EQ(read["item"].toArray()[0].toObject()["data"].toString(), "AQID");

    // A null item empties the pasteboard and still counts as a change, the third one here.
    ask(*sim, R"({"ask":"copy","item":null})");
    EXPECT_TRUE(ask(*sim, R"({"ask":"pasteboard"})")["item"].isNull());

    // Without delay and interval the request clears the key repeat rather than being refused.
    ask(*sim, R"({"ask":"key-repeat"})");
    EXPECT_EQ(sim->keyRepeat(), std::nullopt);
    ask(*sim, R"({"ask":"key-repeat","delay":0.25,"interval":0.03})");
    EXPECT_EQ(sim->keyRepeat(), (KeyRepeat{0.25, 0.03}));

    ask(*sim, R"({"ask":"lock","locked":true})");
    EXPECT_TRUE(sim->isLocked());
    ask(*sim, R"({"ask":"lock","locked":false})");
    EXPECT_FALSE(sim->isLocked());

    // A Space id beyond what a JSON number holds exactly.
    sim->putWindow(SimWindow{.number = 7, .pid = 70, .title = "Inbox",
                             .bounds = {{-10.5, 20}, {640, 480}}, .onScreen = false,
                             .spaces = {(1ull << 60) + 1}, .minimized = true});
    const auto windows = ask(*sim, R"({"ask":"windows"})")["windows"].toArray();
    ASSERT_EQ(windows.size(), 1);
    const auto window = windows[0].toObject();
    EXPECT_EQ(window["number"].toInt(), 7);
    EXPECT_EQ(window["pid"].toInt(), 70);
    EXPECT_EQ(window["title"].toString(), "Inbox");
    EXPECT_EQ(window["x"].toDouble(), -10.5);
    EXPECT_EQ(window["height"].toDouble(), 480);
    EXPECT_FALSE(window["onScreen"].toBool());
    EXPECT_TRUE(window["minimized"].toBool());
    // Sent as text: 2 to the power 60, plus 1, would lose its last digit as a double and come back
    // ending in 6.
    EXPECT_EQ(window["spaces"].toArray()[0].toString(), "1152921504606846977");

    // Nothing changes on a request it can't take.
    for (const auto* bad : {"", "[1]", R"({"ask":"format-disk"})", R"({"ask":"lock"})",
                            R"({"ask":"copy","item":[{"type":"public.png","data":"**"}]})"})
        EXPECT_TRUE(ask(*sim, bad).contains("error")) << bad;
    // The copy of "hi", the direct write and the null copy make three. The refused copy with bad
    // base64 added none.
    EXPECT_EQ(sim->pasteboard()->changeCount(), 3);
}

TEST(SimTestHandle, AnswersOverItsSocketAndRemovesNothingButAStaleSocket) {
    int argc = 0;
    // Qt's sockets need an application object for their events, and it must outlive the socket use
    // below.
    QCoreApplication app(argc, nullptr);
    test::FakeEnvironment scratch; // only for a folder of its own
    // Made by hand, since an ofstream creates a file but not the folder it lies in.
    std::filesystem::create_directories(scratch.folder);
    const auto sim = SimDesktop::make();
    sim->setCursor({12, 34});

    // A file that is no socket stays as it is, and the handle does not open.
    const auto taken = scratch.folder / "taken";
    std::ofstream(taken) << "keep";
    Log::Capture log;
    EXPECT_FALSE(SimTestHandle::open(taken, sim));
    EXPECT_TRUE(log.contains("host: the test handle can't listen at " + taken.string()));
    EXPECT_EQ(std::ifstream(taken).get(), 'k');

    const auto path = scratch.folder / SimTestHandle::socketName;
    ASSERT_TRUE(SimTestHandle::open(path, sim));
    // Again, as a restarted host finds its earlier socket.
    ASSERT_TRUE(SimTestHandle::open(path, sim));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask covers the group's and others' permission bits, which must all be clear.
    EXPECT_EQ(status.st_mode & 077, 0u) << "only its user may connect";

    QLocalSocket client;
    client.connectToServer(QString::fromStdString(path.string()));
    ASSERT_TRUE(client.waitForConnected(2000));
    // Both requests go out in one write, so the handle has to split them at the line ends and
    // answer in order.
    client.write("{\"ask\":\"pointer\"}\n{\"ask\":\"posted\"}\n");
    QByteArray answers;
    QElapsedTimer timer;
    timer.start();
    // No event loop runs in this test, so the loop processes Qt's events by hand between short
    // reads. It ends at two full lines or after five seconds, so a missing reply fails the
    // comparison below instead of hanging.
    while (answers.count('\n') < 2 && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        client.waitForReadyRead(10);
        answers += client.readAll();
    }
    EXPECT_EQ(answers.toStdString(),
              "{\"pointer\":{\"x\":12,\"y\":34}}\n{\"events\":[]}\n");
}

} // namespace
} // namespace orvanta
