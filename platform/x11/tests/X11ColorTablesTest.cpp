/*
 * Changes gamma ramps through X11ColorTables and checks the result over a second X connection, and
 * also goes the other way, so neither side is judged by its own answers. The fixture looks up one
 * monitor, the CRTC behind it and the length of that CRTC's ramp before a test body runs. The
 * tests then write a known curve with the second client, act through the tables and compare the
 * red channel. A server without usable ramps leads to a skip, because the curves need at least two
 * entries.
 */
#include "platform/x11/X11ColorTables.h"

#include "platform/x11/X11Connect.h"

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// An independent client of the test's X server (tools/x11-session): what RandR itself says.
class RandR {
public:
    RandR() {
        // The fixture holds this object as a member, so it is built before SetUp can skip for want
        // of a server. A failed connection therefore leaves the pointer null and is reported
        // through operator bool.
        if (auto connected = connectX11("")) {
            connection_ = connected->connection;
            root_ = connected->root;
            // RandR expects a client to announce its version before other requests, and the
            // monitor requests used below belong to 1.5. The reply is waited for but its content
            // is not needed.
            free(xcb_randr_query_version_reply(connection_,
                                               xcb_randr_query_version(connection_, 1, 5), nullptr));
        }
    }
    ~RandR() {
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
    }
    explicit operator bool() const { return connection_ != nullptr; }

    // The monitor driven by an output, by its name atom, and that output's CRTC.
    std::pair<DisplayID, xcb_randr_crtc_t> outputMonitor() {
        // The last argument, 1, asks for active monitors only.
        auto* monitors = xcb_randr_get_monitors_reply(
            connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
        std::pair<DisplayID, xcb_randr_crtc_t> found{0, 0};
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            // A monitor set over no output has no CRTC to test, so it is passed over. The first
            // monitor with an output ends the loop. If none has one, the pair stays {0, 0}, which
            // SetUp rejects.
            if (xcb_randr_monitor_info_outputs_length(it.data) == 0)
                continue;
            auto* output = xcb_randr_get_output_info_reply(
                connection_,
                xcb_randr_get_output_info(connection_, xcb_randr_monitor_info_outputs(it.data)[0],
                                          XCB_CURRENT_TIME),
                nullptr);
            found = {it.data->name, output->crtc};
            free(output);
            break;
        }
        free(monitors);
        return found;
    }

    // Monitor names are atoms in RandR, and the atom serves as the DisplayID. Passing 0 for
    // only-if-exists makes the server create the atom if needed, so a result does not prove that a
    // monitor of that name exists.
    DisplayID atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const DisplayID atom = reply->atom;
        free(reply);
        return atom;
    }

    std::vector<std::uint16_t> red(xcb_randr_crtc_t crtc) {
        auto* reply = xcb_randr_get_crtc_gamma_reply(
            connection_, xcb_randr_get_crtc_gamma(connection_, crtc), nullptr);
        const auto* values = xcb_randr_get_crtc_gamma_red(reply);
        // The levels lie inside the reply, so they are copied out before it is freed.
        std::vector<std::uint16_t> out(values, values + xcb_randr_get_crtc_gamma_red_length(reply));
        free(reply);
        return out;
    }

    // The three channels get the same levels, which is why reading red back is enough for the
    // tests. The checked request waits for the server's verdict, so the ramp is settled before the
    // tables look at it over their own connection.
    void set(xcb_randr_crtc_t crtc, const std::vector<std::uint16_t>& levels) {
        free(xcb_request_check(connection_, xcb_randr_set_crtc_gamma_checked(
                                                connection_, crtc,
                                                static_cast<std::uint16_t>(levels.size()),
                                                levels.data(), levels.data(), levels.data())));
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

// Builds a power curve over the full 16-bit range. With 256 entries and power 1, entry 128 is 128
// / 255 * 65535 = 32896. For a positive power the ends are 0 and 65535. At least two entries are
// needed, since a single one would divide zero by zero.
std::vector<std::uint16_t> curve(std::size_t entries, double power) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < entries; ++i)
        out.push_back(static_cast<std::uint16_t>(
            std::lround(std::pow(double(i) / double(entries - 1), power) * 65535.0)));
    return out;
}

class X11ColorTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        ASSERT_TRUE(randr);
        tables = X11ColorTables::open("");
        ASSERT_NE(tables, nullptr);
        std::tie(monitor, crtc) = randr.outputMonitor();
        ASSERT_NE(monitor, 0u);
        ASSERT_NE(crtc, 0u);
        // The ramp's length is the server's choice, so the tests take it from here and do not
        // assume a size.
        entries = randr.red(crtc).size();
        if (entries < 2)
            GTEST_SKIP() << "this X server keeps no gamma ramps";
    }

    RandR randr;
    std::shared_ptr<X11ColorTables> tables;
    DisplayID monitor = 0;
    xcb_randr_crtc_t crtc = 0;
    std::size_t entries = 0;
};

TEST_F(X11ColorTablesTest, AMonitorsTableIsItsCrtcsGammaRamp) {
    // A power other than 1 keeps this ramp apart from the identity, so an answer that ignored the
    // CRTC would not match.
    const auto own = curve(entries, 0.8);
    randr.set(crtc, own);
    EXPECT_EQ(tables->capacity(monitor), entries);
    const auto read = tables->read(monitor);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), entries);
    EXPECT_FLOAT_EQ(read->red[entries / 2], float(own[entries / 2]) / 65535.0f);

    // Dark as RandR reads it, and back exactly as it was.
    ASSERT_TRUE(tables->write(monitor, ColorTable::zeros(entries)));
    EXPECT_EQ(randr.red(crtc), std::vector<std::uint16_t>(entries, 0));
    ASSERT_TRUE(tables->write(monitor, *read));
    EXPECT_EQ(randr.red(crtc), own);

    // A table of another length is spread over the CRTC's entries.
    ASSERT_TRUE(tables->write(monitor, ColorTable::ramp(2)));
    // The two ends must be exact, while the middle may be off by one level for rounding. With 256
    // entries, index 128 is expected near 32896.
    const auto spread = randr.red(crtc);
    EXPECT_EQ(spread.front(), 0);
    EXPECT_EQ(spread.back(), 65535);
    EXPECT_NEAR(spread[entries / 2], 65535.0 * double(entries / 2) / double(entries - 1), 1.0);
}

TEST_F(X11ColorTablesTest, AMonitorWithoutACrtcHasNoTable) {
    // A monitor over no output, as the host's virtual display is one.
    ASSERT_EQ(std::system("xrandr --setmonitor Outputless 800/211x600/158+0+0 none"), 0);
    const DisplayID outputless = randr.atom("Outputless");
    EXPECT_EQ(tables->capacity(outputless), 0u);
    EXPECT_FALSE(tables->read(outputless));
    EXPECT_FALSE(tables->write(outputless, ColorTable::zeros(entries)));
    EXPECT_EQ(tables->capacity(12345), 0u);
    std::system("xrandr --delmonitor Outputless");
}

TEST_F(X11ColorTablesTest, GoingBackToTheProfileLightsOnlyBlackCrtcs) {
    const auto own = curve(entries, 1.3);
    randr.set(crtc, own);
    // A ramp the user chose stays.
    tables->restoreProfiles();
    EXPECT_EQ(randr.red(crtc), own);

    // Black, it gets the ramp this process first saw on it.
    ASSERT_TRUE(tables->read(monitor));
    randr.set(crtc, std::vector<std::uint16_t>(entries, 0));
    tables->restoreProfiles();
    EXPECT_EQ(randr.red(crtc), own);

    // Black, and never seen lit by this process: the identity ramp.
    randr.set(crtc, std::vector<std::uint16_t>(entries, 0));
    // A fresh object is opened after the ramp went black, so it has no lit ramp to return to. That
    // it yields the identity, although the fixture's tables saw the 1.3 curve, shows that the
    // memory belongs to the object.
    X11ColorTables::open("")->restoreProfiles();
    const auto identity = randr.red(crtc);
    const auto straight = curve(entries, 1.0);
    // Equal lengths are asserted first because the loop indexes both ramps. One level of
    // difference is allowed for rounding.
    ASSERT_EQ(identity.size(), entries);
    for (std::size_t i = 0; i < entries; ++i)
        EXPECT_NEAR(identity[i], straight[i], 1) << i;
}

} // namespace
} // namespace orvanta
