#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The lock screen as the accessibility interface shows it.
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

} // namespace LockScreenSearch

} // namespace orvanta
