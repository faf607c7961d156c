#include "Orvanta_Host/app/OwnerPassword.h"

#include "Orvanta_Host/testing/GuiTestApp.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Types each password into the open dialog in turn and presses OK, or Cancel for an empty one.
void answerWith(std::vector<std::string> typed) {
    QTimer::singleShot(0, [typed]() mutable {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        for (const auto& password : typed) {
            if (password.empty()) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            field->setText(QString::fromStdString(password));
            buttons->button(QDialogButtonBox::Ok)->click();
            if (!dialog->isVisible())
                return;
        }
    });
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
    answerWith({"a", "b", "c", "right"});
    EXPECT_FALSE(OwnerPassword::ask(verify));
}

TEST(OwnerPassword, PamRefusesAWrongPasswordAndNoUser) {
    EXPECT_FALSE(OwnerPassword::check(OwnerPassword::currentUser(), "not the password, surely"));
    EXPECT_FALSE(OwnerPassword::check("", "anything"));
    EXPECT_FALSE(OwnerPassword::check(OwnerPassword::currentUser(), ""));
}

} // namespace
} // namespace orvanta
