// The host program's resident memory over many full sessions one after another: a paired device
// connects, watches the simulated desktop until pictures decode, and says bye; the host then
// idles. It prints the host's resident memory once the first session ended, after every tenth and
// the last, and through an idle stretch after them (the goal: within 40 MB of the first figure).
// ORVANTA_SOAK_SESSIONS and ORVANTA_SOAK_IDLE_SECONDS ask for a longer run by hand. It works to a
// time budget (tools/bench/Budget.h) and says how many sessions it ran; it reports and never
// fails on its figures, only when a session breaks.

#include "OrvantaKit/wire/ChannelMessage.h"
#include "e2e/HostProcess.h"
#include "tools/bench/Budget.h"
#include "tools/testdevice/PrivateNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace orvanta;

constexpr int usualSessions = 6;
constexpr double usualIdleSeconds = 20;
// How long the whole run may take on a quiet machine.
constexpr double quietSeconds = 110;
// The host trims its heap at most this long after a session's threads went.
constexpr double settleSeconds = 7;

int fromEnvironment(const char* name, int usual) {
    const char* text = std::getenv(name);
    const int asked = text != nullptr ? std::atoi(text) : 0;
    return asked > 0 ? asked : usual;
}

// Resident memory of process `pid` in MB; none when it is gone.
std::optional<double> residentMB(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return std::nullopt;
}

// One whole session; whether every step of it came.
bool session(e2e::HostProcess& host, const DeviceIdentity& identity,
             testdevice::SessionDevice& device) {
    const auto macKey = identity.key()->publicKey();
    if (!device.signaling().connect("127.0.0.1", host.port()) ||
        !device.signaling().readChallenge())
        return false;
    device.signaling().sendHello(macKey.x963Representation(), {});
    if (!device.readOffer(macKey))
        return false;
    device.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
    if (!device.pumpAlive([&] { return device.answerer().decodedFrames() >= 30; }, 30))
        return false;
    const auto ended = host.lines().size();
    device.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt});
    return device.pumpUntil(
        [&] {
            const auto lines = host.lines();
            for (auto i = ended; i < lines.size(); ++i)
                if (lines[i].find("host: session ended") != std::string::npos)
                    return true;
            return false;
        },
        15);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!testdevice::isolatedNetwork()) {
        std::puts("session-soak: needs a private network namespace with loopback alone "
                  "(tools/netns-run as root) — nothing measured");
        return 0;
    }
    const int sessions = fromEnvironment("ORVANTA_SOAK_SESSIONS", usualSessions);
    const int idleSeconds =
        fromEnvironment("ORVANTA_SOAK_IDLE_SECONDS", static_cast<int>(usualIdleSeconds));
    const bench::Budget budget("session-soak",
                               std::max(quietSeconds, sessions * 8.0 + idleSeconds + 20));
    e2e::HostProcess host;
    const DeviceIdentity identity = host.makeIdentity();
    testdevice::SessionDevice phone("Phone");
    testdevice::writeDeviceList(host.deviceListFile(), *identity.key(), {&phone.signaling()});
    if (!host.start(
            {"--no-advert", "--ice-address", "127.0.0.1", "--desktop", "sim", "--headless"})) {
        budget.say("the host did not start:\n%s", host.log().c_str());
        return 1;
    }
    const auto settled = [&] {
        testdevice::runFor(settleSeconds);
        return residentMB(host.pid()).value_or(0);
    };
    budget.say("the host's resident memory at start: %.1f MB", residentMB(host.pid()).value_or(0));
    double first = 0;
    double last = 0;
    int ran = 0;
    for (int n = 1; n <= sessions && !budget.spent(); ++n) {
        testdevice::SessionDevice device("Phone", phone.signaling().identity());
        if (!session(host, identity, device)) {
            budget.say("session %d broke; the host's log:\n%s", n, host.log().c_str());
            return 1;
        }
        ran = n;
        if (n == 1 || n % 10 == 0 || n == sessions) {
            last = settled();
            if (n == 1)
                first = last;
            budget.say("after session %d of %d: %.1f MB resident (%+.1f MB since the first)", n,
                       sessions, last, last - first);
        }
    }
    if (ran != sessions) {
        last = settled();
        budget.say("after session %d of %d (the budget was spent): %.1f MB resident (%+.1f MB)",
                   ran, sessions, last, last - first);
    }
    double most = last;
    for (int waited = 0; waited < idleSeconds && !budget.spent();) {
        const int step = std::min(60, idleSeconds - waited);
        testdevice::runFor(step);
        waited += step;
        const double now = residentMB(host.pid()).value_or(0);
        most = std::max(most, now);
        budget.say("idle %d s: %.1f MB resident (%+.1f MB since the first session)", waited, now,
                   now - first);
    }
    budget.say("%d sessions: at most %+.1f MB over the first session's level (goal: 40 MB or "
               "less)",
               ran, most - first);
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return 0;
}
