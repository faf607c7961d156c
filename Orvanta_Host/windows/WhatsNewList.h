#pragma once

#include "OrvantaKit/app/BuildStamp.h"
#include "OrvantaKit/app/ReleaseNotes.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// What the What's New window shows of the release notes, as plain values: the window lays them
// out, these decide them. Pure; any thread.
namespace WhatsNewList {

// Shown when the notes hold no release at all.
inline constexpr std::string_view emptyText = "No release notes";

// One kind of change in a release, with its changes in file order.
struct Group {
    ReleaseNotes::ChangeKind kind;
    std::vector<std::string> changes;
    bool operator==(const Group&) const = default;
};

// The releases with at least one change, in file order.
std::vector<ReleaseNotes::Release> shownReleases(const ReleaseNotes& notes);
// "Not Yet Released", or "Version " and the version.
std::string sectionTitle(const ReleaseNotes::Release& release);
// The kinds that have changes, in the order New, Improved, Fixed, Removed.
std::vector<Group> groups(const ReleaseNotes::Release& release);
// The running build for the subtitles: the build's version, "–" without one.
std::string runningBuild(const BuildInfo& info);

// A piece of a change's text: code (written between backticks in the notes) or not.
struct Piece {
    std::string text;
    bool code = false;
    bool operator==(const Piece&) const = default;
};
// The change's text in pieces, the backticks taken away; a backtick without its closing one
// stays as written.
std::vector<Piece> pieces(std::string_view change);

} // namespace WhatsNewList

} // namespace orvanta
