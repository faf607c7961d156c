/*
 * Covers asking a rendezvous server about the presence of many rooms. Questions are cut into index
 * ranges, each range becomes one request, and the status and body of the reply become answers, a
 * fallback or no answer. The state shared between these steps is the batches flag: a 404 to a
 * batch clears it, and later ranges then hold one question each. A caller therefore has to ask for
 * the ranges again after such a reply.
 */
#include "OrvantaKit/device/PresenceAsking.h"

#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Range = PresenceAsking::Range;
using Presence = Rendezvous::Presence;
using Answers = PresenceAsking::AnswersOutcome;

// The number goes into the room name so that questions differ, which lets a comparison notice a
// lost or reordered one.
Rendezvous::PresenceRequest question(int n) {
    return Rendezvous::PresenceRequest{"room" + std::to_string(n), Bytes{4, 1}, 28'000'000,
                                       Bytes{0x30}};
}

std::vector<Rendezvous::PresenceRequest> questions(std::size_t count) {
    std::vector<Rendezvous::PresenceRequest> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(question(static_cast<int>(i)));
    return out;
}

// The second flag of each answer is true at even indexes and false at odd ones, so a shifted
// answer shows. The default nullAt matches no index, which leaves every answer filled.
Bytes batchReply(std::size_t count, std::size_t nullAt = SIZE_MAX) {
    PresenceAsking::Answers answers;
    for (std::size_t i = 0; i < count; ++i)
        answers.answers.push_back(i == nullAt ? std::nullopt
                                              : std::optional(Presence{true, i % 2 == 0}));
    return WireCodec::encode(answers);
}

TEST(PresenceAsking, QuestionsGoInBatchesOfFiftyOrOneByOne) {
    PresenceAsking asking;
    EXPECT_TRUE(asking.ranges(0).empty());
    // Ranges are half open: 51 questions give 0 to 49 and then 50 alone, with no empty range at
    // the end.
    EXPECT_EQ(asking.ranges(51), (std::vector<Range>{{0, 50}, {50, 51}}));
    EXPECT_EQ(asking.ranges(120), (std::vector<Range>{{0, 50}, {50, 100}, {100, 120}}));
    asking.batches = false;
    EXPECT_EQ(asking.ranges(3), (std::vector<Range>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST(PresenceAsking, OneQuestionGoesAloneAndOthersAsABatch) {
    const auto single = PresenceAsking::request({question(1)});
    EXPECT_EQ(single.path, "v1/presence");
    EXPECT_EQ(WireCodec::decode<Rendezvous::PresenceRequest>(single.body, 4096), question(1));

    const auto batch = PresenceAsking::request(questions(2));
    EXPECT_EQ(batch.path, "v1/presence/batch");
    EXPECT_EQ(WireCodec::decode<PresenceAsking::Batch>(batch.body, 4096).questions, questions(2));

    // A lone 0xFF byte is not valid UTF-8, so the room cannot be written as JSON text. The error
    // has to come while the request is built, before there is anything to send.
    auto broken = question(1);
    broken.room = "\xFF";
    EXPECT_EQ(testing::errorOf([&] { PresenceAsking::request({broken}); }).kind(),
              OrvantaError::Case::malformedMessage);
}

TEST(PresenceAsking, FiftyOneQuestionsMakeTwoRequests) {
    PresenceAsking asking;
    const auto all = questions(51);
    std::vector<std::optional<Presence>> answers;
    // Plays a caller's whole loop. The last range holds a single question, so its reply is a bare
    // Presence and not a list, and outcome is told the count in order to know which form to read.
    for (const auto& range : asking.ranges(all.size())) {
        const std::vector<Rendezvous::PresenceRequest> part(all.begin() + range.begin,
                                                            all.begin() + range.end);
        const auto request = PresenceAsking::request(part);
        const Bytes reply =
            part.size() == 1 ? WireCodec::encode(Presence{true, true}) : batchReply(part.size());
        const auto outcome = asking.outcome(part.size(), 200, reply);
        // Refers into outcome, which lives until the end of this pass; std::get throws if the
        // reply was taken for anything but answers.
        const auto& got = std::get<Answers>(outcome).answers;
        answers.insert(answers.end(), got.begin(), got.end());
        EXPECT_EQ(request.path, part.size() == 1 ? "v1/presence" : "v1/presence/batch");
    }
    ASSERT_EQ(answers.size(), 51u);
    // Index 1 is odd in the batch, hence false. Index 50 comes from the separate single reply, so
    // it also proves that the parts are joined in order.
    EXPECT_EQ(answers[1], (Presence{true, false}));
    EXPECT_EQ(answers[50], (Presence{true, true}));
}

TEST(PresenceAsking, RepliesMeanAnswersFallBackOrWait) {
    struct Row {
        std::size_t count;
        int status;
        Bytes body;
        PresenceAsking::Outcome outcome;
        bool batchesAfter;
    };
    // Status 429 and 500 to 599 mean no answer for now, while 600 is already outside that range. A
    // 404 makes a batch fall back to single questions, but for one question it is just an empty
    // answer. The other refusals here give one empty answer for each question, so that answers
    // still line up with questions.
    const std::vector<Row> rows = {
        {50, 429, {}, PresenceAsking::NoAnswer{}, true},
        {1, 500, {}, PresenceAsking::NoAnswer{}, true},
        {2, 503, {}, PresenceAsking::NoAnswer{}, true},
        {3, 599, {}, PresenceAsking::NoAnswer{}, true},
        {50, 404, {}, PresenceAsking::AskEachAlone{}, false},
        {2, 404, {}, PresenceAsking::AskEachAlone{}, false},
        {1, 404, {}, Answers{{std::nullopt}}, true},
        {2, 401, {}, Answers{{std::nullopt, std::nullopt}}, true},
        {1, 302, {}, Answers{{std::nullopt}}, true},
        {2, 600, {}, Answers{{std::nullopt, std::nullopt}}, true},
        {3, 200, batchReply(3, 1),
         Answers{{Presence{true, true}, std::nullopt, Presence{true, true}}}, true},
        {1, 200, bytesOf(R"({"online":false,"inUse":false,"coveredUntil":9})"),
         Answers{{Presence{false, false, 9}}}, true},
    };
    for (const auto& row : rows) {
        // A new object for each row, since a 404 to a batch changes the flag for whatever comes
        // after it.
        PresenceAsking asking;
        EXPECT_EQ(asking.outcome(row.count, row.status, row.body), row.outcome)
            << row.count << " " << row.status;
        EXPECT_EQ(asking.batches, row.batchesAfter) << row.count << " " << row.status;
    }
}

TEST(PresenceAsking, AfterABatch404TheSameQuestionsGoOneByOne) {
    PresenceAsking asking;
    // The expected value is wrapped because outcome returns the variant, and a bare alternative
    // does not compare with it.
    EXPECT_EQ(asking.outcome(50, 404, {}), PresenceAsking::Outcome(PresenceAsking::AskEachAlone{}));
    EXPECT_EQ(asking.ranges(50).size(), 50u);
    for (const auto& range : asking.ranges(50))
        EXPECT_EQ(PresenceAsking::request({question(static_cast<int>(range.begin))}).path,
                  "v1/presence");
}

TEST(PresenceAsking, UnreadableRepliesFail) {
    struct Row {
        std::size_t count;
        Bytes body;
    };
    // A 200 must hold exactly as many answers as were asked for: 49 for 50 and 3 for 2 both fail,
    // as answers could no longer be matched to questions. In the row with a lone "online" inside a
    // list the count is right, so it fails for the incomplete answer. The last body is one byte
    // over the limit.
    const std::vector<Row> rows = {
        {50, batchReply(49)},
        {2, batchReply(3)},
        {1, bytesOf("not json")},
        {1, bytesOf(R"({"online":true})")},
        {2, bytesOf(R"({"answers":[{"online":true},null]})")},
        {2, bytesOf(R"({"answer":[null,null]})")},
        {2, Bytes(PresenceAsking::replyLimit + 1, ' ')},
    };
    for (const auto& row : rows) {
        PresenceAsking asking;
        const auto error = testing::errorOf([&] { asking.outcome(row.count, 200, row.body); });
        EXPECT_TRUE(error.kind() == OrvantaError::Case::malformedMessage ||
                    error.kind() == OrvantaError::Case::messageTooLarge)
            << textOf(row.body).substr(0, 60);
        // An unreadable reply must not switch batches off; here that takes a 404.
        EXPECT_TRUE(asking.batches);
    }
    // The loop accepts either of two errors, so this pins the exact one for a wrong count.
    PresenceAsking asking;
    EXPECT_EQ(testing::errorOf([&] { asking.outcome(50, 200, batchReply(49)); }).kind(),
              OrvantaError::Case::malformedMessage);
}

} // namespace
} // namespace orvanta
