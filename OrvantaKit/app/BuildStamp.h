#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvanta {

// What a build records about itself, by key: "CFBundleVersion" (the version), "OVCommit",
// "OVBranch" and "OVDirty" ("YES" for a build from a changed working tree). A key may be absent.
using BuildInfo = std::map<std::string, std::string>;

// Where a build came from: the source revision, its branch and whether the working tree had
// changes. A value; any thread.
struct BuildStamp {
    std::string commit;
    std::string branch;
    bool dirty = false;

    // None without a commit, or with an empty one.
    static std::optional<BuildStamp> fromInfo(const BuildInfo& info);
    // "3f2a91c-dirty main": the commit, "-dirty" for a changed tree, the branch when known.
    std::string description() const;

    bool operator==(const BuildStamp&) const = default;
};

// The build in one line, as the log's first line and the About panel show it: the version
// ("–" without one), then ", " and the stamp's description when there is a stamp.
std::string buildDescription(const BuildInfo& info);

} // namespace orvanta
