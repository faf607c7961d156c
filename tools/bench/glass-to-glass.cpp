// Glass to glass: the host engine in this process streams the simulated desktop's 1180×820-point
// display (2360×1640 pixels) to the test device over loopback until the device has read the mark
// of 600 decoded pictures. A picture's latency is the time the device decoded it less the time the
// sim drew it, both on the one monotonic clock. The start-up (from the answer to the first picture,
// and the pictures of the first seconds after it, while the route, the encoder and the decoder
// settle) is reported apart from the steady state after it. For the steady state it prints the
// median and the 95th percentile, the capture queue's CPU time per frame (the sim's drawing runs
// elsewhere and is left out), and each percentile ÷ (16.7 ms + the session's own mean encode time,
// as its send path counted it); the goal for the median's is 1.0 or less. Then, up to ten times
// over, a relay between the two loses 3 packets of video, and it prints the median time from the
// first lost packet to the next picture the device decoded (the picture whole again: the packets
// were sent again, or a key frame came) and how many key frames the losses cost. Every packet
// passes through that relay, on loopback too. The device pings the host as a device does, so the
// session lives however long the run takes.
//
// It works to a time budget (tools/bench/Budget.h): each part stops when its share is spent and
// says how much of its work it did, and a loss trial that cannot run says why. It reports and
// never fails on its figures, only when the session breaks. Run it alone, inside a private network
// namespace (tools/netns-run): it opens nothing but loopback.

#include "OrvantaHostCore/capture/SessionCapture.h"
#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/LiveCodecs.h"
#include "OrvantaHostCore/video/VideoSendPath.h"
#include "OrvantaKit/support/Log.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/SecretStore.h"
#include "platform/sim/SimDesktop.h"
#include "tools/bench/Budget.h"
#include "tools/testdevice/InProcessHost.h"
#include "tools/testdevice/LossyRelay.h"
#include "tools/testdevice/SessionDevice.h"

#include <QCoreApplication>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <vector>

namespace {

using namespace orvanta;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t pictures = 600;
// The picture's size in points: an iPad's display, drawn at 2x.
constexpr double width = 1180;
constexpr double height = 820;
constexpr double frameMs = 1000.0 / 60;
// Losses for the recovery figure, each of this many packets, this far apart.
constexpr int lossTrials = 10;
constexpr int lostPackets = 3;
constexpr double betweenLosses = 0.5;
// How long the whole run may take on a quiet machine; the parts share it.
constexpr double quietSeconds = 45;
// Pictures decoded within this long of the first belong to the start-up: the first ones queue
// behind the key frame and the encoder's first pictures, and would stand for the steady state.
constexpr double startupSeconds = 2;
// The longest a session may take to show its first picture, or a step of a trial to come, on a
// quiet machine before it counts as broken.
constexpr double stepLimit = 10;

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

double latencyMs(const testdevice::TestAnswerer::Seen& picture) {
    return (static_cast<double>(picture.decodedMicros) - static_cast<double>(picture.drawnMicros)) /
           1000.0;
}

SteadyClock::time_point after(double seconds) {
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(seconds));
}

// Waits on the Qt loop until `done` holds or `seconds` (scaled) pass.
bool runUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = after(testing::scaled(seconds));
    while (!done()) {
        if (SteadyClock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    if (std::getenv("ORVANTA_NETNS") == nullptr)
        std::fprintf(stderr, "glass-to-glass: not in a private network namespace — loopback "
                             "only all the same\n");
    const bench::Budget budget("glass-to-glass", quietSeconds);
    Log::Capture log;

    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-g2g-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path root = pattern;
    const auto data = root / "Orvanta Host";
    std::filesystem::create_directories(data);

    HostEnvironment e = testdevice::inProcessHostEnvironment(data);
    // H.264: the encoder a host without a fast H.265 uses, and the one timed below.
    LiveCodecs::bind(e, LiveCodecs::Check::no);
    const auto sim = SimDesktop::make();
    bindSim(e, sim);

    // The capture queue, timed: each piece of work's CPU time on that thread.
    auto queues =
        std::make_shared<SessionCapture::LiveQueues>(SessionCapture::LiveQueues::make(e.scheduler));
    auto captureSeconds = std::make_shared<std::atomic<double>>(0.0);
    auto timed = queues->queues();
    timed.capture = [inner = timed.capture, captureSeconds](std::function<void()> work) {
        inner([work = std::move(work), captureSeconds] {
            const double start = threadCpuSeconds();
            work();
            captureSeconds->fetch_add(threadCpuSeconds() - start);
        });
    };
    SessionCapture::bind(e, sim, timed, queues);
    // The session's send path, whose counts hold the encode time of the very pictures measured.
    auto sendPath = std::make_shared<std::shared_ptr<VideoSendPath>>();
    e.screens.capture = [bound = e.screens.capture, sendPath](HostPeer& peer, DisplayID display) {
        if (auto path = std::dynamic_pointer_cast<VideoSendPath>(peer.videoSource()))
            *sendPath = std::move(path);
        return bound(peer, display);
    };

    testdevice::SessionDevice phone{"Phone", nullptr, "smooth"};
    const auto identity =
        DeviceIdentity::loadOrCreate(*e.identityStore, false, MachineIdentifier::read());
    testdevice::writeDeviceList(e.deviceListFile, *identity.key(), {&phone.signaling()});
    const auto server =
        HostSignalingServer::make(e, WebRtcStack::webrtcbin(e.scheduler, e.clock, {"127.0.0.1"}));
    const auto finish = [&](int status) {
        if (status != 0)
            for (const auto& line : log.lines())
                std::printf("  %s\n", line.c_str());
        server->stop();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        return status;
    };
    server->start();
    if (!runUntil([&] { return log.contains("host: listening on port "); }, stepLimit)) {
        budget.say("the host did not listen");
        return finish(1);
    }
    std::uint16_t port = 0;
    static const std::regex listening("host: listening on port ([0-9]+),");
    for (const auto& line : log.lines()) {
        std::smatch match;
        if (std::regex_search(line, match, listening))
            port = static_cast<std::uint16_t>(std::stoi(match[1]));
    }

    const auto key = identity.key()->publicKey();
    if (!phone.signaling().connect("127.0.0.1", port) || !phone.signaling().readChallenge()) {
        budget.say("the device could not reach the host");
        return finish(1);
    }
    phone.signaling().sendHello(key.x963Representation());
    if (!phone.readOffer(key)) {
        budget.say("no offer");
        return finish(1);
    }
    testdevice::LossyRelay relay;
    phone.throughRelay(relay);
    const auto answered = SteadyClock::now();
    phone.answer(ClientScreen{width, height, 2.0, width, height, std::nullopt});
    const auto& device = phone.answerer();

    // Whether the host has ended the session: a broken run, whatever the machine's speed.
    const auto ended = [&] {
        return log.contains("host: client timed out") || log.contains("host: ending the session");
    };
    // Pumps, pinging as a device does, until `done`, the session's end or `deadline`; whether
    // `done` came.
    const auto pumpTill = [&](const std::function<bool()>& done, SteadyClock::time_point deadline) {
        phone.pumpAlive([&] { return done() || ended() || SteadyClock::now() >= deadline; },
                        budget.seconds());
        return done();
    };
    const auto broken = [&](const char* what) {
        budget.say("%s — the session is broken", what);
        return finish(1);
    };

    // Start-up: the first picture, then the pictures of the seconds after it.
    if (!pumpTill([&] { return !device.seen().empty(); }, after(testing::scaled(stepLimit))))
        return broken(ended() ? "the host ended the session before the first picture"
                              : "no picture came");
    const double firstMs =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - answered).count();
    budget.say("the first picture decoded %.0f ms after the answer", firstMs);

    // The pictures, until 600 are read or their share of the budget is spent.
    std::size_t told = 0;
    const bool enough = pumpTill(
        [&] {
            const auto count = device.seen().size();
            if (count / 100 > told / 100) {
                told = count;
                budget.say("%zu of %zu pictures read", count, pictures);
            }
            return count >= pictures;
        },
        budget.share(1, 2));
    if (ended())
        return broken("the host ended the session while the pictures came");
    const auto seen = device.seen();
    const int unread = device.unreadPictures();
    const double captureCpu = captureSeconds->load();
    const auto counts = *sendPath ? (*sendPath)->counts() : VideoSendPath::Counts{};
    if (seen.size() < 2)
        return broken("fewer than two pictures read");
    if (counts.framesEncoded == 0)
        return broken("the session's send path counted no encode");

    // The losses, while the budget lasts; a trial that cannot run says why.
    std::vector<double> recoveries;
    int keyFramesAfterLoss = 0;
    const int payloadType = device.videoPayloadType().value_or(0);
    std::string stopped;
    for (int trial = 1; trial <= lossTrials; ++trial) {
        if (budget.spent()) {
            stopped = "the budget was spent";
            break;
        }
        const auto stepDeadline = std::min(after(testing::scaled(stepLimit)), budget.end());
        const int keyFrames = device.keyFramesReceived();
        const int lostBefore = relay.videoLost();
        relay.loseVideo(lostPackets, payloadType);
        if (!pumpTill([&] { return relay.videoLost() == lostBefore + lostPackets; },
                      stepDeadline)) {
            stopped = ended() ? "the host ended the session"
                              : "no video came to lose in trial " + std::to_string(trial);
            break;
        }
        const auto lostAt = relay.burstStartedMicros();
        std::optional<std::uint64_t> whole;
        pumpTill(
            [&] {
                // In the order decoded: the first one after the loss.
                for (const auto& picture : device.seen()) {
                    if (picture.decodedMicros <= lostAt)
                        continue;
                    whole = picture.decodedMicros;
                    break;
                }
                return whole.has_value();
            },
            std::min(after(testing::scaled(stepLimit)), budget.end()));
        if (!whole) {
            stopped = ended() ? "the host ended the session"
                              : "no picture came after the loss in trial " + std::to_string(trial);
            break;
        }
        recoveries.push_back(static_cast<double>(*whole - lostAt) / 1000.0);
        budget.say("loss trial %d of %d: whole again in %.1f ms", trial, lossTrials,
                   recoveries.back());
        pumpTill([] { return false; }, std::min(after(betweenLosses), budget.end()));
        keyFramesAfterLoss += device.keyFramesReceived() - keyFrames;
    }
    if (ended())
        return broken("the host ended the session during the loss trials");

    const double first = static_cast<double>(seen.front().decodedMicros);
    std::vector<double> startup;
    std::vector<double> steady;
    for (const auto& picture : seen)
        (static_cast<double>(picture.decodedMicros) - first < startupSeconds * 1e6 ? startup
                                                                                   : steady)
            .push_back(latencyMs(picture));
    const double fed = static_cast<double>(seen.back().counter);
    const double encodeMs =
        counts.totalEncodeTime * 1000 / static_cast<double>(counts.framesEncoded);
    std::printf("glass-to-glass: %zu of %zu pictures at 2360×1640 (H.264)%s\n", seen.size(),
                pictures, enough ? "" : " — their share of the budget was spent");
    // A picture decoded wrong has no mark that reads and no latency: the figures leave it out.
    std::printf("  %d more pictures decoded without a mark that reads\n", unread);
    std::printf("  start-up: the first picture %.0f ms after the answer; the %zu pictures of the "
                "first %.0f s after it: latency p50 %.1f ms, p95 %.1f ms, most %.1f ms\n",
                firstMs, startup.size(), startupSeconds, percentile(startup, 0.5),
                percentile(startup, 0.95), percentile(startup, 1));
    if (steady.empty()) {
        std::printf("  steady state: no pictures after the start-up\n");
    } else {
        const double p50 = percentile(steady, 0.5);
        const double p95 = percentile(steady, 0.95);
        std::printf("  steady state, %zu pictures: latency p50 %.1f ms, p95 %.1f ms\n",
                    steady.size(), p50, p95);
        std::printf("  p50 / (16.7 ms + encode) = %.2f (goal <= 1.0), p95 / (16.7 ms + encode) = "
                    "%.2f\n",
                    p50 / (frameMs + encodeMs), p95 / (frameMs + encodeMs));
    }
    std::printf("  capture queue CPU %.3f ms a frame (%.0f frames drawn)\n",
                captureCpu * 1000 / std::max(fed, 1.0), fed);
    std::printf("  the session's encoder: %.1f ms a picture on average over %lld pictures\n",
                encodeMs, static_cast<long long>(counts.framesEncoded));
    if (recoveries.empty())
        std::printf("  no loss trial ran (%s)\n", stopped.c_str());
    else
        std::printf("  after %d lost packets the picture is whole again in %.1f ms (median of %zu "
                    "of %d trials%s), %d key frames sent for them\n",
                    lostPackets, percentile(recoveries, 0.5), recoveries.size(), lossTrials,
                    stopped.empty() ? "" : ("; then " + stopped).c_str(), keyFramesAfterLoss);
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return finish(0);
}
