#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The lock screen as the accessibility interface shows it, and the pure geometry that finds where
// a click can bring its password field up without pressing a button. The system side (the lock,
// the walk of the login window's elements) is reached through `HostEnvironment::LockScreen`.
// Pure; any thread.
namespace LockScreenSearch {

struct Element {
    std::string role = "?";
    std::optional<std::string> subrole;
    std::optional<Rect> frame; // screen points, origin top left

    bool operator==(const Element&) const = default;
};

struct Tree {
    std::vector<Element> elements; // in walk order
    bool hitLimit = false;         // the walk stopped with elements still queued
    Rect screen;                   // the rectangle the walk was asked about

    bool operator==(const Tree&) const = default;
};

struct UnderPoint {
    std::optional<std::string> role;
    bool inLoginwindow = false;

    bool operator==(const UnderPoint&) const = default;
};

// Roles a click meant to reveal the password field may land on: none of them acts when clicked.
inline constexpr std::array<std::string_view, 6> clickableRoles = {
    "AXStaticText", "AXImage", "AXGroup", "AXWindow", "AXScrollArea", "AXTextArea"};
// Roles whose places the tree's description lists.
inline constexpr std::array<std::string_view, 5> describedRoles = {
    "AXButton", "AXImage", "AXStaticText", "AXTextField", "AXTextArea"};

// The first element whose subrole is "AXSecureTextField".
std::optional<std::size_t> firstPasswordField(const std::vector<Element>& elements);

// Where a click on the lock screen's background is safe: the screen's centre, or, when a button
// lies there, the middle of the gap between that button and the text above it, if the gap is at
// least a tenth of the screen's height and no button lies there either.
std::optional<Point> backgroundPoint(const std::vector<Element>& elements, Rect screen);

// The centre of the smallest image at most 300 points wide: the user's picture, not the wallpaper.
std::optional<Point> pictureImagePoint(const std::vector<Element>& elements);

// The point as fractions of the screen, "0.50,0.25"; "-" for an empty screen.
std::string describePoint(Point point, Rect screen);

// One log line: the element count, the count of each role, and where the described roles lie.
std::string describe(const Tree& tree);

} // namespace LockScreenSearch

} // namespace orvanta
