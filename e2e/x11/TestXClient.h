#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta::e2e {

// The test's X server as any other client reads it: the end-to-end X11 tests look through it at
// what the host did. Not connected (`connection` null) when no X server answers. Main thread.
struct TestXClient {
    TestXClient() {
        if (auto connected = connectX11("")) {
            connection = connected->connection;
            root = connected->root;
        }
    }
    ~TestXClient() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    xcb_atom_t atom(const char* name) const {
        const auto reply = own(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // A property's 32-bit values; empty when the window has none.
    std::vector<std::uint32_t> values(xcb_window_t window, const char* name) const {
        const auto reply = own(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        std::vector<std::uint32_t> out;
        if (reply && reply->format == 32) {
            const auto* data =
                static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            out.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
        return out;
    }

    std::optional<std::uint32_t> value(xcb_window_t window, const char* name) const {
        const auto all = values(window, name);
        return all.empty() ? std::nullopt : std::optional<std::uint32_t>(all.front());
    }

    // What `xrandr --listmonitors` says.
    static std::string monitors() {
        QProcess xrandr;
        xrandr.start("xrandr", {"--listmonitors"});
        xrandr.waitForFinished(10000);
        return xrandr.readAllStandardOutput().toStdString();
    }

    // The pixels of the monitor of that name, as `xrandr --listmonitors` shows it.
    static std::optional<Rect> monitor(const std::string& name) {
        std::istringstream lines(monitors());
        static const std::regex geometry("(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (line.find(name) != std::string::npos && std::regex_search(line, match, geometry))
                return Rect{{std::stod(match[3]), std::stod(match[4])},
                            {std::stod(match[1]), std::stod(match[2])}};
        }
        return std::nullopt;
    }

    // Where the window's inside lies on the root window.
    Rect frame(xcb_window_t window) const {
        const auto geometry =
            own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        const auto at = own(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        if (!geometry || !at)
            return {};
        return Rect{{double(at->dst_x), double(at->dst_y)},
                    {double(geometry->width), double(geometry->height)}};
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

} // namespace orvanta::e2e
