/*
 * Forms a one-line description of a build from its recorded keys; the revision is required for the
 * stamp, while branch and changed tree only add to it.
 */
#include "OrvantaKit/app/BuildStamp.h"

namespace orvanta {
namespace {

// Keeps an absent key apart from an empty one, so each caller picks its own fallback.
std::optional<std::string> value(const BuildInfo& info, const std::string& key) {
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::optional<BuildStamp> BuildStamp::fromInfo(const BuildInfo& info) {
    auto commit = value(info, "OVCommit");
    if (!commit || commit->empty())
        return std::nullopt;
    // Only the exact word: "yes" or "1" from a hand-edited record is not a changed tree.
    return BuildStamp{std::move(*commit), value(info, "OVBranch").value_or(""),
                      value(info, "OVDirty") == "YES"};
}

std::string BuildStamp::description() const {
    std::string text = commit;
    if (dirty)
        text += "-dirty";
    if (!branch.empty())
        text += " " + branch;
    return text;
}

std::string buildDescription(const BuildInfo& info) {
    // Only an absent version gives the dash; an empty one stays empty.
    const std::string version = value(info, "CFBundleVersion").value_or("\u2013");
    const auto stamp = BuildStamp::fromInfo(info);
    if (!stamp)
        return version;
    // With version 142, commit 3f2a91c, a changed tree and branch main this gives "142,
    // 3f2a91c-dirty main".
    return version + ", " + stamp->description();
}

} // namespace orvanta
