/*
 * Splits a list of presence questions into index ranges, turns a group of questions into a path
 * and JSON body, and reads what the HTTP status and body that come back mean. The caller goes
 * through ranges, request and outcome in that order and gives outcome the same count it asked
 * with. The batches flag links the steps: a 404 to a batch clears it, and ranges then yields
 * single questions.
 */
#include "OrvantaKit/device/PresenceAsking.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <algorithm>

namespace orvanta {

json::Json PresenceAsking::Batch::toJson() const {
    json::Json list = json::Json::array();
    for (const auto& question : questions)
        list.push_back(question.toJson());
    return json::Json{{"questions", std::move(list)}};
}

PresenceAsking::Batch PresenceAsking::Batch::fromJson(const json::Json& object) {
    Batch out;
    for (const auto& question : json::requiredArray(object, "questions"))
        out.questions.push_back(Rendezvous::PresenceRequest::fromJson(question));
    return out;
}

json::Json PresenceAsking::Answers::toJson() const {
    json::Json list = json::Json::array();
    for (const auto& answer : answers)
        list.push_back(answer ? answer->toJson() : json::Json(nullptr));
    return json::Json{{"answers", std::move(list)}};
}

PresenceAsking::Answers PresenceAsking::Answers::fromJson(const json::Json& object) {
    Answers out;
    for (const auto& answer : json::requiredArray(object, "answers")) {
        // A null still takes its place in the list, since answers are matched to questions by
        // position.
        if (answer.is_null())
            out.answers.emplace_back();
        else
            out.answers.emplace_back(Rendezvous::Presence::fromJson(answer));
    }
    return out;
}

// The last range may be short: 51 questions give [0, 50) and [50, 51), and request sends that last
// one to the single path. A count of zero gives no ranges.
std::vector<PresenceAsking::Range> PresenceAsking::ranges(std::size_t count) const {
    const std::size_t size = batches ? batchSize : 1;
    std::vector<Range> out;
    for (std::size_t begin = 0; begin < count; begin += size)
        out.push_back(Range{begin, std::min(count, begin + size)});
    return out;
}

PresenceAsking::Request
PresenceAsking::request(const std::vector<Rendezvous::PresenceRequest>& questions) {
    const bool alone = questions.size() == 1;
    Request out{
        std::string(alone ? singlePath : batchPath),
        WireCodec::writeJson(alone ? questions.front().toJson() : Batch{questions}.toJson())};
    // Neither body is ever empty: an empty object means a question could not be written (a room
    // that is not UTF-8), and the service would only refuse it.
    if (out.body == WireCodec::emptyObject)
        throw OrvantaError::malformedMessage();
    return out;
}

PresenceAsking::Outcome PresenceAsking::outcome(std::size_t count, int status, ByteView body) {
    // Tested before the count, so a busy reply leaves batches as it was.
    if (status == 429 || (status >= 500 && status <= 599))
        return NoAnswer{};
    if (status == 200 && count == 1)
        return AnswersOutcome{{WireCodec::decode<Rendezvous::Presence>(body, replyLimit)}};
    if (status == 200) {
        auto answers = WireCodec::decode<Answers>(body, replyLimit).answers;
        if (answers.size() != count)
            throw OrvantaError::malformedMessage();
        return AnswersOutcome{std::move(answers)};
    }
    if (status == 404 && count >= 2) {
        batches = false;
        return AskEachAlone{};
    }
    // Other statuses, such as a 404 to a single question, count as one absent answer for each
    // question.
    return AnswersOutcome{std::vector<std::optional<Rendezvous::Presence>>(count)};
}

} // namespace orvanta
