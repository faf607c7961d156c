/*
 * Tests the desktop side of the host: which settings program is chosen for a page, and whether
 * revealing the host's folder reports the truth. The first test is a table run against a made-up
 * set of installed programs. The second puts a small shell script named xdg-open on the PATH,
 * sends the process's own output to a file and reads that file back, so it sees what a child
 * process would write into the log. It changes the process's PATH and output, and puts both back.
 */
#include "Orvanta_Host/app/AppWorkspace.h"

#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/testing/GuiTestApp.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace orvanta {
namespace {

// A PATH holding these programs, each in /usr/bin.
auto installed(std::set<std::string> programs) {
    // The lambda owns the set, so it stays usable after the call that made it.
    return [programs = std::move(programs)](const std::string& name) -> std::optional<std::string> {
        if (!programs.contains(name))
            return std::nullopt;
        return "/usr/bin/" + name;
    };
}

TEST(DesktopSettings, TheRunningDesktopsProgramComesFirstAndOnlyAnInstalledOneCounts) {
    struct Case {
        SettingsPage page;
        std::string desktop;
        std::set<std::string> programs;
        std::optional<SettingsProgram> found;
    };
    // With both installed, only the desktop's name can decide between them. "ubuntu:GNOME" shows
    // that a name within a colon-separated list counts.
    const std::set<std::string> both{"gnome-control-center", "systemsettings"};
    const Case cases[] = {
        {SettingsPage::users, "ubuntu:GNOME", both,
         SettingsProgram{"GNOME", "/usr/bin/gnome-control-center", {"user-accounts"}}},
        {SettingsPage::users, "KDE", both,
         SettingsProgram{"KDE", "/usr/bin/systemsettings", {"kcm_sddm"}}},
        // Another desktop: the first installed, in the table's order.
        {SettingsPage::accessibility,
         "XFCE",
         {"systemsettings"},
         SettingsProgram{"KDE", "/usr/bin/systemsettings", {"kcm_access"}}},
        {SettingsPage::users,
         "X-Cinnamon",
         {"lightdm-settings"},
         SettingsProgram{"X-Cinnamon", "/usr/bin/lightdm-settings", {}}},
        // Nothing installed, or nothing for that page: no program, so no button.
        {SettingsPage::users, "GNOME", {}, std::nullopt},
        {SettingsPage::privacy, "KDE", {"systemsettings"}, std::nullopt},
        {SettingsPage::accessibility, "", {"xdg-open"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopSettings::find(c.page, c.desktop, installed(c.programs)), c.found)
            << c.desktop << " " << static_cast<int>(c.page);
}

// Standard output and error go to a file while it lives, as the host's go to its log.
class OutputToFile {
public:
    explicit OutputToFile(const std::filesystem::path& file) {
        // Text still buffered belongs to the old output; unflushed, it would land in the file
        // after the switch.
        std::fflush(nullptr);
        // Close-on-exec holds for this descriptor alone. The copies dup2 puts on 1 and 2 don't
        // inherit it, so a child process does get the file as its output unless its starter
        // redirects it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        out_ = ::dup(STDOUT_FILENO);
        err_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~OutputToFile() {
        // Flushed while 1 and 2 still lead to the file, so that what was printed meanwhile ends up
        // there.
        std::fflush(nullptr);
        ::dup2(out_, STDOUT_FILENO);
        ::dup2(err_, STDERR_FILENO);
        ::close(out_);
        ::close(err_);
    }

private:
    int out_;
    int err_;
};

TEST(AppWorkspace, RevealSaysWhetherTheFolderShowedAndKeepsTheOpenersWordsOutOfTheLog) {
    test::guiApp();
    // The process id keeps runs at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvanta-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // An xdg-open that talks, as a browser it starts does, and ends as the test says.
    {
        std::ofstream opener(folder / "xdg-open");
        opener << "#!/bin/sh\necho opener says hello\necho opener complains >&2\n"
                  "exit \"$(/bin/cat \"${0%/*}/status\")\"\n";
    }
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(folder.string()));

    const struct {
        const char* status;
        bool shown;
    } cases[] = {{"0", true}, {"3", false}};
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the status is on disk before
        // the opener reads it.
        std::ofstream(folder / "status") << c.status;
        Log::Capture log;
        std::optional<bool> shown;
        {
            OutputToFile output(folder / "output");
            const auto workspace = AppWorkspace::live();
            EXPECT_TRUE(workspace->reveals());
            workspace->reveal("/opt/orvanta/bin/orvanta-host",
                              [&](bool answer) { shown = answer; });
            // The answer waits for the opener to end, so events must run meanwhile; ten seconds
            // bounds a hang.
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 10000));
        }
        EXPECT_EQ(shown, c.shown) << c.status;
        // Status 0 must leave no such line and status 3 must leave one, naming the folder rather
        // than the program in it.
        EXPECT_EQ(log.contains("host-app: the file manager can't show /opt/orvanta/bin"), !c.shown);
        std::ifstream written(folder / "output");
        const std::string output((std::istreambuf_iterator<char>(written)), {});
        // Both of the script's lines hold "opener", so one search covers its output and its
        // errors.
        EXPECT_EQ(output.find("opener"), std::string::npos) << output;
    }

    // Without xdg-open nothing is offered, and asking all the same says nothing showed.
    std::filesystem::remove(folder / "xdg-open");
    // Made after the script is gone, so this workspace finds no opener at all.
    const auto bare = AppWorkspace::live();
    EXPECT_FALSE(bare->reveals());
    std::optional<bool> shown;
    bare->reveal("/opt/orvanta/bin/orvanta-host", [&](bool answer) { shown = answer; });
    // No events run in between: the refusal comes before reveal returns.
    EXPECT_EQ(shown, false);

    // The checks above don't end the test when they fail, so later tests get their PATH back
    // either way.
    qputenv("PATH", path);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvanta
