/*
 * Drives the add-device window and its view with a fake clock and scripted pairing reports. The
 * window tests go through a real server fixture: open() asks the owner, an offer brings the code
 * on screen, and each report from the server is passed to pairingChanged(), which updates the
 * model and speaks a sentence. The view tests skip all that, set the model directly and record
 * which action each key or click calls. What is spoken piles up in the announcer, so expectations
 * compare the whole list since the test began.
 */
#include "Orvanta_Host/windows/AddDeviceWindow.h"

#include "OrvantaHostCore/testing/ServerFixture.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AddDeviceView.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace orvanta {
namespace {

// Takes the first label of this name that is not hidden within root. isVisibleTo() looks only at
// the widgets between the two, so it also works while root itself is not on screen.
QString labelText(QWidget& root, const char* name) {
    for (auto* label : root.findChildren<QLabel*>(QString::fromUtf8(name)))
        if (label->isVisibleTo(&root))
            return label->text();
    // A missing label, a hidden one and an empty one all give a string that compares equal to
    // QString(), so a test can expect that for "nothing is shown".
    return {};
}

// Same rule as labelText(), but a button that is missing or hidden gives null, which the callers
// use without checking; a layout that drops the button crashes the test instead of failing an
// expectation.
QPushButton* buttonNamed(QWidget& root, const char* name) {
    for (auto* button : root.findChildren<QPushButton*>(QString::fromUtf8(name)))
        if (button->isVisibleTo(&root))
            return button;
    return nullptr;
}

// Joins the window to the fixture's server as an owner would see it: a confirmation that answers
// at once, the pairing reports passed on, and a counter in place of the devices window.
class AddDeviceWindowTest : public test::ServerFixture {
protected:
    // The order counts: the GUI application must exist before a widget does, the confirmation is
    // scripted before start(), and the window and the report hook both use the server after it.
    AddDeviceWindowTest() {
        test::guiApp();
        // Answers within the call, with the value ownerConfirms has at that moment, so a test can
        // still change it after the fixture is built and before open().
        fake.environment.confirmOwner = [this](std::function<void(bool)> answer) {
            answer(ownerConfirms);
        };
        start();
        window = std::make_shared<AddDeviceWindow>(
            server, fake.environment.clock, fake.environment.scheduler, [this] { ++devicesShown; });
        // Without this hook the window would hear nothing from the server; the tests that call
        // pairingChanged() themselves go in by the same door.
        server->onPairingChange = [this](const PairingProgress& progress) {
            window->pairingChanged(progress);
        };
    }

    bool ownerConfirms = true;
    std::shared_ptr<AddDeviceWindow> window;
    int devicesShown = 0;
};

TEST_F(AddDeviceWindowTest, TheHalfMinuteWarningComesThirtySecondsBeforeTheCodeRunsOut) {
    window->open(false);
    run();
    ASSERT_NE(window->window(), nullptr);
    ASSERT_TRUE(window->model().offer());
    ASSERT_TRUE(window->model().progress() &&
                window->model().progress()->is<PairingProgress::Waiting>());
    test::saveShot(*window->window(), QStringLiteral("add-device-code"));
    // The warning is due 90 seconds after the code appears: still silent at 89, spoken at 90. That
    // leaves 30 of the 120 seconds the code lasts. The empty list also shows that the Waiting
    // report itself was not spoken.
    run(89);
    EXPECT_TRUE(window->announcer().spoken().empty());
    run(1);
    EXPECT_EQ(window->announcer().spoken(), std::vector<std::string>{AddDeviceTexts::halfMinute});
}

TEST_F(AddDeviceWindowTest, AReportCancelsTheWarningAndClosingEndsThePairing) {
    window->open(false);
    // Stops 10 seconds before the warning is due. The report then comes at 80, and the next 39
    // seconds lead to 119: past 90, where the warning would have been spoken, and one second short
    // of 120, where the code would end.
    run(80);
    window->pairingChanged(
        PairingProgress::Confirming{"Pad", DeviceKind::iPad, {"apple", "beach", "cloud", "delta"}});
    // Past the warning's time, short of the code's end.
    run(39);
    // Comparing the whole list proves both halves: the report was spoken and the warning was not.
    // The report leaves out the route, and the sentence then says nothing of the internet.
    EXPECT_EQ(
        window->announcer().spoken(),
        std::vector<std::string>{"Pad wants to pair. Check that it shows the same four words."});

    // Opens a second pairing in the same window, so that closing is tested while the server really
    // has a pairing window to end.
    window->open(false);
    run();
    ASSERT_TRUE(server->pairingWindow);
    window->closeWindow();
    EXPECT_FALSE(server->pairingWindow);
    // Closing hides the window but keeps the object, so window() still points to it and can be
    // asked.
    EXPECT_FALSE(window->window()->isVisible());
    // No report follows a close; the warning is gone too.
    run(200);
    // 200 seconds outlast both the warning and the code. An expiry report would have changed the
    // progress, and a warning would have made the list longer than the one sentence left from the
    // first half.
    EXPECT_TRUE(window->model().progress()->is<PairingProgress::Waiting>());
    EXPECT_EQ(window->announcer().spoken().size(), 1u);
}

TEST_F(AddDeviceWindowTest, WithoutAnOfferAFullListStaysAndAnythingElseTellsOfTheKey) {
    // Calls the window directly with the two events in the order under test: the report first,
    // then the answer that there is no offer. Full is kept because it already explains the missing
    // code.
    window->pairingChanged(PairingProgress::Full{});
    window->offerArrived(std::nullopt, false);
    EXPECT_TRUE(window->model().progress()->is<PairingProgress::Full>());
    EXPECT_EQ(labelText(*window->window(), "status").toStdString(), AddDeviceTexts::full());
    test::saveShot(*window->window(), QStringLiteral("add-device-full"));
    // The button both asks for the list of devices and closes this window, so the two are checked
    // after one click.
    buttonNamed(*window->window(), "devices")->click();
    EXPECT_EQ(devicesShown, 1);
    EXPECT_FALSE(window->window()->isVisible());

    // An expired code does not explain a missing offer. The old progress is therefore cleared, and
    // with neither offer nor progress the view falls back to the sentence about the key.
    window->pairingChanged(PairingProgress::Expired{});
    window->offerArrived(std::nullopt, false);
    EXPECT_FALSE(window->model().progress());
    EXPECT_EQ(labelText(*window->window(), "status").toStdString(),
              "This device's security key can't be read, so it can't pair or connect. Restart it "
              "and try again.");
    test::saveShot(*window->window(), QStringLiteral("add-device-no-key"));
}

TEST_F(AddDeviceWindowTest, AnUnconfirmedOwnerGetsNoWindow) {
    ownerConfirms = false;
    window->open(false);
    run();
    // A refusal stops before the window is made, so there is nothing to hide again.
    EXPECT_EQ(window->window(), nullptr);
}

TEST_F(AddDeviceWindowTest, AReportWhileHiddenIsSpokenButOpensNothing) {
    window->pairingChanged(PairingProgress::Stopped{});
    EXPECT_EQ(window->window(), nullptr);
    EXPECT_EQ(window->announcer().spoken(), std::vector<std::string>{"Nothing was added."});
}

// The view alone, with its actions recorded.
class AddDeviceViewTest : public ::testing::Test {
protected:
    AddDeviceViewTest() { test::guiApp(); }

    // Sets the model before the view is built, so the view starts out in that state. The returned
    // reference holds only until the next call, which replaces the view.
    AddDeviceView& view(PairingProgress progress) {
        model.setProgress(std::move(progress));
        shown = std::make_unique<AddDeviceView>(
            model,
            AddDeviceView::Actions{
                [this] { pressed.push_back("allow"); }, [this] { pressed.push_back("deny"); },
                [this] { pressed.push_back("newCode"); }, [this] { pressed.push_back("close"); },
                [this] { pressed.push_back("showDevices"); }},
            scheduler->clock(), scheduler, [] { return std::string("Studio is ready."); });
        shown->show();
        // Key clicks on default and escape buttons depend on the window being active, so it is
        // activated as well as shown.
        shown->activateWindow();
        return *shown;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    AddDeviceModel model;
    std::unique_ptr<AddDeviceView> shown;
    std::vector<std::string> pressed;
};

TEST_F(AddDeviceViewTest, OnTheDecisionReturnAndEscapeDenyAndAllowTakesAClick) {
    auto& confirm = view(PairingProgress::Confirming{
        "<b>x</b>", DeviceKind::iPhone, {"apple", "beach", "cloud", "delta"}, false});
    EXPECT_EQ(labelText(confirm, "wantsToPair"), "<b>x</b> wants to pair");
    // The name comes from the other device. Plain text on every label keeps a name such as
    // <b>x</b> from being drawn as markup, also in labels added later.
    for (auto* label : confirm.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The last value given to Confirming picks the route: false is the local network, true the
    // internet, as in the spoken sentence tested below.
    EXPECT_EQ(labelText(confirm, "route"), "On this computer's network");
    EXPECT_EQ(confirm.findChild<QWidget*>("safetyWords")->accessibleName(),
              "Safety words: 1 apple, 2 beach, 3 cloud, 4 delta");
    test::saveShot(confirm, QStringLiteral("add-device-confirm"));

    // Both keys must land on the refusal, so that a stray key press never lets a device in. Allow
    // is not the default button and needs a deliberate click.
    QTest::keyClick(&confirm, Qt::Key_Return);
    QTest::keyClick(&confirm, Qt::Key_Escape);
    EXPECT_EQ(pressed, (std::vector<std::string>{"deny", "deny"}));
    EXPECT_FALSE(buttonNamed(confirm, "allow")->isDefault());
    buttonNamed(confirm, "allow")->click();
    EXPECT_EQ(pressed.back(), "allow");
}

TEST_F(AddDeviceViewTest, EachOutcomeHasItsSentenceAndKeys) {
    // An empty onReturn or onEscape means that the key does nothing in that state.
    struct Case {
        PairingProgress progress;
        std::string sentence;
        std::string onReturn;
        std::string onEscape;
        const char* shot;
    };
    const std::vector<Case> cases{
        {PairingProgress::Paired{"Pad"}, "Pad can now see and control this computer.", "close", "",
         "add-device-paired"},
        {PairingProgress::Stopped{}, "Nothing was added.", "newCode", "close",
         "add-device-stopped"},
        {PairingProgress::Expired{}, "This code expired.", "newCode", "close",
         "add-device-expired"},
        {PairingProgress::Allowed{"Pad"}, "Tap Pair on Pad", "", "close", "add-device-allowed"},
    };
    for (const auto& c : cases) {
        pressed.clear();
        auto& shown = view(c.progress);
        EXPECT_EQ(labelText(shown, "status").toStdString(), c.sentence);
        test::saveShot(shown, QString::fromUtf8(c.shot));
        // Both keys go to the same view, which works because the recorded actions close nothing.
        // For Stopped the list becomes newCode, close; for Paired, where Escape is idle, just
        // close.
        QTest::keyClick(&shown, Qt::Key_Return);
        QTest::keyClick(&shown, Qt::Key_Escape);
        std::vector<std::string> expected;
        for (const auto& key : {c.onReturn, c.onEscape})
            if (!key.empty())
                expected.push_back(key);
        EXPECT_EQ(pressed, expected) << c.sentence;
    }
}

TEST_F(AddDeviceViewTest, OnlyAPairingThatFinishesSetupSaysTheMacIsReady) {
    EXPECT_EQ(labelText(view(PairingProgress::Paired{"Pad"}), "ready"), QString());
    // Set before the second view is built. The first view, with the same Paired report but without
    // this flag, shows no ready line.
    model.setFinishingSetup(true);
    auto& shown = view(PairingProgress::Paired{"Pad"});
    EXPECT_EQ(labelText(shown, "status"), "Pad can now see and control this computer.");
    EXPECT_EQ(labelText(shown, "ready"), "Studio is ready.");
    test::saveShot(shown, QStringLiteral("add-device-paired-setup"));
}

TEST(AddDeviceTexts, TheSpokenSentences) {
    EXPECT_EQ(AddDeviceTexts::progressAnnouncement(
                  PairingProgress::Confirming{"Pad", std::nullopt, {"a", "b", "c", "d"}, true}),
              "Pad wants to pair, through the internet. Check that it shows the same four words.");
    EXPECT_EQ(AddDeviceTexts::progressAnnouncement(PairingProgress::Allowed{"Pad"}),
              "Allowed. Tap Pair on Pad.");
    EXPECT_EQ(AddDeviceTexts::progressAnnouncement(PairingProgress::Full{}),
              "This computer already has 50 devices. Remove one in Devices with Access first.");
    // An empty sentence stands for "say nothing": waiting is already visible as the code.
    EXPECT_EQ(AddDeviceTexts::progressAnnouncement(PairingProgress::Waiting{}), "");
    // An empty word is left out but keeps its number, so the cloud of spoken words still matches
    // positions: the third stays 3, not 2.
    EXPECT_EQ(AddDeviceTexts::safetyWordsLabel({"a", "", "c"}), "Safety words: 1 a, 3 c");
}

} // namespace
} // namespace orvanta
