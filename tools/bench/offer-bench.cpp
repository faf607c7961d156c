// How long a paired device waits for its offer: from its connection to the host's signed offer,
// for the first session after the host starts and for up to 20 sessions after it, on loopback
// inside a private network namespace. The host loads WebRTC before it listens, so the first offer
// should take little more than the later ones (the goal: within 3 times their median). It also
// prints how long the host took to start listening. It works to a time budget
// (tools/bench/Budget.h) and says how many sessions it ran; it reports and never fails on its
// figures, only when a session breaks (the host does not listen, or an offer never comes).

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/LiveCodecs.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/SecretStore.h"
#include "tools/bench/Budget.h"
#include "tools/testdevice/InProcessHost.h"
#include "tools/testdevice/PrivateNetwork.h"
#include "tools/testdevice/SignalingDevice.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace orvanta;
using Steady = std::chrono::steady_clock;

constexpr int laterSessions = 20;
// How long the whole run may take on a quiet machine.
constexpr double quietSeconds = 15;

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// One session's wait: connect, challenge, hello, then lines until the offer. None when it never
// came. The device then says bye, so the host is idle for the next one.
std::optional<double> offerWait(testdevice::SignalingDevice& device, std::uint16_t port,
                                const Bytes& macKey) {
    const auto start = Steady::now();
    if (!device.connect("127.0.0.1", port) || !device.readChallenge())
        return std::nullopt;
    device.sendHello(macKey);
    std::optional<double> waited;
    while (const auto message = device.read(10)) {
        if (message->is<SignalMessage::Offer>()) {
            waited = millisecondsSince(start);
            break;
        }
    }
    Bytes bye = WireCodec::encodeSignal(SignalMessage::Bye{"device", std::nullopt, std::nullopt});
    bye.push_back('\n');
    device.sendRaw(bye);
    device.waitClosed(5);
    device.close();
    return waited;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!testdevice::isolatedNetwork()) {
        std::puts("offer-bench: needs a private network namespace with loopback alone "
                  "(tools/netns-run as root) — nothing measured");
        return 0;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path root = pattern;
    const auto data = root / "Orvanta Host";

    Log::Capture log;
    const bench::Budget budget("offer-bench", quietSeconds);
    HostEnvironment e = testdevice::inProcessHostEnvironment(data);
    e.screenRecordingGranted = [] { return true; };
    LiveCodecs::bind(e, LiveCodecs::Check::yes);
    const DeviceIdentity identity =
        DeviceIdentity::loadOrCreate(*e.identityStore, false, MachineIdentifier::read());
    testdevice::SignalingDevice phone("Phone");
    testdevice::writeDeviceList(e.deviceListFile, *identity.key(), {&phone});
    const Bytes macKey = identity.key()->publicKey().x963Representation();

    const auto starting = Steady::now();
    auto server =
        HostSignalingServer::make(e, WebRtcStack::webrtcbin(e.scheduler, e.clock, {"127.0.0.1"}));
    server->start();
    std::uint16_t port = 0;
    testdevice::waitUntil(
        [&] {
            static const std::regex listening("host: listening on port ([0-9]+),");
            for (const auto& line : log.lines()) {
                std::smatch match;
                if (std::regex_search(line, match, listening))
                    port = static_cast<std::uint16_t>(std::stoi(match[1]));
            }
            return port != 0;
        },
        30);
    const double startup = millisecondsSince(starting);
    const auto finish = [&](int status) {
        if (status != 0)
            for (const auto& line : log.lines())
                std::printf("  %s\n", line.c_str());
        server->stop();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        return status;
    };
    if (port == 0) {
        budget.say("the host did not listen");
        return finish(1);
    }
    budget.say("the host listened %.0f ms after its start", startup);

    std::optional<double> first;
    std::vector<double> later;
    for (int session = 0; session <= laterSessions && !budget.spent(); ++session) {
        testdevice::SignalingDevice device("Phone", phone.identity());
        const auto waited = offerWait(device, port, macKey);
        if (!waited) {
            budget.say("session %d of %d had no offer", session + 1, laterSessions + 1);
            return finish(1);
        }
        budget.say("session %d of %d: its offer after %.1f ms", session + 1, laterSessions + 1,
                   *waited);
        if (session == 0)
            first = waited;
        else
            later.push_back(*waited);
        // The host is idle again before the next device comes.
        testdevice::waitUntil(
            [&] {
                return log.count("host: client disconnected on purpose") >=
                       static_cast<std::size_t>(session + 1);
            },
            10);
    }
    const int ran = static_cast<int>(later.size()) + (first ? 1 : 0);
    if (!first || later.empty()) {
        budget.say("%d of %d sessions before the budget was spent — too few to compare", ran,
                   laterSessions + 1);
        return finish(0);
    }
    const double usual = median(later);
    budget.say("connection to signed offer, first session %.1f ms, later sessions %.1f ms (median "
               "of %zu; %d of %d sessions ran)",
               *first, usual, later.size(), ran, laterSessions + 1);
    budget.say("the first takes %.2f × the later median (goal: 3 or less)", *first / usual);
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return finish(0);
}
