/*
 * Lists an X server's RandR monitors as displays, converts between points and framebuffer pixels,
 * and adds virtual monitors, each on a disconnected output where a free one is found. Once a
 * server is open, one thread does the talking to it: it waits on the socket and an eventfd, runs
 * the jobs that call() hands over, and rereads the monitors on events or at a deadline. The reread
 * list is swapped in under factsMutex, and the queries answer from it on the caller's thread
 * without a round trip. Changes made to the server are noted in a record, which the next run
 * undoes before it lists anything. A virtual display is first made, then given settings, as often
 * as wanted, then released.
 */
#include "platform/x11/X11DisplayServer.h"

#include "OrvantaKit/support/Log.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

// Our virtual displays' ids, apart from the monitors' name atoms that identify the others.
constexpr DisplayID firstVirtualID = 0x80000000u;
// X servers count millimetres; these are made for 96 dots per inch at scale 1.
constexpr double referenceDPI = 96.0;
// Our virtual monitors stand for a device's screen: a tablet's pixel density, which the
// descriptor's size in millimetres is made from too.
constexpr double virtualDPI = 220.0;
// The names of the display modes we make begin so.
constexpr std::string_view modePrefix = "Orvanta ";
// Monitors another client adds or deletes raise no RandR event: they are looked for this often,
// however busy the connection is.
constexpr std::chrono::milliseconds rereadInterval{2000};

// An inch is 25.4 mm, so 1920 pixels at 96 dpi give 508. Rounded to the nearest and narrowed to 16
// bits.
std::uint16_t millimetres(std::uint32_t pixels, double dpi) {
    return static_cast<std::uint16_t>(std::lround(pixels * 25.4 / dpi));
}

// The scale a dots-per-inch figure stands for: whole steps of 96 dpi, at least 1.
double scaleFor(double dpi) {
    // Halves round up: 144 dpi is 1.5 steps and gives 2, while 120 dpi is 1.25 and gives 1.
    // Anything below 96 stays at 1, so a display never has more points than pixels.
    return std::max(1.0, std::round(dpi / referenceDPI));
}

} // namespace

// The connection and everything its thread works with. Fields without a note on locking are either
// set before the thread starts or touched on that thread alone.
struct X11DisplayServer::Link {
    // A disconnected output, its CRTC and a mode of ours set there: the server keeps the
    // pointer inside its CRTCs' areas, so only a display on one can be clicked.
    struct Placement {
        // freeOutput() fills in the output and CRTC and leaves the mode unset; place() adds the
        // mode once the server has made it.
        xcb_randr_output_t output = XCB_NONE;
        xcb_randr_crtc_t crtc = XCB_NONE;
        xcb_randr_mode_t mode = XCB_NONE;
    };
    // Lives from makeVirtualDisplay() to releaseVirtualDisplay(). The settings are empty until an
    // apply succeeds and again after the server refused the monitor; the placement is empty while
    // the display is a monitor without an output.
    struct Virtual {
        VirtualDisplayDescriptor descriptor;
        std::optional<VirtualDisplaySettings> settings;
        // The interned name, by which RandR tells one monitor from another.
        xcb_atom_t atom = XCB_NONE;
        std::optional<Placement> placement;
        // Settings may be applied many times; this keeps the log to one line for each display.
        bool warnedUnplaced = false;
    };
    // The facts hold bounds in points, while x, y, width and height are framebuffer pixels.
    // pixelAt() and pointAt() convert between the two, so both must come from the same reading.
    struct Monitor {
        DisplayFacts facts;
        xcb_atom_t atom = XCB_NONE;
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        // Set only for a display whose settings were applied; a mere match of names is not enough.
        bool ours = false;
    };

    std::string name;
    // Called on the connection's thread with factsMutex free, so it may query the displays. The
    // first reading can call it before open() has returned.
    std::function<void()> changed;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    // Settled in open() before the thread starts and only read after that, hence no lock.
    bool monitorsOffered = false;
    // Joins the socket in poll(), so that a queued job or the destructor can end the wait.
    int eventFd = -1;
    std::thread thread;
    std::atomic<bool> stopping = false;

    // Held just to add or take a job, not while one runs.
    std::mutex workMutex;
    std::deque<std::function<void()>> work;

    // Read from any thread; written on the connection's thread only.
    mutable std::mutex factsMutex;
    // Goes from false to true once. It lets onlineDisplays() tell a dead connection from a server
    // without monitors.
    bool lost = false;
    std::vector<Monitor> monitors;

    // The connection's thread only.
    std::map<DisplayID, Virtual> virtuals;
    // Outputs our displays were on.
    std::set<xcb_randr_output_t> given;
    // Counts up only, so a released id does not come back during the run. The X protocol keeps the
    // top three bits of an atom zero, so these ids cannot meet one made from a monitor's name.
    DisplayID nextVirtual = firstVirtualID;
    X11ChangeRecord record{{}, {}};
    // What is on the server now because of this run, as the record holds it.
    X11Changes changes;

    // The flag is set before the wake, so the thread finds it when poll() returns. The join comes
    // before the closing, because run() uses both descriptors until its end. When open() gave up
    // before starting the thread there is nothing to join.
    ~Link() {
        stopping = true;
        wake();
        if (thread.joinable())
            thread.join();
        if (eventFd >= 0)
            ::close(eventFd);
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before
    // one read merge into one. The write can fail for a full counter, but then the descriptor is
    // readable anyway.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
    }

    // Runs the job on the connection's thread and answers what it returned.
    template <typename Job> auto call(Job job) -> decltype(job()) {
        using Result = decltype(job());
        // A job started from the connection's thread, such as a query made inside the changed
        // callback, runs at once: queued, it would wait for the very thread that is waiting.
        if (std::this_thread::get_id() == thread.get_id())
            return job();
        // std::function needs something it can copy and a packaged_task can only be moved, so the
        // queue holds a shared pointer to it.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto answer = task->get_future();
        {
            std::lock_guard lock(workMutex);
            work.emplace_back([task] { (*task)(); });
        }
        // After the job is in the queue, so the thread cannot wake, find nothing and sleep again.
        wake();
        // Blocks until the job has run and passes on an exception it threw. Since the caller waits
        // here, jobs may hold references to its local variables.
        return answer.get();
    }

    // Works in two stages: the first loop serves the server and the jobs until the connection
    // breaks or the object goes, the second serves only the jobs.
    void run() {
        const int xfd = xcb_get_file_descriptor(connection);
        using Steady = std::chrono::steady_clock;
        // A deadline rather than poll's time-out: work handed over often (a capture asks many
        // times a second) would otherwise keep the time-out from ever running out.
        auto nextReread = Steady::now() + rereadInterval;
        while (!stopping) {
            // Made anew each round with revents at 0, so a poll() that a signal interrupted leaves
            // no old POLLIN to act on.
            pollfd fds[2] = {{xfd, POLLIN, 0}, {eventFd, POLLIN, 0}};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                nextReread - Steady::now());
            // A deadline already past gives a negative wait, which poll() would take as waiting
            // for ever; 0 makes it look and return.
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, wait.count())));
            if (ready < 0 && errno != EINTR)
                break;
            if (Steady::now() >= nextReread) {
                refresh();
                // Counted from after the reread, so a slow server is not asked again straight
                // away.
                nextReread = Steady::now() + rereadInterval;
            }
            // The counter is emptied before the queue. A job added after the draining then leaves
            // its own wake pending; the other way round, this read could swallow it and leave the
            // job waiting.
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
            }
            drainWork();
            bool seen = false;
            // Replies awaited by the jobs can bring events into libxcb's own queue, where poll()
            // on the socket no longer shows them. So that queue is emptied after the jobs in every
            // round, whatever woke the thread.
            while (auto* event = xcb_poll_for_event(connection)) {
                seen = true;
                // libxcb allocates each event with malloc and leaves the freeing to the receiver.
                // The content is not looked at: one event or twenty lead to a single reread.
                std::free(event);
            }
            // An error on an xcb connection is final, so there is no trying again; the list is
            // emptied under the same lock that sets the flag, and no reader sees one without the
            // other.
            if (xcb_connection_has_error(connection) != 0) {
                Log::line("x11: the connection to the X server on " + name + " was lost");
                std::lock_guard lock(factsMutex);
                lost = true;
                monitors.clear();
                break;
            }
            // Every event asked for says the screen's configuration changed.
            if (seen)
                refresh();
        }
        // Whoever waits for an answer must not wait forever once the connection is gone.
        while (!stopping) {
            // Jobs that run now get null replies from the dead connection and so take their
            // failure paths, which is an answer too.
            drainWork();
            // No time-out is needed here: call() and the destructor both write to the eventfd.
            pollfd fd{eventFd, POLLIN, 0};
            ::poll(&fd, 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
        }
        // Takes the jobs that came in between the last draining and the stop.
        drainWork();
    }

    // Runs the jobs in the order they came, including those added meanwhile. The lock is released
    // before each one runs, so other threads can queue work during a long job.
    void drainWork() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(workMutex);
                if (work.empty())
                    return;
                job = std::move(work.front());
                work.pop_front();
            }
            job();
        }
    }

    // The desktop's dots per inch as the user set them for fonts; none when unset.
    std::optional<double> resourceDPI() {
        // The length is asked in units of four bytes, so 1 << 16 allows 262144 bytes of resources.
        auto reply = own(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                             1 << 16),
            nullptr));
        if (!reply)
            return std::nullopt;
        // An unset property has length 0, which makes the text empty and skips the loop.
        const std::string text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        std::size_t at = 0;
        while (at < text.size()) {
            // The last line may lack its newline: find() then gives npos, which is cut to the
            // text's size, and the next start lies past the end.
            const auto end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind("Xft.dpi:", 0) != 0)
                continue;
            // Eight characters are the length of "Xft.dpi:", and strtod skips the blanks after it,
            // so "Xft.dpi:\t144" gives 144. Text that is no number gives 0.
            const double dpi = std::strtod(line.c_str() + 8, nullptr);
            // A figure out of range is passed over and the search goes on; the first one within it
            // wins.
            if (dpi >= 24 && dpi <= 1200)
                return dpi;
        }
        return std::nullopt;
    }

    // Whether every output of the monitor is off, and whether one of them is the machine's own
    // panel: the kernel names a laptop's panel connector eDP, LVDS or DSI.
    struct OutputFacts {
        bool off = false;
        bool builtIn = false;
    };
    OutputFacts outputFacts(xcb_randr_monitor_info_t* info) {
        const int count = xcb_randr_monitor_info_outputs_length(info);
        // A monitor without outputs, such as a virtual display that found none free, counts as
        // neither off nor built in.
        if (count == 0)
            return {};
        // Off until one output proves otherwise: a single CRTC in use clears it. An output the
        // server gives no information on changes nothing.
        OutputFacts facts{true, false};
        const auto* outputs = xcb_randr_monitor_info_outputs(info);
        for (int i = 0; i < count; ++i) {
            auto output = own(xcb_randr_get_output_info_reply(
                connection, xcb_randr_get_output_info(connection, outputs[i], XCB_CURRENT_TIME),
                nullptr));
            if (!output)
                continue;
            if (output->crtc != XCB_NONE)
                facts.off = false;
            // The name comes with a length and no closing zero, so it is read as a view of just
            // that many bytes.
            const std::string_view name(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
            // Only the beginning is compared, since a number follows: "eDP-1" matches, while
            // "DP-1" does not.
            for (const std::string_view panel : {"eDP", "LVDS", "DSI"})
                if (name.substr(0, panel.size()) == panel)
                    facts.builtIn = true;
        }
        return facts;
    }

    // Settings are required as well as the name, so a monitor that has the name of a display not
    // yet applied counts as another program's. 0 can stand for none because virtual ids begin far
    // above it.
    DisplayID ownID(xcb_atom_t atom) const {
        for (const auto& [id, made] : virtuals)
            if (made.settings && made.atom == atom)
                return id;
        return 0;
    }

    // Reads the monitors again. Connection's thread.
    void refresh() {
        // The request for monitors exists from RandR 1.5 on; without it the list stays empty.
        if (!monitorsOffered)
            return;
        // The last 0 asks for inactive monitors too, so one whose outputs are all off is still
        // listed and can be marked asleep.
        auto reply = own(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 0), nullptr));
        // A failed reading keeps the list as it was rather than emptying it.
        if (!reply)
            return;
        // Read again each time, because the user can change it while the program runs.
        const auto dpi = resourceDPI();
        // Points are counted at the desktop's own scale, so the arrangement stays one space.
        const double base = dpi ? scaleFor(*dpi) : 1.0;
        std::vector<Monitor> read;
        // Each record is followed by its outputs and so varies in length; only the iterator finds
        // the next one.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            auto* info = it.data;
            Monitor monitor;
            monitor.atom = info->name;
            monitor.x = info->x;
            monitor.y = info->y;
            monitor.width = info->width;
            monitor.height = info->height;
            const DisplayID own = ownID(info->name);
            monitor.ours = own != 0;
            double scale = base;
            auto& facts = monitor.facts;
            if (monitor.ours) {
                const auto& made = virtuals.at(own);
                facts.id = own;
                facts.vendor = made.descriptor.vendorID;
                // Undoes the doubling in applyVirtualSettings(): a 1280x800 mode with hiDPI is
                // 2560x1600 pixels and is 1280x800 points again here.
                scale = made.settings->hiDPI ? 2.0 : 1.0;
            } else {
                facts.id = info->name;
                // The physical size decides only when the user set no figure: 3840 pixels over 600
                // mm are about 163 dpi, which gives 2. A width of 0 mm means unknown and keeps the
                // base scale, which also avoids dividing by zero.
                if (!dpi && info->width_in_millimeters > 0)
                    scale = scaleFor(info->width * 25.4 / info->width_in_millimeters);
            }
            facts.pixelWidth = info->width;
            facts.pixelHeight = info->height;
            // The origin is divided by the desktop's scale, the size by the monitor's own. These
            // can differ and leave gaps: with base 1, a monitor 3840 pixels wide at scale 2 ends
            // at point 1920 while its neighbour begins at 3840. pixelAt() bridges such gaps.
            facts.bounds = Rect{{info->x / base, info->y / base},
                                {info->width / scale, info->height / scale}};
            facts.main = info->primary != 0;
            const auto outputs = outputFacts(info);
            facts.asleep = outputs.off;
            facts.builtIn = outputs.builtIn;
            facts.hasMode = true;
            read.push_back(monitor);
        }
        // Two monitors over the same area show the same picture.
        for (auto& one : read)
            for (const auto& other : read)
                if (&one != &other && one.x == other.x && one.y == other.y &&
                    one.width == other.width && one.height == other.height)
                    one.facts.mirrored = true;
        {
            // Comparing and replacing happen under one lock, so readers get the old list or the
            // new one whole.
            std::lock_guard lock(factsMutex);
            // Given both ends of both lists, std::equal also reports lists of different length as
            // different. An unchanged list stays and nobody is told, which keeps the regular
            // reread silent.
            const bool same = std::equal(
                read.begin(), read.end(), monitors.begin(), monitors.end(),
                [](const Monitor& a, const Monitor& b) { return a.facts == b.facts; });
            if (same)
                return;
            monitors = std::move(read);
        }
        // After the lock's block has ended: the callback may ask for displays, and this mutex
        // cannot be taken twice by one thread.
        if (changed)
            changed();
    }

    // The area the monitors that are not ours cover, from the origin; none without such monitors.
    // A monitor by our name that an earlier run left behind is not counted either.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> othersExtent() const {
        std::lock_guard lock(factsMutex);
        std::optional<std::pair<std::uint32_t, std::uint32_t>> extent;
        for (const auto& monitor : monitors) {
            // Compared by atom as well, because a monitor is not marked ours while its display has
            // no settings.
            const bool ourName = std::any_of(virtuals.begin(), virtuals.end(), [&](const auto& made) {
                return made.second.atom == monitor.atom;
            });
            if (monitor.ours || ourName)
                continue;
            // Measured from 0, so a monitor at a negative position counts with its full width from
            // the origin.
            const auto right = static_cast<std::uint32_t>(std::max(0, monitor.x) + monitor.width);
            const auto bottom = static_cast<std::uint32_t>(std::max(0, monitor.y) + monitor.height);
            // The larger value is taken for each axis by itself: 1920x1080 at the origin with
            // 1280x1024 to its right gives 3200x1080.
            extent = extent ? std::pair{std::max(extent->first, right),
                                        std::max(extent->second, bottom)}
                            : std::pair{right, bottom};
        }
        return extent;
    }

    // Waits for the server's verdict, so a change is done or refused before the next step is sent.
    // A success leaves lastError alone, which therefore holds the latest refusal.
    bool checked(xcb_void_cookie_t cookie) {
        if (auto error = own(xcb_request_check(connection, cookie))) {
            lastError = error->error_code;
            return false;
        }
        return true;
    }

    // The protocol has 16 bits for each side. The millimetres follow the pixels, so the screen
    // reports 96 dpi at whatever size: 1920 pixels wide is 508 mm.
    bool setScreenSize(std::uint32_t width, std::uint32_t height) {
        return checked(xcb_randr_set_screen_size_checked(
            connection, root, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
            millimetres(width, referenceDPI), millimetres(height, referenceDPI)));
    }

    // Sent as built here: libxcb's own SetMonitor request gets its length wrong.
    bool setMonitor(xcb_randr_monitor_info_t info, const std::vector<xcb_randr_output_t>& outputs) {
        const auto* extension = xcb_get_extension_data(connection, &xcb_randr_id);
        if (extension == nullptr || extension->present == 0)
            return false;
        // Laid out as the bytes go over the wire: a header of 8 bytes and the monitor's 24, with
        // the outputs following as a second part.
        struct {
            std::uint8_t major;
            std::uint8_t minor;
            std::uint16_t length;
            xcb_window_t window;
            xcb_randr_monitor_info_t info;
        } request{extension->major_opcode, XCB_RANDR_SET_MONITOR, 0, root, info};
        static_assert(sizeof request % 4 == 0);
        // Must agree with the outputs sent after it, so it is set from the vector whatever the
        // caller left there.
        request.info.nOutput = static_cast<std::uint16_t>(outputs.size());
        // X counts a request in units of four bytes, header included: 32 bytes make 8 without
        // outputs and 9 with one.
        request.length = static_cast<std::uint16_t>(
            (sizeof request + outputs.size() * sizeof(xcb_randr_output_t)) / 4);
        // xcb may write in front of the first part.
        iovec parts[4] = {};
        // The request begins at index 2 and the send call is given that address; the two entries
        // before it are the room for xcb.
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        // An iovec has no const form; the data is only read. Without outputs this part is 0 bytes
        // long.
        parts[3].iov_base = const_cast<xcb_randr_output_t*>(outputs.data());
        parts[3].iov_len = outputs.size() * sizeof(xcb_randr_output_t);
        // Two parts, and the final 1 says that no reply follows, only a possible error.
        xcb_protocol_request_t protocol{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        // RAW sends the bytes as they are, which is why the opcodes and length were filled in by
        // hand. CHECKED keeps an error for checked() instead of putting it among the events.
        const unsigned sequence =
            xcb_send_request(connection, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2,
                             &protocol);
        return checked(xcb_void_cookie_t{sequence});
    }

    // An output that shows nothing and has no screen plugged in (or that we gave back), with a
    // CRTC nothing uses, which no display of ours holds; none when the server has no such pair.
    std::optional<Placement> freeOutput() {
        // The "current" request answers from what the server knows already and does not probe the
        // hardware for screens, which can be slow.
        auto resources = own(xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
        if (!resources)
            return std::nullopt;
        // Sharing either half rules a pair out: two displays on one CRTC would take each other's
        // mode away.
        const auto taken = [&](xcb_randr_output_t output, xcb_randr_crtc_t crtc) {
            return std::any_of(virtuals.begin(), virtuals.end(), [&](const auto& made) {
                const auto& placement = made.second.placement;
                return placement && (placement->output == output || placement->crtc == crtc);
            });
        };
        const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        for (int i = 0; i < count; ++i) {
            // The timestamp comes from the same reply as the list, so both describe one
            // configuration.
            auto output = own(xcb_randr_get_output_info_reply(
                connection,
                xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
                nullptr));
            // Some drivers (the dummy one) call an output connected once it was used: one we
            // gave back is free all the same.
            if (!output || output->crtc != XCB_NONE ||
                (output->connection != XCB_RANDR_CONNECTION_DISCONNECTED &&
                 given.count(outputs[i]) == 0))
                continue;
            const auto* crtcs = xcb_randr_get_output_info_crtcs(output.get());
            // Only the CRTCs that can drive this output are tried, and the first idle one is
            // taken.
            for (int c = 0; c < xcb_randr_get_output_info_crtcs_length(output.get()); ++c) {
                auto crtc = own(xcb_randr_get_crtc_info_reply(
                    connection,
                    xcb_randr_get_crtc_info(connection, crtcs[c], resources->config_timestamp),
                    nullptr));
                if (crtc && crtc->mode == XCB_NONE && crtc->num_outputs == 0 &&
                    !taken(outputs[i], crtcs[c]))
                    return Placement{outputs[i], crtcs[c], XCB_NONE};
            }
        }
        return std::nullopt;
    }

    // Read just before it is used: the server refuses a CRTC change that carries the timestamp of
    // an older configuration, and adding modes or outputs may have made a new one.
    std::optional<xcb_timestamp_t> configTimestamp() {
        auto resources = own(xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
        if (!resources)
            return std::nullopt;
        return resources->config_timestamp;
    }

    // Places a mode at x with y fixed at 0. XCB_NONE with no outputs turns the CRTC off.
    bool setCrtc(xcb_randr_crtc_t crtc, std::int16_t x, xcb_randr_mode_t mode,
                 std::vector<xcb_randr_output_t> outputs) {
        const auto timestamp = configTimestamp();
        if (!timestamp)
            return false;
        auto reply = own(xcb_randr_set_crtc_config_reply(
            connection,
            xcb_randr_set_crtc_config(connection, crtc, XCB_CURRENT_TIME, *timestamp, x, 0, mode,
                                      XCB_RANDR_ROTATION_ROTATE_0,
                                      static_cast<std::uint32_t>(outputs.size()), outputs.data()),
            nullptr));
        // This request can be refused by a status in an ordinary reply as well as by an error,
        // which gives a null reply, so both are tested.
        return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }

    // A mode of that size at 60 Hz on the output, and the CRTC showing it at x; the placement
    // with its mode, or none (with nothing left behind) when the server refused.
    std::optional<Placement> place(Placement placement, std::uint32_t width, std::uint32_t height,
                                   std::int16_t x) {
        // The mode needs full timings even where no cable carries them. Sync must lie between the
        // visible size and the total, hence the rising sums: start, end, total.
        xcb_randr_mode_info_t info{};
        info.width = static_cast<std::uint16_t>(width);
        info.height = static_cast<std::uint16_t>(height);
        info.hsync_start = static_cast<std::uint16_t>(width + 48);
        info.hsync_end = static_cast<std::uint16_t>(width + 80);
        info.htotal = static_cast<std::uint16_t>(width + 160);
        info.vsync_start = static_cast<std::uint16_t>(height + 3);
        info.vsync_end = static_cast<std::uint16_t>(height + 6);
        info.vtotal = static_cast<std::uint16_t>(height + 10);
        // Pixels per second, counting the unseen margins: 1920x1080 has totals of 2080 and 1090,
        // and 60 times their product is 136032000.
        info.dot_clock = static_cast<std::uint32_t>(60u * info.htotal * info.vtotal);
        // The same size gets the same timings, so a mode an earlier run left is taken again.
        const std::string name =
            std::string(modePrefix) + std::to_string(width) + "x" + std::to_string(height);
        info.name_len = static_cast<std::uint16_t>(name.size());
        auto made = own(xcb_randr_create_mode_reply(
            connection,
            xcb_randr_create_mode(connection, root, info, static_cast<std::uint32_t>(name.size()),
                                  name.data()),
            nullptr));
        if (!made)
            return std::nullopt;
        placement.mode = made->mode;
        // The mode's id is known only now, so it is recorded right after its making and before an
        // output or CRTC uses it.
        changes.modes.push_back(
            X11Changes::Mode{placement.output, placement.crtc, placement.mode, name});
        keep();
        // The order is fixed: a CRTC accepts only a mode its output has. When either step fails,
        // unplace() clears whatever was done, the mode itself included.
        if (!checked(xcb_randr_add_output_mode_checked(connection, placement.output,
                                                       placement.mode)) ||
            !setCrtc(placement.crtc, x, placement.mode, {placement.output})) {
            unplace(placement);
            return std::nullopt;
        }
        return placement;
    }

    // Writes what this run has changed on the server now, before a change that adds to it and
    // after one that takes from it: a run that dies leaves nothing the record does not name.
    void keep() { record.write(changes); }

    // Called once the monitor is off the server, or was refused, so that the record does not name
    // a thing that is gone.
    void forgetMonitor(const std::string& monitorName) {
        std::erase_if(changes.monitors, [&](const X11Changes::Monitor& monitor) {
            return monitor.name == monitorName;
        });
        keep();
    }

    // Turns the CRTC off and takes the mode away again.
    void unplace(const Placement& placement) {
        // Remembered so that freeOutput() accepts it again, even if the driver now calls it
        // connected.
        given.insert(placement.output);
        // The CRTC goes dark first, then the output loses the mode, then the mode is destroyed,
        // because the server does not give up a mode in use. A step that fails does not stop the
        // others.
        setCrtc(placement.crtc, 0, XCB_NONE, {});
        checked(xcb_randr_delete_output_mode_checked(connection, placement.output, placement.mode));
        checked(xcb_randr_destroy_mode_checked(connection, placement.mode));
        std::erase_if(changes.modes, [&](const X11Changes::Mode& mode) {
            return mode.mode == placement.mode && mode.output == placement.output;
        });
        keep();
    }

    // Gives the framebuffer a new size, noted as ours until it is back at the size it had before
    // the first growth.
    bool resizeFramebuffer(std::uint32_t width, std::uint32_t height) {
        // Only the first change notes the old size: 1920x1080 grown to 3200x1080 and then to
        // 4480x1600 still has 1920x1080 as the size to return to. If it cannot be read, nothing is
        // resized.
        if (!changes.framebufferBefore) {
            const auto now = screenSize();
            if (!now)
                return false;
            changes.framebufferBefore = X11Changes::Size{now->first, now->second};
        }
        // The wanted size is written ahead of the request; afterwards the size the server really
        // has replaces it, as undoEarlierRun() compares against exactly this value.
        changes.framebufferSet = X11Changes::Size{width, height};
        keep();
        const bool done = setScreenSize(width, height);
        if (const auto now = screenSize()) {
            const X11Changes::Size size{now->first, now->second};
            changes.framebufferSet = size;
            // Back at the start there is nothing left to undo, so both sizes go, and a later
            // growth notes its own starting point.
            if (size == *changes.framebufferBefore) {
                changes.framebufferBefore.reset();
                changes.framebufferSet.reset();
            }
            keep();
        }
        return done;
    }

    // Whether the server holds a monitor by that name.
    bool monitorNamed(xcb_atom_t atom) {
        // Asks the server and not the list kept here, which can lag by the reread interval when
        // another program adds a monitor. A failed reply counts as no.
        auto reply = own(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 0), nullptr));
        if (!reply)
            return false;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
             xcb_randr_monitor_info_next(&it))
            if (it.data->name == atom)
                return true;
        return false;
    }

    // Takes back what the record says a run that ended without giving it back (killed, crashed)
    // changed on this server, and only where the server still holds exactly that: a monitor by
    // that name at those pixels, a CRTC showing that mode, a mode of that id and name, a
    // framebuffer of the size last given. Anything else is another program's now and stays.
    // Once, before the displays are first listed.
    void undoEarlierRun() {
        const X11Changes earlier = record.read();
        // The usual case after a clean end, and it costs no round trip.
        if (earlier.empty())
            return;
        bool undone = false;
        if (monitorsOffered) {
            auto reply = own(xcb_randr_get_monitors_reply(
                connection, xcb_randr_get_monitors(connection, root, 0), nullptr));
            for (const auto& left : earlier.monitors) {
                // The 1 asks for the atom only if it exists already. If it does not, no monitor
                // can have that name, and none is created by asking.
                auto atom = own(xcb_intern_atom_reply(
                    connection,
                    xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(left.name.size()),
                                    left.name.data()),
                    nullptr));
                if (!reply || !atom || atom->atom == XCB_NONE)
                    continue;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
                     xcb_randr_monitor_info_next(&it)) {
                    const auto* info = it.data;
                    // The name alone is not proof, so position and size must match too.
                    if (info->name == atom->atom && info->x == left.x && info->y == left.y &&
                        info->width == left.width && info->height == left.height)
                        undone |=
                            checked(xcb_randr_delete_monitor_checked(connection, root, atom->atom));
                }
            }
        }
        for (const auto& left : earlier.modes) {
            const auto timestamp = configTimestamp();
            // Ids can be given out again once their owner is gone, so the name must match as well.
            if (!timestamp || !modeNamed(left.mode, left.name))
                continue;
            auto crtc = own(xcb_randr_get_crtc_info_reply(
                connection, xcb_randr_get_crtc_info(connection, left.crtc, *timestamp), nullptr));
            // The CRTC is turned off only while it shows this very mode; another mode there is
            // somebody else's.
            if (crtc && crtc->mode == left.mode)
                undone |= setCrtc(left.crtc, 0, XCB_NONE, {});
            // Lets this run use the output again, just as unplace() does for its own.
            given.insert(left.output);
            checked(xcb_randr_delete_output_mode_checked(connection, left.output, left.mode));
            undone |= checked(xcb_randr_destroy_mode_checked(connection, left.mode));
        }
        // Comes after the monitors and CRTCs, since one reaching past the smaller size would make
        // the server refuse it. The size must still be the one last set; any other was chosen by
        // someone else since.
        if (earlier.framebufferBefore && earlier.framebufferSet) {
            const auto now = screenSize();
            const auto& before = *earlier.framebufferBefore;
            if (now && X11Changes::Size{now->first, now->second} == *earlier.framebufferSet &&
                !(before == *earlier.framebufferSet)) {
                if (setScreenSize(before.width, before.height))
                    undone = true;
                else
                    Log::line("x11: the X server kept the framebuffer an earlier run grew (error " +
                              std::to_string(lastError) + ")");
            }
        }
        // Emptied whatever came of the attempts, so each leftover is tried once and this run
        // starts its own record.
        record.write({});
        if (undone)
            Log::line("x11: a virtual display left by an earlier run removed");
    }

    // Whether the server has a mode of that id by that name.
    bool modeNamed(xcb_randr_mode_t id, const std::string& wanted) {
        auto resources = own(xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
        if (!resources)
            return false;
        // The names arrive as one run of bytes without separators, in the order of the modes. With
        // "800x600" and "1024x768" the second begins at 7, the length of the first, so the offset
        // has to grow with every mode passed.
        const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
        const auto* names = xcb_randr_get_screen_resources_current_names(resources.get());
        std::size_t at = 0;
        for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get());
             ++i) {
            const std::string_view name(reinterpret_cast<const char*>(names) + at,
                                        modes[i].name_len);
            at += modes[i].name_len;
            if (modes[i].id == id)
                return name == wanted;
        }
        return false;
    }

    // The root window always has the framebuffer's size, so its geometry answers this with one
    // round trip.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> screenSize() {
        auto geometry = own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root),
                                                   nullptr));
        if (!geometry)
            return std::nullopt;
        return std::pair<std::uint32_t, std::uint32_t>{geometry->width, geometry->height};
    }

    std::optional<std::pair<std::uint32_t, std::uint32_t>> largestScreen() {
        auto range = own(xcb_randr_get_screen_size_range_reply(
            connection, xcb_randr_get_screen_size_range(connection, root), nullptr));
        if (!range)
            return std::nullopt;
        return std::pair<std::uint32_t, std::uint32_t>{range->max_width, range->max_height};
    }

    // The error code for the log lines; it decides nothing.
    std::uint8_t lastError = 0;
};

// Answers null when the server cannot be reached or no eventfd is to be had. A server without
// RandR 1.5 still gives an object, one that lists no displays and makes none. Returns after the
// first reading, so the queries can be used at once.
std::shared_ptr<X11DisplayServer> X11DisplayServer::open(const std::string& displayName,
                                                         std::function<void()> changed,
                                                         std::filesystem::path changeRecord) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    xcb_connection_t* connection = connected->connection;
    std::shared_ptr<X11DisplayServer> server(new X11DisplayServer());
    server->link_ = std::make_unique<Link>();
    auto& link = *server->link_;
    // From here on the link owns the connection, and an early return closes it through the
    // destructor.
    link.connection = connection;
    link.changed = std::move(changed);
    // An empty name means the DISPLAY variable, which is looked up here so that the log lines can
    // say which server it was.
    if (displayName.empty()) {
        const char* named = std::getenv("DISPLAY");
        link.name = named != nullptr ? named : "";
    } else {
        link.name = displayName;
    }
    link.root = connected->root;
    // Must stand before the thread starts, because undoEarlierRun() reads it first of all.
    link.record = X11ChangeRecord(std::move(changeRecord), link.name);

    const auto* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension != nullptr && extension->present != 0) {
        // Offers 1.5, and the server answers with the version it will speak.
        auto version = own(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        // 1.5, 1.6 and 2.0 pass, 1.4 does not.
        link.monitorsOffered =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
    }
    if (!link.monitorsOffered)
        Log::line("x11: the X server on " + link.name +
                  " has no RandR 1.5 monitors — no displays can be listed or added there");
    else
        xcb_randr_select_input(connection, link.root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    // Selecting events has no reply to wait for, so without this the request could stay in the
    // output buffer.
    xcb_flush(connection);

    // Nonblocking, so that reading a counter at 0 returns at once and does not hold up the thread.
    link.eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (link.eventFd < 0)
        return nullptr;
    std::promise<void> started;
    auto ready = started.get_future();
    // Leftovers are removed before the first reading and so do not appear in it. The thread keeps
    // a reference to the link, which is sound because the link's destructor joins it.
    link.thread = std::thread([&link, &started] {
        link.undoEarlierRun();
        link.refresh();
        started.set_value();
        link.run();
    });
    ready.wait();
    return server;
}

// Defined here because Link is complete only in this place. Destroying the link stops the thread
// and closes the connection.
X11DisplayServer::~X11DisplayServer() = default;

// Tries a connection of its own and drops it. xcb_connect hands back an object even on failure, so
// the error has to be asked for, and the object is given back in both cases.
bool X11DisplayServer::answers(const std::string& displayName) {
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    const bool answered = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr)
        xcb_disconnect(connection);
    return answered;
}

const std::string& X11DisplayServer::name() const {
    return link_->name;
}

// On return the list reflects what the server had announced before the call. A monitor that
// another client added raises no event, so it may still wait for the regular reread.
void X11DisplayServer::sync() {
    link_->call([this] {
        auto& link = *link_;
        // A round trip brings every event the server sent before it.
        own(xcb_get_input_focus_reply(link.connection, xcb_get_input_focus(link.connection),
                                      nullptr));
        // The round trip left the events in libxcb's queue; they are taken here, so that the
        // reread happens before the caller goes on.
        bool seen = false;
        while (auto* event = xcb_poll_for_event(link.connection)) {
            seen = true;
            std::free(event);
        }
        if (seen)
            link.refresh();
    });
}

// None means the question has no answer: the connection is gone or monitors are not offered. An
// empty list means the server has no monitors.
std::optional<std::vector<DisplayID>> X11DisplayServer::onlineDisplays() const {
    std::lock_guard lock(link_->factsMutex);
    if (link_->lost || !link_->monitorsOffered)
        return std::nullopt;
    std::vector<DisplayID> ids;
    for (const auto& monitor : link_->monitors)
        ids.push_back(monitor.facts.id);
    return ids;
}

// Answers a copy, since the list may be replaced as soon as the lock is released. An id no longer
// listed gives none.
std::optional<DisplayFacts> X11DisplayServer::display(DisplayID id) const {
    std::lock_guard lock(link_->factsMutex);
    for (const auto& monitor : link_->monitors)
        if (monitor.facts.id == id)
            return monitor.facts;
    return std::nullopt;
}

// The primary monitor, or the first listed when none is marked, or 0 when there are none.
DisplayID X11DisplayServer::mainDisplay() const {
    std::lock_guard lock(link_->factsMutex);
    for (const auto& monitor : link_->monitors)
        if (monitor.facts.main)
            return monitor.facts.id;
    return link_->monitors.empty() ? 0 : link_->monitors.front().facts.id;
}

namespace {

// How far the value lies outside [low, low + length); 0 within.
double outside(double value, double low, double length) {
    if (value < low)
        return low - value;
    // The added 1 puts the upper edge itself outside: in a range from 0 to 1920, the value 1920 is
    // 1 away and 1919.5 is 0 away. A point on a shared edge therefore goes to the monitor that
    // begins there.
    if (value >= low + length)
        return value - (low + length) + 1;
    return 0;
}

} // namespace

// Picks the monitor nearest to the point, so points in a gap or beyond the desktop still land on
// an edge pixel. None is answered only when no monitor has an area.
std::optional<X11DisplayServer::Pixel> X11DisplayServer::pixelAt(Point point) const {
    std::lock_guard lock(link_->factsMutex);
    const Link::Monitor* best = nullptr;
    double bestDistance = 0;
    for (const auto& monitor : link_->monitors) {
        const auto& bounds = monitor.facts.bounds;
        // Skips empty bounds, which along() would divide by; written with a negation so that NaN
        // is caught too.
        if (!(bounds.size.width > 0) || !(bounds.size.height > 0))
            continue;
        const double distance = outside(point.x, bounds.minX(), bounds.size.width) +
                                outside(point.y, bounds.minY(), bounds.size.height);
        // Strictly less, so that of two equally near monitors, such as mirrored ones, the first
        // listed stays.
        if (best == nullptr || distance < bestDistance) {
            best = &monitor;
            bestDistance = distance;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    const auto& bounds = best->facts.bounds;
    // Turns a position into a share of the length and that into a pixel: 960 of 1920 points is
    // 0.5, which is pixel 1920 of 3840. A share of 1 would give 3840, one past the end, hence the
    // limit of 3839.
    const auto along = [](double value, double low, double length, std::uint32_t pixels) {
        const double share = std::clamp((value - low) / length, 0.0, 1.0);
        return std::min(static_cast<std::int64_t>(std::floor(share * pixels)),
                        static_cast<std::int64_t>(pixels) - 1);
    };
    return Pixel{
        static_cast<std::int32_t>(best->x + along(point.x, bounds.minX(), bounds.size.width,
                                                  best->width)),
        static_cast<std::int32_t>(best->y + along(point.y, bounds.minY(), bounds.size.height,
                                                  best->height))};
}

// The reverse of pixelAt(), but strict: a pixel on no monitor gives none. The point is that of the
// pixel's upper left corner: pixel 1920 on a monitor 3840 wide and shown as 1920 points is 960
// points in.
std::optional<Point> X11DisplayServer::pointAt(Pixel pixel) const {
    std::lock_guard lock(link_->factsMutex);
    for (const auto& monitor : link_->monitors) {
        // The sums are made in 64 bits with a sign. A signed position added to an unsigned width
        // would become unsigned and go wrong for monitors left of or above the origin.
        if (pixel.x < monitor.x || pixel.y < monitor.y ||
            pixel.x >= monitor.x + static_cast<std::int64_t>(monitor.width) ||
            pixel.y >= monitor.y + static_cast<std::int64_t>(monitor.height))
            continue;
        const auto& bounds = monitor.facts.bounds;
        return Point{bounds.minX() + (pixel.x - monitor.x) * bounds.size.width / monitor.width,
                     bounds.minY() + (pixel.y - monitor.y) * bounds.size.height / monitor.height};
    }
    return std::nullopt;
}

// In framebuffer pixels, unlike the bounds in display(), which are points.
std::optional<X11DisplayServer::PixelArea> X11DisplayServer::pixelArea(DisplayID id) const {
    std::lock_guard lock(link_->factsMutex);
    for (const auto& monitor : link_->monitors)
        if (monitor.facts.id == id)
            return PixelArea{monitor.x, monitor.y, monitor.width, monitor.height};
    return std::nullopt;
}

// Tells whether the server lets virtual displays be made, not whether there are any.
bool X11DisplayServer::virtualDisplaysPresent() const {
    return link_->monitorsOffered;
}

// Only registers the display and interns its name; nothing appears on the server until
// applyVirtualSettings(). An empty name is refused, as the name is what identifies the monitor.
std::optional<DisplayID>
X11DisplayServer::makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) {
    if (!link_->monitorsOffered || descriptor.name.empty())
        return std::nullopt;
    return link_->call([&]() -> std::optional<DisplayID> {
        auto& link = *link_;
        // The 0 creates the atom if it does not exist yet.
        auto atom = own(xcb_intern_atom_reply(
            link.connection,
            xcb_intern_atom(link.connection, 0, static_cast<std::uint16_t>(descriptor.name.size()),
                            descriptor.name.data()),
            nullptr));
        if (!atom)
            return std::nullopt;
        const DisplayID id = link.nextVirtual++;
        link.virtuals[id] = Link::Virtual{descriptor, std::nullopt, atom->atom, std::nullopt, false};
        return id;
    });
}

// Checks the request, takes an earlier placement down, grows the framebuffer, tries for an output,
// sets the monitor, then shrinks the framebuffer if it is too large. The checks come first, so a
// request they turn down leaves the display as it was.
bool X11DisplayServer::applyVirtualSettings(DisplayID id, const VirtualDisplaySettings& settings) {
    return link_->call([&]() -> bool {
        auto& link = *link_;
        const auto made = link.virtuals.find(id);
        if (made == link.virtuals.end() || settings.modes.empty())
            return false;
        // Only the first mode is used; further ones are ignored.
        const auto mode = settings.modes.front();
        // Modes are in points: 1280x800 with hiDPI needs 2560x1600 pixels, and it is the pixels
        // that are held against the descriptor's limits.
        const std::uint32_t scale = settings.hiDPI ? 2 : 1;
        const std::uint32_t width = mode.width * scale;
        const std::uint32_t height = mode.height * scale;
        const auto& descriptor = made->second.descriptor;
        if (width == 0 || height == 0 || width > descriptor.maxPixelsWide ||
            height > descriptor.maxPixelsHigh)
            return false;
        // Its name taken by a monitor that is not ours: another program's, which stays.
        if (!made->second.settings && link.monitorNamed(made->second.atom)) {
            Log::line("x11: a monitor named \"" + descriptor.name +
                      "\" that another program made is in the way — no virtual display");
            return false;
        }
        // The display goes to the right of the others at the top: beside 1920x1080, one of
        // 2560x1600 starts at x 1920 and needs a framebuffer of 4480x1600. Without others it
        // starts at 0.
        const auto extent = link.othersExtent().value_or(std::pair<std::uint32_t, std::uint32_t>{});
        const std::uint32_t screenWidth = extent.first + width;
        const std::uint32_t screenHeight = std::max(extent.second, height);
        const auto largest = link.largestScreen();
        if (!largest || screenWidth > largest->first || screenHeight > largest->second) {
            Log::line("x11: the X server's framebuffer can't grow to " +
                      std::to_string(screenWidth) + "x" + std::to_string(screenHeight));
            return false;
        }
        // A re-mode starts from the display taken off its output.
        if (made->second.placement) {
            // The record forgets the monitor only after the server was told to delete it, so a run
            // that dies in between still has it named.
            link.checked(
                xcb_randr_delete_monitor_checked(link.connection, link.root, made->second.atom));
            link.forgetMonitor(descriptor.name);
            link.unplace(*made->second.placement);
            // Cleared so that freeOutput() no longer takes the pair for held and can choose it
            // again.
            made->second.placement.reset();
        }
        // The framebuffer only grows while the monitor changes, and takes its size after: the
        // server refuses a framebuffer smaller than a monitor it holds.
        const auto current = link.screenSize();
        const bool shrinks =
            current && (current->first > screenWidth || current->second > screenHeight);
        // The larger of both on each axis: from 4480x1600 to a wanted 5000x1080 the way leads over
        // 5000x1600.
        const auto growTo = shrinks ? std::pair{std::max(current->first, screenWidth),
                                                std::max(current->second, screenHeight)}
                                    : std::pair{screenWidth, screenHeight};
        // Before the placing, because a CRTC must fit inside the framebuffer.
        if (!link.resizeFramebuffer(growTo.first, growTo.second)) {
            Log::line("x11: the X server refused to grow its framebuffer (error " +
                      std::to_string(link.lastError) + ")");
            return false;
        }
        const auto x = static_cast<std::int16_t>(extent.first);
        std::optional<Link::Placement> placement;
        // Both steps may fail without ending the attempt: the display is then set as a monitor
        // with no output.
        if (const auto free = link.freeOutput())
            placement = link.place(*free, width, height, x);
        if (!placement && !made->second.warnedUnplaced) {
            made->second.warnedUnplaced = true;
            Log::line("x11: no free output for \"" + descriptor.name +
                      "\" — it is a monitor the pointer cannot reach");
        }
        // Not primary, so the main display stays the main one, and not automatic, since a client
        // defines it. The number of outputs is left to setMonitor(). At 220 dpi, 2560 pixels are
        // given as 296 mm.
        xcb_randr_monitor_info_t monitor{};
        monitor.name = made->second.atom;
        monitor.primary = 0;
        monitor.automatic = 0;
        monitor.x = x;
        monitor.y = 0;
        monitor.width = static_cast<std::uint16_t>(width);
        monitor.height = static_cast<std::uint16_t>(height);
        monitor.width_in_millimeters = millimetres(width, virtualDPI);
        monitor.height_in_millimeters = millimetres(height, virtualDPI);
        // Naming the output makes the server list this monitor in place of the one it would derive
        // from that output by itself.
        std::vector<xcb_randr_output_t> outputs;
        if (placement)
            outputs.push_back(placement->output);
        // The server will not replace a monitor of the same name: our old one goes first.
        link.checked(
            xcb_randr_delete_monitor_checked(link.connection, link.root, made->second.atom));
        // Recorded before it is set, with the pixels undoEarlierRun() will compare.
        link.changes.monitors.push_back(X11Changes::Monitor{descriptor.name, x, 0, width, height});
        link.keep();
        if (!link.setMonitor(monitor, outputs)) {
            Log::line("x11: the X server refused the monitor \"" + descriptor.name + "\" (error " +
                      std::to_string(link.lastError) + ")");
            // Takes the steps back: the record, the output and its mode, then the framebuffer. The
            // display keeps its id, so settings can be applied again later.
            link.forgetMonitor(descriptor.name);
            if (placement)
                link.unplace(*placement);
            made->second.settings.reset();
            // With no other monitors the extent is 0x0, which is no valid framebuffer, so the size
            // stays.
            if (extent.first > 0)
                link.resizeFramebuffer(extent.first, extent.second);
            link.refresh();
            return false;
        }
        // Possible now that the old monitor is gone and the new one fits. The display already
        // works in the larger framebuffer, so the result does not change the answer.
        if (shrinks)
            link.resizeFramebuffer(screenWidth, screenHeight);
        // Stored before the reread, because ownID() goes by the settings: otherwise the new
        // monitor would be listed under its atom as another program's.
        made->second.settings = settings;
        made->second.placement = placement;
        link.refresh();
        return true;
    });
}

// An unknown id, or one released before, does nothing. The parts still needed are copied out
// first, since erasing the entry ends its life.
void X11DisplayServer::releaseVirtualDisplay(DisplayID id) {
    link_->call([&] {
        auto& link = *link_;
        const auto made = link.virtuals.find(id);
        if (made == link.virtuals.end())
            return;
        const bool placed = made->second.settings.has_value();
        const auto atom = made->second.atom;
        const auto placement = made->second.placement;
        const std::string name = made->second.descriptor.name;
        link.virtuals.erase(made);
        // Without settings there is no monitor of ours on the server, so forgetting the entry is
        // enough.
        if (!placed)
            return;
        link.checked(xcb_randr_delete_monitor_checked(link.connection, link.root, atom));
        link.forgetMonitor(name);
        if (placement)
            link.unplace(*placement);
        // The list has not been read again yet and can still hold the released monitor, but its
        // mark as ours keeps it out of the extent.
        if (const auto extent = link.othersExtent(); extent && extent->first > 0)
            link.resizeFramebuffer(extent->first, extent->second);
        link.refresh();
    });
}

} // namespace orvanta
