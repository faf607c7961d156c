// The real host on a private X server (tools/x11-session, Xorg with the dummy driver), with a
// tablet in session: its display is a RandR monitor of its own, its picture is what X shows
// there, and its input reaches an X client of ours as a keyboard and mouse would.

#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "tools/testdevice/SessionDevice.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta {
namespace {

constexpr const char* virtualName = "Orvanta Virtual Display";

// A private X server for as long as it lives; `display` is empty when none could start. The
// DISPLAY this process had is put back at the end: a test points it at the server, and the next
// test in the same process must not inherit a server that is gone.
class XSession {
public:
    XSession() : before_(qgetenv("DISPLAY")), hadDisplay_(qEnvironmentVariableIsSet("DISPLAY")) {
        process_.start(QStringLiteral(ORVANTA_X11_SESSION),
                       {QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo \"display=${DISPLAY:-} "
                                       "server=${ORVANTA_X11_SERVER:-}\"; exec sleep 600")});
        std::string said;
        e2e::waitUntil(
            [&] {
                said += process_.readAllStandardOutput().toStdString();
                return said.find('\n') != std::string::npos ||
                       process_.state() == QProcess::NotRunning;
            },
            30);
        std::smatch match;
        if (std::regex_search(said, match, std::regex("display=(\\S*) server=(\\S*)"))) {
            display = match[1];
            server = match[2];
        }
    }
    ~XSession() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
        if (hadDisplay_)
            qputenv("DISPLAY", before_);
        else
            qunsetenv("DISPLAY");
    }

    QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromStdString(display));
        return environment;
    }

    // A command's standard output, run against this server.
    std::string run(const QString& program, const QStringList& arguments) const {
        QProcess command;
        command.setProcessEnvironment(environment());
        command.start(program, arguments);
        command.waitForFinished(10000);
        return command.readAllStandardOutput().toStdString();
    }

    struct Monitor {
        int width = 0, height = 0, x = 0, y = 0;
    };
    // The monitor of that name as `xrandr --listmonitors` shows it.
    std::optional<Monitor> monitor(const std::string& name) const {
        const auto text = run(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (line.find(name) == std::string::npos ||
                !std::regex_search(line, match,
                                   std::regex("(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)")))
                continue;
            return Monitor{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]),
                           std::stoi(match[4])};
        }
        return std::nullopt;
    }
    std::string screenSize() const {
        const auto text = run(QStringLiteral("xdpyinfo"), {});
        std::smatch match;
        return std::regex_search(text, match, std::regex("dimensions:\\s+(\\d+x\\d+)"))
                   ? std::string(match[1])
                   : "";
    }

    std::string display;
    std::string server;

private:
    QByteArray before_;
    bool hadDisplay_ = false;
    QProcess process_;
};

// The test's X client (tools/x11-test-client): a window of one colour that says what reached it.
class TestWindow {
public:
    TestWindow(const XSession& session, const XSession::Monitor& at, const std::string& colour) {
        process_.setProcessEnvironment(session.environment());
        process_.start(QStringLiteral(ORVANTA_X11_TEST_CLIENT),
                       {QStringLiteral("--title"), QStringLiteral("Test Window"),
                        QStringLiteral("--geometry"),
                        QString::fromStdString(std::to_string(at.width) + "x" +
                                               std::to_string(at.height) + "+" +
                                               std::to_string(at.x) + "+" + std::to_string(at.y)),
                        QStringLiteral("--colour"), QString::fromStdString(colour)});
    }
    ~TestWindow() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    // Its lines so far.
    std::vector<std::string> lines() {
        pending_ += process_.readAllStandardOutput().toStdString();
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines_;
    }
    bool said(const std::string& prefix) {
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    void clear() {
        lines();
        lines_.clear();
    }
    void command(const std::string& line) {
        process_.write((line + "\n").c_str());
        process_.waitForBytesWritten(1000);
    }

private:
    QProcess process_;
    std::string pending_;
    std::vector<std::string> lines_;
};

class HostX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        session.emplace();
        if (session->server != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        physicalSize = session->screenSize();
        qputenv("DISPLAY", QByteArray::fromStdString(session->display));
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(),
                                    {&tablet.signaling()});
        ASSERT_TRUE(host.start({"--no-advert", "--ice-address", "127.0.0.1", "--desktop", "x11"}))
            << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on " + session->display)) << host.log();

        const auto macKey = identity->key()->publicKey();
        ASSERT_TRUE(tablet.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(tablet.signaling().readChallenge()) << host.log();
        tablet.signaling().sendHello(macKey.x963Representation(), {});
        ASSERT_TRUE(tablet.readOffer(macKey)) << host.log();
        tablet.answer(ClientScreen{1180, 820, 2.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(tablet.pumpUntil([&] { return tablet.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(tablet.pumpUntil(
            [&] { return host.waitForLine("host: the pointer onto the device's display", 0); },
            20))
            << host.log();
        ASSERT_TRUE(until([&] { return session->monitor(virtualName).has_value(); }))
            << host.log();
        display = *session->monitor(virtualName);
    }

    bool until(const std::function<bool()>& done, double seconds = 10) {
        return tablet.pumpUntil(done, seconds);
    }

    // The lines of the window that start with `prefix`, once `count` came.
    std::vector<std::string> linesOf(TestWindow& window, const std::string& prefix,
                                     std::size_t count) {
        std::vector<std::string> found;
        until([&] {
            found.clear();
            for (const auto& line : window.lines())
                if (line.rfind(prefix, 0) == 0)
                    found.push_back(line);
            return found.size() >= count;
        });
        return found;
    }

    std::optional<XSession> session;
    std::string physicalSize;
    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice tablet{"Tablet"};
    XSession::Monitor display;
};

struct YCbCr {
    int y = 0, cb = 0, cr = 0;
};

// The decoded picture's samples at a point.
YCbCr sampleAt(const VideoFrame& frame, int x, int y) {
    const auto* chroma = frame.chromaData() + static_cast<std::ptrdiff_t>(y / 2) * frame.chromaStride();
    return YCbCr{frame.lumaData()[static_cast<std::ptrdiff_t>(y) * frame.lumaStride() + x],
                 chroma[x / 2 * 2], chroma[x / 2 * 2 + 1]};
}

TEST_F(HostX11Test, TheTabletsDisplayIsAMonitorWhosePictureItDecodesAndItGoesWithTheSession) {
    EXPECT_EQ(display.width, 2360);
    EXPECT_EQ(display.height, 1640);
    // Over the whole of the tablet's display, in a colour the picture shows: R 0x20, G 0x80,
    // B 0xc0, limited-range BT.601 as the capture converts.
    TestWindow window(*session, display, "2080c0");
    ASSERT_TRUE(until([&] { return window.said("ready"); })) << host.log();
    const YCbCr expected{16 + static_cast<int>(std::lround(
                                  (0.299 * 0x20 + 0.587 * 0x80 + 0.114 * 0xc0) * 219 / 255)),
                         128 + static_cast<int>(std::lround(
                                   (-0.168736 * 0x20 - 0.331264 * 0x80 + 0.5 * 0xc0) * 224 / 255)),
                         128 + static_cast<int>(std::lround(
                                   (0.5 * 0x20 - 0.418688 * 0x80 - 0.081312 * 0xc0) * 224 / 255))};
    YCbCr seen;
    const bool shows = until(
        [&] {
            const auto picture = tablet.answerer().lastPicture();
            if (!picture || picture->width() != 2360 || picture->height() != 1640)
                return false;
            seen = sampleAt(*picture, 1180, 820);
            return std::abs(seen.y - expected.y) <= 6 && std::abs(seen.cb - expected.cb) <= 6 &&
                   std::abs(seen.cr - expected.cr) <= 6;
        },
        20);
    EXPECT_TRUE(shows) << "decoded " << seen.y << "/" << seen.cb << "/" << seen.cr
                       << ", expected " << expected.y << "/" << expected.cb << "/" << expected.cr
                       << "\n"
                       << host.log();
    // The stream says so, and the device turns the samples back into the colour drawn.
    const auto picture = tablet.answerer().lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->matrix(), ColourMatrix::bt601);

    ASSERT_TRUE(tablet.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    EXPECT_TRUE(host.waitForLine("host: client disconnected on purpose", 10)) << host.log();
    EXPECT_TRUE(until([&] { return !session->monitor(virtualName); })) << host.log();
    EXPECT_TRUE(until([&] { return session->screenSize() == physicalSize; }))
        << session->screenSize() << "\n"
        << host.log();
}

TEST_F(HostX11Test, TheTabletsClicksKeysScrollingAndCursorReachAnXClient) {
    TestWindow window(*session, display, "404040");
    ASSERT_TRUE(until([&] { return window.said("ready"); })) << host.log();

    // A click in the middle lands in the middle of the tablet's display.
    ASSERT_TRUE(tablet.send(ChannelMessage::Pointer{"down", 0.5, 0.5}));
    ASSERT_TRUE(tablet.send(ChannelMessage::Pointer{"up", 0.5, 0.5}));
    const auto presses = linesOf(window, "press 1 ", 1);
    ASSERT_EQ(presses.size(), 1u) << host.log();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(presses.front().c_str(), "press 1 %d %d", &x, &y), 2);
    EXPECT_NEAR(x, display.x + display.width / 2, 2);
    EXPECT_NEAR(y, display.y + display.height / 2, 2);

    // Shift+A as hardware keys types a capital; typed text comes as its characters.
    constexpr std::int64_t leftShift = 225, letterA = 4;
    for (const auto& [usage, down] : std::vector<std::pair<std::int64_t, bool>>{
             {leftShift, true}, {letterA, true}, {letterA, false}, {leftShift, false}})
        ASSERT_TRUE(tablet.send(ChannelMessage::PhysicalKey{usage, down}));
    ASSERT_TRUE(tablet.send(ChannelMessage::Key{"h\u00e9llo", std::nullopt, {}}));
    const auto typed = linesOf(window, "text ", 6);
    EXPECT_EQ(typed, (std::vector<std::string>{"text A", "text h", "text \u00e9", "text l",
                                               "text l", "text o"}))
        << host.log();

    // A finger moving down the screen scrolls up (wheel button 4), moving up scrolls down (5).
    for (const auto& [gesture, total, button] :
         std::vector<std::tuple<std::int64_t, double, std::string>>{{1, 0.1, "4"},
                                                                    {2, -0.1, "5"}}) {
        window.clear();
        ASSERT_TRUE(tablet.send(ScrollPhase{gesture, ScrollPhase::Phase::began, 0, 0, 0, 0}));
        ASSERT_TRUE(tablet.send(ChannelMessage::ScrollMotion{gesture, 1, 0, total}, "motion"));
        ASSERT_TRUE(tablet.send(ScrollPhase{gesture, ScrollPhase::Phase::ended, 0, total, 0, 0}));
        const auto wheel = linesOf(window, "press ", 1);
        ASSERT_FALSE(wheel.empty()) << host.log();
        for (const auto& line : wheel)
            EXPECT_EQ(line.substr(0, 8), "press " + button + " ") << line;
    }

    // The client's own cursor, 16x16 with its hot spot at (3, 5): the tablet is shown it, the
    // hot spot in the pixels of a picture twice the size in points; on the tablet's display
    // (2 pixels a point) that is the hot spot in X pixels.
    std::optional<ChannelMessage::Cursor> before;
    for (const auto& message : tablet.frames())
        if (const auto* cursor = message.as<ChannelMessage::Cursor>())
            before = *cursor;
    window.command("cursor 3 5");
    ASSERT_TRUE(until([&] { return window.said("cursor"); })) << host.log();
    std::optional<ChannelMessage::Cursor> shown;
    EXPECT_TRUE(until([&] {
        for (const auto& message : tablet.frames())
            if (const auto* cursor = message.as<ChannelMessage::Cursor>())
                shown = *cursor;
        return shown && shown != before;
    })) << host.log();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->hotX, 3);
    EXPECT_EQ(shown->hotY, 5);
}

} // namespace
} // namespace orvanta
