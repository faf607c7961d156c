/*
 * Builds the host's signaling server and takes it through launch and shutdown on the main thread.
 * start deals with the launch locks, loads the identity key and the device list checked against
 * it, sets up WebRTC, and then opens the listener, the rendezvous link and the watchers. A key or
 * list that cannot be loaded is logged and costs trust in devices, but the launch goes on. The
 * HEVC check and the stale timer hold the server weakly, so neither keeps it alive.
 */
#include "OrvantaHostCore/server/HostSignalingServer.h"

#include "OrvantaHostCore/clipboard/HostClipboard.h"
#include "OrvantaHostCore/input/MotionInput.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaVideo/hevc/HEVCDecoder.h"

#include <QUrl>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <system_error>
#include <unistd.h>
#include <variant>

namespace orvanta {
namespace {

// How often the stale check runs, as a share of `sessionStaleAfter`: a silent session is noticed
// at most 1/2.4 of the limit late.
constexpr double staleChecksPerLimit = 2.4;

// An idle test asked from another thread waits this long for the main thread's answer; a busy
// main thread means the host is not idle.
constexpr auto idleAnswerWait = std::chrono::seconds(2);

// The whole file, or the error number that stopped the read. Only a regular file of this user,
// reached without a link: another user's device list would name their devices.
std::variant<Bytes, int> readWholeFile(const std::filesystem::path& file) {
    try {
        return PrivateFolder::readOwnFile(file);
    } catch (const std::system_error& error) {
        // The error is handed back as a value so that the caller can tell a missing file from one
        // it may not or cannot read.
        return error.code().value();
    }
}

} // namespace

std::shared_ptr<HostSignalingServer>
HostSignalingServer::make(HostEnvironment environment, std::shared_ptr<WebRtcStack> webrtc) {
    // The server has to be owned by a shared_ptr, because start takes weak_from_this, which is
    // empty for an object without such an owner.
    return std::make_shared<HostSignalingServer>(std::move(environment), std::move(webrtc));
}

std::shared_ptr<HostSignalingServer>
HostSignalingServer::make(std::shared_ptr<WebRtcStack> webrtc) {
    return make(HostEnvironment::live(), std::move(webrtc));
}

// The trust sources read the key, the list and the connections when they are called, so later
// changes reach them without a notice. They hold a plain pointer to this server and must not be
// called after its end. The later initialisers use the member environment, since the parameter has
// been moved from; the member must therefore be declared before them.
HostSignalingServer::HostSignalingServer(HostEnvironment environment_,
                                         std::shared_ptr<WebRtcStack> webrtc)
    : trust(ServerTrust::Sources{[this] { return identity ? identity->key() : nullptr; },
                                 [this]() -> const DeviceList& { return devices; },
                                 [this] {
                                     // Ids are gathered from three holders: connections still
                                     // waiting, the one in use, and the one asking for a handover.
                                     std::vector<ServerTrust::ConnectionId> live;
                                     for (const auto& waiting : pendingConnections)
                                         live.push_back(waiting->id());
                                     if (connection)
                                         live.push_back(connection->id());
                                     if (pendingHandover)
                                         live.push_back(pendingHandover->connection->id());
                                     return live;
                                 }}),
      environment(std::move(environment_)), clipboard(environment.makeClipboard()),
      lastActivity(environment.clock->now()),
      history(SessionHistory::load(environment.historyFile, environment.clock->now())),
      webrtc_(std::move(webrtc)) {}

// Stops the timer of a server that is dropped without stop; after stop there is nothing left to
// cancel.
HostSignalingServer::~HostSignalingServer() {
    if (staleCheck)
        staleCheck->cancel();
}

void HostSignalingServer::start() {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (started_)
        return;
    started_ = true;

    // Both launch locks run, whatever the first one did.
    const bool owedLock = lockIfOwedAtLaunch();
    const bool autoLoginLock = lockAfterAutoLogin();
    // The two results are joined only here, because calling both functions inside one || would
    // skip the second whenever the first returned true.
    noteOwedAtLaunch(owedLock || autoLoginLock);

    // The key comes first: the device list is verified with it, and the rendezvous link is not
    // started without it.
    loadIdentity();
    loadDeviceList();
    startWebRtc();
    // The scheduler is held strongly beside the weak server, so a check on another thread can
    // still post its question when the server is gone, and gets false.
    environment.startHEVCCheck([weak = weak_from_this(), scheduler = environment.scheduler] {
        return hevcIdleTest(weak, scheduler);
    });
    startListener();
    startRendezvous();
    watchSleep();
    watchScreenLock();
    startStaleTimer();
}

void HostSignalingServer::stop() {
    ORVANTA_ASSERT_MAIN_THREAD();
    shuttingDown = true;
    // A quit waits for no image: the clipboard queue ends as soon as its work sees the stop.
    stopImageWork();
    if (staleCheck) {
        staleCheck->cancel();
        staleCheck.reset();
    }
    stopListener();
    stopRendezvousLink();
    // Taken into a local first, so a cancel that leads back to pendingConnections cannot change
    // the container being walked.
    auto waiting = std::move(pendingConnections);
    pendingConnections.clear();
    for (const auto& connection : waiting)
        connection->cancel();
    // Each entry is a function that removes one observer, and the same move protects the loop if a
    // removal touches follows.
    auto observers = std::move(follows);
    follows.clear();
    for (const auto& remove : observers)
        remove();
}

void HostSignalingServer::loadIdentity() {
    try {
        // Thrown so that a missing store ends in the same catch as a failing key: no identity, one
        // log line, and the launch continues.
        if (!environment.identityStore)
            throw std::runtime_error("no key store");
        identity = DeviceIdentity::loadOrCreate(*environment.identityStore,
                                                environment.secureEnclave, environment.machine(),
                                                DeviceIdentity::canSign, [] { return true; });
    } catch (const std::exception& error) {
        Log::line("host: identity key unavailable (" + errorText(error) +
                  ") — pairing can't start on this Mac");
        identity.reset();
        return;
    }
    Log::line(std::string("host: identity key ready (") +
              (identity->isInSecureEnclave() ? "Secure Enclave" : "Keychain") + "), fingerprint " +
              fingerprint(identity->key()->publicKey()));
    // The flag makes loadDeviceList pass over the file, since a list signed with the former key
    // would not verify against the new one.
    if (identity->replacedKeyFromAnotherDevice()) {
        identityMovedHere = true;
        Log::line("host: the saved key was another Mac's (it can't sign here, or was made on "
                  "another Mac) — this Mac made its own; no device is trusted until it pairs "
                  "again");
    }
}

void HostSignalingServer::loadDeviceList() {
    if (identityMovedHere) {
        if (onDevicesChange)
            onDevicesChange();
        return;
    }
    if (!identity)
        return;

    // A list that cannot be read or verified trusts nobody until devices pair again.
    const auto trustNobody = [this](const std::string& line) {
        Log::line(line + " — no device is trusted until it pairs again");
        devicesUnverifiable = true;
        devicesStartedOver = true;
        if (onDevicesChange)
            onDevicesChange();
    };
    const auto read = readWholeFile(environment.deviceListFile);
    if (const int* error = std::get_if<int>(&read)) {
        // With no file, as on a first launch, the list starts over without being marked
        // unverifiable, and onDevicesChange is not called.
        if (*error == ENOENT) {
            devicesStartedOver = true;
            return;
        }
        trustNobody("host: the device list couldn't be read (" +
                    std::system_category().message(*error) + ")");
        return;
    }
    const Bytes& bytes = std::get<Bytes>(read);
    try {
        const auto signedList =
            SignedDeviceList::fromJson(WireCodec::readJson(bytes, bytes.size()));
        // devices is assigned only when verify returns, so a list that fails the check leaves it
        // unchanged.
        devices = SignedDeviceList::verify(signedList, identity->key()->publicKey(), 0);
    } catch (const std::exception& error) {
        trustNobody("host: device list unreadable (" + errorText(error) + ")");
        return;
    }
    Log::line("host: " + std::to_string(devices.devices.size()) + " paired device(s)");
}

void HostSignalingServer::startWebRtc() {
    // The lambda keeps its own copies and does not refer to the server. hevcEncodes is called each
    // time the formats are asked for, so a changed answer is picked up.
    const VideoCodecs::Formats formats = [hevcEncodes = environment.hevcEncodes,
                                          appleSilicon = environment.isAppleSilicon] {
        return VideoCodecChoice::formats(hevcEncodes(), appleSilicon);
    };
    webrtc_->initialise();
    auto encoders = webrtc_->makeEncoderFactory(formats, environment.makeHEVCEncoder);
    webrtc_->initFieldTrials(VideoPacing::fieldTrials());
    auto decoders = webrtc_->makeDecoderFactory(
        formats, [] { return std::make_shared<HEVCDecoder>([](HEVCDecoder::Outcome) {}); });
    auto peers = webrtc_->makePeerConnectionFactory(encoders, decoders);
    // The second part keeps hold of the encoder factory so its counts can be read later. When
    // there are none it answers nullopt, which stays distinct from counts of zero.
    factory = Factory{std::move(peers), [encoders]() -> std::optional<VideoStatsLine::Encoder> {
                          const auto counts = encoders->encoderCounts();
                          if (!counts)
                              return std::nullopt;
                          return VideoStatsLine::Encoder{counts->dropped, counts->skipped};
                      }};
}

bool HostSignalingServer::hevcIdleTest(const std::weak_ptr<HostSignalingServer>& server,
                                       const std::shared_ptr<Scheduler>& scheduler) {
    // Reads main-thread state, so it is run only there. A server that is gone counts as not idle,
    // just like one with a live session or a waiting connection.
    const auto answer = [server] {
        const auto s = server.lock();
        return s && !s->machine.isLive() && s->pendingConnections.empty();
    };
    // Posting and then waiting on the main thread would block the very loop that has to answer,
    // until the 2 s ran out.
    if (isMainThread())
        return answer();
    // Shared with the posted work, which may run after a timeout has already ended this call and
    // still needs a promise to set.
    auto promise = std::make_shared<std::promise<bool>>();
    auto result = promise->get_future();
    scheduler->post([promise, answer] { promise->set_value(answer()); });
    if (result.wait_for(idleAnswerWait) != std::future_status::ready)
        return false;
    return result.get();
}

void HostSignalingServer::startRendezvous() {
    if (environment.rendezvousURL && identity) {
        const QUrl url(QString::fromStdString(*environment.rendezvousURL));
        const std::string host = url.host().toStdString();
        Log::line("host: reachable from anywhere through " +
                  (host.empty() ? std::string("the rendezvous") : host));
        startRendezvousLink(*environment.rendezvousURL);
        return;
    }
    // Without a key the log names only the key, even if the address is missing too.
    Log::line(identity ? "host: same Wi-Fi only — this build has no rendezvous address"
                       : "host: same Wi-Fi only — no identity key");
}

void HostSignalingServer::startStaleTimer() {
    const double staleAfter = environment.sessionStaleAfter;
    // With a limit of 60 s the check runs every 60 / 2.4 = 25 s, so a session that passes the
    // limit just after one check is caught by the next. The limit is copied, so the timer keeps
    // the value it was started with.
    staleCheck = environment.scheduler->every(staleAfter / staleChecksPerLimit,
                                              [weak = weak_from_this(), staleAfter] {
                                                  if (const auto server = weak.lock())
                                                      server->checkStale(staleAfter);
                                              });
}

void HostSignalingServer::setShownTo(std::optional<Bytes> value) {
    // Read before the value is replaced. Only a change between somebody and nobody is passed on:
    // going from one device to another stores the new value and leaves the owed lock as it was.
    const bool was = shownTo_.has_value();
    shownTo_ = std::move(value);
    if (was != shownTo_.has_value())
        noteLockOwed(shownTo_.has_value());
}

} // namespace orvanta
