/*
 * Speaks the device's side of signaling over either a TCP socket or a WebSocket, with one shared
 * path for reading. Bytes from both transports collect in `buffer_`, `nextLine` cuts them at
 * newlines, and `read` decodes them for the calls that look for a challenge or a bye. Waiting
 * means turning the Qt event loop, so socket signals are handled inside these calls. A connection
 * is opened first, then `readChallenge` stores the nonce that the hello and the removal request
 * are built on; `close` forgets it along with unread bytes.
 */
#include "tools/testdevice/SignalingDevice.h"

#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace orvanta::testdevice {

// The condition is tried before the time, so one that already holds succeeds with zero seconds.
// Between tries, events are handled for at most about 20 ms, on the calling thread.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto limit = testing::scaledMs(seconds).count();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void runFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < static_cast<qint64>(seconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Without a given identity a new key is made, so two devices of the same name are still different
// devices to a host.
SignalingDevice::SignalingDevice(std::string name, std::shared_ptr<const IdentityKey> identity)
    : name_(std::move(name)),
      trust_(identity ? std::move(identity)
                      : std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate())) {}

SignalingDevice::~SignalingDevice() {
    close();
}

bool SignalingDevice::connect(const std::string& host, std::uint16_t port, double seconds) {
    close();
    socket_ = std::make_unique<QTcpSocket>();
    // The host may close a refused connection before the loop turns: remember that it opened.
    auto opened = std::make_shared<bool>(false);
    // The flag is shared with the handler because the socket outlives this call: a connection that
    // opens after the wait gave up still writes to live memory.
    QObject::connect(socket_.get(), &QTcpSocket::connected, [opened] { *opened = true; });
    socket_->connectToHost(QString::fromStdString(host), port);
    return waitUntil([opened] { return *opened; }, seconds);
}

bool SignalingDevice::connectRelay(const std::string& base, const std::string& query,
                                   double seconds) {
    close();
    QUrl url(QString::fromStdString(base));
    // An https base becomes wss and any other scheme ws. The path and query of the base are
    // replaced, not extended.
    url.setScheme(url.scheme() == QStringLiteral("https") ? QStringLiteral("wss")
                                                          : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/device"));
    url.setQuery(QString::fromStdString(query));
    webSocket_ = std::make_unique<QWebSocket>();
    // Reset before opening, because `open()` judges a WebSocket by this flag alone and would
    // otherwise report the previous connection's end.
    webSocketClosed_ = false;
    auto opened = std::make_shared<bool>(false);
    QObject::connect(webSocket_.get(), &QWebSocket::connected, [opened] { *opened = true; });
    QObject::connect(webSocket_.get(), &QWebSocket::disconnected,
                     [this] { webSocketClosed_ = true; });
    QObject::connect(webSocket_.get(), &QWebSocket::textMessageReceived,
                     [this](const QString& text) {
                         const QByteArray bytes = text.toUtf8();
                         const Bytes message(bytes.begin(), bytes.end());
                         // The service's own word at its door is no line of the host's.
                         try {
                             // Text that is no rendezvous message throws and falls through to the
                             // buffer, as does one of another kind. A refusal stops here, so
                             // `read` does not see it.
                             const auto said = WireCodec::decodeRendezvous(message);
                             if (const auto* refused = said.as<RendezvousMessage::Refused>()) {
                                 relayRefusal_ = refused->reason;
                                 return;
                             }
                         } catch (...) {
                         }
                         // Nothing is put between messages: `nextLine` depends on the newline each
                         // message carries itself.
                         buffer_.insert(buffer_.end(), message.begin(), message.end());
                     });
    webSocket_->open(QNetworkRequest(url));
    return waitUntil([opened] { return *opened; }, seconds);
}

bool SignalingDevice::open() const {
    if (webSocket_)
        return !webSocketClosed_;
    // A TCP socket still connecting or closing counts as open; only the unconnected state ends the
    // waits.
    return socket_ && socket_->state() != QAbstractSocket::UnconnectedState;
}

void SignalingDevice::close() {
    if (webSocket_) {
        // Handlers are cut off before the abort, so neither the closed flag nor the buffer is
        // touched by signals from a socket being thrown away.
        webSocket_->disconnect();
        webSocket_->abort();
        webSocket_.reset();
    }
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    // Unread bytes and the challenge belong to the connection that ended. Kept, they would mix
    // into the next one's lines, and a hello would be signed over an old nonce. The pairing claim
    // stays.
    buffer_.clear();
    challenge_.reset();
}

std::optional<Bytes> SignalingDevice::nextLine(double seconds) {
    if (!socket_ && !webSocket_)
        return std::nullopt;
    // Searched afresh each time, since inserting into the buffer invalidates iterators found
    // earlier.
    const auto feed = [this] { return std::find(buffer_.begin(), buffer_.end(), '\n'); };
    waitUntil(
        [&] {
            // A closed socket has nothing more to read, and says so on every try.
            if (socket_ && socket_->isOpen()) {
                // TCP bytes are fetched here, while a WebSocket's arrive through its handler as
                // the event loop turns.
                const auto more = socket_->readAll();
                buffer_.insert(buffer_.end(), more.begin(), more.end());
            }
            return feed() != buffer_.end() || !open();
        },
        seconds);
    const auto end = feed();
    // The buffer decides, not the connection: whole lines received before a close can still be
    // read, while a tail without a newline yields none and stays.
    if (end == buffer_.end())
        return std::nullopt;
    Bytes line(buffer_.begin(), end);
    // The newline goes too: from "ab\ncd" the line is "ab" and "cd" waits for the rest.
    buffer_.erase(buffer_.begin(), end + 1);
    return line;
}

std::optional<SignalMessage> SignalingDevice::read(double seconds) {
    const auto line = nextLine(seconds);
    if (!line)
        return std::nullopt;
    try {
        // The line has already left the buffer, so one that does not decode is gone and the next
        // read moves on to the line after it.
        return WireCodec::decodeSignal(*line);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SignalMessage::Challenge> SignalingDevice::readChallenge(double seconds) {
    const auto message = read(seconds);
    // A line of another kind is consumed as well, and the challenge kept before stays as it was.
    if (!message || !message->is<SignalMessage::Challenge>())
        return std::nullopt;
    challenge_ = *message->as<SignalMessage::Challenge>();
    return challenge_;
}

std::optional<SignalMessage::Bye> SignalingDevice::readBye(double seconds) {
    // Each read scales what is left again: it is given in the quiet machine's seconds.
    const auto limit = testing::scaledMs(seconds).count();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit) {
        // For 5 seconds at a factor of 4 the limit is 20000 ms; after 8000 ms the 12000 left
        // become 3 seconds, which `read` scales back to 12.
        const auto message =
            read(static_cast<double>(limit - timer.elapsed()) / 1000 / testing::slowdown());
        // None also stands for a line that did not decode, so the search can end before its time
        // is up.
        if (!message)
            return std::nullopt;
        if (const auto* bye = message->as<SignalMessage::Bye>())
            return *bye;
    }
    return std::nullopt;
}

bool SignalingDevice::waitClosed(double seconds) {
    // Having no connection counts as closed.
    if (!socket_ && !webSocket_)
        return true;
    return waitUntil(
        [this] {
            if (socket_ && socket_->isOpen()) {
                // Bytes are moved to the buffer while the socket is open, because they cannot be
                // fetched once it has closed; `read` then finds them.
                const auto more = socket_->readAll();
                buffer_.insert(buffer_.end(), more.begin(), more.end());
            }
            return !open();
        },
        seconds);
}

// Sends the bytes as they are, so a line ending has to be in them already. Without a connection
// the call does nothing and reports nothing. Over a WebSocket the bytes must be UTF-8, since they
// pass through a QString.
void SignalingDevice::sendRaw(const Bytes& bytes) {
    if (webSocket_) {
        // One line, one message: the host reads a dial-back message by message.
        webSocket_->sendTextMessage(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size())));
        webSocket_->flush();
        return;
    }
    if (!socket_)
        return;
    socket_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    socket_->flush();
}

void SignalingDevice::sendPair(const PairingOffer& offer, DeviceKind kind) {
    // Replaces any earlier claim, so a confirmation is checked against the latest one only.
    pairing_ =
        ClientPairing::start(offer, *identity(), name_, kind, std::chrono::system_clock::now());
    sendRaw(WireCodec::encodeSignal(pairing_->request.message()));
}

std::optional<SafetyWords::Words>
SignalingDevice::completePairing(const SignalMessage& confirmation) {
    const auto confirm = PairingConfirmation::from(confirmation);
    if (!pairing_ || !confirm)
        return std::nullopt;
    Bytes mac;
    try {
        // Throws when the confirmation does not fit the claim. Nothing has been sent at that
        // point, so the host gets no completion for it.
        mac = pairing_->finish(*confirm);
    } catch (...) {
        return std::nullopt;
    }
    sendRaw(WireCodec::encodeSignal(PairingCompletion{std::move(mac)}.message()));
    return pairing_->safetyWords();
}

void SignalingDevice::sendHello(const Bytes& macKey, const Hello& hello) {
    // The nonce goes into what is signed, so `readChallenge` belongs before this on each
    // connection.
    const std::string challenge = challenge_ ? challenge_->nonce : std::string();
    const std::string deviceName = hello.name.value_or(name_);
    SignalMessage message =
        trust_.hello(challenge, hello.build, deviceName, hello.takeover, hello.version, macKey);
    auto& fields = std::get<SignalMessage::Hello>(message.value);
    // A minimum other than the shared one is signed here, as the device half always sends its
    // own.
    if (hello.minimumVersion != ProtocolVersion::minimum) {
        fields.minimumVersion = hello.minimumVersion;
        const Bytes key = publicKey().x963Representation();
        // The inputs repeat what `trust_.hello` was given, apart from the minimum. One that
        // differed from the message's fields would make the signature fail for that reason
        // instead.
        fields.credentials->signature = identity()->signature(
            SignedInput::hello(challenge, trust_.nonce(), key, hello.version, hello.minimumVersion,
                               hello.build, deviceName, hello.takeover, macKey));
    }
    // Dropped last, because signing again above writes into the credentials.
    if (!hello.credentials)
        fields.credentials.reset();
    sendRaw(WireCodec::encodeSignal(message));
}

void SignalingDevice::sendRemoveDevice(const Bytes& macKey, const Bytes& target) {
    const std::string challenge = challenge_ ? challenge_->nonce : std::string();
    sendRaw(WireCodec::encodeSignal(trust_.removeDevice(challenge, target, macKey)));
}

bool SignalingDevice::verifyBye(const P256::PublicKey& macKey,
                                const SignalMessage::Bye& bye) const {
    return trust_.verifyBye(macKey, bye.reason.value_or(""), bye.by, bye.signature);
}

bool SignalingDevice::verifyRemoved(const P256::PublicKey& macKey, const Bytes& removedKey,
                                    const SignalMessage::Bye& bye) const {
    // An absent reason compares unequal to the text, so such a bye is turned down before its
    // signature is looked at.
    return bye.reason == "removed" && trust_.verifyRemoved(macKey, removedKey, bye.signature);
}

MacGoodbye SignalingDevice::goodbye(const P256::PublicKey& macKey, const SignalMessage::Bye& bye,
                                    bool sessionRunning) const {
    // A removal that is unsigned or names another key still yields a goodbye, only with `removed`
    // false.
    const bool removed = verifyRemoved(macKey, publicKey().x963Representation(), bye);
    return MacGoodbye(bye.reason, bye.by, sessionRunning, removed);
}

void writeDeviceList(const std::filesystem::path& file, const IdentityKey& mac,
                     const std::vector<const SignalingDevice*>& devices) {
    DeviceList list;
    const auto added = std::chrono::system_clock::now();
    // The pointers must not be null. Each device is entered as an iPhone with the same moment of
    // adding, whatever kind it paired as.
    for (const auto* device : devices)
        list.add(device->publicKey(), device->name(), DeviceKind::iPhone, added);
    const auto signedList = SignedDeviceList::sign(list, mac);
    // Mode 0600 lets only the file's owner read and write the list.
    writeFileAtomically(file, WireCodec::writeJson(signedList.toJson()), 0600);
}

} // namespace orvanta::testdevice
