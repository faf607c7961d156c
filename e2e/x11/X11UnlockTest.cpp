#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"
#include "e2e/x11/TestXClient.h"
#include "platform/x11/XcbXkb.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef ORVANTA_X11_TEST_LOCKER
#error "ORVANTA_X11_TEST_LOCKER names the test's screen locker"
#endif
#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif

namespace orvanta {
namespace {

using e2e::HostProcess;
using e2e::PrivateSessionBus;
using testdevice::SessionDevice;

// Every four-character piece of each holds a letter that is no hex digit, so no hash or
// identifier the run writes can hold one by chance. The long one takes a while to type.
const std::string rightPassword = "Vixen Quartz 7";
const std::string wrongPassword = "Wrong Jumpy 8";
const std::string longPassword = "Qzx7Vjk9Wfp2Ymb4Kqt8Wvz3Jmq6";
// Twelve characters with digits and punctuation, and sixty-four Latin ones for a Russian layout.
const std::string lockerPassword = "Vixen-Qu4rtz.7";
const std::string latinPassword =
    "Qzx7Vjk9Wfp2Ymb4Kqt8Wvz3Jmq6Hrd5Lns1Pgc0Tbw7Xky2Fvh8Zqm3Rjt6Dpw9";

// A program of the test's, with what it printed so far.
struct UnlockProgram {
    explicit UnlockProgram(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
    }
    ~UnlockProgram() {
        process.kill();
        process.waitForFinished(2000);
    }
    std::size_t said(const std::string& line) {
        heard += process.readAllStandardOutput().toStdString();
        std::size_t found = 0;
        for (std::size_t at = heard.find(line); at != std::string::npos;
             at = heard.find(line, at + 1))
            ++found;
        return found;
    }
    QProcess process;
    std::string heard;
};

// The host on the test's X server, its session locked through the stand-in logind, and the
// test's own screen locker.
class X11UnlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* server = std::getenv("ORVANTA_X11_SERVER");
        if (server == nullptr || std::string(server) != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
        logind.process.start(ORVANTA_FAKE_LOGIND, {});
        ASSERT_TRUE(e2e::waitUntil([&] { return logind.said("logind: ready") > 0; }, 5));
    }

    // The locker locks the session and, unless told not to, holds the keyboard.
    void lockWith(QStringList arguments, const std::string& ready) {
        locker.process.start(ORVANTA_X11_TEST_LOCKER, arguments << "--logind");
        ASSERT_TRUE(e2e::waitUntil([&] { return locker.said(ready) > 0; }, 10))
            << locker.process.readAllStandardError().toStdString();
    }

    // A window of an application holding the input focus, which reports any key it gets.
    void focusApplication() {
        application.process.start(ORVANTA_X11_TEST_CLIENT, {"--title", "Unlock bystander"});
        ASSERT_TRUE(e2e::waitUntil([&] { return application.said("ready ") > 0; }, 10));
        const auto at = application.heard.find("ready ");
        bystander =
            static_cast<xcb_window_t>(std::stoul(application.heard.substr(at + 6), nullptr, 16));
    }

    // The application's window takes the focus back from whatever the session's start gave it.
    void giveFocus() {
        const e2e::TestXClient x;
        ASSERT_NE(x.connection, nullptr);
        xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, bystander,
                            XCB_CURRENT_TIME);
        const auto focus = own(
            xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
        ASSERT_TRUE(focus && focus->focus == bystander);
    }

    void expectFocus(xcb_window_t window) {
        const e2e::TestXClient x;
        ASSERT_NE(x.connection, nullptr);
        const auto focus = own(
            xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->focus, window);
    }

    void start() {
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
        ASSERT_TRUE(host.waitForLine("host: the session locks through logind (session c1)"))
            << host.log();
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey())) << host.log();
        phone.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(phone.pumpUntil([&] { return !phone.macLocked().empty(); })) << host.log();
        EXPECT_TRUE(phone.macLocked().back()) << host.log();
    }

    // A program's words, read while the device goes on pinging: the session must outlive the
    // waits of a busy machine, and the host drops a device it hears nothing from.
    static std::size_t saidWhilePumping(UnlockProgram& program, const std::string& line) {
        QCoreApplication::processEvents();
        return program.said(line);
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return phone.pumpAlive([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    std::size_t count(const std::string& fragment) {
        const auto lines = host.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(fragment) != std::string::npos;
            }));
    }

    // Ends the session and the host, then looks through everything the run wrote or said for
    // any four-character piece of the passwords.
    void expectNoPasswordLeft(const std::vector<std::string>& secrets) {
        ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
        ASSERT_TRUE(lineWhilePumping("host: session ended")) << host.log();
        host.stop();
        std::vector<std::pair<std::string, std::string>> written;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 host.dataFolder().parent_path().parent_path()))
            if (entry.is_regular_file())
                written.emplace_back(entry.path().string(),
                                     e2e::fileText(entry.path()).value_or(""));
        for (const auto& line : host.lines())
            written.emplace_back("log", line);
        for (const auto& message : phone.answerer().messages("frames"))
            written.emplace_back("frames", message);
        for (const auto& message : phone.heard()) {
            const Bytes bytes = WireCodec::encodeSignal(message);
            written.emplace_back("signal", std::string(bytes.begin(), bytes.end()));
        }
        ASSERT_GT(written.size(), 3u);
        for (const auto& secret : secrets)
            for (std::size_t i = 0; i + 4 <= secret.size(); ++i)
                for (const auto& [where, text] : written)
                    EXPECT_EQ(text.find(secret.substr(i, 4)), std::string::npos)
                        << "\"" << secret.substr(i, 4) << "\" in " << where;
    }

    // The unlock is answered, and the attempt is over (it waits four seconds for an unlock
    // after the last key; longer on a busy machine, when a later one is dropped).
    void expectAnswer(UnlockOutcome outcome) {
        const auto before = phone.unlockResults().size();
        ASSERT_TRUE(phone.pumpAlive([&] { return phone.unlockResults().size() > before; }))
            << host.log();
        EXPECT_EQ(phone.unlockResults().back(), outcome) << host.log();
    }

    // The bystander got no key at all.
    void expectNoKeyReachedTheApplication() {
        application.said("");
        EXPECT_EQ(application.heard.find("text "), std::string::npos) << application.heard;
        EXPECT_EQ(application.heard.find("key "), std::string::npos) << application.heard;
    }

    PrivateSessionBus bus;
    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
    UnlockProgram logind{QProcessEnvironment::systemEnvironment()};
    UnlockProgram locker{bus.environment()};
    UnlockProgram application{bus.environment()};
    xcb_window_t bystander = XCB_NONE;
};

TEST_F(X11UnlockTest, TheRightPasswordUnlocksAndAWrongOneLeavesTheSessionLocked) {
    ASSERT_NO_FATAL_FAILURE(
        lockWith({"--password", QString::fromStdString(rightPassword)}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_TRUE(phone.unlock(wrongPassword));
    ASSERT_TRUE(phone.pumpAlive([&] { return phone.unlockResults().size() == 1; })) << host.log();
    EXPECT_EQ(phone.unlockResults().back(), UnlockOutcome::typed);
    ASSERT_TRUE(phone.pumpAlive([&] { return saidWhilePumping(locker, "wrong") == 1; }, 5))
        << locker.heard;
    EXPECT_EQ(locker.said("character"), wrongPassword.size());
    EXPECT_EQ(count("host: typed the device's unlock into the lock screen's password field"), 1u)
        << host.log();

    // The right one, once the wrong one's attempt is over (it waits four seconds for an unlock;
    // longer on a busy machine, when the right one is dropped and sent again).
    phone.pumpAlive([] { return false; }, 4);
    // A dropped unlock gets no answer of its own (and its line is rationed), so the answer is
    // what tells a taken attempt.
    for (int tries = 0; tries < 5 && phone.unlockResults().size() < 2; ++tries) {
        ASSERT_TRUE(phone.unlock(rightPassword));
        phone.pumpAlive([&] { return phone.unlockResults().size() == 2; }, 6);
    }
    ASSERT_EQ(phone.unlockResults(),
              (std::vector<UnlockOutcome>{UnlockOutcome::typed, UnlockOutcome::typed}))
        << host.log();
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen unlocked (session live: true)"))
        << host.log();
    // The locker tells the stand-in logind before it says so.
    EXPECT_TRUE(phone.pumpAlive([&] { return saidWhilePumping(locker, "unlocked") == 1; }, 5))
        << locker.heard;
    ASSERT_TRUE(phone.pumpAlive([&] { return !phone.macLocked().back(); })) << host.log();
    EXPECT_EQ(phone.macLocked(), (std::vector<bool>{true, false}));

    ASSERT_NO_FATAL_FAILURE(expectNoPasswordLeft({rightPassword, wrongPassword}));
}

TEST_F(X11UnlockTest, ALockerThatDoesNotHoldTheKeyboardGetsNothingTypedAnywhere) {
    ASSERT_NO_FATAL_FAILURE(
        lockWith({"--password", QString::fromStdString(rightPassword), "--no-grab"}, "locked"));
    ASSERT_NO_FATAL_FAILURE(focusApplication());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(giveFocus());

    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_TRUE(phone.pumpAlive([&] { return phone.unlockResults().size() == 1; })) << host.log();
    EXPECT_EQ(phone.unlockResults().back(), UnlockOutcome::notReady);
    EXPECT_TRUE(host.waitForLine("host: unlock dropped — no lock screen holds the keyboard, so "
                                 "nothing was typed"))
        << host.log();
    EXPECT_EQ(count("host: typed the device's unlock"), 0u) << host.log();
    // Long enough for any key typed to have been reported.
    phone.pumpAlive([] { return false; }, 0.5);
    expectNoKeyReachedTheApplication();
    EXPECT_TRUE(phone.macLocked().back());
}

TEST_F(X11UnlockTest, ALockerThatEndsMidPasswordGetsNoFurtherCharacterAndNoOtherWindowAny) {
    // The application's window shows before the lock screen covers it.
    ASSERT_NO_FATAL_FAILURE(focusApplication());
    ASSERT_NO_FATAL_FAILURE(lockWith(
        {"--password", QString::fromStdString(longPassword), "--quit-after", "3"}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(giveFocus());

    // The whole password goes in at once; the locker reads three characters of it and ends, and
    // the rest goes with it.
    ASSERT_TRUE(phone.unlock(longPassword));
    ASSERT_TRUE(phone.pumpAlive([&] { return phone.unlockResults().size() == 1; })) << host.log();
    EXPECT_EQ(phone.unlockResults().back(), UnlockOutcome::typed);
    ASSERT_TRUE(phone.pumpAlive(
        [&] {
            QCoreApplication::processEvents();
            return locker.process.state() == QProcess::NotRunning;
        },
        5));
    EXPECT_EQ(locker.said("character"), 3u) << locker.heard;
    phone.pumpAlive([] { return false; }, 0.5);
    expectNoKeyReachedTheApplication();
    EXPECT_TRUE(phone.macLocked().back());

    ASSERT_NO_FATAL_FAILURE(expectNoPasswordLeft({longPassword}));
}

// The host built as people build it freed the typing's captures twice once an unlock was typed:
// it must come through unlock after unlock, with wrong passwords between, and keep the session.
TEST_F(X11UnlockTest, UnlockAfterUnlockWithWrongPasswordsBetweenKeepsTheHostAndItsSession) {
    constexpr int unlocks = 5;
    ASSERT_NO_FATAL_FAILURE(
        lockWith({"--password", QString::fromStdString(rightPassword)}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());
    // An unlock sent while the last attempt still waits to see the screen unlock is dropped
    // unanswered (and its line rationed): the answer tells a taken attempt.
    const auto unlockAnswered = [&](const std::string& password) {
        const auto answered = phone.unlockResults().size() + 1;
        for (int tries = 0; tries < 5 && phone.unlockResults().size() < answered; ++tries) {
            if (!phone.unlock(password))
                return false;
            phone.pumpAlive([&] { return phone.unlockResults().size() == answered; }, 6);
        }
        return phone.unlockResults().size() == answered &&
               phone.unlockResults().back() == UnlockOutcome::typed;
    };
    for (int round = 1; round <= unlocks; ++round) {
        // The locker of the round before ended with its unlock: a new one locks again.
        std::optional<UnlockProgram> next;
        UnlockProgram* current = &locker;
        if (round > 1) {
            next.emplace(bus.environment());
            current = &*next;
            current->process.start(
                ORVANTA_X11_TEST_LOCKER,
                {"--password", QString::fromStdString(rightPassword), "--logind"});
            ASSERT_TRUE(
                phone.pumpAlive([&] { return saidWhilePumping(*current, "grabbed") > 0; }, 10))
                << current->process.readAllStandardError().toStdString();
            ASSERT_TRUE(phone.pumpAlive([&] { return phone.macLocked().back(); })) << host.log();

            ASSERT_TRUE(unlockAnswered(wrongPassword)) << "round " << round << "\n" << host.log();
            ASSERT_TRUE(
                phone.pumpAlive([&] { return saidWhilePumping(*current, "wrong") == 1; }, 5))
                << current->heard;
            // Its attempt waits four seconds for the unlock that does not come.
            phone.pumpFor(4.2);
        }
        ASSERT_TRUE(unlockAnswered(rightPassword)) << "round " << round << "\n" << host.log();
        ASSERT_TRUE(
            phone.pumpAlive([&] { return saidWhilePumping(*current, "unlocked") == 1; }, 10))
            << current->heard << host.log();
        ASSERT_TRUE(phone.pumpAlive([&] { return !phone.macLocked().back(); })) << host.log();
        ASSERT_TRUE(host.running()) << "round " << round << "\n" << host.log();
        // The attempt sees the unlock at its next look; a lock much sooner than a person's would
        // find it still under way.
        phone.pumpFor(0.3);
    }
    EXPECT_EQ(count("host: the Mac's screen unlocked (session live: true)"),
              static_cast<std::size_t>(unlocks))
        << host.log();
    // The session goes on: a ping of its own is answered.
    ASSERT_TRUE(phone.send(ChannelMessage::Ping{-5}));
    EXPECT_TRUE(phone.pumpAlive([&] {
        const auto frames = phone.frames();
        return std::count(frames.begin(), frames.end(), ChannelMessage{ChannelMessage::Pong{-5}}) ==
               1;
    })) << host.log();
    ASSERT_NO_FATAL_FAILURE(expectNoPasswordLeft({rightPassword, wrongPassword}));
}

TEST_F(X11UnlockTest, AClientHoldingTheKeyboardOfALockedSessionWithoutALockScreenGetsNothing) {
    // As a menu or an application holding the grab while the locker is gone: it reads keys.
    ASSERT_NO_FATAL_FAILURE(lockWith(
        {"--password", QString::fromStdString(rightPassword), "--no-lock-screen"}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::notReady));
    EXPECT_TRUE(host.waitForLine("host: unlock dropped — no lock screen holds the keyboard, so "
                                 "nothing was typed"))
        << host.log();
    phone.pumpAlive([] { return false; }, 0.5);
    EXPECT_EQ(locker.said("character"), 0u) << locker.heard;
    EXPECT_TRUE(phone.macLocked().back());
}

TEST_F(X11UnlockTest, ALockerKilledMidPasswordLetsNoCharacterThroughToTheFocusedWindow) {
    ASSERT_NO_FATAL_FAILURE(focusApplication());
    ASSERT_NO_FATAL_FAILURE(lockWith(
        {"--password", QString::fromStdString(longPassword), "--killed-after", "5"}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(giveFocus());

    ASSERT_TRUE(phone.unlock(longPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::typed));
    EXPECT_TRUE(phone.pumpAlive([&] { return saidWhilePumping(locker, "killed") == 1; }, 5))
        << locker.heard;
    phone.pumpAlive([] { return false; }, 0.5);
    expectNoKeyReachedTheApplication();
    // The focus the typing took for its own window is the application's again.
    ASSERT_NO_FATAL_FAILURE(expectFocus(bystander));
}

// Another client's window that shows over or under the lock screen: a menu, an application's
// full-screen window, a notification. Says "ready" once it shows (and "grabbed" once it holds
// the keyboard, with "--grab"), and any key it gets.
std::unique_ptr<UnlockProgram> showWindow(const QProcessEnvironment& environment,
                                          QStringList arguments, const std::string& ready) {
    auto program = std::make_unique<UnlockProgram>(environment);
    program->process.start(ORVANTA_X11_TEST_CLIENT, arguments << "--override-redirect");
    if (!e2e::waitUntil([&] { return program->said(ready) > 0; }, 10))
        return nullptr;
    return program;
}

bool gotNoKey(UnlockProgram& program) {
    program.said("");
    return program.heard.find("text ") == std::string::npos &&
           program.heard.find("key ") == std::string::npos;
}

// A menu holds the keyboard while a locker that found it held shows its cover over it; then an
// application's full-screen window holds it: neither is a lock screen, and neither gets a key.
TEST_F(X11UnlockTest, AMenuUnderALockersCoverAndAnApplicationsFullScreenWindowGetNothing) {
    auto menu =
        showWindow(bus.environment(),
                   {"--type", "POPUP_MENU", "--grab", "--geometry", "200x300+100+100"}, "grabbed");
    ASSERT_TRUE(menu);
    ASSERT_NO_FATAL_FAILURE(
        lockWith({"--password", QString::fromStdString(rightPassword), "--cover-only"}, "covered"));
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::notReady));
    EXPECT_TRUE(lineWhilePumping("host: unlock dropped — no lock screen holds the keyboard, so "
                                 "nothing was typed"))
        << host.log();
    phone.pumpAlive([] { return false; }, 0.5);
    EXPECT_TRUE(gotNoKey(*menu)) << menu->heard;

    // The session stays locked while the menu and the cover go.
    menu.reset();
    locker.process.kill();
    locker.process.waitForFinished(2000);
    // Over every monitor, the device's display among them.
    QString screen;
    {
        const e2e::TestXClient x;
        const auto root = own(
            xcb_get_geometry_reply(x.connection, xcb_get_geometry(x.connection, x.root), nullptr));
        ASSERT_TRUE(root);
        screen = QString("%1x%2+0+0").arg(root->width).arg(root->height);
    }
    auto presentation = showWindow(
        bus.environment(),
        {"--class", "libreoffice-impress", "--grab", "--raise", "--geometry", screen}, "grabbed");
    ASSERT_TRUE(presentation);
    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::notReady));
    // The log names what covers the screen, so a person can tell why.
    EXPECT_TRUE(host.waitForLine("host: the screen is covered by \"x11-test-client\" (windows of "
                                 "class \"libreoffice-impress\"), which holds the keyboard"))
        << host.log();
    phone.pumpAlive([] { return false; }, 0.5);
    EXPECT_TRUE(gotNoKey(*presentation)) << presentation->heard;
    EXPECT_EQ(count("host: typed the device's unlock"), 0u) << host.log();
    EXPECT_TRUE(phone.macLocked().back());
}

// A popup of another client over the lock screen stops the typing before any character, leaving
// the locker's field empty; a notification daemon's popup over it does not.
TEST_F(X11UnlockTest, APopupOverTheLockScreenStopsTheTypingBeforeAnyCharacterANotificationDoesNot) {
    // The locker leaves windows shown later above it.
    ASSERT_NO_FATAL_FAILURE(lockWith(
        {"--password", QString::fromStdString(rightPassword), "--stays-under"}, "grabbed"));
    ASSERT_NO_FATAL_FAILURE(start());
    auto popup = showWindow(bus.environment(), {"--geometry", "300x200+800+400"}, "ready");
    ASSERT_TRUE(popup);

    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::notReady));
    phone.pumpAlive([] { return false; }, 0.5);
    EXPECT_EQ(locker.said("character"), 0u) << locker.heard;
    EXPECT_TRUE(gotNoKey(*popup)) << popup->heard;

    popup.reset();
    auto notification = showWindow(
        bus.environment(),
        {"--type", "NOTIFICATION", "--class", "Dunst", "--geometry", "300x100+1600+20"}, "ready");
    ASSERT_TRUE(notification);
    // The field was empty: the password alone unlocks.
    ASSERT_TRUE(phone.unlock(rightPassword));
    ASSERT_NO_FATAL_FAILURE(expectAnswer(UnlockOutcome::typed));
    EXPECT_TRUE(phone.pumpAlive([&] { return saidWhilePumping(locker, "unlocked") == 1; }, 10))
        << locker.heard << host.log();
    EXPECT_EQ(locker.said("wrong"), 0u) << locker.heard;
    EXPECT_TRUE(gotNoKey(*notification)) << notification->heard;
}

// i3lock from Debian, checking the password through a PAM service of the test's own: this
// private mount namespace's i3lock service runs a check of the password it is given.
class X11RealLockerTest : public X11UnlockTest {
protected:
    void SetUp() override {
        X11UnlockTest::SetUp();
        if (IsSkipped())
            return;
        if (!std::filesystem::exists("/usr/bin/i3lock") ||
            !std::filesystem::exists("/etc/pam.d/i3lock"))
            GTEST_SKIP() << "needs i3lock (scripts/setup --tests)";
        ASSERT_TRUE(folder.isValid());
        const std::string check = folder.filePath("check").toStdString();
        std::ofstream(folder.filePath("i3lock").toStdString())
            << "auth required pam_exec.so expose_authtok quiet " << check << "\n"
            << "account required pam_permit.so\n";
        // Each attempt PAM sees is noted, a line each.
        std::ofstream(check) << "#!/bin/sh\np=$(tr -d '\\000')\nprintf '%s\\n' \"$p\" >> '"
                             << attempts() << "'\n[ \"$p\" = \"$(cat '"
                             << folder.filePath("password").toStdString() << "')\" ]\n";
        std::filesystem::permissions(check, std::filesystem::perms::owner_all);
        // Inside tools/netns-avahi-run's mount namespace, which nothing outside it sees.
        ASSERT_EQ(
            QProcess::execute("mount", {"--bind", folder.filePath("i3lock"), "/etc/pam.d/i3lock"}),
            0);
        mounted = true;
    }
    void TearDown() override {
        if (mounted)
            QProcess::execute("umount", {"/etc/pam.d/i3lock"});
        std::system("setxkbmap -layout us");
    }

    // Locks with i3lock for `password`, unlocks from the device, and waits for i3lock to end.
    void unlockI3lock(const std::string& password) {
        std::ofstream(folder.filePath("password").toStdString()) << password;
        UnlockProgram i3lock{bus.environment()};
        i3lock.process.start("i3lock", {"-n"});
        ASSERT_TRUE(i3lock.process.waitForStarted());
        // It holds the keyboard once it shows.
        ASSERT_TRUE(phone.pumpAlive([&] { return !keyboardFree(); }, 10));
        for (int tries = 0; tries < 5; ++tries) {
            ASSERT_TRUE(phone.unlock(password));
            const auto before = phone.unlockResults().size();
            phone.pumpAlive([&] { return phone.unlockResults().size() > before; }, 15);
            if (phone.unlockResults().size() > before)
                break;
        }
        ASSERT_FALSE(phone.unlockResults().empty()) << host.log();
        EXPECT_EQ(phone.unlockResults().back(), UnlockOutcome::typed) << host.log();
        ASSERT_TRUE(phone.pumpAlive(
            [&] {
                QCoreApplication::processEvents();
                return i3lock.process.state() == QProcess::NotRunning;
            },
            10))
            << host.log();
        EXPECT_EQ(i3lock.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(i3lock.process.exitCode(), 0);
        // Every attempt PAM saw was the password, exactly.
        std::ifstream seen(attempts());
        std::size_t tried = 0;
        for (std::string attempt; std::getline(seen, attempt); ++tried)
            EXPECT_EQ(attempt, password);
        EXPECT_GE(tried, 1u);
        std::filesystem::remove(attempts());
        // The attempt waits for the session's lock, which the stand-in locker still holds.
        phone.pumpAlive([] { return false; }, 5);
    }

    static bool keyboardFree() {
        const e2e::TestXClient x;
        const auto reply =
            own(xcb_grab_keyboard_reply(x.connection,
                                        xcb_grab_keyboard(x.connection, 0, x.root, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    std::string attempts() const { return folder.filePath("attempts").toStdString(); }

    QTemporaryDir folder;
    bool mounted = false;
};

// Every core of the machine kept busy while it lives, as a build does.
class Busy {
public:
    Busy() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            spinners_.emplace_back([this] {
                while (!stop_)
                    ;
            });
    }
    ~Busy() {
        stop_ = true;
        for (auto& spinner : spinners_)
            spinner.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> spinners_;
};

TEST_F(X11RealLockerTest, I3lockUnlocksWithThePasswordInTheLayoutsPeopleUse) {
    ASSERT_NO_FATAL_FAILURE(
        lockWith({"--password", QString::fromStdString(rightPassword), "--no-grab"}, "locked"));
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_NO_FATAL_FAILURE(unlockI3lock(lockerPassword));

    // Russian active: the Latin password goes through the first group, key by key.
    ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
    {
        const e2e::TestXClient x;
        ASSERT_EQ(xkb_x11_setup_xkb_extension(x.connection, 1, 0,
                                              XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                              nullptr, nullptr, nullptr),
                  1);
        xcb_xkb_latch_lock_state(x.connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
        own(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    }
    ASSERT_NO_FATAL_FAILURE(unlockI3lock(latinPassword));

    // Caps Lock on too, on a busy machine: i3lock reads each key with the modifiers of the moment
    // it gets to it, and rebuilds its keyboard as keycodes are lent and given back.
    {
        const e2e::TestXClient x;
        xcb_xkb_latch_lock_state(x.connection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                 XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0);
        own(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    }
    const Busy busy;
    ASSERT_NO_FATAL_FAILURE(unlockI3lock("Tr0ub4dor&3 x!Z Café Straße"));
}

} // namespace
} // namespace orvanta

