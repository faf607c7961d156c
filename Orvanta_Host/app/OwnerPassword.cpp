#include "Orvanta_Host/app/OwnerPassword.h"

#include "Orvanta_Host/windows/WindowPlacement.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <thread>
#include <unistd.h>

namespace orvanta::OwnerPassword {

namespace {

// A wrong password three times ends the question.
constexpr int tries = 3;
// The question's width in points: its sentences wrap there.
constexpr int questionWidth = 360;

// Answers PAM's prompts for a password with the one given, and nothing else.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        replies[i].resp = ::strdup(password->c_str());
        if (replies[i].resp == nullptr) {
            for (int j = 0; j < i; ++j)
                std::free(replies[j].resp);
            std::free(replies);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// The password on its way to PAM: the one copy the check reads, wiped when it goes.
struct WipedText {
    explicit WipedText(std::string bytes) : text(std::move(bytes)) {}
    ~WipedText() { ::explicit_bzero(text.data(), text.size()); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    std::string text;
};

// Takes the typed password out of the field, wiping the field's own text and the conversion on
// the way: only the answer's copy remains.
std::shared_ptr<WipedText> takePassword(QLineEdit& field) {
    QString typed = field.text();
    QByteArray utf8 = typed.toUtf8();
    auto password = std::make_shared<WipedText>(std::string(utf8.constData(), utf8.size()));
    ::explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    // `typed` shares the field's buffer: wiping through it wipes the field's text too.
    ::explicit_bzero(const_cast<QChar*>(typed.constData()),
                     static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    // Setting the text, unlike clearing it, also drops the field's undo history of the keys.
    field.setText(QString());
    return password;
}

} // namespace

bool check(const std::string& user, const std::string& password) {
    if (user.empty() || password.empty())
        return false;
    pam_conv conversation{converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    if (pam_start(service, user.c_str(), &conversation, &handle) != PAM_SUCCESS)
        return false;
    int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS)
        result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(handle, result);
    return result == PAM_SUCCESS;
}

std::string currentUser() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return "";
    return found->pw_name;
}

bool ask(const std::function<bool(const std::string& password)>& verify, QWidget* parent) {
    const auto accepts = verify ? verify : [user = currentUser()](const std::string& password) {
        return check(user, password);
    };
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Add a Device"));
    WindowPlacement::titledAndClosable(dialog);
    auto* layout = new QVBoxLayout(&dialog);
    // As large as what it says, no larger: nothing to resize or maximise.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* question =
        new QLabel(QStringLiteral("Type this computer's password to add a device."), &dialog);
    question->setWordWrap(true);
    question->setMinimumWidth(questionWidth);
    layout->addWidget(question);
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    auto* wrong = new QLabel(&dialog);
    wrong->setObjectName(QStringLiteral("wrong"));
    wrong->setWordWrap(true);
    layout->addWidget(wrong);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    int left = tries;
    // While a check runs the owner can only cancel; a result that comes after the dialog has gone
    // finds this token gone and is dropped.
    const auto open = std::make_shared<bool>(true);
    const auto checked = [&](bool accepted) {
        field->setEnabled(true);
        if (auto* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setEnabled(true);
        if (accepted) {
            dialog.accept();
            return;
        }
        if (--left > 0) {
            wrong->setText(QStringLiteral("That password isn't right."));
            field->setFocus();
            return;
        }
        // The question ends here, and says so rather than vanish: only closing is left.
        wrong->setText(QString::fromUtf8(refusedText));
        field->setEnabled(false);
        buttons->setStandardButtons(QDialogButtonBox::Close);
        buttons->button(QDialogButtonBox::Close)->setFocus();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (!field->isEnabled() || left == 0)
            return;
        auto password = takePassword(*field);
        field->setEnabled(false);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        // PAM keeps a wrong password for its fail delay (seconds): never on the GUI thread, where
        // every session of the host would stand still meanwhile.
        std::thread([accepts, password = std::move(password), open = std::weak_ptr<bool>(open),
                     &checked]() mutable {
            const bool accepted = accepts(password->text);
            password.reset();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [open, accepted, &checked] {
                    if (open.lock())
                        checked(accepted);
                },
                Qt::QueuedConnection);
        }).detach();
    });
    return dialog.exec() == QDialog::Accepted;
}

} // namespace orvanta::OwnerPassword
