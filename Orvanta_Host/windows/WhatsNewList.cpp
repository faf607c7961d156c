#include "Orvanta_Host/windows/WhatsNewList.h"

namespace orvanta {

std::vector<ReleaseNotes::Release> WhatsNewList::shownReleases(const ReleaseNotes& notes) {
    std::vector<ReleaseNotes::Release> shown;
    for (const auto& release : notes.releases)
        if (!release.changes.empty())
            shown.push_back(release);
    return shown;
}

std::string WhatsNewList::sectionTitle(const ReleaseNotes::Release& release) {
    if (!release.isReleased())
        return "Not Yet Released";
    return "Version " + release.version;
}

std::vector<WhatsNewList::Group> WhatsNewList::groups(const ReleaseNotes::Release& release) {
    std::vector<Group> grouped;
    for (const auto kind : ReleaseNotes::allKinds) {
        Group group{kind, {}};
        for (const auto& change : release.changes)
            if (change.kind == kind)
                group.changes.push_back(change.text);
        if (!group.changes.empty())
            grouped.push_back(std::move(group));
    }
    return grouped;
}

std::string WhatsNewList::runningBuild(const BuildInfo& info) {
    const auto found = info.find("CFBundleVersion");
    if (found == info.end())
        return "\u2013";
    return found->second;
}

} // namespace orvanta
