// Glass to glass: the host engine in this process streams the simulated desktop's 1180×820-point
// display (2360×1640 pixels) to the test device over loopback until the device has read the mark
// of 600 decoded pictures. A picture's latency is the time the device decoded it less the time the
// sim drew it, both on the one monotonic clock. It prints the median and the 95th percentile, the
// capture queue's CPU time per frame (the sim's drawing runs elsewhere and is left out), and each
// percentile ÷ (16.7 ms + the session's own mean encode time, as its send path counted it); the
// goal for the median's is 1.0 or less. Then, ten times over, a relay between the two loses 3
// packets of video, and it prints the median time from the first lost packet to the next picture
// the device decoded (the picture whole again: the packets were sent again, or a key frame came)
// and how many key frames the losses cost. Every packet passes through that relay, on loopback
// too. It reports and never fails on its figures. Run it alone, inside a private network namespace
// (tools/netns-run): it opens nothing but loopback.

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

// Waits on the Qt loop until `done` holds or `seconds` pass.
bool runUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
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
    server->start();
    if (!runUntil([&] { return log.contains("host: listening on port "); }, 10)) {
        std::fprintf(stderr, "glass-to-glass: the host did not listen\n");
        return 1;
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
        std::fprintf(stderr, "glass-to-glass: the device could not reach the host\n");
        return 1;
    }
    phone.signaling().sendHello(key.x963Representation());
    if (!phone.readOffer(key)) {
        std::fprintf(stderr, "glass-to-glass: no offer\n");
        return 1;
    }
    testdevice::LossyRelay relay;
    phone.throughRelay(relay);
    phone.answer(ClientScreen{width, height, 2.0, width, height, std::nullopt});
    const auto& device = phone.answerer();
    // The first pictures wait for the route and the key frame: counted from the first one read.
    const bool enough = phone.pumpUntil([&] { return device.seen().size() >= pictures; }, 120);
    const auto seen = device.seen();
    const int unread = device.unreadPictures();
    const double captureCpu = captureSeconds->load();
    const auto counts = *sendPath ? (*sendPath)->counts() : VideoSendPath::Counts{};

    std::vector<double> recoveries;
    int keyFramesAfterLoss = 0;
    const int payloadType = device.videoPayloadType().value_or(0);
    for (int trial = 0; trial < lossTrials && seen.size() >= 2; ++trial) {
        const int keyFrames = device.keyFramesReceived();
        const int lostBefore = relay.videoLost();
        relay.loseVideo(lostPackets, payloadType);
        if (!phone.pumpUntil([&] { return relay.videoLost() == lostBefore + lostPackets; }, 10))
            break;
        const auto lostAt = relay.burstStartedMicros();
        std::optional<std::uint64_t> whole;
        phone.pumpUntil(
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
            10);
        if (!whole)
            break;
        recoveries.push_back(static_cast<double>(*whole - lostAt) / 1000.0);
        const auto settled = SteadyClock::now() + std::chrono::duration<double>(betweenLosses);
        phone.pumpUntil([&] { return SteadyClock::now() > settled; }, betweenLosses * 2);
        keyFramesAfterLoss += device.keyFramesReceived() - keyFrames;
    }
    server->stop();

    if (seen.size() < 2) {
        std::fprintf(stderr, "glass-to-glass: the device read %zu pictures\n", seen.size());
        return 1;
    }
    std::vector<double> latencies;
    for (const auto& picture : seen)
        latencies.push_back((static_cast<double>(picture.decodedMicros) -
                             static_cast<double>(picture.drawnMicros)) /
                            1000.0);
    const double fed = static_cast<double>(seen.back().counter);
    const double p50 = percentile(latencies, 0.5);
    const double p95 = percentile(latencies, 0.95);
    if (counts.framesEncoded == 0) {
        std::fprintf(stderr, "glass-to-glass: the session's send path counted no encode\n");
        return 1;
    }
    const double encodeMs =
        counts.totalEncodeTime * 1000 / static_cast<double>(counts.framesEncoded);
    std::printf("glass-to-glass: %zu pictures%s at 2360×1640 (H.264)\n", seen.size(),
                enough ? "" : " (fewer than asked: the time ran out)");
    // A picture decoded wrong has no mark that reads and no latency: the figures leave it out.
    std::printf("  %d more pictures decoded without a mark that reads\n", unread);
    std::printf("  latency p50 %.1f ms, p95 %.1f ms\n", p50, p95);
    std::printf("  capture queue CPU %.3f ms a frame (%.0f frames drawn)\n",
                captureCpu * 1000 / std::max(fed, 1.0), fed);
    std::printf("  the session's encoder: %.1f ms a picture on average over %lld pictures\n",
                encodeMs, static_cast<long long>(counts.framesEncoded));
    std::printf(
        "  p50 / (16.7 ms + encode) = %.2f (goal <= 1.0), p95 / (16.7 ms + encode) = %.2f\n",
        p50 / (frameMs + encodeMs), p95 / (frameMs + encodeMs));
    std::printf("  after %d lost packets the picture is whole again in %.1f ms (median of %zu), "
                "%d key frames sent for them\n",
                lostPackets, percentile(recoveries, 0.5), recoveries.size(), keyFramesAfterLoss);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
