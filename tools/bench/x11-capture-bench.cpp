// What a picture of the X11 capture costs, on the path a session's stream takes: a 2360×1640
// display (the virtual display of a 1180×820 pt device) captured whole (the server copies it into
// our shared memory segment in bands, each converted to NV12 while it copies the next), and
// captured where a 200×40 area changed (only that area copied and converted into the picture kept
// from before), up to 300 times each. For each it prints the median and 95th percentile of the
// wall time and the median CPU time a picture costs, ours (the capturing thread) and the X
// server's, then the changed area's CPU as a share of the whole (the goal: 5 % or less), and the
// capturing thread's CPU for a whole picture ÷ libyuv's own BGRx→NV12 conversion CPU at that size
// (the goal: 1.5 or less). The goal for the whole capture's wall time is 3 ms or less at the
// median.
//
// Then a stream of up to 10 s of that display into a session's send path (H.264, as a host
// without a fast H.265 sends it) while a window over the whole display changes colour 60 times a
// second: the capture takes a picture only once the encoder took the last, so the pictures
// captured a second should be at most the frames encoded a second + 1, and none replaced
// unencoded. It prints both rates, the pictures replaced, and the machine's load while it ran.
//
// It runs under tools/x11-session and works to a time budget (tools/bench/Budget.h): each part
// stops when its share is spent and says how much of its work it did. It reports and never fails
// on its figures, only when the X server or its capture breaks.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaHostCore/video/VideoSendPath.h"
#include "OrvantaVideo/frame/VideoFrame.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11DisplayServer.h"
#include "tools/bench/Budget.h"

#include <libyuv/convert_from_argb.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

constexpr int frames = 300;
// How long the whole run may take on a quiet machine; the parts share it.
constexpr double quietSeconds = 30;
// The stream's length, when its share of the budget allows.
constexpr double streamSeconds = 10;
constexpr std::uint32_t pointsWide = 1180;
constexpr std::uint32_t pointsHigh = 820;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// The calling thread's CPU time: a capture converts on it and waits for the server.
double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The X server's process: the other end of our connection's local socket.
pid_t serverProcess(xcb_connection_t* connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_PEERCRED, &peer, &size) !=
        0)
        return 0;
    return peer.pid;
}

// The time all of the process's threads ran, in milliseconds: the scheduler's own count, in
// nanoseconds, fine enough for one picture's copy.
double processRunMilliseconds(pid_t pid) {
    double total = 0;
    std::error_code failed;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::ifstream file(task.path() / "schedstat");
        double nanoseconds = 0;
        if (file >> nanoseconds)
            total += nanoseconds / 1e6;
    }
    return total;
}

// Wall and CPU time of each picture.
struct Costs {
    std::vector<double> wall;
    std::vector<double> ours;
    std::vector<double> server;
    std::vector<double> cpu;

    template <typename Step> void measure(pid_t xserver, const Step& step) {
        const double serverStart = xserver != 0 ? processRunMilliseconds(xserver) : 0;
        const double cpuStart = threadCpuMilliseconds();
        const auto start = Clock::now();
        step();
        wall.push_back(millisecondsSince(start));
        ours.push_back(threadCpuMilliseconds() - cpuStart);
        server.push_back(xserver != 0 ? processRunMilliseconds(xserver) - serverStart : 0);
        cpu.push_back(ours.back() + server.back());
    }

    // Up to `frames` pictures, until `until`, saying how far it got every 100.
    template <typename Step>
    void run(const bench::Budget& budget, const char* what, pid_t xserver, Clock::time_point until,
             const Step& step) {
        while (wall.size() < static_cast<std::size_t>(frames) && Clock::now() < until) {
            measure(xserver, step);
            if (wall.size() % 100 == 0)
                budget.say("%s: %zu of %d pictures", what, wall.size(), frames);
        }
    }

    void report(const bench::Budget& budget, const char* what) const {
        budget.say("%s, %zu of %d pictures", what, wall.size(), frames);
        std::printf("  wall  median %6.3f ms   p95 %6.3f ms\n", percentile(wall, 0.5),
                    percentile(wall, 0.95));
        std::printf("  CPU   median %6.3f ms (ours %.3f ms, the X server's %.3f ms)\n",
                    percentile(cpu, 0.5), percentile(ours, 0.5), percentile(server, 0.5));
    }
};

// A session's track on H.264 that takes every access unit.
struct Track : PeerVideoInput {
    std::optional<VideoCodec> codec() const override { return VideoCodec::h264; }
    bool pushAccessUnit(const Bytes&) override { return true; }
    void setKeyFrameRequest(std::function<void()>) override {}
    void fallBack() override {}
};

// Hands each picture to the send path as the session's capture does, and counts them.
struct Feeder : CaptureOutput {
    explicit Feeder(std::shared_ptr<VideoSendPath> path) : path(std::move(path)) {}
    void screenSample(const ScreenSample& sample) override {
        if (!sample.picture)
            return;
        ++captured;
        const auto& picture = sample.picture;
        auto storage = std::const_pointer_cast<CapturedPicture>(picture);
        path->deliver(std::make_shared<VideoFrame>(
            picture->width, picture->height,
            VideoFrame::Plane{const_cast<std::uint8_t*>(picture->luma), picture->lumaStride},
            VideoFrame::Plane{const_cast<std::uint8_t*>(picture->chroma), picture->chromaStride},
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count(),
            std::shared_ptr<void>(std::move(storage)), picture->matrix));
    }
    void soundSample(const SoundSample&) override {}
    void stoppedWithError(const std::string&) override {}

    std::shared_ptr<VideoSendPath> path;
    std::atomic<std::int64_t> captured = 0;
};

double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// The stream: captured and encoded pictures a second. False when the stream did not start.
bool streamIntoTheEncoder(const bench::Budget& budget,
                          const std::shared_ptr<X11DisplayServer>& displays, DisplayID id,
                          const X11DisplayServer::PixelArea& area) {
    const auto encoders = std::make_shared<VideoCodecs::EncoderFactory>(
        [] { return std::vector<VideoCodecChoice::Format>{VideoCodecChoice::Format::h264}; },
        nullptr);
    const auto path = std::make_shared<VideoSendPath>(encoders, std::make_shared<Track>());
    const auto feeder = std::make_shared<Feeder>(path);
    CaptureConfiguration config;
    config.width = static_cast<int>(area.width);
    config.height = static_cast<int>(area.height);
    config.pictureWanted = [weak = std::weak_ptr<VideoSendPath>(path)] {
        const auto alive = weak.lock();
        return alive == nullptr || alive->wantsFrame();
    };
    auto made = X11Capture::make("", displays)
                    ->makeStream(
                        id, config, feeder, [](std::function<void()> work) { work(); },
                        [](std::function<void()> work) { work(); });
    const auto stream = std::get<std::shared_ptr<CaptureStream>>(made);
    path->onFrameTaken([weak = std::weak_ptr<CaptureStream>(stream)] {
        if (const auto alive = weak.lock())
            alive->pictureWanted();
    });

    // A window over the whole display, changing colour every 60th of a second.
    xcb_connection_t* painter = xcb_connect(nullptr, nullptr);
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(painter)).data;
    const xcb_window_t window = xcb_generate_id(painter);
    const std::uint32_t values[] = {0x000000, 1};
    xcb_create_window(painter, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                      static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(painter, window);
    xcb_flush(painter);

    if (const auto failed = stream->startCapture()) {
        budget.say("the stream did not start (%s)", failed->c_str());
        xcb_disconnect(painter);
        return false;
    }
    const double loadBefore = loadAverage();
    const auto start = Clock::now();
    const auto end = std::min(start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(streamSeconds)),
                              budget.share(1, 1));
    auto nextLine = start + std::chrono::seconds(2);
    std::uint32_t colour = 0;
    for (auto next = start; Clock::now() < end; next += std::chrono::microseconds(16'667)) {
        colour = (colour + 0x010305) & 0xffffff;
        xcb_change_window_attributes(painter, window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(painter, 0, window, 0, 0, 0, 0);
        xcb_flush(painter);
        if (Clock::now() >= nextLine) {
            nextLine += std::chrono::seconds(2);
            budget.say("stream: %.0f s, %lld pictures captured, %lld encoded",
                       millisecondsSince(start) / 1000,
                       static_cast<long long>(feeder->captured.load()),
                       static_cast<long long>(path->counts().framesEncoded));
        }
        std::this_thread::sleep_until(next);
    }
    const double seconds = millisecondsSince(start) / 1000;
    stream->stopCapture();
    path->stop();
    const auto counts = path->counts();
    xcb_disconnect(painter);

    const double capturedRate = static_cast<double>(feeder->captured) / seconds;
    const double encodedRate = static_cast<double>(counts.framesEncoded) / seconds;
    budget.say("a %.1f s stream (of %.0f s) of %u×%u into H.264, the screen changing 60 times a "
               "second (load average %.1f → %.1f on %u cores)",
               seconds, streamSeconds, area.width, area.height, loadBefore, loadAverage(),
               std::max(1u, std::thread::hardware_concurrency()));
    std::printf("  captured %.1f a second, encoded %.1f a second, %lld replaced unencoded\n",
                capturedRate, encodedRate, static_cast<long long>(path->replaced()));
    std::printf("  captured ≤ encoded + 1: %s\n",
                capturedRate <= encodedRate + 1 ? "met" : "not met");
    return true;
}

} // namespace

int main() {
    const char* server = std::getenv("ORVANTA_X11_SERVER");
    if (server == nullptr || std::string(server) != "xorg") {
        std::printf("x11-capture-bench: needs Xorg under tools/x11-session — skipped\n");
        return 0;
    }
    const bench::Budget budget("x11-capture-bench", quietSeconds);
    const auto displays = X11DisplayServer::open("");
    if (!displays) {
        budget.say("no X server answers");
        return 1;
    }
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Orvanta Virtual Display";
    descriptor.maxPixelsWide = 4096;
    descriptor.maxPixelsHigh = 4096;
    const auto id = displays->makeVirtualDisplay(descriptor);
    if (!id || !displays->applyVirtualSettings(*id, {true, {{pointsWide, pointsHigh, 60}}})) {
        budget.say("the virtual display could not be made");
        return 1;
    }
    const auto area = displays->pixelArea(*id);
    const auto connected = connectX11("");
    std::string error;
    auto grab =
        connected && area ? X11Grab::open(connected->connection, connected->root, error) : nullptr;
    if (!grab) {
        budget.say("no capture (%s)", error.c_str());
        return 1;
    }
    const int width = static_cast<int>(area->width);
    const int height = static_cast<int>(area->height);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    CapturedPicture picture{
        width, height, nv12.data(), width, nv12.data() + static_cast<std::size_t>(width) * height,
        width};
    std::vector<std::uint8_t> plain(nv12.size());

    const pid_t xserver = serverProcess(connected->connection);
    if (xserver == 0)
        budget.say("the X server's process was not found: its CPU reads 0");
    // The changed area: a line of text being typed, in the middle of the display.
    const X11Grab::Area changed{width / 2 - 100, height / 2 - 20, 200, 40};
    Costs whole, small;
    std::vector<double> libyuvOwn;
    // A warm-up capture maps the segment and fills the kept picture.
    grab->capture(area->x, area->y, area->width, area->height, picture);
    whole.run(budget, "whole display", xserver, budget.share(1, 4),
              [&] { grab->capture(area->x, area->y, area->width, area->height, picture); });
    small.run(budget, "a 200×40 area", xserver, budget.share(1, 3),
              [&] { grab->captureAreas(area->x, area->y, {changed}, picture); });
    // libyuv alone on a whole copy, on the same machine at the same time.
    grab->copy(area->x, area->y, area->width, area->height);
    for (const auto until = budget.share(1, 2);
         libyuvOwn.size() < static_cast<std::size_t>(frames) &&
         std::chrono::steady_clock::now() < until;) {
        const double start = threadCpuMilliseconds();
        libyuv::ARGBToNV12(grab->pixels(), grab->stride(), plain.data(), width,
                           plain.data() + static_cast<std::size_t>(width) * height, width, width,
                           height);
        libyuvOwn.push_back(threadCpuMilliseconds() - start);
    }
    budget.say("libyuv's own conversion: %zu of %d pictures", libyuvOwn.size(), frames);

    budget.say("X11 capture of %d×%d", width, height);
    whole.report(budget,
                 "whole display (copied in bands, each converted while the next is copied)");
    small.report(budget, "a 200×40 area changed (that area copied and converted alone)");
    if (!whole.wall.empty() && !small.wall.empty() && !libyuvOwn.empty()) {
        const double share =
            percentile(small.cpu, 0.5) / std::max(1e-9, percentile(whole.cpu, 0.5));
        std::printf("changed area ÷ whole display, CPU: %.1f %% (goal 5 %% or less)\n",
                    share * 100);
        std::printf("our thread's CPU for a whole picture ÷ libyuv's own conversion (%.3f ms): "
                    "%.2f (goal 1.5 or less)\n",
                    percentile(libyuvOwn, 0.5),
                    percentile(whole.ours, 0.5) / std::max(1e-9, percentile(libyuvOwn, 0.5)));
        std::printf("median goal 3 ms for the whole display: %s\n",
                    percentile(whole.wall, 0.5) <= 3.0 ? "met" : "not met");
    }
    grab.reset();
    xcb_disconnect(connected->connection);
    std::fflush(stdout);
    bool streamed = true;
    if (budget.spent())
        budget.say("stream: not run — the budget was spent");
    else
        streamed = streamIntoTheEncoder(budget, displays, *id, *area);
    displays->releaseVirtualDisplay(*id);
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return streamed ? 0 : 1;
}
