/*
 * Runs the real host program in a private network and plays the devices that meet it, over local
 * signaling or through a fake rendezvous service. The base fixture makes the Mac's identity before
 * a host starts, so rooms, offers and signed lists can be checked against a known key; the derived
 * fixtures add the service and start the host themselves. Tests steer the host by typing at its
 * console and waiting for its lines, while the device is a separate program or an in-process
 * SignalingDevice. Pairing runs in a fixed order: question, code, device request, matching words,
 * "allow", goodbye.
 */
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/rendezvous/FakeRendezvous.h"
#include "tools/testdevice/PresenceQuestions.h"
#include "tools/testdevice/SignalingDevice.h"

#include "OrvantaKit/pairing/PairingOffer.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <iterator>
#include <regex>
#include <sys/stat.h>

#ifndef ORVANTA_TESTDEVICE_PROGRAM
#error "ORVANTA_TESTDEVICE_PROGRAM names the test device program"
#endif

namespace orvanta {
namespace {

using e2e::HostProcess;
using testdevice::SignalingDevice;

// What stands before the code on its console line. addDevice() counts lines with it to notice a
// new code, and cuts it off to get the code itself.
const std::string codePrefix = "console: pairing code ";

// The test device program, run by hand as a person would, with its output collected.
class DeviceProgram {
public:
    explicit DeviceProgram(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(ORVANTA_TESTDEVICE_PROGRAM, arguments);
    }
    // A test that fails early leaves the program waiting for the host, so it is killed here and
    // given two seconds to go.
    ~DeviceProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    // The first line holding `fragment`, waiting for it; empty when none came.
    std::string lineWith(const std::string& fragment, double seconds = 10) {
        std::string found;
        e2e::waitUntil(
            [&] {
                // readAll() hands over only what is new, so it is appended, and the search starts
                // again from the top. A line that arrived during an earlier call is therefore
                // still found.
                output_ += process_.readAll().toStdString();
                std::istringstream lines(output_);
                for (std::string line; std::getline(lines, line);)
                    if (line.find(fragment) != std::string::npos) {
                        found = line;
                        return true;
                    }
                return false;
            },
            seconds);
        return found;
    }
    const std::string& output() const { return output_; }

private:
    QProcess process_;
    std::string output_;
};

// A file that cannot be opened gives empty bytes, not an error; the caller's parsing has to
// notice.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Spaces the words as the host prints them after "words: ", so the device's own words can be
// looked up in the console line.
std::string joined(const SafetyWords::Words& words) {
    return words[0] + " " + words[1] + " " + words[2] + " " + words[3];
}

class HostPairingTest : public ::testing::Test {
protected:
    // A skip ends only this function. A derived SetUp goes on after calling it and must ask
    // IsSkipped() before it uses `identity`, which is still empty then.
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        // Made before the host's first start, so the host loads this key and the test knows it
        // without asking.
        identity.emplace(host.makeIdentity());
    }

    Bytes macKey() const { return identity->key()->publicKey().x963Representation(); }
    P256::PublicKey macPublicKey() const { return identity->key()->publicKey(); }

    // Counts lines, not occurrences. Lines are never removed, so the tests compare a count from
    // before an action with the one after it to tell a new line from an old one.
    std::size_t count(const std::string& fragment) {
        std::size_t n = 0;
        for (const auto& line : host.lines())
            n += line.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    // Types "add-device" and answers the console's question; the code when one was made.
    std::optional<PairingOffer> addDevice(const std::string& answer) {
        const std::string question = "console: confirm Add a Device";
        // Taken before typing: a question left from an earlier call would otherwise satisfy the
        // wait at once, and the answer would go out too early.
        const std::size_t asked = count(question);
        host.type("add-device");
        EXPECT_TRUE(e2e::waitUntil([&] { return count(question) == asked + 1; }, 5)) << host.log();
        // Counted before the answer is typed, for the same reason: the new code may be printed as
        // soon as "yes" arrives.
        const std::size_t codes = count(codePrefix);
        host.type(answer);
        if (answer != "yes")
            return std::nullopt;
        EXPECT_TRUE(e2e::waitUntil([&] { return count(codePrefix) == codes + 1; }, 5))
            << host.log();
        // A later match overwrites an earlier one, so after several calls `code` holds the newest.
        // The text stays in the fixture because the device program takes it as an argument and the
        // log is searched for it.
        for (auto lines = host.lines(); const auto& line : lines)
            if (line.rfind(codePrefix, 0) == 0)
                code = line.substr(codePrefix.size());
        return PairingOffer::parse(code);
    }
    // A device key in a file the test device program reads: its private scalar as hex.
    std::shared_ptr<const IdentityKey> deviceKey(const std::filesystem::path& file) {
        auto key = std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
        writeFileAtomically(file, bytesOf(digestPrefixHex(key->rawRepresentation()) + "\n"), 0600);
        return key;
    }
    // The stored list, verified with the Mac's key.
    DeviceList storedList() {
        // The size limit for the JSON reader is the file's own size, so the limit never rejects
        // the list.
        const Bytes bytes = readFile(host.deviceListFile());
        return SignedDeviceList::verify(
            SignedDeviceList::fromJson(WireCodec::readJson(bytes, bytes.size())), macPublicKey(),
            0);
    }
    // Says hello as this paired device and reads the host's offer; whether it came signed.
    bool offered(SignalingDevice& device) {
        // The host speaks first: hello goes out only after its challenge was read. No challenge,
        // no message within 20 seconds, or a message other than an offer all count as not offered.
        if (!device.readChallenge(10))
            return false;
        device.sendHello(macKey());
        const auto offer = device.read(20);
        if (!offer || !offer->is<SignalMessage::Offer>())
            return false;
        const auto* made = offer->as<SignalMessage::Offer>();
        // Checked with the device's own trust and the Mac's known key, so an offer that arrives
        // with a wrong signature gives false too.
        return device.trust().verifyOffer(macPublicKey(), made->sdp, 8, 8, made->signature);
    }

    HostProcess host;
    std::optional<DeviceIdentity> identity;
    std::string code;
};

TEST_F(HostPairingTest, TheOwnerAddsADeviceAtTheConsole) {
    ASSERT_TRUE(host.start({"--console", "--no-advert", "--ice-address", "127.0.0.1"}))
        << host.log();
    // A refusal comes first: it must make no code, and it leaves an old question line behind that
    // the next addDevice() has to count past.
    EXPECT_FALSE(addDevice("no"));
    EXPECT_TRUE(host.waitForLine("host: Add a Device — not confirmed: no code made")) << host.log();

    const auto offer = addDevice("yes");
    ASSERT_TRUE(offer) << host.log();
    EXPECT_TRUE(host.waitForLine("host: Add a Device — confirmed"));
    EXPECT_EQ(offer->hostKey, macPublicKey());

    // Beside the data folder, not in it, so the host doesn't find a stray file among its own; it
    // still lies under the test's root and is removed with it.
    const auto keyFile = host.dataFolder().parent_path() / "device.key";
    const auto key = deviceKey(keyFile);
    DeviceProgram device({"pair", QString::number(host.port()), QString::fromStdString(code),
                          QString::fromStdString(keyFile.string())});
    // The program prints its words once both sides have exchanged keys, so this wait also shows
    // that the host answered the code.
    const std::string words = device.lineWith("words ");
    ASSERT_FALSE(words.empty()) << device.output() << host.log();
    const std::string asked = host.lineWith(" wants to pair — words: ");
    EXPECT_NE(asked.find("Test Device (iphone, on the local network)"), std::string::npos) << asked;
    // substr(6) drops "words ", six characters: "words a b c d" leaves "a b c d", which must
    // appear on the host's line as "words: a b c d — ". Both sides have to show the same words
    // before the owner allows the device.
    EXPECT_NE(asked.find("words: " + words.substr(6) + " — "), std::string::npos) << asked;

    host.type("allow");
    EXPECT_FALSE(device.lineWith("bye paired: unsigned").empty()) << device.output();
    const std::string paired = host.lineWith("host: paired with ");
    // regex_match needs the whole line to fit, so extra text after the fingerprint fails too. The
    // fingerprint is computed from the key made above, which ties the log line to this very
    // device.
    EXPECT_TRUE(std::regex_match(paired, std::regex("host: paired with Test Device \\(" +
                                                    fingerprint(key->publicKey()) + "\\)")))
        << paired;
    EXPECT_TRUE(host.waitForLine("console: paired with Test Device"));

    struct stat info {};
    ASSERT_EQ(::stat(host.deviceListFile().c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(storedList().contains(key->publicKey()));

    // A new connection with the same key and no code: the host can know this device only from the
    // pairing just made.
    SignalingDevice paired_("Test Device", key);
    ASSERT_TRUE(paired_.connect("127.0.0.1", host.port()));
    EXPECT_TRUE(offered(paired_)) << host.log();

    // The code went to the console alone: the log is kept, the code is a secret for its minutes.
    std::ifstream log(host.logFile(), std::ios::binary);
    // Read from the file, not through host.lines(), which mixes in the console's output and so
    // would contain the code.
    const std::string logged((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
    // Shows that the log was really read; with an empty string the next check would pass without
    // proving anything.
    EXPECT_NE(logged.find("host: paired with "), std::string::npos);
    EXPECT_EQ(logged.find(code), std::string::npos);
}

class HostRendezvousTest : public HostPairingTest {
protected:
    void SetUp() override {
        HostPairingTest::SetUp();
        if (IsSkipped())
            return;
        // The service listens before the host starts, because the host takes its address as an
        // argument.
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(host.start({"--console", "--no-advert", "--ice-address", "127.0.0.1",
                                "--rendezvous", service.baseURL()}))
            << host.log();
    }
    std::string room() const { return Rendezvous::room(macKey()); }

    rendezvous::FakeRendezvous service;
};

TEST_F(HostRendezvousTest, SignsInPairsAndTakesASessionThroughTheService) {
    ASSERT_TRUE(host.waitForLine("host: rendezvous — signed in")) << host.log();
    ASSERT_FALSE(service.hostRequests.empty());
    // The sign-in is the first request the service sees, and it names the room derived from the
    // Mac's public key.
    EXPECT_EQ(service.hostRequests[0], "/v1/host?mac=" + room());
    EXPECT_TRUE(std::regex_match(room(), std::regex("[0-9a-f]{64}")));
    // At least four, as more may follow; only the order of the first four is checked.
    // Authentication has to come before the state the host reports.
    ASSERT_TRUE(e2e::waitUntil([&] { return service.heard.size() >= 4; }, 5));
    const char* first[] = {"auth", "list", "pairing-closed", "in-use"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(service.heard[i].message.type()), first[i]);
    EXPECT_NO_THROW(SignedDeviceList::verify(
        service.heardOf("list")[0].as<RendezvousMessage::List>()->list, macPublicKey(), 0));

    // A device at the door of a room nobody signed in to.
    SignalingDevice stranger("Stranger");
    ASSERT_TRUE(stranger.connectRelay(service.baseURL(), "mac=" + std::string(64, '0')));
    EXPECT_TRUE(e2e::waitUntil([&] { return stranger.relayRefusal().has_value(); }, 5));
    EXPECT_EQ(stranger.relayRefusal(), "offline");

    // A code opens the room for pairing by its token.
    const auto offer = addDevice("yes");
    ASSERT_TRUE(offer) << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return !service.heardOf("pairing").empty(); }, 5));
    const auto announced = *service.heardOf("pairing")[0].as<RendezvousMessage::Pairing>();
    // The service gets a token derived from the code's secret. Both sides can compute it, so the
    // device finds the room without the secret being part of the address.
    EXPECT_EQ(announced.token, Rendezvous::pairingToken(offer->secret));
    // The announced end is in whole seconds; the cast cuts off the fraction, so 100.9 becomes 100.
    EXPECT_EQ(announced.until,
              std::chrono::duration_cast<std::chrono::seconds>(offer->expires.time_since_epoch())
                  .count());

    SignalingDevice tablet("Tablet");
    // A device that isn't paired yet comes in by token; the paired one further down uses the room.
    ASSERT_TRUE(
        tablet.connectRelay(service.baseURL(), "token=" + digestPrefixHex(announced.token)));
    ASSERT_TRUE(tablet.readChallenge(10)) << host.log();
    tablet.sendPair(*offer, DeviceKind::iPad);
    const auto confirmation = tablet.read(10);
    ASSERT_TRUE(confirmation && confirmation->is<SignalMessage::PairConfirm>()) << host.log();
    // The words exist on the device only after it has worked through the host's confirmation, and
    // they are compared with the host's line before "allow" is typed.
    const auto words = tablet.completePairing(*confirmation);
    ASSERT_TRUE(words);
    EXPECT_FALSE(host.lineWith("console: Tablet (ipad, through the internet) wants to pair — "
                               "words: " +
                               joined(*words))
                     .empty())
        << host.log();
    host.type("allow");
    const auto bye = tablet.readBye(10);
    ASSERT_TRUE(bye) << host.log();
    EXPECT_EQ(bye->reason, "paired");
    EXPECT_TRUE(host.waitForLine("host: paired with Tablet ("));

    // The paired device comes back through the room and gets its session's offer.
    SignalingDevice again("Tablet", tablet.identity());
    ASSERT_TRUE(again.connectRelay(service.baseURL(), "mac=" + room()));
    EXPECT_TRUE(offered(again)) << host.log();
    // One bridge for the pairing and one for this session; the stranger was refused and adds none.
    EXPECT_EQ(service.bridged, 2);
    // For each bridged device the host makes a request of its own with a session id of 32 hex
    // digits. The question mark is escaped to match itself, and the sign-in request, which has no
    // session part, doesn't fit.
    const std::regex dialBack("/v1/host/session/[0-9a-f]{32}\\?mac=" + room());
    EXPECT_EQ(std::count_if(service.hostRequests.begin(), service.hostRequests.end(),
                            [&](const std::string& r) { return std::regex_match(r, dialBack); }),
              2);
}

// A paired device away from home asks the service about its Mac.
class HostPresenceTest : public HostPairingTest {
protected:
    void SetUp() override {
        HostPairingTest::SetUp();
        if (IsSkipped())
            return;
        // Written and signed with the Mac's key before the host starts, so the phone is listed
        // without going through a pairing.
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone});
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(host.start(
            {"--no-advert", "--ice-address", "127.0.0.1", "--rendezvous", service.baseURL()}))
            << host.log();
        ASSERT_TRUE(host.waitForLine("host: rendezvous — signed in")) << host.log();
        // The test reads the last "in-use" message, so one must have arrived before it begins.
        ASSERT_TRUE(e2e::waitUntil([&] { return !service.heardOf("in-use").empty(); }, 5));
    }

    rendezvous::FakeRendezvous service;
    SignalingDevice phone{"Phone"};
};

TEST_F(HostPresenceTest, ListedDevicesLearnWhetherTheMacIsOnlineAndInUse) {
    const std::string room = Rendezvous::room(macKey());
    // Taken from what the host reported, since the test doesn't control whether the machine is in
    // use; the answers must repeat it.
    const bool inUse = service.heardOf("in-use").back().as<RendezvousMessage::InUse>()->inUse;
    testdevice::PresenceQuestions asker(service.baseURL(), phone.identity());

    // 51 questions: a batch of fifty, then the last one alone.
    const auto result = asker.ask(std::vector<std::string>(51, room));
    EXPECT_EQ(service.presenceRequests,
              (std::vector<std::string>{"/v1/presence/batch", "/v1/presence"}));
    EXPECT_FALSE(result.noAnswer);
    ASSERT_EQ(result.answers.size(), 51u);
    // The same room was asked 51 times, and each question keeps an answer of its own at its place.
    for (const auto& answer : result.answers)
        EXPECT_EQ(answer, (Rendezvous::Presence{true, inUse}));

    // A room nobody signed in to is offline; a device the Mac never listed learns nothing.
    EXPECT_EQ(asker.ask({std::string(64, '0')}).answers[0], (Rendezvous::Presence{false, false}));
    SignalingDevice stranger("Stranger");
    testdevice::PresenceQuestions outsider(service.baseURL(), stranger.identity());
    const auto unlisted = outsider.ask({room, room, room});
    // Three empty answers, not three times "offline": the list keeps its length, and an unlisted
    // device can't tell the two cases apart from a false value.
    EXPECT_EQ(unlisted.answers, (std::vector<std::optional<Rendezvous::Presence>>(3)));
    EXPECT_EQ(outsider.ask({room}).answers[0], std::nullopt);

    // A service without the batch path: asked again one question at a time, and from then on.
    service.presenceBatches = false;
    // Cleared so that the list below holds only this round: one failed batch, then one request for
    // each of the two questions.
    service.presenceRequests.clear();
    const auto alone = asker.ask({room, room});
    EXPECT_EQ(service.presenceRequests,
              (std::vector<std::string>{"/v1/presence/batch", "/v1/presence", "/v1/presence"}));
    EXPECT_EQ(alone.answers[1], (Rendezvous::Presence{true, inUse}));
    EXPECT_FALSE(asker.asking.batches);

    // Busy: no answer, to be asked again later.
    service.presenceStatus = 503;
    const auto busy = asker.ask({room, room});
    // `noAnswer` marks the whole round as unanswered, while `answers` still has an entry to look
    // at for the first question, left empty.
    EXPECT_TRUE(busy.noAnswer);
    EXPECT_EQ(busy.answers[0], std::nullopt);
}

} // namespace
} // namespace orvanta
