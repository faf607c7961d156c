#pragma once

#include <functional>
#include <string>

class QWidget;

namespace orvanta {

// The owner proves presence before a device is added by typing this account's password, checked
// by PAM. Any failure refuses: a wrong password, a PAM error, an account PAM won't vouch for.
// The dialog is the main thread's; each check runs on a thread of its own, so PAM's delays never
// hold up the application.
namespace OwnerPassword {

// The PAM service the password is checked against.
inline constexpr const char* service = "login";

// What the dialog says once the third wrong try has ended the question.
inline constexpr const char* refusedText =
    "The password was wrong three times, so no device is added. Close this, then choose Add a "
    "Device again to try again.";

// Whether PAM accepts `password` for `user`.
bool check(const std::string& user, const std::string& password);
// The user this process runs as; empty when it has no name.
std::string currentUser();

// Asks in a dialog and checks with `verify` (PAM when none is given) on a thread of its own; true
// only when the owner typed a password it accepted. Cancel, closing the dialog or three wrong
// tries refuse; after the third the dialog stays, saying why, until the owner closes it. The main
// loop runs on while it asks and checks; every copy of the password the host makes is wiped once
// checked.
bool ask(const std::function<bool(const std::string& password)>& verify = {},
         QWidget* parent = nullptr);

} // namespace OwnerPassword
} // namespace orvanta
