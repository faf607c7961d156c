/*
 * Runs the whole panel against a manual clock and looks at it as a user would: the picture is
 * grabbed and decoded, labels and buttons are found by their text, and clicks and keys are
 * simulated. The fixture supplies the offer, the panel and a count of how often the panel asked to
 * close. Most checks work on a panel that is never shown; the Escape check needs a real, active
 * window.
 */
#include "Orvanta_Host/pairing/PairingCodePanel.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/testing/QrReader.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace orvanta {
namespace {

// The panels' close function captures the fixture, so a fixture must outlive its panels. Declaring
// it first in each test ensures that.
struct Fixture {
    Fixture() { test::guiApp(); }

    // Each call generates new keys, so two offers for the same host have different codes. A test
    // that compares codes must keep the one offer it gave the panel.
    PairingOffer offer(std::string hostName = "Zoë's Mac") const {
        return PairingOffer{std::move(hostName), P256::PrivateKey::generate().publicKey(),
                            KeyAgreementKey().publicKey(), Bytes(16, 0xA5), expires};
    }

    std::unique_ptr<PairingCodePanel> panel(const PairingOffer& offer) {
        auto made = std::make_unique<PairingCodePanel>(offer, expires, scheduler->clock(),
                                                       scheduler, [this] { ++closed; });
        // No window lays the panel out here, so it gets its preferred size before it is grabbed or
        // clicked.
        made->resize(made->sizeHint());
        return made;
    }

    // Hidden labels are listed too, so finding a text here does not prove that it shows.
    QStringList labels(QWidget& widget) const {
        QStringList texts;
        for (const auto* label : widget.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    // Null when no button has exactly this title, ellipsis character included.
    QPushButton* button(QWidget& widget, const QString& title) const {
        for (auto* button : widget.findChildren<QPushButton*>()) {
            if (button->text() == title)
                return button;
        }
        return nullptr;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Members are initialised in the order they are declared, so the scheduler must stay above
    // this line. The 120 seconds are what the tests read as 2:00.
    Date expires = scheduler->clock()->now() + std::chrono::seconds(120);
    int closed = 0;
};

TEST(PairingCodePanel, ShowsTheCodeAReaderCanScan) {
    Fixture f;
    const auto offer = f.offer();
    auto panel = f.panel(offer);
    EXPECT_EQ(test::readQrCode(panel->grab().toImage()), offer.code());
    EXPECT_TRUE(f.labels(*panel).contains("Scan with Orvanta on your phone or tablet"));
    EXPECT_TRUE(f.labels(*panel).contains("Works once · expires in 2:00"));
    test::saveShot(*panel, "pairing-code-panel");
}

TEST(PairingCodePanel, WithoutAnImageTheRestStays) {
    Fixture f;
    // A host name long enough that its code holds more than any QR code can.
    auto panel = f.panel(f.offer(std::string(500, ' ')));
    EXPECT_EQ(test::readQrCode(panel->grab().toImage()), std::nullopt);
    EXPECT_TRUE(f.labels(*panel).contains("Scan with Orvanta on your phone or tablet"));
    EXPECT_TRUE(f.labels(*panel).contains("Works once · expires in 2:00"));
    EXPECT_TRUE(f.button(*panel, "Send Pairing Code…"));
    EXPECT_TRUE(f.button(*panel, "Cancel"));
}

TEST(PairingCodePanel, SendCopiesTheCodeTextAndSaysSo) {
    Fixture f;
    const auto offer = f.offer();
    auto panel = f.panel(offer);
    auto* copied = panel->findChild<QLabel*>(QStringLiteral("copied"));
    ASSERT_NE(copied, nullptr);
    // The panel itself is not shown, so isVisible would be false whatever the notice does. This
    // asks whether the notice would show along with the panel.
    EXPECT_FALSE(copied->isVisibleTo(panel.get()));
    const QSize before = panel->sizeHint();
    QApplication::clipboard()->clear();
    QTest::mouseClick(f.button(*panel, "Send Pairing Code…"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), offer.code());
    EXPECT_TRUE(copied->isVisibleTo(panel.get()));
    EXPECT_EQ(copied->text(), PairingCodePanel::copiedNotice);
    // The notice had its room already: nothing moves.
    EXPECT_EQ(panel->sizeHint(), before);
    EXPECT_EQ(f.closed, 0);
    test::saveShot(*panel, "pairing-code-copied");
}

TEST(PairingCodePanel, TheCodesCentreShowsTheApplicationsIcon) {
    Fixture f;
    auto panel = f.panel(f.offer());
    const QImage shot = panel->grab().toImage();
    // The icon's tile is blue; the badge around it and the plate are white.
    const QColor centre =
        shot.pixelColor(shot.width() / 2, 12 + int(PairingCodePanel::imageSide / 2));
    // White has equal blue and red, so a bare badge or plate fails. The margin of 60 asks for a
    // clearly blue tile without fixing its exact shade.
    EXPECT_GT(centre.blue(), centre.red() + 60) << centre.name().toStdString();
}

TEST(PairingCodePanel, CancelAndEscapeClose) {
    Fixture f;
    auto panel = f.panel(f.offer());
    QTest::mouseClick(f.button(*panel, "Cancel"), Qt::LeftButton);
    EXPECT_EQ(f.closed, 1);

    // A shortcut fires only in an active window, so the panel is shown and activated before the
    // key is sent.
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    // The count already stands at 1 from the click above, so Escape must bring it to 2.
    QTest::keyClick(panel.get(), Qt::Key_Escape);
    // A shortcut presses its button visibly, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.closed == 2; },
                                static_cast<int>(testing::scaledMs(2).count())));
}

} // namespace
} // namespace orvanta
