#include "tools/testdevice/SignalingDevice.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

namespace orvanta::testdevice {

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > static_cast<qint64>(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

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
    QObject::connect(socket_.get(), &QTcpSocket::connected, [opened] { *opened = true; });
    socket_->connectToHost(QString::fromStdString(host), port);
    return waitUntil([opened] { return *opened; }, seconds);
}

void SignalingDevice::close() {
    if (!socket_)
        return;
    socket_->abort();
    socket_.reset();
    buffer_.clear();
    challenge_.reset();
}

std::optional<Bytes> SignalingDevice::nextLine(double seconds) {
    if (!socket_)
        return std::nullopt;
    const auto feed = [this] { return std::find(buffer_.begin(), buffer_.end(), '\n'); };
    waitUntil(
        [&] {
            const auto more = socket_->readAll();
            buffer_.insert(buffer_.end(), more.begin(), more.end());
            return feed() != buffer_.end() || socket_->state() == QAbstractSocket::UnconnectedState;
        },
        seconds);
    const auto end = feed();
    if (end == buffer_.end())
        return std::nullopt;
    Bytes line(buffer_.begin(), end);
    buffer_.erase(buffer_.begin(), end + 1);
    return line;
}

std::optional<SignalMessage> SignalingDevice::read(double seconds) {
    const auto line = nextLine(seconds);
    if (!line)
        return std::nullopt;
    try {
        return WireCodec::decodeSignal(*line);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SignalMessage::Challenge> SignalingDevice::readChallenge(double seconds) {
    const auto message = read(seconds);
    if (!message || !message->is<SignalMessage::Challenge>())
        return std::nullopt;
    challenge_ = *message->as<SignalMessage::Challenge>();
    return challenge_;
}

std::optional<SignalMessage::Bye> SignalingDevice::readBye(double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < static_cast<qint64>(seconds * 1000)) {
        const auto message = read(seconds - static_cast<double>(timer.elapsed()) / 1000);
        if (!message)
            return std::nullopt;
        if (const auto* bye = message->as<SignalMessage::Bye>())
            return *bye;
    }
    return std::nullopt;
}

bool SignalingDevice::waitClosed(double seconds) {
    if (!socket_)
        return true;
    return waitUntil(
        [this] {
            const auto more = socket_->readAll();
            buffer_.insert(buffer_.end(), more.begin(), more.end());
            return socket_->state() == QAbstractSocket::UnconnectedState;
        },
        seconds);
}

void SignalingDevice::sendRaw(const Bytes& bytes) {
    if (!socket_)
        return;
    socket_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    socket_->flush();
}

void SignalingDevice::sendHello(const Bytes& macKey, const Hello& hello) {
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
        fields.credentials->signature = identity()->signature(
            SignedInput::hello(challenge, trust_.nonce(), key, hello.version, hello.minimumVersion,
                               hello.build, deviceName, hello.takeover, macKey));
    }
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
    return bye.reason == "removed" && trust_.verifyRemoved(macKey, removedKey, bye.signature);
}

void writeDeviceList(const std::filesystem::path& file, const IdentityKey& mac,
                     const std::vector<const SignalingDevice*>& devices) {
    DeviceList list;
    const auto added = std::chrono::system_clock::now();
    for (const auto* device : devices)
        list.add(device->publicKey(), device->name(), DeviceKind::iPhone, added);
    const auto signedList = SignedDeviceList::sign(list, mac);
    writeFileAtomically(file, WireCodec::writeJson(signedList.toJson()), 0600);
}

} // namespace orvanta::testdevice
