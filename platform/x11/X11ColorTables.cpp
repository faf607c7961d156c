/*
 * Reads, writes and restores gamma ramps over RandR, turning the server's 16-bit levels into
 * floats from 0 to 1 and back. Reading, writing and asking the capacity each look up the monitor's
 * CRTCs afresh, so a layout changed between calls is followed. Link holds the connection and the
 * first lit ramp seen on each CRTC: reads and writes both note it there, and restoreProfiles draws
 * on it to relight black CRTCs. The requests wait for their replies, so a call costs several round
 * trips.
 */
#include "platform/x11/X11ColorTables.h"

#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvanta {
namespace {

// A CRTC's ramp as the server keeps it: 16-bit levels.
struct Ramp {
    std::vector<std::uint16_t> red, green, blue;

    // An empty ramp is not dark: all_of is true for an empty list, so without the first test a
    // ramp with no entries would pass for a black one.
    bool dark() const {
        const auto zero = [](const std::vector<std::uint16_t>& levels) {
            return std::all_of(levels.begin(), levels.end(), [](auto v) { return v == 0; });
        };
        return !red.empty() && zero(red) && zero(green) && zero(blue);
    }
};

std::uint16_t level16(float level) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(level, 0.0f, 1.0f) * 65535.0f));
}

// The levels of a table of any length at `entries` evenly spaced inputs, linearly between its
// neighbouring entries: a table kept from a CRTC of another size still fits.
std::vector<std::uint16_t> resampled(const std::vector<float>& levels, std::size_t entries) {
    std::vector<std::uint16_t> out(entries, 0);
    if (levels.empty())
        return out;
    for (std::size_t i = 0; i < entries; ++i) {
        // A table of the right size is taken entry by entry, and a single level fills the whole
        // ramp.
        if (levels.size() == entries || levels.size() == 1) {
            out[i] = level16(levels[levels.size() == 1 ? 0 : i]);
            continue;
        }
        // The table's two ends land on the ramp's two ends. With levels 0, 0.5, 1 and 5 entries, i
        // = 1 lies at 1 * 2 / 4 = 0.5, halfway between the first two levels: 0.25, stored as
        // 16384. A ramp of one entry takes the first level, since entries - 1 would divide by
        // zero.
        const double at = entries > 1 ? double(i) * double(levels.size() - 1) / double(entries - 1)
                                      : 0.0;
        const auto below = static_cast<std::size_t>(std::floor(at));
        // At the last input `below` is already the last index; the limit keeps `above` inside the
        // table.
        const std::size_t above = std::min(below + 1, levels.size() - 1);
        const double share = at - double(below);
        out[i] = level16(static_cast<float>(levels[below] * (1.0 - share) + levels[above] * share));
    }
    return out;
}

std::vector<float> levels(const std::uint16_t* values, int count) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        out.push_back(float(values[i]) / 65535.0f);
    return out;
}

} // namespace

// Owns the connection and closes it when destroyed, so an X11ColorTables dropped halfway through
// open needs no cleanup of its own.
struct X11ColorTables::Link {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    // Each CRTC's ramp as this process first found it lit: what a black CRTC goes back to.
    std::map<xcb_randr_crtc_t, Ramp> firstSeen;

    ~Link() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // The CRTCs that drive the monitor named by that atom; none for an unknown monitor.
    std::vector<xcb_randr_crtc_t> crtcsOf(DisplayID display) const {
        std::vector<xcb_randr_crtc_t> crtcs;
        // The final 1 asks for active monitors only.
        auto reply = own(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
        if (!reply)
            return crtcs;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name != display)
                continue;
            const int count = xcb_randr_monitor_info_outputs_length(it.data);
            const auto* outputs = xcb_randr_monitor_info_outputs(it.data);
            for (int i = 0; i < count; ++i) {
                auto output = own(xcb_randr_get_output_info_reply(
                    connection,
                    xcb_randr_get_output_info(connection, outputs[i], XCB_CURRENT_TIME), nullptr));
                // An output that is off has no CRTC. Mirrored outputs can share one, which is
                // listed once so that a write sets it once.
                if (output && output->crtc != XCB_NONE &&
                    std::find(crtcs.begin(), crtcs.end(), output->crtc) == crtcs.end())
                    crtcs.push_back(output->crtc);
            }
            break;
        }
        return crtcs;
    }

    // Zero also stands for a request that failed; write counts such a CRTC as not written.
    std::size_t gammaSize(xcb_randr_crtc_t crtc) const {
        auto reply = own(xcb_randr_get_crtc_gamma_size_reply(
            connection, xcb_randr_get_crtc_gamma_size(connection, crtc), nullptr));
        return reply ? reply->size : 0;
    }

    std::optional<Ramp> readRamp(xcb_randr_crtc_t crtc) const {
        auto reply = own(xcb_randr_get_crtc_gamma_reply(
            connection, xcb_randr_get_crtc_gamma(connection, crtc), nullptr));
        if (!reply || reply->size == 0)
            return std::nullopt;
        // The levels are copied because the pointers lead into the reply, which is freed on
        // return.
        const auto take = [](const std::uint16_t* values, int count) {
            return std::vector<std::uint16_t>(values, values + std::max(count, 0));
        };
        Ramp ramp{take(xcb_randr_get_crtc_gamma_red(reply.get()),
                       xcb_randr_get_crtc_gamma_red_length(reply.get())),
                  take(xcb_randr_get_crtc_gamma_green(reply.get()),
                       xcb_randr_get_crtc_gamma_green_length(reply.get())),
                  take(xcb_randr_get_crtc_gamma_blue(reply.get()),
                       xcb_randr_get_crtc_gamma_blue_length(reply.get()))};
        // Each channel must have the announced size: writeRamp sends red's size for the three, and
        // that many levels are read from each array.
        if (ramp.red.size() != reply->size || ramp.green.size() != reply->size ||
            ramp.blue.size() != reply->size)
            return std::nullopt;
        return ramp;
    }

    // The checked request waits for the server's verdict, so a refusal comes back as false here
    // instead of landing in the event queue.
    bool writeRamp(xcb_randr_crtc_t crtc, const Ramp& ramp) const {
        auto error = own(xcb_request_check(
            connection, xcb_randr_set_crtc_gamma_checked(
                            connection, crtc, static_cast<std::uint16_t>(ramp.red.size()),
                            ramp.red.data(), ramp.green.data(), ramp.blue.data())));
        return !error;
    }

    // Dark ramps are passed over and a noted one is kept, so neither a blackened screen nor a
    // later tint replaces what restoreProfiles goes back to.
    void noteFirstSeen(xcb_randr_crtc_t crtc, const Ramp& ramp) {
        if (!ramp.dark() && !firstSeen.contains(crtc))
            firstSeen[crtc] = ramp;
    }
};

std::shared_ptr<X11ColorTables> X11ColorTables::open(const std::string& displayName) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    std::shared_ptr<X11ColorTables> tables(new X11ColorTables());
    // Link takes the connection before the checks below, so that their early returns close it.
    tables->link_ = std::make_unique<Link>();
    tables->link_->connection = connected->connection;
    tables->link_->root = connected->root;
    const auto* extension = xcb_get_extension_data(connected->connection, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0)
        return nullptr;
    // Monitors need RandR 1.5; the version must be asked before any other RandR request.
    auto version = own(xcb_randr_query_version_reply(
        connected->connection, xcb_randr_query_version(connected->connection, 1, 5), nullptr));
    // Version 1.4 is turned away; 1.5 and 1.6 pass.
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return nullptr;
    return tables;
}

X11ColorTables::~X11ColorTables() = default;

std::size_t X11ColorTables::capacity(DisplayID display) const {
    const auto crtcs = link_->crtcsOf(display);
    return crtcs.empty() ? 0 : link_->gammaSize(crtcs.front());
}

std::optional<ColorTable> X11ColorTables::read(DisplayID display) const {
    const auto crtcs = link_->crtcsOf(display);
    if (crtcs.empty())
        return std::nullopt;
    const auto ramp = link_->readRamp(crtcs.front());
    if (!ramp)
        return std::nullopt;
    // This works in a const method because the constness of the pointer does not reach the Link it
    // points to.
    link_->noteFirstSeen(crtcs.front(), *ramp);
    const int count = static_cast<int>(ramp->red.size());
    return ColorTable{levels(ramp->red.data(), count), levels(ramp->green.data(), count),
                      levels(ramp->blue.data(), count)};
}

bool X11ColorTables::write(DisplayID display, const ColorTable& table) {
    const auto crtcs = link_->crtcsOf(display);
    // A table that is empty or has channels of unequal length is refused before a CRTC is touched.
    if (crtcs.empty() || table.size() == 0 || table.green.size() != table.size() ||
        table.blue.size() != table.size())
        return false;
    bool all = true;
    for (const auto crtc : crtcs) {
        // The CRTCs of one monitor may have ramps of different sizes, so the table is fitted to
        // each. One without a ramp makes the result false, yet the rest are still written.
        const std::size_t entries = link_->gammaSize(crtc);
        if (entries == 0) {
            all = false;
            continue;
        }
        // This must come before the write: once the CRTC is blackened, the lit ramp it had can no
        // longer be read.
        if (const auto before = link_->readRamp(crtc))
            link_->noteFirstSeen(crtc, *before);
        const Ramp ramp{resampled(table.red, entries), resampled(table.green, entries),
                        resampled(table.blue, entries)};
        // The write stands left of the &&, so it is still made after an earlier CRTC failed.
        all = link_->writeRamp(crtc, ramp) && all;
    }
    return all;
}

void X11ColorTables::restoreProfiles() {
    // The "current" request returns what the server already knows, without probing the outputs.
    // Going by the screen's CRTCs rather than by monitor also reaches a black CRTC that no monitor
    // lists.
    auto resources = own(xcb_randr_get_screen_resources_current_reply(
        link_->connection, xcb_randr_get_screen_resources_current(link_->connection, link_->root),
        nullptr));
    if (!resources)
        return;
    const auto* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        const auto crtc = crtcs[i];
        const auto now = link_->readRamp(crtc);
        if (!now || !now->dark())
            continue;
        const auto seen = link_->firstSeen.find(crtc);
        // A noted ramp is used only while the CRTC's size is unchanged: one of 256 entries does
        // not go back to a CRTC that now has 1024, which gets the identity ramp below.
        if (seen != link_->firstSeen.end() && seen->second.red.size() == now->red.size()) {
            link_->writeRamp(crtc, seen->second);
            continue;
        }
        const auto identity = ColorTable::ramp(now->red.size());
        link_->writeRamp(crtc, Ramp{resampled(identity.red, now->red.size()),
                                    resampled(identity.green, now->red.size()),
                                    resampled(identity.blue, now->red.size())});
    }
}

} // namespace orvanta
