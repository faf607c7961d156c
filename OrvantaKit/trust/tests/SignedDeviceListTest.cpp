/*
 * Checks that a device list is signed over one exact byte form and that verification refuses
 * altered ones. A fixed list is signed with a fixed key and its body compared with a stored file;
 * other tests then change the body, the signature or the required version and look at the error
 * that comes back. Malformed or wrongly signed input gives `deviceListInvalid`, while a validly
 * signed list under the minimum version gives `deviceListRolledBack`. The last test covers the
 * JSON wrapper that carries body and signature.
 */
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/testing/TestKeys.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace orvanta {
namespace {

const P256::PrivateKey macKey = *P256::PrivateKey::fromRaw(testing::macScalar);

DeviceList::Device device(Bytes key, std::string name, std::optional<DeviceKind> kind,
                          double added) {
    return {std::move(key), std::move(name), *ReferenceDate::fromSeconds(added), kind};
}

// A list with what the body's writer must get right: "/" in base64 and in a name, text beyond
// ASCII, a quote, a device without a kind, whole and fractional dates.
DeviceList fixedList() {
    // Three bytes of 0xfb encode as "+/v7", so this key puts many slashes into the base64 text.
    Bytes slashes(65, 0xfb);
    slashes[0] = 0x04;
    Bytes counting{0x04};
    for (int i = 0; i < 64; ++i)
        counting.push_back(static_cast<std::uint8_t>(i));
    return DeviceList{
        7,
        {device(slashes, "Kim\u2019s iPad/Air \u00e9", DeviceKind::iPad, 787000000.25),
         device(testing::devicePublic, "Studio \"Mac\"", std::nullopt, 787654321.5),
         device(counting, "Vision", DeviceKind::vision, 800000000.0)}};
}

Bytes golden() {
    // Binary mode keeps the bytes as stored. A file that cannot be opened yields empty bytes,
    // which the caller must check for before comparing.
    std::ifstream in(ORVANTA_TEST_DATA "/device-list-body.json", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return bytesOf(all.str());
}

OrvantaError verifyFailure(const SignedDeviceList& signedList, std::int64_t minimum = 0) {
    return testing::errorOf(
        [&] { SignedDeviceList::verify(signedList, macKey.publicKey(), minimum); }, "verified");
}

// The body signed as the Mac would sign it, whatever the body holds.
SignedDeviceList signedBody(const std::string& body) {
    // The signature covers the output of `SignedInput::deviceList`, not the bare body; a signature
    // over the body alone is refused further down.
    return {bytesOf(body), macKey.signature(SignedInput::deviceList(viewOf(body)))};
}

TEST(SignedDeviceList, BodyIsByteIdenticalToTheGoldenFileAndReadsBack) {
    const Bytes expected = golden();
    ASSERT_FALSE(expected.empty());
    const auto signedList = SignedDeviceList::sign(fixedList(), macKey);
    EXPECT_EQ(textOf(signedList.body), textOf(expected));
    EXPECT_EQ(SignedDeviceList::verify(signedList, macKey.publicKey(), 0), fixedList());
    // Read back and signed again, the list gives the very same body.
    EXPECT_EQ(
        SignedDeviceList::sign(SignedDeviceList::verify(signedList, macKey.publicKey(), 0), macKey)
            .body,
        expected);
}

TEST(SignedDeviceList, AlteredBodiesAndSignaturesAreInvalid) {
    const auto good = SignedDeviceList::sign(fixedList(), macKey);
    const std::string body = textOf(good.body);
    const auto invalid = OrvantaError(OrvantaError::Case::deviceListInvalid);

    // Same list, other bytes: keys re-ordered, whitespace, "/" unescaped.
    std::string reordered = body;
    // The body ends in `,"version":7}`. Cutting there and skipping the opening brace leaves the
    // devices member, which is put back after the version: {"devices":[...],"version":7} becomes
    // {"version":7,"devices":[...]}.
    const auto devicesEnd = reordered.rfind(",\"version\":7}");
    reordered = "{\"version\":7," + reordered.substr(1, devicesEnd - 1) + "}";
    ASSERT_EQ(json::Json::parse(reordered), json::Json::parse(body));
    std::string unescaped;
    // A backslash is dropped only before a slash, so the escaped quotes around "Mac" stay and the
    // text remains valid JSON.
    for (std::size_t i = 0; i < body.size(); ++i)
        if (!(body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '/'))
            unescaped += body[i];
    std::string altered = body;
    altered[altered.find("Vision")] = 'v';

    for (const std::string& other : {reordered, " " + body, unescaped, altered})
        EXPECT_EQ(verifyFailure({bytesOf(other), good.signature}), invalid) << other;

    Bytes trailing = good.signature;
    trailing.push_back(0);
    const auto stranger = P256::PrivateKey::generate();
    const Bytes foreign = stranger.signature(SignedInput::deviceList(good.body));
    const Bytes unlabelled = macKey.signature(good.body);
    for (const Bytes& signature : {Bytes{}, trailing, foreign, unlabelled})
        EXPECT_EQ(verifyFailure({good.body, signature}), invalid) << signature.size();
}

TEST(SignedDeviceList, SignedButUnacceptableLists) {
    const auto invalid = OrvantaError(OrvantaError::Case::deviceListInvalid);
    // These bodies carry a correct signature, so the refusal comes from their content: no JSON in
    // the first, no version in the second.
    EXPECT_EQ(verifyFailure(signedBody("not json")), invalid);
    EXPECT_EQ(verifyFailure(signedBody(R"({"devices":[]})")), invalid);

    DeviceList crowded;
    for (int i = 0; i < 51; ++i)
        crowded.devices.push_back(
            device(testing::devicePublic, "D" + std::to_string(i), std::nullopt, 787000000));
    EXPECT_EQ(verifyFailure(SignedDeviceList::sign(crowded, macKey)), invalid);
}

TEST(SignedDeviceList, OlderVersionIsRolledBack) {
    const auto signedList = SignedDeviceList::sign(fixedList(), macKey); // version 7
    // The list has version 7: a minimum of 8 refuses it, while 7 itself and -5 let it through.
    EXPECT_EQ(verifyFailure(signedList, 8), OrvantaError(OrvantaError::Case::deviceListRolledBack));
    EXPECT_EQ(SignedDeviceList::verify(signedList, macKey.publicKey(), 7).version, 7);
    EXPECT_EQ(SignedDeviceList::verify(signedList, macKey.publicKey(), -5).version, 7);
}

TEST(SignedDeviceList, FileFormIsBodyAndSignatureInBase64) {
    // The three body bytes 7b 7d 2f encode as "e30v" and fb ff as "+/8=". The slash stays
    // unescaped in this outer form, unlike in the signed body.
    const SignedDeviceList signedList{bytesOf("{}/"), Bytes{0xfb, 0xff}};
    const Bytes written = WireCodec::writeJson(signedList.toJson());
    EXPECT_EQ(textOf(written), R"({"body":"e30v","signature":"+/8="})");
    EXPECT_EQ(SignedDeviceList::fromJson(json::Json::parse(written)), signedList);

    for (const char* text :
         {R"({"body":"e30v"})", R"({"signature":"+/8="})", R"({"body":"e30v","signature":"+/8"})",
          R"({"body":1,"signature":""})"})
        EXPECT_THROW(SignedDeviceList::fromJson(json::Json::parse(text)), OrvantaError) << text;
}

} // namespace
} // namespace orvanta
