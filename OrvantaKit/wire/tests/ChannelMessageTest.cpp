/*
 * Pins down the JSON form of the data channel's messages by running literal texts and message
 * values through the channel codec. Most tests are tables: a row gives a JSON text and the
 * message, or the error, it must come to, and the loop prints the row's text on a mismatch. The
 * unlock tests go further and also call the scan that takes the password out, to see what it
 * leaves for the JSON library. The remaining tests cover the bounds: scalars in an unlock text,
 * entries in a window list, whole seconds in a date and bytes in a message.
 */
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/wire/UnlockText.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using json::Json;
using Clock = std::chrono::system_clock;

ChannelMessage decoded(std::string_view text) {
    return WireCodec::decodeChannel(viewOf(text));
}

// A message that can't be written is encoded as "{}", which still parses, so such a failure shows
// up as a mismatch in the comparison and not as an exception here.
Json channelJson(const ChannelMessage& message) {
    return Json::parse(textOf(WireCodec::encodeChannel(message)));
}

// The text is quoted in the failure note so that, in a table of refusals, the row that was wrongly
// accepted can be told from the others.
OrvantaError failure(std::string_view text) {
    return testing::errorOf([&] { decoded(text); }, "decoded without error: " + std::string(text));
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Takes 64 bits so that a test can write an id too large for a window, such as 4294967296. The
// other keys are all present and valid, which leaves the id as the only reason to refuse the
// entry.
std::string windowEntry(std::int64_t id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"pid":7,"app":"Notes","name":"n","place":"device","fullScreen":false})";
}

// Ids run from 0 to `count - 1` in list order, so a test can tell from an id which entries were
// kept.
std::string windowsMessage(int count) {
    std::string text = R"({"type":"windows","list":[)";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + windowEntry(i);
    return text + "]}";
}

// Each case as written, and read back from that JSON: keys, optional keys left out, and wire
// texts of the enumerations.
TEST(ChannelMessage, EveryCaseWritesItsKeysAndReadsBack) {
    const Bytes png{0x89, 'P', 'N', 'G'};
    // A whole number of seconds, since the date is written in seconds: a fraction would be lost
    // and the message would not read back equal.
    const Clock::time_point paired{std::chrono::seconds(1'700'000'000)};
    // The id is the largest that fits 32 bits, the last value accepted before the 4294967296 that
    // the refusals expect to fail.
    const WindowList::Entry window{
        4'294'967'295u, 501, "Safari", "Start", WindowList::Entry::Place::space, true};
    struct Case {
        ChannelMessage message;
        const char* json;
    };
    // Several messages appear twice, full and sparse, to fix which values are left out. A scroll
    // phase with no velocity drops "vx" and "vy" but still writes "x" and "y" as 0, and an empty
    // `AppEntry` still writes its index of -1 and count of 0. In the text focus rows, `multiline`
    // is left out when false, while `start` is left out only when it has no value: a false one is
    // written.
    const Case cases[] = {
        {ChannelMessage::Pointer{"down", 1.5, -2},
         R"({"type":"input","kind":"down","x":1.5,"y":-2})"},
        {ChannelMessage::Key{"é", "return", {"shift", "cmd"}},
         R"({"type":"key","text":"é","key":"return","modifiers":["shift","cmd"]})"},
        {ChannelMessage::Key{{}, "tab", {}}, R"({"type":"key","key":"tab"})"},
        {ChannelMessage::PhysicalKey{4, true}, R"({"type":"hidkey","usage":4,"down":true})"},
        {ClientScreen{390, 844, 3, 1180, 820, "iPad"},
         R"({"type":"client-screen","w":390,"h":844,"scale":3,"displayW":1180,"displayH":820,"device":"iPad"})"},
        {ClientScreen{390, 844, {}, {}, {}, {}}, R"({"type":"client-screen","w":390,"h":844})"},
        {ChannelMessage::ActivateApp{612}, R"({"type":"app-activate","pid":612})"},
        {ChannelMessage::Clipboard{"a/b"}, R"({"type":"clipboard","text":"a/b"})"},
        {AppEntry{612, "Mail", 2, 9, "aWNvbg=="},
         R"({"type":"app","pid":612,"name":"Mail","index":2,"count":9,"icon":"aWNvbg=="})"},
        {AppEntry{}, R"({"type":"app","index":-1,"count":0})"},
        {ChannelMessage::TextFocus{true, TextFieldKind::secure, false, true,
                                   ChannelMessage::TextFocus::Box{10, 20, 300, 40}},
         R"({"type":"text-focus","active":true,"kind":"secure","start":false,"multiline":true,"box":[10,20,300,40]})"},
        {ChannelMessage::TextFocus{false, TextFieldKind::plain, {}, false, {}},
         R"({"type":"text-focus","active":false,"kind":"plain"})"},
        {ChannelMessage::ReturnResult{true}, R"({"type":"return-result","line":true})"},
        {ScrollPhase{3, ScrollPhase::Phase::cancelled, 1, 2, 0.5, -0.25},
         R"({"type":"scroll-phase","id":3,"phase":"cancelled","x":1,"y":2,"vx":0.5,"vy":-0.25})"},
        {ScrollPhase{3, ScrollPhase::Phase::began, 0, 0, 0, 0},
         R"({"type":"scroll-phase","id":3,"phase":"began","x":0,"y":0})"},
        {ChannelMessage::ScrollMotion{3, 17, -4.5, 8},
         R"({"type":"scroll-motion","id":3,"seq":17,"x":-4.5,"y":8})"},
        {ChannelMessage::PointerMotion{18, 5, 6},
         R"({"type":"pointer-motion","seq":18,"x":5,"y":6})"},
        {ChannelMessage::Cursor{png, 4, 5}, R"({"type":"cursor","png":"iVBORw==","hx":4,"hy":5})"},
        {ChannelMessage::Ping{12.5}, R"({"type":"ping","t":12.5})"},
        {ChannelMessage::Pong{12.5}, R"({"type":"pong","t":12.5})"},
        {ChannelMessage::MacLocked{true}, R"({"type":"mac-locked","locked":true})"},
        {ChannelMessage::Arranging{true, "Xcode"},
         R"({"type":"arranging","active":true,"name":"Xcode"})"},
        {ChannelMessage::Unlock::of("hunter2"), R"({"type":"unlock","text":"hunter2"})"},
        {ChannelMessage::UnlockResult{UnlockOutcome::notLocked},
         R"({"type":"unlock-result","outcome":"not-locked"})"},
        {ChannelMessage::UnlockResult{UnlockOutcome::notReady},
         R"({"type":"unlock-result","outcome":"not-ready"})"},
        {ChannelMessage::Handover{"Anna's iPhone", 7, DeviceKind::iPhone, paired},
         R"({"type":"handover","by":"Anna's iPhone","id":7,"kind":"iphone","paired":1700000000})"},
        {ChannelMessage::Handover{}, R"({"type":"handover"})"},
        {ChannelMessage::HandoverAnswer{false, 7},
         R"({"type":"handover-answer","allow":false,"id":7})"},
        {ChannelMessage::Bye{"replaced", Bytes{1, 2}, "iPad"},
         R"({"type":"bye","reason":"replaced","sig":"AQI=","by":"iPad"})"},
        {ChannelMessage::Bye{}, R"({"type":"bye"})"},
        {ChannelMessage::Windows{{window}},
         R"({"type":"windows","list":[{"id":4294967295,"pid":501,"app":"Safari","name":"Start","place":"space","fullScreen":true}]})"},
        {ChannelMessage::ShowWindow{4'294'967'295u}, R"({"type":"window-show","id":4294967295})"},
        {ChannelMessage::AppsRequest{}, R"({"type":"apps-request"})"},
        {ChannelMessage::ByeAck{}, R"({"type":"bye-ack"})"},
        {ChannelMessage::WindowsRequest{}, R"({"type":"windows-request"})"},
    };
    for (const auto& c : cases) {
        // Both sides are compared as parsed values, so spacing doesn't count and a coordinate
        // written as 20.0 equals the 20 in the table.
        EXPECT_EQ(channelJson(c.message), Json::parse(c.json)) << c.json;
        // Reads the literal from the table, not the text just encoded: a key misspelled the same
        // way in writing and reading would survive a plain round trip but fails here.
        EXPECT_EQ(decoded(c.json), c.message) << c.json;
    }
}

TEST(ChannelMessage, AbsentFieldsTakeTheirDefaults) {
    struct Case {
        const char* json;
        ChannelMessage expected;
    };
    // These rows hold only for reading. A pointer without "kind" reads as a "move", and a missing
    // velocity reads as 0, which matches its being left out when written as 0.
    const Case cases[] = {
        {R"({"type":"input","x":10,"y":20})", ChannelMessage::Pointer{"move", 10, 20}},
        {R"({"type":"app"})", AppEntry{{}, {}, -1, 0, {}}},
        {R"({"type":"key"})", ChannelMessage::Key{}},
        {R"({"type":"text-focus","active":true})",
         ChannelMessage::TextFocus{true, {}, {}, false, {}}},
        {R"({"type":"scroll-phase","phase":"ended","id":1,"x":2,"y":3})",
         ScrollPhase{1, ScrollPhase::Phase::ended, 2, 3, 0, 0}},
        // Keys that the case does not use are ignored.
        {R"({"type":"bye-ack","reason":"x","list":7})", ChannelMessage::ByeAck{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.json), c.expected) << c.json;
}

// An unknown text field kind, a box of three numbers and an unknown device kind each cost only
// that field, and the message still arrives. This is not the rule for every field: an unknown
// unlock outcome, or a box of four with a string in it, refuses the whole message.
TEST(ChannelMessage, UnknownValuesOfLenientFieldsReadAsAbsent) {
    const auto focus =
        decoded(R"({"type":"text-focus","active":true,"kind":"fancy","box":[1,2,3]})");
    // Asserted, not merely expected, because the lines below go through the pointer that `as`
    // returns.
    ASSERT_TRUE(focus.is<ChannelMessage::TextFocus>());
    EXPECT_EQ(focus.as<ChannelMessage::TextFocus>()->kind, std::nullopt);
    EXPECT_EQ(focus.as<ChannelMessage::TextFocus>()->box, std::nullopt);

    const auto handover = decoded(R"({"type":"handover","kind":"watch"})");
    ASSERT_TRUE(handover.is<ChannelMessage::Handover>());
    EXPECT_EQ(handover.as<ChannelMessage::Handover>()->kind, std::nullopt);
}

TEST(ChannelMessage, Refusals) {
    struct Case {
        // Owns its text, unlike the tables of literals above, because one row is joined together
        // around `windowEntry` at run time.
        std::string json;
        OrvantaError expected;
    };
    const auto malformed = OrvantaError::malformedMessage();
    // Two kinds of error are told apart. A type or scroll phase that isn't known gives
    // `unknownMessage` with the name it carried, matched by exact case, so "Input" is not "input".
    // A known message with a missing, mistyped or out-of-range field gives `malformedMessage`. The
    // window ids step just outside the range on both sides, -1 and 4294967296, and 1.5 shows that
    // a fraction is not rounded. One bad entry in a window list refuses the whole list.
    const Case cases[] = {
        {"{}", malformed},
        {R"({"type":"Input","x":1,"y":2})", OrvantaError::unknownMessage("Input")},
        {R"({"type":"input","x":"1","y":2})", malformed},
        {R"({"type":"input","x":1})", malformed},
        // The phase decides first, even when the other fields are missing.
        {R"({"type":"scroll-phase","phase":"wiggle"})",
         OrvantaError::unknownMessage("scroll-phase wiggle")},
        {R"({"type":"scroll-phase","phase":"began","x":1,"y":2})", malformed},
        {R"({"type":"unlock-result","outcome":"maybe"})", malformed},
        {R"({"type":"window-show","id":-1})", malformed},
        {R"({"type":"window-show","id":4294967296})", malformed},
        {R"({"type":"window-show","id":1.5})", malformed},
        {R"({"type":"windows","list":[)" + windowEntry(4'294'967'296) + "]}", malformed},
        {R"({"type":"windows","list":[{"id":1,"pid":2,"app":"a","name":"b","place":"desk","fullScreen":false}]})",
         malformed},
        {R"({"type":"windows","list":[{"id":1,"pid":2,"app":"a","place":"device","fullScreen":false}]})",
         malformed},
        {R"({"type":"windows"})", malformed},
        {R"({"type":"text-focus","active":true,"box":[1,2,"3",4]})", malformed},
        {R"({"type":"key","modifiers":["cmd",1]})", malformed},
        {R"({"type":"cursor","png":"not base64","hx":0,"hy":0})", malformed},
        {R"({"type":"app-activate","pid":1.5})", malformed},
        // A pairing date no clock here can hold is not read as some other date.
        {R"({"type":"handover","paired":9223372036854775807})", malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.json), c.expected) << c.json;
}

TEST(ChannelMessage, UnlockTextIsBoundedInScalarsNotCharacters) {
    const auto unlock = [](const std::string& text) {
        return R"({"type":"unlock","text":")" + text + R"("})";
    };
    // "e" and a combining accent: two scalars, one character.
    const std::string accented = repeated("e\u0301", 128);
    // 128 pairs make exactly 256 scalars, the limit, and are accepted.
    EXPECT_EQ(decoded(unlock(accented)), ChannelMessage{ChannelMessage::Unlock::of(accented)});
    // One more letter makes 257 scalars but only 129 characters, so a limit counted in characters
    // would let it pass.
    EXPECT_EQ(failure(unlock(accented + "e")), OrvantaError::malformedMessage());
    // Counts past the Basic Multilingual Plane as well: 257 emoji of four bytes each are 257
    // scalars, one too many.
    EXPECT_EQ(failure(unlock(repeated("\U0001F600", 257))), OrvantaError::malformedMessage());
}

// The text is taken out before the JSON library reads the message, so it must come out as the
// library would have read it, and be refused where the library would refuse it.
TEST(ChannelMessage, UnlockTextReadsAsTheJsonLibraryReadsIt) {
    struct Case {
        std::string json;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {R"({"type":"unlock","text":"Vixen Quartz 7"})", "Vixen Quartz 7"},
        {R"({"text":"a\"b\\c\/\u00e9\ud83d\ude00\t","type":"unlock"})",
         "a\"b\\c/\u00e9\U0001F600\t"},
        {"{ \"type\" : \"unlock\" ,\n \"text\" : \"\u20ac\u0142\" }", "\u20ac\u0142"},
        // The library keeps the last of a repeated member.
        {R"({"type":"unlock","text":"first","text":"second"})", "second"},
        {R"({"t\u0065xt":"hidden","type":"unl\u006fck"})", "hidden"},
        {R"({"type":"unlock","x":{"text":"no","y":[1,"]}"]},"text":"yes","z":null})", "yes"},
        // The library reads no further than a NUL byte.
        {R"({"type":"unlock","text":"nul"})" + std::string(1, '\0') + "{", "nul"},
        // Refused: a lone surrogate, bytes that are not UTF-8, a raw control character, a text
        // that is no string, a string followed by a text that is none, no text at all.
        {R"({"type":"unlock","text":"a\ud800b"})", std::nullopt},
        {"{\"type\":\"unlock\",\"text\":\"a\xff\"}", std::nullopt},
        {"{\"type\":\"unlock\",\"text\":\"a\tb\"}", std::nullopt},
        {R"({"type":"unlock","text":5})", std::nullopt},
        {R"({"type":"unlock","text":"a","text":5})", std::nullopt},
        {R"({"type":"unlock"})", std::nullopt},
        {R"({"type":"unlock","text":"a"} {)", std::nullopt},
    };
    for (const auto& c : cases) {
        // A row without a text stands for a refusal. Whether the scan or the JSON library turns it
        // down, the sender's error has to be the same.
        if (!c.text) {
            EXPECT_EQ(failure(c.json), OrvantaError::malformedMessage()) << c.json;
            continue;
        }
        const auto message = decoded(c.json);
        ASSERT_TRUE(message.is<ChannelMessage::Unlock>()) << c.json;
        const auto& text = message.as<ChannelMessage::Unlock>()->text;
        EXPECT_EQ(text->view(), *c.text) << c.json;
        // Asks about the buffer the message itself holds. A copy in a `std::string` would have
        // another address and prove nothing about where the password lies.
        EXPECT_TRUE(secretMemory::kept(text->view().data())) << c.json;
    }
}

TEST(ChannelMessage, WhatTheJsonLibraryReadsOfAnUnlockHoldsNoneOfItsText) {
    // Two "text" members, the first with an escape: both have to be blanked although only the last
    // is kept, since the library would read the first one too.
    const std::string json = R"({"type":"unlock","text":"Vixen \u0051uartz 7","text":"Jumpy"})";
    // The bytes passed in are gone after this statement; the result can still be used because it
    // holds its own copies of the message and the text.
    const auto taken = UnlockText::take(bytesOf(json));
    ASSERT_TRUE(taken && taken->text);
    const std::string given(taken->message.begin(), taken->message.end());
    // Blanking keeps the length. The seven bytes of "Jumpy" with its quotes become an empty string
    // and five spaces, which JSON allows between a value and what follows it.
    EXPECT_EQ(given.size(), json.size());
    // "0051" is looked for as well because an escape left in place would give the letter away as
    // surely as the letter itself.
    for (const std::string piece : {"Vixen", "uartz", "Jumpy", "0051"})
        EXPECT_EQ(given.find(piece), std::string::npos) << given;
    EXPECT_EQ(std::string_view(taken->text->data(), taken->text->size()), "Jumpy");
    // Behind a byte order mark too, which the library passes over.
    const auto marked = UnlockText::take(bytesOf("\xef\xbb\xbf" + json));
    // The mark moves every position by three bytes, so this also shows that the blanked spans are
    // counted from the start of the message, not from its opening brace.
    ASSERT_TRUE(marked && marked->text);
    EXPECT_EQ(std::string_view(marked->text->data(), marked->text->size()), "Jumpy");
    // Other messages are read as they are, their texts too.
    EXPECT_FALSE(UnlockText::take(bytesOf(R"({"type":"key","text":"Vixen"})")));
    // The closing brace is missing, so the scan finds neither a comma nor an end after the text
    // and gives up. The bytes then go to the JSON library, which refuses them.
    EXPECT_FALSE(UnlockText::take(bytesOf(R"({"type":"unlock","text":"Vixen")")));
}

TEST(ChannelMessage, WindowListKeepsItsFirst256Entries) {
    // A list that is too long is cut, not refused: of ids 0 to 299 the first 256 stay, ending with
    // 255.
    const auto message = decoded(windowsMessage(300));
    ASSERT_TRUE(message.is<ChannelMessage::Windows>());
    const auto& list = message.as<ChannelMessage::Windows>()->list;
    // Asserted so that `front` and `back` below are never called on an empty list.
    ASSERT_EQ(list.size(), WireLimits::windowCount);
    EXPECT_EQ(list.front().id, 0u);
    EXPECT_EQ(list.back().id, 255u);
}

TEST(ChannelMessage, PairedDateIsWrittenInWholeSecondsTowardZero) {
    using std::chrono::milliseconds;
    // Returns the number by value, since the parsed object it is taken from lives only until the
    // end of the statement.
    const auto paired = [](milliseconds since1970) {
        return channelJson(
            ChannelMessage::Handover{{}, {}, {}, Clock::time_point(since1970)})["paired"];
    };
    EXPECT_EQ(paired(milliseconds(1'000'900)), 1000);
    // A date before 1970 shows the direction of rounding: -1.5 seconds becomes -1, where rounding
    // down would give -2.
    EXPECT_EQ(paired(milliseconds(-1'500)), -1);

    const auto back = decoded(R"({"type":"handover","paired":1000})");
    EXPECT_EQ(back.as<ChannelMessage::Handover>()->paired,
              Clock::time_point(std::chrono::seconds(1000)));
}

TEST(ChannelMessage, SizeLimitAndUnwritableMessages) {
    std::string text = R"({"type":"bye-ack"})";
    // Spaces after the object are valid JSON, so the 18 bytes of the message can be padded to
    // exactly 1,048,576 without changing what it means.
    text.append(WireLimits::channelMessage - text.size(), ' ');
    EXPECT_EQ(decoded(text), ChannelMessage{ChannelMessage::ByeAck{}});
    text += ' ';
    // The error carries the size that arrived, one byte over the limit. The size is checked before
    // parsing, so the text being valid JSON doesn't help it.
    EXPECT_EQ(failure(text), OrvantaError::messageTooLarge(1'048'577));

    // JSON has no form for NaN, so the codec writes an empty object and doesn't throw. A receiver
    // refuses "{}" as malformed, as the first row of the refusals shows, and so never takes it for
    // a pointer position.
    const Bytes unwritable =
        WireCodec::encodeChannel(ChannelMessage::Pointer{"move", std::nan(""), 0});
    EXPECT_EQ(textOf(unwritable), "{}");
}

} // namespace
} // namespace orvanta
