#include "OrvantaHostCore/app/LogFile.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/transport/tests/QtTestApp.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <QDir>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// How long a line of the host's may take to appear before the test gives up on it.
constexpr int waitLimitMs = 20000;

fs::path runtimeFolder() {
    return fs::temp_directory_path() / ("orvanta-host-runtime-" + std::to_string(::getpid()));
}

// The host program on a data folder of its own, its settings beside it, without a display server
// unless `display` names one; with `wrapper`, that program starts the host with its arguments.
class Host {
public:
    // `inChild` runs in the child just before the host program starts.
    explicit Host(const fs::path& data, const QStringList& more = {},
                  std::function<void()> inChild = {}, const QString& display = {},
                  const QString& wrapper = {},
                  const std::function<void(QProcessEnvironment&)>& adjust = {})
        : log(data / "state" / "Orvanta Host" / "Orvanta Host.log") {
        // Earlier runs' lines are not this run's.
        std::error_code none;
        logStart = fs::file_size(log, none);
        if (none)
            logStart = 0;
        test::qtApp();
        process.setProgram(wrapper.isEmpty() ? QStringLiteral(ORVANTA_HOST_PROGRAM) : wrapper);
        // Outside a private network the host must not announce itself.
        process.setArguments(
            (wrapper.isEmpty() ? QStringList{}
                               : QStringList{QStringLiteral(ORVANTA_HOST_PROGRAM)}) +
            QStringList{QStringLiteral("--data-folder"), QString::fromStdString(data),
                        QStringLiteral("--no-advert")} +
            more);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((data / "config").string()));
        environment.insert("XDG_STATE_HOME", QString::fromStdString((data / "state").string()));
        // The running copies' records, private to the test program.
        const auto runtime = runtimeFolder();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        if (adjust)
            adjust(environment);
        process.setProcessEnvironment(environment);
        // As from a shell: this test program ignores SIGPIPE, and children would inherit that.
        process.setChildProcessModifier([inChild] {
            std::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
            if (inChild)
                inChild();
        });
        process.start();
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Host() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits until the log holds `text`; the log so far.
    std::string waitFor(const std::string& text) {
        // A sanitized host on a busy machine takes seconds to get as far as listening.
        test::runUntil(
            [&] {
                output = logText();
                return output.find(text) != std::string::npos;
            },
            waitLimitMs);
        return output;
    }
    // What this run logged.
    std::string logText() const {
        std::ifstream in(log, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(logStart));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Sends the signal; the exit code, or -1 when the host did not end normally.
    int stop(int signal) {
        // A host that already ended has no pid, and kill(0) would hit the test's own group.
        const auto pid = static_cast<pid_t>(process.processId());
        if (pid <= 0)
            return -1;
        ::kill(pid, signal);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    fs::path log;
    std::uintmax_t logStart = 0;
    QProcess process;
    std::string output;
};

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("orvanta-host-" + std::to_string(::getpid()));
        fs::remove_all(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        fs::remove_all(runtimeFolder());
    }
    fs::path folder;
};

std::string fingerprintIn(const std::string& output) {
    static const std::regex ready(
        "host: identity key ready \\(Keychain\\), fingerprint ([0-9a-f]{16})\n");
    std::smatch match;
    if (!std::regex_search(output, match, ready))
        return "";
    return match[1];
}

const std::string reach = "host: same Wi-Fi only — this build has no rendezvous address\n";

TEST_F(HostProgramTest, RunsUntilSigtermAndKeepsItsKeyAcrossRuns) {
    std::string first;
    {
        Host host(folder);
        const auto output = host.waitFor(reach);
        first = fingerprintIn(output);
        EXPECT_NE(first, "") << output;
        EXPECT_EQ(host.process.state(), QProcess::Running);
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    Host again(folder);
    EXPECT_EQ(fingerprintIn(again.waitFor(reach)), first);
    EXPECT_EQ(again.stop(SIGINT), 0);
}

TEST_F(HostProgramTest, ABrokenKeyStoreLeavesTheHostRunning) {
    const FileSecretStore store(folder / FileSecretStore::folderName);
    fs::create_directories(folder / FileSecretStore::folderName);
    std::ofstream(store.itemFile({KeychainIdentityStore::defaultService, "host"})) << "{";
    Host host(folder);
    const auto output = host.waitFor("host: same Wi-Fi only — no identity key\n");
    EXPECT_TRUE(std::regex_search(
        output, std::regex("host: identity key unavailable \\(.+\\) — pairing can't start on "
                           "this Mac\n")))
        << output;
    EXPECT_FALSE(host.process.waitForFinished(300));
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

// Whoever else can place or swap a file in the host's folders can hand it a key of theirs and a
// device list signed with it: the host refuses such a folder with one line and never listens.
TEST_F(HostProgramTest, RefusesAFolderAnotherUserControls) {
    const auto secrets = folder / FileSecretStore::folderName;
    const auto logs = folder / "state" / "Orvanta Host";
    const auto settings = folder / "config" / "Orvanta Host";
    const auto open = folder / "open";
    const auto planted = folder.parent_path() / (folder.filename().string() + ".item");
    const auto makeKey = [&] {
        KeychainIdentityStore keys(std::make_shared<FileSecretStore>(secrets), "host");
        keys.save(Bytes(32, 7));
        return FileSecretStore(secrets).itemFile({KeychainIdentityStore::defaultService, "host"});
    };
    const auto othersFolder = [](const fs::path& f) {
        fs::create_directories(f);
        fs::permissions(f, fs::perms(0700));
        ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    };
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void()> spoil;
        std::string what;
        fs::path named;
        std::string problem;
        fs::path data;
    } cases[] = {
        {"another user's data folder", true, [&] { othersFolder(folder); }, "data", folder,
         "belongs to another user (uid 65534)", folder},
        // A group the user's own private group is not.
        {"a secrets folder its group may write", true,
         [&] {
             makeKey();
             fs::permissions(secrets, fs::perms(0770));
             ASSERT_EQ(::chown(secrets.c_str(), ::geteuid(), 65534), 0);
         },
         "secrets", secrets, "can be changed by other users (mode 0770)", folder},
        {"a key item that is a link", false,
         [&] {
             const auto item = makeKey();
             fs::rename(item, planted);
             fs::create_symlink(planted, item);
         },
         "secrets", secrets, ".item, a symbolic link", folder},
        {"a secrets folder that is a file", false,
         [&] {
             fs::create_directories(folder);
             std::ofstream(secrets) << "not a folder";
         },
         "secrets", secrets, "is not a folder", folder},
        {"another user's log folder", true, [&] { othersFolder(logs); }, "log", logs,
         "belongs to another user (uid 65534)", folder},
        {"another user's settings folder", true, [&] { othersFolder(settings); }, "settings",
         settings, "belongs to another user (uid 65534)", folder},
        {"another user's link where the log should be", true,
         [&] {
             fs::create_directories(logs);
             std::ofstream(planted) << "someone's file\n";
             fs::create_symlink(planted, logs / "Orvanta Host.log");
             ASSERT_EQ(::lchown((logs / "Orvanta Host.log").c_str(), 65534, 65534), 0);
         },
         "log", logs, "holds Orvanta Host.log, a symbolic link owned by another user (uid 65534)",
         folder},
        {"a link to a FIFO where the settings should be", false,
         [&] {
             fs::create_directories(settings);
             ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
             fs::create_symlink(planted, settings / "settings.ini");
         },
         "settings", settings,
         "holds settings.ini, a symbolic link whose target is not a regular file", folder},
        {"a FIFO where the settings should be", false,
         [&] {
             fs::create_directories(settings);
             ASSERT_EQ(::mkfifo((settings / "settings.ini").c_str(), 0600), 0);
         },
         "settings", settings, "holds settings.ini, not a regular file", folder},
        // Another user may make the folders there first, and the file in them.
        {"a settings link into a folder not made yet in a sticky folder all may write", false,
         [&] {
             fs::create_directories(settings);
             fs::create_directories(open);
             fs::permissions(open, fs::perms(01777));
             fs::create_symlink(open / "later" / "settings.ini", settings / "settings.ini");
         },
         "settings", settings,
         "holds settings.ini, a symbolic link to a file not made yet in " +
             (fs::canonical(fs::temp_directory_path()) / folder.filename() / "open").string() +
             ", which other users can change (mode 1777)",
         folder},
        {"a data folder in a folder all may write", false,
         [&] {
             fs::create_directories(open);
             fs::permissions(open, fs::perms(0777));
         },
         "data", open / "data",
         "lies in " +
             (fs::canonical(fs::temp_directory_path()) / folder.filename() / "open").string() +
             ", which other users can change (mode 0777)",
         open / "data"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        fs::remove_all(folder);
        fs::remove(planted);
        c.spoil();
        Host host(c.data);
        ASSERT_TRUE(host.process.waitForFinished(10000)) << c.name;
        EXPECT_EQ(host.process.exitCode(), 1) << c.name;
        const std::string line = "the " + c.what + " folder " + c.named.string() + " ";
        const std::string said = host.process.readAllStandardError().toStdString();
        EXPECT_EQ(said.rfind("orvanta-host: " + line, 0), 0u) << c.name << "\n" << said;
        EXPECT_TRUE(said.ends_with(c.problem + " — not starting\n")) << c.name << "\n" << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << "\n" << said;
        EXPECT_EQ(host.logText().find("host: listening"), std::string::npos) << c.name;
        // Whoever started it from the desktop finds the reason in the log, wherever one can be
        // written: here the log's folder lies in the data folder, so another user's data folder
        // is no place for it either.
        if (c.what == "secrets" || c.what == "settings") {
            const auto logged = host.logText();
            EXPECT_NE(logged.find("host: " + said.substr(std::string("orvanta-host: ").size())),
                      std::string::npos)
                << c.name << "\n"
                << logged;
        }
    }
    if (fs::is_regular_file(planted)) {
        std::ifstream in(planted);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file\n");
    }
    fs::remove(planted);
}

TEST_F(HostProgramTest, MakesItsOwnFreshFolderPrivate) {
    Host host(folder);
    host.waitFor(reach);
    for (const auto& made :
         {folder, folder / FileSecretStore::folderName, folder / "state" / "Orvanta Host",
          folder / "config" / "Orvanta Host"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

// As a user whose umask gives their private group write access, and who keeps the settings in a
// folder of dotfiles linked into place, as many do.
TEST_F(HostProgramTest, StartsOnItsUsersOwnLinksAndFoldersOnlyTheirPrivateGroupMayWrite) {
    if (!PrivateFolder::isPrivateGroup(::getegid(), ::geteuid(), PrivateFolder::Accounts::system()))
        GTEST_SKIP() << "the test's group is not its user's private group";
    const auto dots = folder / "dots";
    const auto settings = folder / "config" / "Orvanta Host";
    const auto logs = folder / "state" / "Orvanta Host";
    for (const auto& made : {folder, folder / "config", folder / "state", dots / "host"}) {
        fs::create_directories(made);
        fs::permissions(made, fs::perms(0775));
    }
    std::ofstream(dots / "settings.ini") << "[General]\nhevcCheck=no\n";
    std::ofstream(dots / "notes.txt") << "kept\n";
    fs::create_symlink(dots / "host", settings);
    fs::create_symlink(dots / "settings.ini", dots / "host" / "settings.ini");
    fs::create_directories(logs);
    fs::create_symlink(dots / "notes.txt", logs / "notes");

    Host host(folder);
    host.waitFor(reach);
    EXPECT_EQ(host.process.state(), QProcess::Running) << host.logText();
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_TRUE(fs::is_symlink(dots / "host" / "settings.ini"));
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, WithoutADisplayServerTheDesktopIsSimulated) {
    Host host(folder);
    const auto output = host.waitFor(reach);
    EXPECT_NE(output.find("host: no display server — the desktop is simulated\n"),
              std::string::npos)
        << output;
    struct stat status {};
    ASSERT_EQ(::stat((folder / "config" / "Orvanta Host").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, RunsOnTheXServerDisplayNamesAndInsistingOnX11WithoutOneEnds) {
    {
        Host host(folder, {}, {}, {}, QStringLiteral(ORVANTA_X11_SESSION));
        const auto output = host.waitFor(reach);
        EXPECT_TRUE(std::regex_search(
            output, std::regex("host: desktop: X11 on :[0-9]+ \\(1 monitor\\)\n")))
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    {
        // Without the option a DISPLAY that answers nothing leaves the simulated desktop.
        Host host(folder, {}, {}, QStringLiteral(":4999"));
        const auto output = host.waitFor(reach);
        EXPECT_NE(output.find("host: no X server answers on :4999 — the desktop is simulated\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    // Insisting on X11 with no X server ends the host at once, saying why.
    const struct {
        QString display;
        const char* line;
    } cases[] = {
        {QStringLiteral(":4999"), "orvanta-host: --desktop x11: no X server answers on :4999\n"},
        {QString(), "orvanta-host: --desktop x11 needs an X server, and DISPLAY names none\n"},
    };
    for (const auto& c : cases) {
        Host host(folder, {QStringLiteral("--desktop"), QStringLiteral("x11")}, {}, c.display);
        ASSERT_TRUE(host.process.waitForFinished(10000)) << c.line;
        EXPECT_NE(host.process.exitCode(), 0) << c.line;
        EXPECT_EQ(host.process.readAllStandardError().toStdString(), c.line);
    }
}

// A private X server with a system tray (trayer) on it, for as long as it lives; the display is
// empty when either could not start.
class TraySession {
public:
    TraySession() {
        session_.start(QStringLiteral(ORVANTA_X11_SESSION),
                       {QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo \"display=${DISPLAY:-}\"; exec sleep 600")});
        std::string said;
        test::runUntil(
            [&] {
                said += session_.readAllStandardOutput().toStdString();
                return said.find('\n') != std::string::npos;
            },
            30000);
        const auto start = said.find("display=");
        const auto end = said.find('\n');
        if (start == std::string::npos || end == std::string::npos)
            return;
        const QString display = QString::fromStdString(said.substr(start + 8, end - start - 8));
        if (display.isEmpty())
            return;
        connection_ = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(connection_) != 0)
            return;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        tray_.setProcessEnvironment(environment);
        tray_.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                     QStringLiteral("--transparent"), QStringLiteral("false"),
                     QStringLiteral("--tint"), QStringLiteral("0x404040")});
        // A tray is up once it owns the tray selection; the host decides at start whether one is.
        if (test::runUntil([&] { return trayOwned(); }))
            display_ = display;
    }
    ~TraySession() {
        tray_.kill();
        tray_.waitForFinished(2000);
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
        // The session passes the signal on to its command, then stops its server.
        session_.terminate();
        if (!session_.waitForFinished(5000))
            session_.kill();
    }

    const QString& display() const { return display_; }

    // Whether a top-level window of that title shows.
    bool shows(const std::string& title) {
        auto* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root()), nullptr);
        if (tree == nullptr)
            return false;
        const auto* children = xcb_query_tree_children(tree);
        bool found = false;
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* name = xcb_get_property_reply(connection_,
                                                xcb_get_property(connection_, 0, children[i],
                                                                 XCB_ATOM_WM_NAME,
                                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                                nullptr);
            if (name == nullptr)
                continue;
            found =
                std::string(static_cast<const char*>(xcb_get_property_value(name)),
                            static_cast<std::size_t>(xcb_get_property_value_length(name))) == title;
            std::free(name);
        }
        std::free(tree);
        return found;
    }

    // Whether a window of `program` sits inside another window, as a docked tray icon does (there
    // is no window manager to reparent top-level windows).
    bool docked(const std::string& program) { return dockedUnder(root(), program); }

    // The whole screen.
    QImage screenshot() {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        auto* reply = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        screen->root, 0, 0, screen->width_in_pixels,
                                                        screen->height_in_pixels, ~0u),
                                          nullptr);
        if (reply == nullptr)
            return {};
        const QImage shared(xcb_get_image_data(reply), screen->width_in_pixels,
                            screen->height_in_pixels, QImage::Format_RGB32);
        QImage copy = shared.copy();
        std::free(reply);
        return copy;
    }

private:
    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    bool trayOwned() {
        const std::string name = "_NET_SYSTEM_TRAY_S0";
        auto* atom = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        if (atom == nullptr)
            return false;
        auto* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
        const bool owned = owner != nullptr && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
        return owned;
    }

    std::string windowClass(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr);
        if (reply == nullptr)
            return {};
        std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return text;
    }

    bool dockedUnder(xcb_window_t parent, const std::string& program) {
        auto* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
        if (tree == nullptr)
            return false;
        const auto* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            if (parent != root() && windowClass(children[i]).find(program) != std::string::npos)
                found = true;
            else
                found = dockedUnder(children[i], program);
        }
        std::free(tree);
        return found;
    }

    // Processes need the application first.
    bool app_ = (test::qtApp(), true);
    QProcess session_;
    QProcess tray_;
    xcb_connection_t* connection_ = nullptr;
    QString display_;
};

TEST_F(HostProgramTest, UnderAnXServerWithATrayTheStatusItemShows) {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        GTEST_SKIP() << "trayer is not installed";
    TraySession session;
    if (session.display().isEmpty())
        GTEST_SKIP() << "no X server with a tray could start";
    Host host(folder, {}, {}, session.display());
    host.waitFor(reach);
    const std::string program = fs::path(ORVANTA_HOST_PROGRAM).filename().string();
    EXPECT_TRUE(test::runUntil([&] { return session.docked(program); }, 10000)) << host.logText();
    // Where something shows, the status is not told in the log.
    EXPECT_EQ(host.logText().find("host-app: status: "), std::string::npos) << host.logText();
    // The icon and the setup window are painted a moment after they map.
    test::runUntil([] { return false; }, 2000);
    const QImage screen = session.screenshot();
    EXPECT_FALSE(screen.isNull());
#ifdef ORVANTA_UI_SHOTS
    QDir().mkpath(QStringLiteral(ORVANTA_UI_SHOTS));
    screen.save(QStringLiteral(ORVANTA_UI_SHOTS "/tray-status-item.png"));
#endif
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

// Started from the desktop, where no one reads standard error, a refused host says in a window
// what to change, and waits there until it is closed or stopped.
TEST_F(HostProgramTest, ARefusalStartedFromTheDesktopIsShownInADialog) {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        GTEST_SKIP() << "trayer is not installed";
    TraySession session;
    if (session.display().isEmpty())
        GTEST_SKIP() << "no X server could start";
    const auto open = folder / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0777));
    // Away from any terminal, as a menu entry or autostart starts it.
    Host host(
        open / "data", {}, [] { ::setsid(); }, session.display());
    EXPECT_TRUE(test::runUntil([&] { return session.shows("Orvanta Host"); }, 10000))
        << host.process.readAllStandardError().toStdString();
    EXPECT_EQ(host.process.state(), QProcess::Running);
    EXPECT_EQ(host.stop(SIGTERM), 0);
    EXPECT_NE(host.process.readAllStandardError().toStdString().find(
                  "which other users can change (mode 0777) — not starting\n"),
              std::string::npos);
}

TEST_F(HostProgramTest, RunsOnADesktopSceneAndRefusesOneThatCannotBeUsed) {
    fs::create_directories(folder);
    const auto scene = folder / "scene.json";
    std::ofstream(scene) << R"({"displays": [{"id": 3, "bounds": [0, 0, 2560, 1440]}]})";
    {
        Host host(folder, {QStringLiteral("--desktop"), QString::fromStdString(scene.string())});
        const auto output = host.waitFor(reach);
        EXPECT_NE(output.find("host: the desktop is simulated (scene " + scene.string() + ")\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
    std::ofstream(scene) << R"({"displays": []})";
    Host broken(folder, {QStringLiteral("--desktop"), QString::fromStdString(scene.string())});
    ASSERT_TRUE(broken.process.waitForFinished(5000));
    EXPECT_EQ(broken.process.exitCode(), 2);
    EXPECT_EQ(broken.process.readAllStandardError().toStdString(),
              "orvanta-host: the desktop scene can't be used: " + scene.string() +
                  ": displays: expects from 1 to 16 displays\n");
}

TEST_F(HostProgramTest, EveryLineGoesToTheStampedLogWhichBeginsWithTheStartedLine) {
    Host host(folder);
    const auto output = host.waitFor(reach);
    const auto firstLine = output.substr(0, output.find('\n'));
    EXPECT_TRUE(std::regex_match(
        firstLine, std::regex("\\d\\d:\\d\\d\\.\\d{3} host-app: started \\d{4}-\\d\\d-\\d\\d "
                              "\\d\\d:\\d\\d:\\d\\d \\+0000 pid \\d+, build .+")))
        << firstLine;
    EXPECT_NE(firstLine.find(" pid " + std::to_string(host.process.processId()) + ", build "),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(output, std::regex("\\n\\d\\d:\\d\\d\\.\\d{3} " + reach)))
        << output;
    // Without a display the status item's line is logged instead.
    EXPECT_NE(host.waitFor("host-app: status: No devices can reach this computer yet\n")
                  .find("host-app: status: No devices can reach this computer yet\n"),
              std::string::npos)
        << host.output;
    struct stat status {};
    ASSERT_EQ(::stat((folder / "state" / "Orvanta Host").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(host.stop(SIGTERM), 0);
    EXPECT_EQ(host.process.readAllStandardOutput().toStdString(), "");
    // Written before the exit: the last lines are in the log.
    EXPECT_NE(host.logText().find("host: "), std::string::npos);
}

// A second start says on standard error that another copy serves, after asking it to show
// itself, and touches none of its files: its log stays as the first one writes it, even at the
// size a start would rotate it at.
TEST_F(HostProgramTest, OneCopyServesADataFolderAndASecondStartLeavesItsLogAlone) {
    Host first(folder);
    first.waitFor(reach);
    const fs::path other = folder.string() + "-other";
    fs::remove_all(other);
    {
        Host elsewhere(other);
        EXPECT_NE(elsewhere.waitFor(reach).find(reach), std::string::npos);
        EXPECT_EQ(elsewhere.stop(SIGTERM), 0);
    }
    fs::remove_all(other);

    fs::resize_file(first.log, LogFile::rotationSize);
    struct stat before {};
    ASSERT_EQ(::stat(first.log.c_str(), &before), 0);
    Host second(folder);
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    // The first shows nothing without a display, and says so at once.
    EXPECT_EQ(second.process.readAllStandardError().toStdString(),
              "orvanta-host: another Orvanta Host is running, with no window to show — "
              "exiting\n");
    EXPECT_EQ(second.process.readAllStandardOutput().toStdString(), "");
    EXPECT_FALSE(fs::exists(first.log.parent_path() / LogFile::previousName));
    struct stat after {};
    ASSERT_EQ(::stat(first.log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GE(std::filesystem::file_size(first.log), LogFile::rotationSize);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // Without a runtime folder the records go to the temporary folder, where another user may
    // have made their folder first: the data folder's lock still turns the third copy away, once
    // it has given the first three seconds to go.
    const fs::path temporary = folder.string() + "-tmp";
    const auto records = temporary / ("orvanta-host-" + std::to_string(::geteuid()));
    fs::create_directories(records);
    fs::permissions(records, fs::perms(0777));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(records.c_str(), 65534, 65534), 0);
    }
    Host third(folder, {}, {}, {}, {}, [&temporary](QProcessEnvironment& environment) {
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", QString::fromStdString(temporary.string()));
    });
    ASSERT_TRUE(third.process.waitForFinished(10000));
    EXPECT_EQ(third.process.exitCode(), 0);
    const auto said = third.process.readAllStandardError().toStdString();
    EXPECT_TRUE(said.ends_with("orvanta-host: another Orvanta Host is running — exiting\n"))
        << said;
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The first goes on writing its log where it was.
    EXPECT_EQ(first.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(first.log.parent_path() / LogFile::previousName));
    EXPECT_GT(std::filesystem::file_size(first.log), LogFile::rotationSize);
    const auto lines = first.logText().substr(LogFile::rotationSize - first.logStart);
    EXPECT_NE(lines.find("host-app: another start asked this copy to show itself, but it shows "
                         "no status item or windows here\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("host: "), std::string::npos) << lines;
    // Neither later start wrote its first line there.
    EXPECT_FALSE(std::regex_search(lines, std::regex("host-app: started [0-9]"))) << lines;
    fs::remove_all(temporary);
}

// Started from a terminal, its own lines go to the log; the terminal is told where that is and
// when the host listens.
TEST_F(HostProgramTest, FromATerminalItSaysWhereItsLogIsAndThatItListens) {
    int terminal = -1;
    int side = -1;
    ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    Host host(folder, {}, [side] { ::dup2(side, STDERR_FILENO); });
    ::close(side);
    std::string said;
    char buffer[4096];
    while (said.find("listening for devices on port ") == std::string::npos ||
           !said.ends_with("\n")) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, waitLimitMs) <= 0)
            break;
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    // The terminal turns each line feed into CR LF.
    said = std::regex_replace(said, std::regex("\r\n"), "\n");
    EXPECT_TRUE(std::regex_match(
        said, std::regex("orvanta-host: its log is " + folder.string() +
                         "/state/Orvanta Host/Orvanta Host.log\norvanta-host: listening for "
                         "devices on port [0-9]+\n")))
        << said;
    const auto logged = host.waitFor(reach);
    EXPECT_NE(logged.find("host: listening on port "), std::string::npos) << logged;
    EXPECT_EQ(host.stop(SIGTERM), 0);
    ::close(terminal);
}

// The login entry runs in the graphical session; a copy it started that finds no X server (an
// earlier version's unit started it at any login) says so in its log and serves nothing.
TEST_F(HostProgramTest, StartedAtLoginWithoutADisplayItSaysSoAndDoesNotListen) {
    const auto home = folder / "home";
    const auto runtime = runtimeFolder();
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    test::qtApp();
    QProcess host;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        environment.remove(name);
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("XPC_SERVICE_NAME", "com.velmora.orvanta.host");
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(ORVANTA_HOST_PROGRAM), {QStringLiteral("--no-advert")});
    ASSERT_TRUE(host.waitForFinished(waitLimitMs));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    std::ifstream in(home / ".local/state/Orvanta Host/Orvanta Host.log");
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(logged.find("host-app: started at login, but no X server answers on DISPLAY — "
                          "quitting rather than serving a simulated desktop\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("host: listening"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("the desktop is simulated"), std::string::npos) << logged;
}

TEST_F(HostProgramTest, WithoutALogAClosedStandardOutputDoesNotEndTheHost) {
    fs::create_directories(folder);
    // The log's folder can't be made under a file.
    std::ofstream(folder / "state") << "not a folder";
    // Standard output on a pipe of the test's own, which it can close as `head -1` would.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Host host(folder, {}, [write = ends[1]] { ::dup2(write, STDOUT_FILENO); });
    ::close(ends[1]);
    std::string output;
    char buffer[4096];
    while (output.find(", not advertising\n") == std::string::npos) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    ASSERT_NE(output.find(reach), std::string::npos) << output;
    EXPECT_EQ(output.find("host-app: started"), std::string::npos) << output;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(output, port, std::regex("listening on port ([0-9]+)")));

    // A visitor the host writes a line about, to nobody.
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(std::stoi(port[1])));
    ASSERT_TRUE(visitor.waitForConnected(5000));
    visitor.write("GET / HTTP/1.1\r\n\r\n");
    visitor.waitForBytesWritten(1000);
    EXPECT_FALSE(host.process.waitForFinished(1000));
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(HostProgramTest, AnArgumentNotTakenIsNamed) {
    test::qtApp();
    const struct {
        QStringList arguments;
        std::string line;
    } cases[] = {
        {{QStringLiteral("--no-such-option")}, "orvanta-host: unknown option --no-such-option\n"},
        {{QStringLiteral("--data-folder")}, "orvanta-host: --data-folder needs a value\n"},
        {{QStringLiteral("--rendezvous"), QStringLiteral("ftp://example.invalid")},
         "orvanta-host: --rendezvous needs an address: https://…, or http:// on this machine\n"},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.start(QStringLiteral(ORVANTA_HOST_PROGRAM), c.arguments);
        ASSERT_TRUE(process.waitForFinished(5000)) << c.line;
        EXPECT_EQ(process.exitCode(), 2) << c.line;
        const std::string said = process.readAllStandardError().toStdString();
        EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
        EXPECT_NE(said.find("usage:"), std::string::npos) << said;
    }
}

} // namespace
} // namespace orvanta
