#include "Orvanta_Host/covers/CoverPanel.h"

#include "OrvantaHostCore/capture/SessionCapture.h"
#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "platform/sim/SimDesktop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

namespace orvanta {
namespace {

// Two monitors side by side, as large as an X server of 1920×1080 holds them both.
SimScene twoMonitors() {
    SimScene scene = SimScene::standard();
    scene.displays.resize(2, scene.displays.front());
    scene.displays[0].id = 1;
    scene.displays[0].main = true;
    scene.displays[0].bounds = Rect{{0, 0}, {960, 1080}};
    scene.displays[1].id = 2;
    scene.displays[1].main = false;
    scene.displays[1].bounds = Rect{{960, 0}, {960, 1080}};
    return scene;
}

// A session on a simulated desktop of two monitors, its covers drawn by the application's
// panels: offscreen, or on the X server DISPLAY names when the test runs with the xcb platform.
class CoverScreens : public test::SessionFixture {
protected:
    CoverScreens() {
        test::guiApp();
        server->stop();
        bindSim(fake.environment, sim);
        SessionCapture::bind(fake.environment, sim, SessionCapture::onMainThread(fake.scheduler));
        bindCovers(fake.environment, sim->services());
        MonitorCover::shared()->setPanelMaker(coverPanelMaker(MonitorCover::shared()->settings()));
        MonitorCover::shared()->settings()->setMessage("Back at 3 pm");
        fake.environment.sessionStaleAfter = 1e6;
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->start();
        server->devices.add(a.publicKey(), a.name, DeviceKind::iPad, fake.environment.clock->now());
    }
    ~CoverScreens() override { MonitorCover::setShared(nullptr); }

    // The visible covers, left to right.
    static std::vector<CoverPanel*> panels() {
        std::vector<CoverPanel*> found;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* panel = dynamic_cast<CoverPanel*>(widget); panel && panel->isVisible())
                found.push_back(panel);
        std::sort(found.begin(), found.end(), [](const QWidget* left, const QWidget* right) {
            return left->geometry().x() < right->geometry().x();
        });
        return found;
    }

    static QString label(const QWidget& panel, const char* name) {
        const auto* found = panel.findChild<QLabel*>(QString::fromUtf8(name));
        return found ? found->text() : QString();
    }

    std::shared_ptr<SimDesktop> sim = SimDesktop::make(twoMonitors());
    Log::Capture log;
};

TEST_F(CoverScreens, EachMonitorWearsACoverWhoseButtonEndsTheSession) {
    auto peer = connect(a);
    peer->onClientScreen(390, 844, std::make_pair(390.0, 844.0));
    for (int i = 0; i < 30; ++i) {
        advance(0.1);
        QCoreApplication::processEvents();
    }
    // The cover passes run on the covers' own queue, a thread of its own: on a busy machine its
    // answer can come after the three virtual seconds above, so wait for it in real time too.
    QElapsedTimer waited;
    waited.start();
    while ((!log.contains("host: covered monitor(s)") || panels().size() < 2) &&
           waited.elapsed() < testing::scaledMs(15).count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        advance(0.01);
    }
    ASSERT_NE(server->virtualDisplayID, 0u);
    EXPECT_TRUE(log.contains("host: covered monitor(s) [1, 2] — their windows stay, on demand"));

    const auto shown = panels();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->geometry(), QRect(0, 0, 960, 1080));
    EXPECT_EQ(shown[1]->geometry(), QRect(960, 0, 960, 1080));
    for (const auto* panel : shown) {
        EXPECT_EQ(label(*panel, "message"), "Back at 3 pm");
        EXPECT_EQ(label(*panel, "inUse"), "This computer is in use from Alice's iPad.");
        ASSERT_NE(panel->findChild<QPushButton*>(), nullptr);
        EXPECT_EQ(panel->findChild<QPushButton*>()->text(), "Disconnect");
    }

    // On an X server, the whole screen as a person at the Mac sees it.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        QTest::qWait(500);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_FALSE(screen.isNull());
#ifdef ORVANTA_UI_SHOTS
        QDir(QStringLiteral(ORVANTA_UI_SHOTS)).mkpath(QStringLiteral("."));
        screen.save(QStringLiteral(ORVANTA_UI_SHOTS "/cover-screens-x11.png"));
#endif
    } else {
        test::saveShot(*shown[1], "cover-screens-monitor-2");
    }

    QTest::mouseClick(shown[1]->findChild<QPushButton*>(), Qt::LeftButton);
    advance(0.1);
    EXPECT_TRUE(log.contains("host: ending the session (host)"));
    EXPECT_TRUE(signedBye(a, "host", std::nullopt) ||
                std::count(peer->calls.begin(), peer->calls.end(), "close with farewell") == 1);
    EXPECT_FALSE(server->machine.isLive());
}

} // namespace
} // namespace orvanta
