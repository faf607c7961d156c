/*
 * Checks the text form of a pairing offer in both directions: code() writes it and parse() reads
 * it back. Valid offers must return unchanged, including host names full of separator characters.
 * For the other cases, Items writes the same text piece by piece, so one item can be set, dropped
 * or added while the rest stays valid. That shows which departures parse() accepts and which it
 * refuses with notAPairingCode.
 */
#include "OrvantaKit/pairing/PairingOffer.h"

#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using std::chrono::seconds;

// Makes new keys on each call, so a test keeps one offer and compares against that. The expiry is
// a whole second because the code carries no fractions; otherwise the offer would not read back
// equal.
PairingOffer studio() {
    return PairingOffer{"Studio", P256::PrivateKey::generate().publicKey(),
                        KeyAgreementKey().publicKey(), Bytes(16, 0xA5),
                        PairingOffer::Time(seconds(1'700'000'000))};
}

// The URL alphabet without padding: '+', '/' and '=' would have a meaning of their own among query
// items.
std::string base64url(ByteView bytes) {
    std::string text = base64Encode(bytes);
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    std::erase(text, '=');
    return text;
}

// A code text written item by item, so one item can be changed, dropped or repeated.
struct Items {
    std::vector<std::string> items; // "name=value", or a bare name

    // Values go in unescaped, so this matches code() only for names that need no escaping, such as
    // "Studio".
    explicit Items(const PairingOffer& offer)
        : items{"v=1",
                "n=" + offer.hostName,
                "k=" + base64url(offer.hostKey.x963Representation()),
                "e=" + base64url(offer.ephemeralKey),
                "s=" + base64url(offer.secret),
                "x=s44we8"} {}

    // The name must be in the list: the search result is used without a check.
    std::string& item(const std::string& name) {
        return *std::ranges::find_if(items,
                                     [&](const auto& i) { return i.starts_with(name + "="); });
    }
    Items& set(const std::string& name, const std::string& value) {
        item(name) = name + "=" + value;
        return *this;
    }
    Items& drop(const std::string& name) {
        std::erase(items, item(name));
        return *this;
    }
    // Appends without looking for the name, which is how a test repeats an item or adds a bare
    // one.
    Items& add(const std::string& raw) {
        items.push_back(raw);
        return *this;
    }
    std::string text() const {
        std::string out(PairingOffer::codePrefix);
        for (const auto& i : items)
            out += (out.size() == PairingOffer::codePrefix.size() ? "" : "&") + i;
        return out;
    }
};

// True only for notAPairingCode. An accepted text and an OrvantaError of another case both give
// false.
bool refused(std::string_view text) {
    try {
        PairingOffer::parse(text);
    } catch (const OrvantaError& e) {
        return e.kind() == OrvantaError::Case::notAPairingCode;
    }
    return false;
}

TEST(PairingOffer, StudioCodeReadsBackWithItsBase36Expiry) {
    const PairingOffer offer = studio();
    const std::string code = offer.code();
    EXPECT_TRUE(code.starts_with("Orvanta pairing code v=1&n=Studio&k="));
    // The expiry is in base 36: s44we8 is 28·36^5 + 4·36^4 + 4·36^3 + 32·36^2 + 14·36 + 8 =
    // 1,700,000,000 seconds.
    EXPECT_TRUE(code.ends_with("&x=s44we8"));
    EXPECT_EQ(PairingOffer::parse(code), offer);
    EXPECT_EQ(code, Items(offer).text());
}

TEST(PairingOffer, HostNamesSurviveTheCode) {
    // '&', '=', '+', '%' and '#' have a meaning in a query, so an unescaped one would split,
    // change or cut the name. The last but one is exactly as long as a name may be.
    const std::string names[] = {
        "Anna & Bob = Studio",
        "a+b",
        " spaced  out ",
        "100%",
        "Anna\u2019s Mac \U0001F469\u200D\U0001F467",
        std::string(128, 'n'),
        "#hash?",
    };
    for (const auto& name : names) {
        PairingOffer offer = studio();
        offer.hostName = name;
        EXPECT_EQ(PairingOffer::parse(offer.code()).hostName, name);
    }
}

TEST(PairingOffer, ExpiryIsCutTowardsZero) {
    PairingOffer offer = studio();
    offer.expires = PairingOffer::Time(seconds(1'700'000'000) + std::chrono::milliseconds(999));
    EXPECT_TRUE(offer.code().ends_with("&x=s44we8"));
    // This is -1.5 seconds. Cutting towards zero gives -1, where rounding down would give -2.
    offer.expires = PairingOffer::Time(seconds(-1) - std::chrono::milliseconds(500));
    EXPECT_TRUE(offer.code().ends_with("&x=-1"));
}

TEST(PairingOffer, ReadsTheLenientForms) {
    const PairingOffer offer = studio();
    const std::string repeatedVersion = Items(offer).add("v=2").text();
    // The first "v" counts and the later one is ignored, so the offer is still version 1.
    EXPECT_EQ(PairingOffer::parse(repeatedVersion), offer);
    // Unknown items are skipped, with or without a value.
    EXPECT_EQ(PairingOffer::parse(Items(offer).add("zz=other").add("flag").text()), offer);
    EXPECT_EQ(PairingOffer::parse(Items(offer).set("x", "S44WE8").text()), offer);
    EXPECT_EQ(PairingOffer::parse(Items(offer).set("x", "+s44we8").text()), offer);
    // One '#' and what follows it are left out of the reading; two of them are refused further
    // down.
    EXPECT_EQ(PairingOffer::parse(Items(offer).text() + "#anything"), offer);
    EXPECT_EQ(PairingOffer::parse(Items(offer).set("x", "-1").text()).expires,
              PairingOffer::Time(seconds(-1)));
}

TEST(PairingOffer, LengthLimitCountsBytes) {
    const std::string code = studio().code();
    const auto padded = [&](std::size_t size) {
        // Pads with an unknown item, which parse() ignores, so only the length can decide. At 1024
        // bytes the code is read, at 1025 it is refused.
        const std::string head = code + "&z=";
        return head + std::string(size - head.size(), 'p');
    };
    EXPECT_NO_THROW(PairingOffer::parse(padded(1024)));
    EXPECT_TRUE(refused(padded(1025)));
}

TEST(PairingOffer, RefusesBrokenCodes) {
    const PairingOffer offer = studio();
    Items good(offer);
    // 65 bytes of value 4 have the length and the leading 4 of an uncompressed point, so only the
    // curve check can refuse them.
    const std::string notOnCurve = base64url(Bytes(65, 4));
    struct Case {
        const char* what;
        std::string text;
    };
    // A case breaks one thing in a good code. Values are written as they appear in the text:
    // %E2%80%AE is U+202E, which reverses the text shown after it, and %FF occurs in no UTF-8. The
    // prefix has 21 characters, so substr(21) leaves the bare items. The 65-byte key takes 87
    // characters, of which the short one keeps 86. As for the expiry, 1y2p0ij32e8e8 is 2^63, one
    // more than a signed 64-bit number holds; ending in e7 it fits, but the clock cannot hold that
    // many seconds.
    const Case cases[] = {
        {"other prefix", "orvanta pairing code " + good.text().substr(21)},
        {"no prefix", good.text().substr(21)},
        {"version 2", Items(good).set("v", "2").text()},
        {"no version", Items(good).drop("v").text()},
        {"empty name", Items(good).set("n", "").text()},
        {"no name", Items(good).drop("n").text()},
        {"129-character name", Items(good).set("n", std::string(129, 'n')).text()},
        {"right-to-left override", Items(good).set("n", "Stu%E2%80%AEdio").text()},
        {"line feed", Items(good).set("n", "Stu%0Adio").text()},
        {"not UTF-8", Items(good).set("n", "Stu%FFdio").text()},
        {"broken escape", Items(good).set("n", "Stu%G1dio").text()},
        {"cut escape", Items(good).set("n", "Studio%4").text()},
        {"raw space", Items(good).set("n", "Stu dio").text()},
        {"raw non-ASCII", Items(good).set("n", "St\u00fcdio").text()},
        {"second hash", good.text() + "#a#b"},
        {"key off the curve", Items(good).set("k", notOnCurve).text()},
        {"key cut short", Items(good).set("k", good.items[2].substr(2, 86)).text()},
        {"key with a stray character", Items(good).set("k", "*" + good.items[2].substr(3)).text()},
        {"no key", Items(good).drop("k").text()},
        {"31-byte ephemeral key", Items(good).set("e", base64url(Bytes(31, 1))).text()},
        {"33-byte ephemeral key", Items(good).set("e", base64url(Bytes(33, 1))).text()},
        {"15-byte secret", Items(good).set("s", base64url(Bytes(15, 1))).text()},
        {"17-byte secret", Items(good).set("s", base64url(Bytes(17, 1))).text()},
        {"no secret", Items(good).drop("s").text()},
        {"no expiry", Items(good).drop("x").text()},
        {"empty expiry", Items(good).set("x", "").text()},
        {"sign alone", Items(good).set("x", "-").text()},
        {"expiry with a stray character", Items(good).set("x", "s44we8.").text()},
        {"expiry beyond 64 bits", Items(good).set("x", "1y2p0ij32e8e8").text()},
        {"expiry beyond the clock", Items(good).set("x", "1y2p0ij32e8e7").text()},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(refused(c.text)) << c.what;
}

} // namespace
} // namespace orvanta
