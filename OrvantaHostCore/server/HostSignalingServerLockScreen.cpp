// The lock-screen side of the server: locks owed from an earlier run, the screen-lock observers,
// and the lock-owed marker.

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

// Writes the text as the whole file, plainly: the marker is small and a torn one only fails
// to match the login session, which is the safe side.
void writeMarker(const std::filesystem::path& file, const std::string& text) {
    createPrivateFolders(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::system_category());
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::system_category());
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::system_category());
}

// The lock screen shows within a few frames of the request; checking at this pace costs nothing.
constexpr double lockPoll = 0.05;

// Seconds as the lock lines write them: "3" for 3 s, "2.5" for 2.5 s.
std::string wholeSeconds(double seconds) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

} // namespace

bool HostSignalingServer::lockIfOwedAtLaunch() {
    return false;
}

bool HostSignalingServer::lockAfterAutoLogin() {
    return false;
}

void HostSignalingServer::watchScreenLock() {}

void HostSignalingServer::noteShown() {
    if (const auto& sessionTrust = trust.sessionTrust())
        setShownTo(sessionTrust->clientKey.x963Representation());
}

bool HostSignalingServer::lockIfShown(const std::string& reason) {
    if (!shownTo() || environment.lockScreen.isLocked()) {
        setShownTo(std::nullopt);
        return false;
    }
    Log::line("host: locking the Mac — " + reason);
    environment.lockScreen.lock();
    // The screen counts as shown until the lock screen is seen; a lock that never shows stays
    // owed for the next launch.
    auto watch = std::make_shared<Timer>();
    const double giveUp = environment.clock->uptime() + environment.lockShowsWithin;
    *watch = environment.scheduler->every(lockPoll, [weak = weak_from_this(), watch, giveUp] {
        const auto server = weak.lock();
        if (!server) {
            watch->cancel();
            return;
        }
        if (server->environment.lockScreen.isLocked()) {
            watch->cancel();
            server->setShownTo(std::nullopt);
            return;
        }
        if (server->environment.clock->uptime() >= giveUp)
            watch->cancel();
    });
    return true;
}

void HostSignalingServer::startAfterLock(const std::shared_ptr<SignalingConnection>& waiting) {
    // The peer is made once the lock screen shows, or when it did not show in time.
    auto watch = std::make_shared<Timer>();
    const double giveUp = environment.clock->uptime() + environment.lockShowsWithin;
    *watch =
        environment.scheduler->every(lockPoll, [weak = weak_from_this(), watch, giveUp, waiting] {
            const auto server = weak.lock();
            if (!server || server->connection != waiting) {
                watch->cancel();
                return;
            }
            if (server->environment.lockScreen.isLocked()) {
                watch->cancel();
                server->startPeer();
                return;
            }
            if (server->environment.clock->uptime() < giveUp)
                return;
            // The screen the last device saw is still open: the next device must not see it.
            watch->cancel();
            Log::line("host: the Mac didn't lock within " +
                      wholeSeconds(server->environment.lockShowsWithin) +
                      " s — not letting the next device in");
            server->signedRefusal(waiting, "lock", std::nullopt);
        });
}

void HostSignalingServer::noteLockOwed(bool owed) {
    const auto& file = environment.lockOwedFile;
    const std::string name = file.filename().string();
    if (owed) {
        try {
            // A session string that cannot be read is written as "?", which never matches.
            writeMarker(file, environment.loginSession.value_or("?"));
        } catch (const std::system_error& error) {
            Log::line("host: couldn't note the owed lock in " + name + " (" +
                      error.code().message() + ")");
        }
        return;
    }
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        Log::line("host: couldn't clear the owed lock in " + name + " (" + error.message() + ")");
}

} // namespace orvanta
