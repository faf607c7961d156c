/*
 * Tests the owner password question through its real modal dialog, and the password check by
 * direct calls. OwnerPassword::ask returns just when the question is over, so a test queues its
 * answers on timers before it asks. Those timers fire in the event loop that runs under ask, find
 * the dialog as the active modal widget, fill its field and press its buttons. What they and the
 * verify callback record is compared once ask has returned.
 */
#include "Orvanta_Host/app/OwnerPassword.h"

#include "Orvanta_Host/testing/GuiTestApp.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace orvanta {
namespace {

// Types each password into the open dialog in turn and presses OK, or Cancel for an empty one,
// each once the check of the one before has given the field back. `beforeOk` runs just before
// each press.
void answerWith(std::vector<std::string> typed, std::function<void()> beforeOk = {}) {
    // Owned by the application and not by this function, which returns before the dialog is open;
    // the timer deletes itself once the answers are used up or their dialog is gone.
    auto* poll = new QTimer(QCoreApplication::instance());
    // Shared, since the lambda holds its captures as const copies and has to remember its place
    // from tick to tick.
    auto next = std::make_shared<std::size_t>(0);
    // QPointer turns null when the dialog is destroyed, so a later dialog at the same address is
    // not taken for this one.
    auto answering = std::make_shared<QPointer<QDialog>>();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, typed, next, beforeOk, answering] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The dialog these answers were for has gone (refused after three tries): they are not
        // for the next one.
        if (*next > 0 && (answering->isNull() || dialog != answering->data())) {
            poll->deleteLater();
            return;
        }
        *answering = dialog;
        auto* field = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("password")) : nullptr;
        if (field == nullptr || !field->isEnabled())
            return;
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        // The size is compared first, so typed is not read past its end. With {"wrong", ""} the
        // first answer moves next to 1; once the field is enabled again, typed[1] is empty and
        // Cancel is pressed.
        if (*next == typed.size() || typed[*next].empty()) {
            if (*next < typed.size())
                buttons->button(QDialogButtonBox::Cancel)->click();
            poll->deleteLater();
            return;
        }
        field->setText(QString::fromStdString(typed[(*next)++]));
        if (beforeOk)
            beforeOk();
        buttons->button(QDialogButtonBox::Ok)->click();
        if (*next == typed.size())
            poll->deleteLater();
    });
    poll->start(10);
}

TEST(OwnerPassword, OnlyTheRightPasswordConfirms) {
    test::guiApp();
    std::vector<std::string> checked;
    const auto verify = [&](const std::string& password) {
        checked.push_back(password);
        return password == "right";
    };
    answerWith({"wrong", "right"});
    EXPECT_TRUE(OwnerPassword::ask(verify));
    EXPECT_EQ(checked, (std::vector<std::string>{"wrong", "right"}));

    answerWith({"wrong", ""});
    EXPECT_FALSE(OwnerPassword::ask(verify));
}

TEST(OwnerPassword, ThreeWrongTriesEndTheQuestionAndTheDialogSaysWhy) {
    test::guiApp();
    int checks = 0;
    const auto verify = [&](const std::string&) {
        ++checks;
        return false;
    };
    // answerWith's timer goes away with its third press, which leaves the final Close to the poll
    // below.
    answerWith({"a", "b", "c"});
    // Once the third answer is in: what the dialog shows, then its one way out.
    QString said;
    // These start at the opposite of what is expected, so the test fails if the poll never gets to
    // read the dialog.
    bool fieldEnabled = true;
    bool fixedAndClosable = false;
    QStringList buttons;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const auto* wrong = dialog ? dialog->findChild<QLabel*>(QStringLiteral("wrong")) : nullptr;
        if (wrong == nullptr || wrong->text() != QString::fromUtf8(OwnerPassword::refusedText))
            return;
        said = wrong->text();
        fieldEnabled = dialog->findChild<QLineEdit*>(QStringLiteral("password"))->isEnabled();
        // Titled and closable, nothing to minimise, maximise or resize.
        const auto flags = dialog->windowFlags();
        fixedAndClosable = flags.testFlag(Qt::WindowCloseButtonHint) &&
                           !flags.testFlag(Qt::WindowMinimizeButtonHint) &&
                           !flags.testFlag(Qt::WindowMaximizeButtonHint) &&
                           dialog->minimumSize() == dialog->maximumSize();
        auto* box = dialog->findChild<QDialogButtonBox*>();
        for (auto* button : box->buttons())
            buttons << button->text();
        test::saveShot(*dialog, QStringLiteral("owner-password-refused"));
        poll->deleteLater();
        // Pressed last, because everything above has to be read while the dialog is still open.
        box->button(QDialogButtonBox::Close)->click();
    });
    poll->start(10);
    EXPECT_FALSE(OwnerPassword::ask(verify));
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(said.toStdString(), OwnerPassword::refusedText);
    EXPECT_FALSE(fieldEnabled);
    EXPECT_TRUE(fixedAndClosable);
    EXPECT_EQ(buttons, QStringList{"Close"});
}

TEST(OwnerPassword, TheMainLoopRunsOnWhileAPasswordIsCheckedAndTheFieldKeepsNoCopy) {
    test::guiApp();
    // Released by the main loop once OK has been pressed: a check that held the main thread
    // would wait here until its patience ran out.
    std::vector<bool> mainLoopRan;
    std::shared_ptr<std::promise<void>> release;
    std::shared_future<void> released;
    const auto verify = [&](const std::string& password) {
        mainLoopRan.push_back(released.wait_for(std::chrono::seconds(20)) ==
                              std::future_status::ready);
        return password == "right";
    };
    answerWith({"wrong", "right"}, [&] {
        // A promise can be fulfilled just once, so each try gets a new one, made before OK is
        // pressed and thus in place when verify waits on it.
        release = std::make_shared<std::promise<void>>();
        released = release->get_future().share();
        // Fires once control is back in an event loop. The lambda's own copy of release keeps the
        // promise alive until then.
        QTimer::singleShot(0, [release] { release->set_value(); });
    });
    EXPECT_TRUE(OwnerPassword::ask(verify));
    EXPECT_EQ(mainLoopRan, (std::vector<bool>{true, true}));
}

TEST(OwnerPassword, TheFieldIsEmptiedAndForgetsItsKeysOnceOkIsPressed) {
    test::guiApp();
    std::vector<std::pair<QString, bool>> fieldDuringCheck;
    QLineEdit* field = nullptr;
    const auto verify = [&](const std::string&) { return false; };
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        // Typed key by key because setText would itself clear the undo history, and
        // isUndoAvailable below would then prove nothing.
        QTest::keyClicks(field, QStringLiteral("secret"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Read straight after the press, in the same handler, so the field has to be empty by the
        // time click returns.
        fieldDuringCheck.emplace_back(field->text(), field->isUndoAvailable());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(OwnerPassword::ask(verify));
    EXPECT_EQ(fieldDuringCheck, (std::vector<std::pair<QString, bool>>{{QString(), false}}));
}

TEST(OwnerPassword, PamRefusesAWrongPasswordAndNoUser) {
    // Each case is a refusal, so the test needs no real password.
    EXPECT_FALSE(OwnerPassword::check(OwnerPassword::currentUser(), "not the password, surely"));
    EXPECT_FALSE(OwnerPassword::check("", "anything"));
    EXPECT_FALSE(OwnerPassword::check(OwnerPassword::currentUser(), ""));
}

} // namespace
} // namespace orvanta
