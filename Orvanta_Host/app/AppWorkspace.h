#pragma once

#include <memory>
#include <string>

namespace orvanta {

// What the menu and the setup window ask of the desktop beside its running apps: opening
// addresses and showing files in the file manager. Main thread; tests record instead.
class AppWorkspace {
public:
    virtual ~AppWorkspace() = default;
    // False when nothing here opens the address.
    virtual bool open(const std::string& url) = 0;
    // Shows the file's folder; false when it can't.
    virtual bool reveal(const std::string& path) = 0;

    // The desktop's own handlers; a failure is one log line.
    static std::shared_ptr<AppWorkspace> live();
};

} // namespace orvanta
