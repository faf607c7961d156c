/*
 * Tests the devices window against a running server with paired test devices. reload() reads the
 * server's list, sessions and key into the model; a removal goes the other way, from the view
 * through the model to the server, which ends the session and reports the change, and that report
 * reloads the window. show() makes the window the first time and brings back the same one later.
 */
#include "Orvanta_Host/windows/DevicesWindow.h"

#include "OrvantaHostCore/testing/ServerFixture.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/DevicesView.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace orvanta {
namespace {

using test::TestDevice;

class DevicesWindowTest : public test::ServerFixture {
protected:
    // The server must be there before the window that reads from it, and the window before the
    // hook that reloads it.
    DevicesWindowTest() {
        test::guiApp();
        start();
        window = std::make_unique<DevicesWindow>(server, [this] { ++adds; });
        // As the application does: every change of the list reloads the window.
        server->onDevicesChange = [this] { window->reload(); };
    }

    // Works out the expected words from both public keys, joined as the model shows them, so the
    // test does not depend on which keys were made.
    std::string words(const TestDevice& device) const {
        std::string joined;
        for (const auto& word : SafetyWords::words(macPublicKey(), device.publicKey()))
            joined += (joined.empty() ? "" : " · ") + word;
        return joined;
    }
    // A device counts as live only once it has connected and said hello, so tests that need a
    // session go through both steps.
    void sessionFor(TestDevice& device) {
        connect(device);
        sayHello(device);
    }

    int adds = 0;
    std::unique_ptr<DevicesWindow> window;
    TestDevice phone{"Phone"};
    TestDevice pad{"Pad"};
};

TEST_F(DevicesWindowTest, RowsFollowTheListAndTheSession) {
    pair({&phone, &pad});
    window->reload();
    const auto& rows = window->model().rows();
    ASSERT_EQ(rows.size(), 2u);
    // The rows keep the order in which the devices were paired, and their id is the public key in
    // its X9.63 form, which removal later turns back into a key.
    EXPECT_EQ(rows[0].id, phone.publicKey().x963Representation());
    EXPECT_EQ(rows[0].name, "Phone");
    EXPECT_EQ(rows[0].kind, DeviceKind::iPhone);
    EXPECT_EQ(rows[0].added, fake.environment.clock->now());
    EXPECT_EQ(rows[0].words, words(phone));
    EXPECT_EQ(rows[1].words, words(pad));
    EXPECT_FALSE(rows[0].isLive || rows[1].isLive);
    EXPECT_FALSE(window->model().unverifiable());

    sessionFor(pad);
    // The session alone does not update the rows here; they are a copy that is taken at each
    // reload.
    window->reload();
    EXPECT_FALSE(window->model().rows()[0].isLive);
    EXPECT_TRUE(window->model().rows()[1].isLive);

    // Without the Mac's key no words can be worked out.
    server->identity.reset();
    // Set by hand together with the missing key, so that one reload shows both effects: the dash
    // for the words and the warning flag.
    server->devicesUnverifiable = true;
    window->reload();
    EXPECT_EQ(window->model().rows()[0].words, "—");
    EXPECT_TRUE(window->model().unverifiable());
}

// Runs a removal the whole way, from the key press to the message the device receives.
TEST_F(DevicesWindowTest, RemovingTheOnlyLiveDeviceEndsItsSession) {
    pair({&phone});
    sessionFor(phone);
    window->show();
    auto* view = window->window();
    auto* table = view->findChild<QTableWidget*>(QStringLiteral("devices"));
    ASSERT_EQ(table->rowCount(), 1);
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Delete);
    auto* alert = view->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(
        alert->informativeText(),
        "It can't see or control this computer until it's paired again. Phone is connected right "
        "now; removing it ends its session. Phone is the only device with access. To add "
        "another afterwards, you'll need to be at this computer.");
    test::saveShot(*view, "devices-live");
    QAbstractButton* remove = nullptr;
    for (auto* button : alert->buttons())
        if (button->text() == "Remove")
            remove = button;
    QTest::mouseClick(remove, Qt::LeftButton);
    // The removal is asked for by the click, but the farewell and the closing of the connection
    // reach the device only when the scheduled work runs.
    run();

    const auto bye = phone.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "removed");
    EXPECT_TRUE(phone.closed());
    EXPECT_FALSE(server->devices.contains(phone.publicKey()));
    // The test never calls reload() after the removal: the row is gone because the server's change
    // report reached the window.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible());
}

TEST_F(DevicesWindowTest, AKeyThatIsNotOneOrAGoneEngineRemovesNothing) {
    pair({&phone});
    window->reload();
    Bytes bad = phone.publicKey().x963Representation();
    // An uncompressed key is the byte 4, then x, then y. Flipping the last bit of y keeps the
    // length and the first byte, but the point no longer lies on the curve.
    bad.back() ^= 1;
    // Three ways to be no key: empty, the right length and first byte with made-up coordinates,
    // and one bit off a real key. None may throw or remove the paired device.
    for (const Bytes& id : {Bytes{}, Bytes(65, 4), bad})
        window->model().remove(id);
    EXPECT_TRUE(server->devices.contains(phone.publicKey()));

    // Never had a server, so locking it gives null just as it does once a server has been
    // destroyed. The id is valid this time, so only the missing server can be what stops the
    // removal.
    const std::weak_ptr<HostSignalingServer> gone;
    DevicesWindow::removeDevice(gone, phone.publicKey().x963Representation());
    EXPECT_TRUE(server->devices.contains(phone.publicKey()));
}

TEST_F(DevicesWindowTest, IsMadeOnceCentredAndKept) {
    EXPECT_EQ(window->window(), nullptr);
    window->show();
    auto* made = window->window();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(made->windowTitle(), "Devices with Access");
    EXPECT_EQ(made->size(), QSize(620, 360));
    // Off by at most the frame's margins, which the platform tells only once it is shown.
    const QPoint off = made->frameGeometry().center() -
                       QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE(off.manhattanLength(), 8);
    // Closing only hides the window; the pointer stays valid and the next show() must return the
    // same object.
    made->close();
    EXPECT_FALSE(made->isVisible());

    // Shown again, it is the same window with the list as it is now.
    pair({&phone});
    window->show();
    EXPECT_EQ(window->window(), made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(made->findChild<QTableWidget*>(QStringLiteral("devices"))->rowCount(), 1);
    QTest::mouseClick(made->findChild<QToolButton*>(QStringLiteral("add")), Qt::LeftButton);
    EXPECT_EQ(adds, 1);
}

} // namespace
} // namespace orvanta
