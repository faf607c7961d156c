#pragma once

#include "OrvantaHostCore/capture/ScreenCapture.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/environment/HostStatus.h"
#include "OrvantaHostCore/environment/InputTypes.h"
#include "OrvantaHostCore/history/SessionHistory.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/intake/IntakeLog.h"
#include "OrvantaHostCore/intake/LineRation.h"
#include "OrvantaHostCore/intake/ServerTrust.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/server/ConnectionStateMachine.h"
#include "OrvantaHostCore/server/PairingProgress.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/pairing/HostPairing.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/transport/SignalingConnection.h"
#include "OrvantaKit/trust/DeviceIdentity.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/ChannelMessage.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvanta {

class HostPeer;
class HostClipboard;
class SerialQueue;
class MotionInput;
class WindowHomes;
// Defined with the parts of the server that use them: the listener and its advert, pairing,
// hand-over and the rendezvous link.
class HostListener;
struct HandoverRequest;
class RendezvousLink;

// The host engine's one central object: it holds the listener and the connections waiting for a
// hello, the session's state machine, connection, peer and proofs, the identity key and the
// device list, the rendezvous link, and the fields of the display, input and clipboard,
// lock-screen and window extensions, which are member functions in files of their own and share
// this state. The application makes exactly one, sets its callbacks and starts it once.
//
// Main thread: all of its code runs there. Held by shared pointer; every closure it hands out
// holds it weakly and does nothing once it is gone.
class HostSignalingServer : public std::enable_shared_from_this<HostSignalingServer> {
public:
    // The peer-connection factory made at start, with a reader of the H.265 encoder's counts.
    struct Factory {
        std::shared_ptr<PeerConnectionFactory> peers;
        std::function<std::optional<VideoStatsLine::Encoder>()> encoderCounts;
    };
    struct AppToBringBack {
        Pid pid = 0;
        Date noted;
    };
    // Builds the server from a copy of the environment: every field at its initial value, the
    // clipboard made once, the session history loaded. Nothing else happens before `start`.
    static std::shared_ptr<HostSignalingServer> make(HostEnvironment environment,
                                                     std::shared_ptr<WebRtcStack> webrtc);
    // The application's server: on the live environment.
    static std::shared_ptr<HostSignalingServer> make(std::shared_ptr<WebRtcStack> webrtc);
    ~HostSignalingServer();
    HostSignalingServer(const HostSignalingServer&) = delete;
    HostSignalingServer& operator=(const HostSignalingServer&) = delete;

    // Once, after the callbacks are set: locks owed from an earlier run, windows owed, identity,
    // device list, WebRTC, the H.265 check, listener, rendezvous link, observers, stale timer.
    void start();
    // Undoes the start: admits nothing more, stops the stale timer, the listener, the rendezvous
    // link and the observers, and closes the connections waiting for a hello.
    void stop();

    // The update gate, for the application's updater: it hands over its install (once, when it
    // starts), tells of each downloaded update and of an install that did not happen, and looks
    // for updates only while the host is idle. A staged update installs once the host is idle.
    void enableUpdates(std::function<void()> install);
    bool isIdle() const;
    void updateStaged();
    void updateNotInstalled(const std::string& reason);
    // A session live (negotiating to connected), the grace period, windows owed home whose
    // monitors are there, else idle with the windows that wait for a monitor.
    HostActivity activity() const;

    // Whether a probe may run now: the server exists, no session is live and no connection
    // waits for its hello. Callable from any thread; answered on the main thread.
    static bool hevcIdleTest(const std::weak_ptr<HostSignalingServer>& server,
                             const std::shared_ptr<Scheduler>& scheduler);

    const std::optional<Bytes>& shownTo() const { return shownTo_; }
    // Records to whom the screen is shown (none: no lock owed). A change between none and some
    // writes or removes the lock-owed marker; a change from one key to another writes nothing.
    void setShownTo(std::optional<Bytes> value);

    // The stored state, in the order the server declares it. Only the server's own code and its
    // extensions write it; the application reads the flags and sets the callbacks.
    std::shared_ptr<HostListener> listener;
    std::shared_ptr<SignalingConnection> connection;
    std::optional<Factory> factory;
    std::shared_ptr<HostPeer> peer;

    // The display extension: the device's display, its capture and the picture hold.
    std::shared_ptr<ScreenCapture> streamer;

    // The server's core: listener, session, intake and trust.
    Bytes lineBuffer;

    // The display extension.
    DisplayID displayID = 0;
    bool streaming = false;
    std::optional<AppToBringBack> appToBringBack;
    PictureHold pictureHold = PictureHold::none;
    Date arrangingReminded = distantPast;
    std::int64_t holdNumber = 0;
    double holdLimit = 12.0;
    std::optional<Pid> appOwed;
    VideoWait videoWait = VideoWait::nothing;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;

    // The identity key, the device list and pairing.
    std::optional<DeviceIdentity> identity;
    DeviceList devices;
    std::shared_ptr<HostPairing> pairingWindow;
    bool askingOwner = false;
    std::shared_ptr<SignalingConnection> pairingConnection;

    // The session's trust and the connections' answered hellos, with the operations that
    // check and sign with them; the advert's name; the session's phase.
    ServerTrust trust;
    std::optional<std::string> advertisedName;
    ConnectionStateMachine machine;

    // The clipboard extension. The queue runs the image work; made on first use. Only the latest
    // copy on either side matters: the image work under way or queued (a Mac copy's encoding, or
    // the check of a device's image) stops at `imageStop` as soon as a newer copy comes, the
    // session ends or the server stops. `imageWork` says which it is; none once its result is in.
    enum class ImageWork { none, macImage, deviceImage };
    std::optional<Timer> clipboardWatch;
    ImageWork imageWork = ImageWork::none;
    std::stop_source imageStop;
    std::int64_t macCopies = 0;
    std::shared_ptr<SerialQueue> clipboardQueue;

    // The server's core: listener, session, intake and trust.
    std::optional<Timer> staleCheck;
    const HostEnvironment environment;

    // The input and clipboard extension: the pasteboard, text focus and Space shortcuts.
    const std::shared_ptr<HostClipboard> clipboard;
    std::int64_t textFocusClick = 0;
    bool textAreaFocused = false;
    std::optional<Point> textFocusPress;
    SpaceShortcut spaceKeys;

    // The server's core: listener, session, intake and trust.
    std::optional<Timer> screenRebuild;

    // The display extension.
    Point displayOrigin;

    // The server's core: listener, session, intake and trust.
    Date lastActivity;
    std::int64_t listenerFailures = 0;
    std::optional<Timer> displayRelease;
    SessionHistory history;
    std::optional<std::string> historyID;
    std::vector<std::shared_ptr<SignalingConnection>> pendingConnections;

    // Keyed by the connection's id.
    std::map<std::uint64_t, std::vector<Rendezvous::IceServer>> relayServers;

    // The input extension: continuous motion.
    std::shared_ptr<MotionInput> motion;

    // The display extension.
    std::optional<Size> virtualDisplaySize;
    std::int64_t videoGeneration = 0;
    std::optional<QCoro::Task<void>> displayWork;
    std::map<Bytes, Size> lastDisplayPoints;

    // Windows owed home, made on first use; the update gate.
    std::shared_ptr<WindowHomes> windowHomes;
    HostUpdateGate updateGate;
    std::function<void()> onInstallUpdate;

    // The cover, lock-screen and window extensions.
    bool gathering = false;
    bool coversUp = false;
    bool puttingBack = false;
    double putBackLimit = 30.0;
    bool putBackAsked = false;
    bool putBackRanSinceLock = false;
    bool lockSeen = true;
    bool coversHeldForLock = false;
    std::optional<QCoro::Task<void>> windowListRead;
    bool windowListAgain = false;
    bool inUseNotedAtCover = false;

    // The display extension.
    std::vector<std::uint32_t> cameOver;

    // The window extension. The record of window homes, made (and its file loaded) on first use.
    const std::shared_ptr<WindowHomes>& homes();
    // Moves the homes' windows back one by one, those on monitors that are there first; after
    // the unlock under the put-back covers. Stops when the Mac locks again (after the unlock)
    // or after `putBackLimit`; what it did not get to stays owed.
    QCoro::Task<void> putWindowsBack(std::vector<WindowHome> homes, bool afterUnlock);
    // Queues one pass after the unlock behind the display work, at most one between two locks.
    void schedulePutBack();
    // Whether a pass started at `started` (uptime) stops before its next window.
    bool stopPutBack(double started, bool afterUnlock);
    // The device's window requests: the list (one read at a time, requests during a read
    // sharing one more), and one window brought onto its display with the picture held.
    void windowsRequested();
    void readWindowList();
    void showWindowRequested(WindowNumber window);

    // Set when the host quits; nothing is admitted afterwards.
    bool shuttingDown = false;

    // Set by the application.
    std::function<void(const HostStatus::Connection&)> onConnectionChange;
    std::function<void(const PairingProgress&)> onPairingChange;
    std::function<void()> onDevicesChange;
    std::function<void()> onPermissionMissing;

    // The server's core: listener, session, intake and trust. shownTo sits behind setShownTo,
    // between devicesStartedOver and pendingHandover.
    bool devicesUnverifiable = false;
    bool identityMovedHere = false;
    bool advertisedInUse = false;
    bool asleep = false;
    std::shared_ptr<RendezvousLink> rendezvous;
    bool deviceListOlderThanSeen = false;
    bool devicesStartedOver = false;
    std::shared_ptr<HandoverRequest> pendingHandover;
    bool lockOwed = false;

    // The lock-screen extension: the running settle of the latest screen-lock notice, as the
    // flag that cancels it.
    std::shared_ptr<bool> lockFollow;

    // The observers the start installs, each as the action that removes it.
    std::vector<std::function<void()>> follows;

    // The server's core: listener, session, intake and trust.
    IntakeLog unpairedLog;
    // The session's dropped signaling lines, under the same rate limit: a paired device that
    // sends nonsense as fast as it can must not flood the log.
    IntakeLog droppedLog;
    // A device can send over-long clipboard texts as fast as it likes.
    LineRation refusedClipboardLines{*environment.scheduler};
    // And texts or images that each change the pasteboard: a minute of a person's copies prints
    // in full.
    static constexpr std::size_t clientClipboardLinesAMinute = 30;
    LineRation clientClipboardLines{*environment.scheduler, clientClipboardLinesAMinute};
    // And unlocks while the screen is not locked.
    LineRation notLockedUnlockLines{*environment.scheduler};

    // The display extension.
    std::optional<Size> clientDisplayPoints;
    DisplayID virtualDisplayID = 0;
    std::int64_t freshIdentities = 0;

    HostSignalingServer(HostEnvironment environment, std::shared_ptr<WebRtcStack> webrtc);

    // The session, from the offer to its end, and the hand-over between devices. Called by the
    // hello handling, the peer's callbacks, the application and one another.

    // Negotiation: the signed offer and device list, the device's lines, the answer.
    void sendOffer(const std::shared_ptr<HostPeer>& peer,
                   std::shared_ptr<SignalingConnection> connection,
                   std::optional<SessionTrust> trust);
    // Handles every complete line in `lineBuffer`.
    void dispatchSignal();
    // Verifies, accepts and applies the device's answer; false when that ended the session.
    bool takeAnswer(const SignalMessage::Answer& answer);
    void endOutOfOrder(const std::string& what);
    // Applies the answer to the peer; the result acts only while the peer is still the session's.
    void applyAnswer(const std::shared_ptr<HostPeer>& peer, const std::string& sdp);
    // Logs the session's codec line; false when the peer is no longer the session's.
    bool chooseVideoFormat(const std::shared_ptr<HostPeer>& peer, const std::string& sdp);

    // The peer and its events.
    void startPeer();
    void wirePeerEvents(const std::shared_ptr<HostPeer>& peer);
    // Gives the server while it lives and `peer` is still the session's, null otherwise: every
    // peer callback checks this first, so events of a replaced peer change nothing.
    std::function<std::shared_ptr<HostSignalingServer>()>
    whilePeerIsCurrent(const std::shared_ptr<HostPeer>& peer);
    // The device's screen in points and the display size it asked for, if any.
    void clientScreenChanged(std::optional<Size> display, double width, double height);
    void channelOpened();
    void sendCandidate(const SignalMessage& message);
    void clientSaidBye();
    void channelClosed();
    void rebuildForScreen();

    // The session's end: for good, into the grace period, or by the Mac.
    // One piece read from the session's connection; true asks for the next.
    bool receiveSignaling(std::optional<Bytes> data, bool isComplete,
                          const std::optional<std::string>& error,
                          const std::shared_ptr<SignalingConnection>& from);
    // Reads the session's connection for as long as it is the session's.
    void readSession(const std::shared_ptr<SignalingConnection>& from);
    void signalingLost();
    // Ends the session for good (`teardown`) or into the grace period; `by` names the device
    // that replaced it, `farewell` is a bye for the "frames" channel.
    void endSession(SessionHistory::End end, bool teardown,
                    std::optional<std::string> by = std::nullopt,
                    std::optional<ChannelMessage> farewell = std::nullopt);
    void expireGrace(const std::string& reason);
    // The Mac ends the session: "host", "removed", "failed" or "capture".
    void disconnect(const std::string& reason, std::optional<Bytes> signature = std::nullopt);
    // The stale-session check, every sessionStaleAfter / 2.4 s.
    void checkStale(double staleAfter);
    void recordSessionStart(const SignalingConnection& from);

    // The hand-over between devices.
    void askHandover(std::shared_ptr<HandoverRequest> request);
    void handleHandoverAnswer(bool allow, std::int64_t id);
    void handOver(const std::string& reason, bool allowed);
    void refuseRemovedAsker(const P256::PublicKey& key);
    void stoppedAsking(const std::shared_ptr<SignalingConnection>& from);
    // Reads the waiting device's connection while its request waits.
    void watchAsker(const std::shared_ptr<SignalingConnection>& from);
    // Takes back the question put to the device in use.
    void withdrawHandoverQuestion();
    // The quit: a device waiting to take over is refused with a signed "host" bye.
    void refuseHandoverForQuit();
    // Takes the lock that a session's end owed, once no session is live.
    void takeOwedLock();

    // The device's input on the Mac. The gate holds input back while windows come over to the
    // device's display, telling the device of a held-back press at most once a second.
    bool inputAllowed(bool isPress);
    // Moves the pointer to the middle of the device's display when it is elsewhere.
    void movePointerOntoDeviceDisplay(const std::string& why);
    // Before a Space shortcut's key is posted: the pointer onto the device's display, a line, and
    // a second later whether the device's display moved to another Space.
    void handleSpaceShortcut(std::optional<SpaceShortcut::MacSpaceCommand> command);
    // Whether the keyboard focus is in a text field after a click at the point (global display
    // points) or after a key, and whether a Return in a text area made a new line; the device is
    // told. Each new check makes the earlier ones lapse.
    void scheduleClickFocusCheck(const std::shared_ptr<HostPeer>& peer, Point point);
    void scheduleKeyFocusCheck(const std::shared_ptr<HostPeer>& peer);
    void startReturnCheck(std::int64_t before, const std::shared_ptr<HostPeer>& peer);

    // The name the device list holds for the session's device; none without a session trust or
    // such a device.
    std::optional<std::string> sessionDeviceName() const;
    // The name the list holds for a key.
    std::optional<std::string> deviceName(const P256::PublicKey& key) const;

    // The clipboard in both directions. The device's text and images reach the pasteboard (an
    // image followed by Command-V); each watch tick sends the owner's newest copy. Image work runs
    // on the clipboard queue, its result applied only while its peer is current.
    void wireClipboard(const std::shared_ptr<HostPeer>& peer);
    void sendMacCopy();
    void sendMacImage(std::shared_ptr<const Bytes> bytes);
    void takeDeviceImage(const std::weak_ptr<HostPeer>& from, const std::string& format,
                         const Bytes& bytes);
    using PastedImage = std::vector<std::pair<std::string, Bytes>>;
    void pasteDeviceImage(const std::weak_ptr<HostPeer>& from,
                          std::optional<PastedImage> representations);
    SerialQueue& clipboardWork();
    // A newer copy came: the work on an older image stops, and what it was for is said once not
    // to go; so is an image still going out to the device.
    void supersedeImageWork();
    // The session or the server ends: the image work stops without a word.
    void stopImageWork();
    // The stop of new image work of this kind, which takes the place of any before it.
    std::stop_token beginImageWork(ImageWork kind);

    // The device's display, as the session's events drive it.
    void startDisplayWork();
    void prepareDisplayEarly();
    void releaseDeviceDisplay(bool lockStarted);
    void setDisplayFrame(double x, double y, double width, double height);

    // The picture hold: while windows come over, the picture starts on a new display or the
    // unlock is typed, the capture keeps only its newest frame. At most one hold at a time; each
    // ends by its own event or after `holdLimit`.
    void startConnectingHold();
    void holdPictureForUnlock();
    void setArrangingHold(bool active, const std::optional<std::string>& name = std::nullopt);
    void endPictureHold(PictureHold kind);
    // The capture of that display could not start again.
    void captureLost(DisplayID display);
    // The display server itself went away: no display can be captured again, and a session still
    // under way ends as for any other lost capture.
    void displayServerLost();

    // Begins a device's session on its connection, with the bytes it sent after its hello.
    void beginSession(const std::shared_ptr<SignalingConnection>& newcomer, const std::string& name,
                      SessionTrust sessionTrust, Bytes rest, bool handedOver);
    // Whether the screen was shown and a lock was started because of it.
    bool lockIfShown(const std::string& reason);
    // The screen is now shown to the session's device.
    void noteShown();
    // The system said the screen locked or unlocked; the settled half acts once the lock agrees
    // (or 3 s passed).
    void screenLockChanged(bool locked);
    void screenLockSettled(bool locked);
    // Takes the covers down only once the lock screen shows, locking again at most twice.
    QCoro::Task<void> uncoverOnceLocked(bool locked);
    void uncoverAfterLock();
    // The covers' "Lock This Mac" button while the lock is held.
    void lockFromCover();
    // The device's text for the lock screen's password field; one attempt at a time.
    void unlockFromDevice(std::shared_ptr<const SecretText> text);
    bool unlockUnderWay = false;
    // A device can send "unlock" as fast as it likes while one is under way.
    LineRation unlockUnderWayLines{*environment.scheduler};
    // The quit: the session ends, the Mac locks when shown, and windows go home within `seconds`.
    QCoro::Task<void> shutDown(double seconds);

    // The listener's handler for a new connection: admitted under the waiting limits, timed,
    // challenged and read, or cancelled.
    void acceptConnection(std::shared_ptr<SignalingConnection> newcomer);
    // A connection the rendezvous link dialled back, ready, with the relay's ICE servers: it
    // skips the waiting limits and is challenged at once.
    void adoptDialBack(std::shared_ptr<SignalingConnection> dialBack,
                       std::vector<Rendezvous::IceServer> servers);
    // The ICE servers for a session's peer: none on the local network, the relay's for a
    // dial-back.
    std::vector<Rendezvous::IceServer>
    iceServers(const std::shared_ptr<SignalingConnection>& of) const;
    // Prints an intake or refusal line under the rate limit.
    void logUnpaired(std::string_view text);
    // Whether a session is live, for the advert's "inUse" and the rendezvous link.
    void advertiseInUse(bool inUse);

    // The device list. Every change is saved signed at once; a change that cannot be saved is
    // undone and logged, so what the host trusts is what it loads at its next start.
    // Throws the signing or file error; without an identity it does nothing.
    void saveDeviceList();
    // A device that has just paired; whether its key is listed afterwards.
    bool addDevice(const P256::PublicKey& key, const std::string& name,
                   std::optional<DeviceKind> kind);
    // The name from a paired device's hello; whether the stored name changed.
    bool renameDevice(const P256::PublicKey& key, const std::string& name);
    // Whether the key was listed and its removal stored; ends that device's session.
    bool removeDevice(const P256::PublicKey& key);
    void sendDeviceList(SignalingConnection& to);
    std::optional<SignedDeviceList> signedDeviceListForRendezvous() const;
    // The rendezvous service refused the list: `older` when it holds a newer version,
    // `highWater` the highest version it has seen.
    void handleListRefused(bool older, std::optional<std::int64_t> highWater);
    std::vector<DeviceList::Device> pairedDevices() const;
    // The X9.63 key of the device in the current session.
    std::optional<Bytes> liveDeviceKey() const;

    // Add a Device, driven by the application. Asks the owner and, once confirmed, opens a new
    // code; the completion gets its offer, or none when no code could be made. Without a
    // confirmation the completion is never called.
    using PairingOfferCompletion = std::function<void(std::optional<PairingOffer>)>;
    void requestPairingOffer(PairingOfferCompletion completion);
    // The owner's Allow (true) or Don't Allow for the device that claimed the code.
    void answerPairing(bool allow);
    // The Add a Device window closed: ends any pairing without a report.
    void pairingWindowClosed();
    // The words of a paired device's X9.63 key and this Mac's; none without an identity or for
    // bytes that are no P-256 key.
    std::optional<SafetyWords::Words> safetyWords(ByteView deviceKey) const;

private:
    // Start steps, in order.
    void loadIdentity();
    void loadDeviceList();
    void startWebRtc();
    void startRendezvous();
    void startStaleTimer();

    // Seams of the extensions that other parts of the engine build; until then they do nothing
    // and log nothing.
    bool lockIfOwedAtLaunch();
    bool lockAfterAutoLogin();
    void noteOwedAtLaunch(bool lockStarted);
    void startListener();
    void stopListener();
    void startRendezvousLink(const std::string& base);
    void stopRendezvousLink();
    void watchSleep();
    void watchScreenLock();
    void noteState();
    void wirePeerInput(const std::shared_ptr<HostPeer>& peer);
    void startMotionInput(const std::shared_ptr<HostPeer>& peer);
    void wireWindowRequests(const std::shared_ptr<HostPeer>& peer);
    void startClipboardWatch();

    // One display task: prepares the device's display for the session's size and, with a peer,
    // begins the picture on it; or gives the display up.
    QCoro::Task<void> prepareDeviceDisplay(std::int64_t generation);
    void beginPicture(const std::shared_ptr<HostPeer>& peer);
    QCoro::Task<void> giveUpDeviceDisplay(bool lockStarted);
    // Whether the task's generation is still the current one; a stale one with no session live
    // gives the display up on its way out.
    QCoro::Task<bool> displayWorkIsCurrent(std::int64_t generation);
    QCoro::Task<bool> makeDeviceDisplay(double width, double height);
    QCoro::Task<std::optional<DisplayID>> retryRefusedDisplay(double width, double height);
    // Checks now and every 50 ms until `done` answers true or `limit` seconds passed; whether it
    // did.
    QCoro::Task<bool> waitForDisplays(std::function<bool()> done, double limit);
    // The last step of every give-up: owed windows go home once no session is live.
    void finishGivingUp();
    std::optional<Pid> noteAppToBringBack();
    // The gathered windows to bring over again once the display is rebuilt, the window in use last.
    void noteCameOver();
    std::string coverMessage() const;
    void arrangeAfterPictureStart();
    void armHoldLimit(PictureHold kind);
    // Queues a display task after the one before it.
    void queueDisplayTask(std::function<QCoro::Task<void>()> body);
    void startAfterLock(const std::shared_ptr<SignalingConnection>& waiting);
    void handlePairRequest(const std::shared_ptr<SignalingConnection>& asking,
                           const SignalMessage& message, Bytes rest);

    // Pairing's steps.
    void ownerAnswered(bool confirmed, const PairingOfferCompletion& completion);
    std::optional<PairingOffer> openPairing();
    void endPairing(std::optional<PairingProgress> progress);
    void pairingCodeExpired(const std::shared_ptr<HostPairing>& code);
    // Reads one line of at most 4096 bytes from the pairing connection; none for an error, the
    // end of the stream or a longer line.
    void readPairingConnection(const std::shared_ptr<SignalingConnection>& from, Bytes held,
                               std::function<void(std::optional<Bytes>)> handler);
    void handlePairDone(const std::shared_ptr<SignalingConnection>& from,
                        const std::optional<Bytes>& line,
                        const std::shared_ptr<HostPairing>& claimed);
    void watchPairingConnection(const std::shared_ptr<SignalingConnection>& from);
    void pairingDeviceLeft(const std::shared_ptr<SignalingConnection>& from);
    bool finishPairing();
    void reportPairing(PairingProgress progress);
    std::string pairingHostName() const;
    void tellRendezvousInUse(bool inUse);
    void tellRendezvousSleep(bool goingToSleep);
    void tellRendezvousDeviceList();

    // The listener and its advert.
    void listenerStateChanged(HostListener::State state, const std::optional<std::string>& error);
    void retryListener(const std::string& error);
    std::optional<AdvertisedService> advertisedService() const;
    AdvertisedService makeAdvert() const;
    void sleepChanged(bool goingToSleep);

    // Connections waiting for their first line.
    bool admitConnection(const SignalingConnection& newcomer);
    void addPendingConnection(const std::shared_ptr<SignalingConnection>& waiting);
    bool isPending(const SignalingConnection& connection) const;
    void removePending(const SignalingConnection& connection);
    void helloTimedOut(const std::shared_ptr<SignalingConnection>& waiting);
    void sendChallenge(const std::shared_ptr<SignalingConnection>& waiting,
                       SignalingConnection::State state);
    void challengeAndRead(const std::shared_ptr<SignalingConnection>& waiting);
    void readFirstLine(const std::shared_ptr<SignalingConnection>& waiting, Bytes received,
                       std::string challenge);
    void handleHello(const std::shared_ptr<SignalingConnection>& waiting,
                     const std::string& challenge, const Bytes& line, Bytes rest);
    void handleRemoveDevice(const std::shared_ptr<SignalingConnection>& asking,
                            const std::string& challenge, const Bytes& target,
                            const Credentials& request);
    void turnAwayForUpdate(const std::shared_ptr<SignalingConnection>& waiting,
                           const std::string& name);
    void installUpdate();

    // The session.
    void replaceSession(const std::shared_ptr<SignalingConnection>& waiting,
                        const std::string& name, SessionTrust sessionTrust, Bytes rest);
    void watchSessionConnection(const std::shared_ptr<SignalingConnection>& session);

    // Lines to a connection; the last one closes it once it is out.
    void sendLine(SignalingConnection& to, const SignalMessage& message,
                  SignalingConnection::SendCompletion completion = nullptr);
    void closeAfterSend(const std::shared_ptr<SignalingConnection>& to,
                        const SignalMessage& message);
    // A bye signed with the connection's answered hello when it has one; the proof is dropped.
    void signedRefusal(const std::shared_ptr<SignalingConnection>& to, const std::string& reason,
                       const std::optional<std::string>& by);

    // The device list's file.
    void writeDeviceList() const;
    void deviceListStored();
    std::optional<std::string> storeDeviceList(DeviceList next);

    // Writes or removes the lock-owed marker.
    void noteLockOwed(bool owed);

    std::shared_ptr<WebRtcStack> webrtc_;
    std::optional<Bytes> shownTo_;
    // The listener's next attempt after a failure.
    std::optional<Timer> listenerRetry_;
    bool started_ = false;
};

} // namespace orvanta
