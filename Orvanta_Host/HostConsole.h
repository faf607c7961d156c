#pragma once

#include "OrvantaHostCore/server/PairingProgress.h"
#include "platform/linux/OwnerConfirmation.h"

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class HostSignalingServer;

// The owner's keyboard on a headless host: Add a Device driven by lines typed on standard input
// ("add-device", "allow", "deny", "close"), with the owner's confirmation asked there too ("yes"
// confirms). It prints the code and every step of the pairing, safety words included, straight
// to the person at the keyboard: they are the conversation, not diagnostics, so they never go
// through the log. Main thread; the program makes one for the run when asked to.
class HostConsole : public std::enable_shared_from_this<HostConsole> {
public:
    using Print = std::function<void(const std::string& line)>;

    HostConsole(std::shared_ptr<HostSignalingServer> server, Print print);

    // One line the owner typed.
    void take(const std::string& line);
    // How the console confirms the owner: it asks, and the next line typed answers.
    OwnerConfirmation::Asker asker();
    // Prints one step of the pairing.
    void show(const PairingProgress& progress);

private:
    std::weak_ptr<HostSignalingServer> server_;
    Print print_;
    std::function<void(bool)> pendingAnswer_;
};

} // namespace orvanta
