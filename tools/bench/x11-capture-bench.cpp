// What a picture of the X11 capture costs: a 2360×1640 display (the virtual display of a 1180×820
// pt device) is copied by the X server into our shared memory segment and converted to NV12,
// 300 times, as the capture does it (in bands, each converted while the next is copied). It
// prints the median and 95th percentile of that whole step, of the copy and of our conversion
// each alone, libyuv's own BGRx→NV12 figure for the same size measured alongside (the goal: ours
// within 1.5× of it), and the CPU a picture costs, ours and the X server's. The goal for the whole
// step is 3 ms or less at the median. It runs under tools/x11-session, reports, and never fails on
// its figures.

#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11DisplayServer.h"

#include <libyuv/convert_from_argb.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

constexpr int frames = 300;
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

// Ours: the conversion's second thread included.
double processCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The X server's process (the one serving DISPLAY): its CPU time is the copy's.
pid_t serverProcess() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        return 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t found = 0;
    while (const auto* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/cmdline");
        std::string argument;
        std::vector<std::string> arguments;
        while (std::getline(file, argument, '\0'))
            arguments.push_back(argument);
        if (arguments.size() < 2)
            continue;
        const auto name = arguments[0].substr(arguments[0].rfind('/') + 1);
        if ((name == "Xorg" || name == "Xvfb") && arguments[1] == display)
            found = pid;
    }
    ::closedir(proc);
    return found;
}

// The process's user and system time in milliseconds.
double processCpuMilliseconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::atof(field.c_str());
        if (i == 15) {
            system = std::atof(field.c_str());
            break;
        }
    }
    return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%-34s median %6.3f ms   p95 %6.3f ms\n", what, percentile(values, 0.5),
                percentile(values, 0.95));
}

} // namespace

int main() {
    const char* server = std::getenv("ORVANTA_X11_SERVER");
    if (server == nullptr || std::string(server) != "xorg") {
        std::printf("x11-capture-bench: needs Xorg under tools/x11-session — skipped\n");
        return 0;
    }
    const auto displays = X11DisplayServer::open("");
    if (!displays) {
        std::printf("x11-capture-bench: no X server answers\n");
        return 1;
    }
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Orvanta Virtual Display";
    descriptor.maxPixelsWide = 4096;
    descriptor.maxPixelsHigh = 4096;
    const auto id = displays->makeVirtualDisplay(descriptor);
    if (!id || !displays->applyVirtualSettings(*id, {true, {{pointsWide, pointsHigh, 60}}})) {
        std::printf("x11-capture-bench: the virtual display could not be made\n");
        return 1;
    }
    const auto area = displays->pixelArea(*id);
    const auto connected = connectX11("");
    std::string error;
    auto grab = connected && area ? X11Grab::open(connected->connection, connected->root, error)
                                  : nullptr;
    if (!grab) {
        std::printf("x11-capture-bench: no capture (%s)\n", error.c_str());
        return 1;
    }
    const int width = static_cast<int>(area->width);
    const int height = static_cast<int>(area->height);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    CapturedPicture picture{width, height, nv12.data(), width,
                            nv12.data() + static_cast<std::size_t>(width) * height, width};
    std::vector<std::uint8_t> plain(nv12.size());

    const pid_t xserver = serverProcess();
    std::vector<double> whole, copies, conversions, libyuvOwn;
    // A warm-up copy maps the segment.
    grab->copy(area->x, area->y, area->width, area->height);
    // The step as the capture takes it, with the CPU it costs here and in the X server.
    const double cpuStart = processCpuMilliseconds();
    const double serverStart = xserver != 0 ? processCpuMilliseconds(xserver) : 0;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        grab->capture(area->x, area->y, area->width, area->height, picture);
        whole.push_back(millisecondsSince(start));
    }
    const double cpu = (processCpuMilliseconds() - cpuStart) / frames;
    const double serverCpu =
        xserver != 0 ? (processCpuMilliseconds(xserver) - serverStart) / frames : -1;
    // The two steps apart; libyuv alone converts the same copy right after ours, so both meet
    // the same machine.
    for (int i = 0; i < frames; ++i) {
        const auto copying = Clock::now();
        grab->copy(area->x, area->y, area->width, area->height);
        copies.push_back(millisecondsSince(copying));
        const auto converting = Clock::now();
        grab->convert(picture);
        conversions.push_back(millisecondsSince(converting));
        const auto alone = Clock::now();
        libyuv::ARGBToNV12(grab->pixels(), grab->stride(), plain.data(), width,
                           plain.data() + static_cast<std::size_t>(width) * height, width, width,
                           height);
        libyuvOwn.push_back(millisecondsSince(alone));
    }
    displays->releaseVirtualDisplay(*id);

    std::printf("X11 capture of %d×%d, %d pictures\n", width, height, frames);
    report("copy (MIT-SHM GetImage) + NV12", whole);
    std::printf("  (in bands: each converted while the server copies the next)\n");
    report("  copy alone", copies);
    report("  NV12 conversion alone (ours)", conversions);
    report("  libyuv ARGBToNV12 alone", libyuvOwn);
    std::printf("conversion / libyuv's own: %.2f (goal 1.5 or less)\n",
                percentile(conversions, 0.5) / std::max(1e-9, percentile(libyuvOwn, 0.5)));
    std::printf("CPU a picture: ours %.3f ms, the X server's %.3f ms\n", cpu, serverCpu);
    std::printf("median goal 3 ms: %s\n", percentile(whole, 0.5) <= 3.0 ? "met" : "not met");
    grab.reset();
    xcb_disconnect(connected->connection);
    return 0;
}
