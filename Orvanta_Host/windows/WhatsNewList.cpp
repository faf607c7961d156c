/*
 * Picks and orders the parts of the release notes that get shown, without touching any widget. A
 * release passes `shownReleases`, its changes are sorted by kind in `groups`, and each change's
 * text is then cut into code and ordinary text by `pieces`.
 */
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
    // The outer loop fixes the order of the kinds, the inner one keeps file order within a kind.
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

std::vector<WhatsNewList::Piece> WhatsNewList::pieces(std::string_view change) {
    std::vector<Piece> out;
    const auto add = [&out](std::string_view text, bool code) {
        // Empty pieces are dropped, so two backticks side by side leave nothing.
        if (!text.empty())
            out.push_back({std::string(text), code});
    };
    while (!change.empty()) {
        const auto open = change.find('`');
        // Without an opening backtick this is `npos` too, so the one test below covers both a
        // missing opening and a missing closing one.
        const auto close = open == std::string_view::npos ? open : change.find('`', open + 1);
        if (close == std::string_view::npos) {
            add(change, false);
            break;
        }
        add(change.substr(0, open), false);
        add(change.substr(open + 1, close - open - 1), true);
        // Goes on after the closing backtick: "a `b` c" gives "a ", then "b" as code, then " c".
        change.remove_prefix(close + 1);
    }
    return out;
}

} // namespace orvanta
