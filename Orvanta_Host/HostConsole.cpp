#include "Orvanta_Host/HostConsole.h"

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/trust/DeviceKind.h"

#include <chrono>
#include <cmath>

namespace orvanta {
namespace {

constexpr const char* commands = "console: commands: add-device, allow, deny, close";

std::string words(const SafetyWords::Words& four) {
    return four[0] + " " + four[1] + " " + four[2] + " " + four[3];
}

} // namespace

HostConsole::HostConsole(std::shared_ptr<HostSignalingServer> server, Print print)
    : server_(server), print_(std::move(print)) {}

OwnerConfirmation::Asker HostConsole::asker() {
    return [weak = weak_from_this()](std::function<void(bool)> answer) {
        const auto console = weak.lock();
        if (!console) {
            answer(false);
            return;
        }
        // An earlier question left unanswered is refused: only the latest one is on screen.
        if (auto earlier = std::move(console->pendingAnswer_))
            earlier(false);
        console->pendingAnswer_ = std::move(answer);
        console->print_("console: confirm Add a Device — type yes to make a code, anything else "
                        "refuses");
    };
}

void HostConsole::take(const std::string& line) {
    if (auto answer = std::move(pendingAnswer_)) {
        pendingAnswer_ = nullptr;
        answer(line == "yes");
        return;
    }
    const auto server = server_.lock();
    if (!server)
        return;
    if (line == "add-device") {
        server->requestPairingOffer([weak = weak_from_this()](std::optional<PairingOffer> offer) {
            const auto console = weak.lock();
            if (console && offer)
                console->print_("console: pairing code " + offer->code());
        });
        return;
    }
    if (line == "allow" || line == "deny") {
        if (!server->pairingWindow || !server->pairingWindow->claimedDevice()) {
            print_("console: no device waits for an answer");
            return;
        }
        server->answerPairing(line == "allow");
        return;
    }
    if (line == "close") {
        server->pairingWindowClosed();
        print_("console: Add a Device closed");
        return;
    }
    if (!line.empty())
        print_(commands);
}

void HostConsole::show(const PairingProgress& progress) {
    if (const auto* waiting = progress.as<PairingProgress::Waiting>()) {
        const auto server = server_.lock();
        const auto left =
            server
                ? std::chrono::duration<double>(waiting->expires - server->environment.clock->now())
                      .count()
                : 0.0;
        print_("console: waiting for a device — the code runs out in " +
               std::to_string(static_cast<long long>(std::max(0.0, std::round(left)))) + " s");
        return;
    }
    if (const auto* confirming = progress.as<PairingProgress::Confirming>()) {
        const std::string kind =
            confirming->kind ? std::string(deviceKindText(*confirming->kind)) : "device";
        print_("console: " + confirming->name + " (" + kind + ", " +
               (confirming->throughInternet ? "through the internet" : "on the local network") +
               ") wants to pair — words: " + words(confirming->words) +
               " — type allow if the device shows the same words, else deny");
        return;
    }
    if (const auto* allowed = progress.as<PairingProgress::Allowed>()) {
        print_("console: " + allowed->name + " allowed — waiting for it to finish");
        return;
    }
    if (const auto* paired = progress.as<PairingProgress::Paired>()) {
        print_("console: paired with " + paired->name);
        return;
    }
    if (progress.is<PairingProgress::Expired>()) {
        print_("console: the code ran out — nothing added");
        return;
    }
    if (progress.is<PairingProgress::Full>()) {
        print_("console: the device list is full — nothing added");
        return;
    }
    print_("console: pairing stopped — nothing added");
}

} // namespace orvanta
