/*
 * Runs the real install script with --remove against a throwaway prefix and home, and checks what
 * goes and what stays. Each test starts from a fresh `cmake --install` of this build and three
 * user files in the home; it then adds the login entries or the lock it is about. remove() runs
 * the script in an environment that points at that home, keeps its output in `said` and gives back
 * the exit code. The tests then compare the files left on disk and look in `said` for the
 * messages.
 */
#include "Orvanta_Host/launch/LaunchAgent.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A user's home with the host installed in a prefix of its own from this build, and what the
// host left there: Start at Login's entry (or an earlier version's unit), the settings, the log
// and the data folder.
class InstallScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // The process id keeps test programs running side by side apart; the removal below clears
        // what an ended run with the same id left behind.
        root = fs::temp_directory_path() / ("orvanta-install-" + std::to_string(::getpid()));
        fs::remove_all(root);
        prefix = root / "prefix";
        home = root / "home";
        QProcess install;
        install.start("cmake", {"--install", ORVANTA_BUILD_DIR, "--prefix",
                                QString::fromStdString(prefix.string())});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        // These lie where the XDG defaults put them under a home, which is why remove() takes the
        // XDG variables out of the environment.
        write(home / ".config/Orvanta Host/settings.ini", "[General]\nhevcCheck=no\n");
        write(home / ".local/state/Orvanta Host/Orvanta Host.log", "07:32.415 host: listening\n");
        write(home / ".local/share/Orvanta Host/devices.json", "{}\n");
    }
    void TearDown() override { fs::remove_all(root); }

    // Makes the missing parent folders and replaces a file already there. The stream is a
    // temporary, so the text is written out and the file closed by the end of the statement.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    fs::path program() const { return prefix / "bin/orvanta-host"; }
    fs::path entry() const { return home / ".config/autostart/com.velmora.orvanta.host.desktop"; }
    fs::path unit() const { return home / ".config/systemd/user/com.velmora.orvanta.host.service"; }
    // The link systemd makes when a user unit wanted by default.target is enabled.
    fs::path unitLink() const {
        return home / ".config/systemd/user/default.target.wants/com.velmora.orvanta.host.service";
    }

    // Runs scripts/install --remove on the prefix as the home's user, given as `given` from the
    // folder `from`; its exit code.
    int remove() { return remove(prefix.string(), root); }
    int remove(const std::string& given, const fs::path& from) {
        QProcess script;
        auto environment = QProcessEnvironment::systemEnvironment();
        // Left set, these could name folders or a user other than the test's home, and the script
        // would work on the real ones.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "SUDO_USER"})
            environment.remove(name);
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        environment.insert("TMPDIR", QString::fromStdString((root / "tmp").string()));
        script.setProcessEnvironment(environment);
        script.setWorkingDirectory(QString::fromStdString(from.string()));
        script.start("bash", {ORVANTA_INSTALL_SCRIPT, "--remove", QString::fromStdString(given)});
        // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
        // function that returns an int.
        EXPECT_TRUE(script.waitForFinished(30000));
        // Standard output comes first, then standard error, whatever order the script wrote them
        // in; tests search for a message, not for its place.
        said = script.readAllStandardOutput().toStdString() +
               script.readAllStandardError().toStdString();
        return script.exitCode();
    }
    // Folders are not listed, so empty ones left behind don't count as files. The folder itself
    // must exist: the iterator throws on a missing one.
    std::vector<fs::path> filesIn(const fs::path& folder) const {
        std::vector<fs::path> files;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (!item.is_directory())
                files.push_back(item.path());
        return files;
    }

    fs::path root;
    fs::path prefix;
    fs::path home;
    // What the last remove() printed, replaced by each call and shown when a check fails.
    std::string said;
};

TEST_F(InstallScriptTest, RemovesWhatItInstalledAndStartAtLoginLeavingWhatTheUserKeeps) {
    write(entry(), LaunchAgent::autostartText(program().string()));
    write(unit(), "[Service]\nExecStart=\"" + program().string() + "\"\n");
    fs::create_directories(unitLink().parent_path());
    fs::create_symlink(unit(), unitLink());

    ASSERT_EQ(remove(), 0) << said;
    EXPECT_EQ(filesIn(prefix), std::vector<fs::path>{}) << said;
    // symlink_status looks at the link itself. A plain exists() follows it, and would call the
    // unit's link gone as soon as the unit is, even with the link still there.
    for (const auto& gone : {entry(), unit(), unitLink()})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    // The paired devices, the settings and the log are the user's.
    auto kept = filesIn(home);
    // A directory is read in no fixed order; sorted, the three paths come as .config,
    // .local/share, .local/state, the order of the list below.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<fs::path>{home / ".config/Orvanta Host/settings.ini",
                                           home / ".local/share/Orvanta Host/devices.json",
                                           home / ".local/state/Orvanta Host/Orvanta Host.log"}));
    EXPECT_NE(said.find("The data folder stays: " + (home / ".local/share/Orvanta Host").string()),
              std::string::npos)
        << said;
}

// The prefix as a person may type it: through a link (the host names itself by the resolved
// path in its entry), with a trailing slash, or relative to the folder the script is run from.
TEST_F(InstallScriptTest, RemovesWhatItInstalledWhicheverWayThePrefixIsWritten) {
    const auto link = root / "linked";
    fs::create_directory_symlink(prefix, link);
    const auto below = root / "below";
    fs::create_directories(below);
    struct Case {
        std::string given;
        fs::path from;
    };
    // All four lead to root/prefix: "prefix" is taken from root, and "../prefix" from root/below
    // goes up one folder first.
    for (const auto& c : {Case{link.string(), root}, Case{prefix.string() + "/", root},
                          Case{"prefix", root}, Case{"../prefix", below}}) {
        SCOPED_TRACE(c.given);
        // The round before emptied the prefix, so each round installs again.
        QProcess install;
        install.start("cmake", {"--install", ORVANTA_BUILD_DIR, "--prefix",
                                QString::fromStdString(prefix.string())});
        ASSERT_TRUE(install.waitForFinished(60000));
        write(entry(), LaunchAgent::autostartText(program().string()));

        ASSERT_EQ(remove(c.given, c.from), 0) << said;
        EXPECT_EQ(filesIn(prefix), std::vector<fs::path>{}) << said;
        EXPECT_FALSE(fs::exists(entry())) << said;
    }
}

TEST_F(InstallScriptTest, StartAtLoginForAnotherProgramStays) {
    // The last two begin with the installed program's whole path, as in bin/orvanta-host-old, so a
    // match on the beginning alone would take them for this host's entry. The one with a space
    // also needs the name read past the blank.
    for (const auto& other : {std::string("/opt/elsewhere/bin/orvanta-host"),
                              program().string() + "-old", program().string() + " old"}) {
        SCOPED_TRACE(other);
        const std::string text = LaunchAgent::autostartText(other);
        write(entry(), text);
        ASSERT_EQ(remove(), 0) << said;
        EXPECT_FALSE(fs::exists(program()));
        // Compared to the last byte: the entry must be left unchanged, not merely present.
        std::ifstream kept(entry());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    }
}

TEST_F(InstallScriptTest, RemovesNothingWhileTheHostRunsOrWhereNothingIsInstalled) {
    const auto lock = home / ".local/share/Orvanta Host/running.lock";
    write(lock, "");
    // flock works on a read-only descriptor. O_CLOEXEC keeps the script from inheriting it, so the
    // test alone holds the lock and the close below releases it.
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(remove(), 1);
    EXPECT_NE(said.find("Orvanta Host is running: quit it"), std::string::npos) << said;
    ::close(held);
    EXPECT_TRUE(fs::exists(program()));

    // With the lock released and the prefix gone, there is nothing to remove; that counts as
    // success, exit code 0, and is said in words.
    fs::remove_all(prefix);
    EXPECT_EQ(remove(), 0);
    EXPECT_NE(said.find("Nothing of Orvanta Host is installed in " + prefix.string()),
              std::string::npos)
        << said;
    EXPECT_TRUE(fs::exists(home / ".config/Orvanta Host/settings.ini"));
    EXPECT_TRUE(fs::exists(home / ".local/state/Orvanta Host/Orvanta Host.log"));
}

} // namespace
} // namespace orvanta
