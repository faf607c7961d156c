#pragma once

#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta {

// The device side's rule for asking the rendezvous service whether its Macs are online and in
// use: questions go in batches through one path, one by one once the service shows it has no
// batch path, and busy replies mean asking again later. The caller does the HTTP exchange. A
// value; any thread.
struct PresenceAsking {
    // Questions in one batch request.
    static constexpr std::size_t batchSize = 50;
    // A reply's body: fifty short answers fit many times over; more is no reply of the service.
    static constexpr std::size_t replyLimit = 65'536;

    // Paths below the service's base address.
    static constexpr std::string_view singlePath = "v1/presence";
    static constexpr std::string_view batchPath = "v1/presence/batch";

    // The body of a batch request.
    struct Batch {
        std::vector<Rendezvous::PresenceRequest> questions;
        json::Json toJson() const;
        static Batch fromJson(const json::Json& object);
        bool operator==(const Batch&) const = default;
    };

    // The body of a batch reply: one entry per question, null where there is no answer.
    struct Answers {
        std::vector<std::optional<Rendezvous::Presence>> answers;
        json::Json toJson() const;
        static Answers fromJson(const json::Json& object);
        bool operator==(const Answers&) const = default;
    };

    // One question index range [begin, end).
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool operator==(const Range&) const = default;
    };

    struct Request {
        std::string path;
        Bytes body;
        bool operator==(const Request&) const = default;
    };

    // The answers in question order; an absent one is no answer for that question.
    struct AnswersOutcome {
        std::vector<std::optional<Rendezvous::Presence>> answers;
        bool operator==(const AnswersOutcome&) const = default;
    };
    // The service has no batch path: ask these questions one per request.
    struct AskEachAlone {
        bool operator==(const AskEachAlone&) const = default;
    };
    // The service is busy or failing: ask again later.
    struct NoAnswer {
        bool operator==(const NoAnswer&) const = default;
    };
    using Outcome = std::variant<AnswersOutcome, AskEachAlone, NoAnswer>;

    // Whether questions may go several to a request; off for good once the service lacks the
    // batch path.
    bool batches = true;

    // The consecutive ranges to ask n questions in: batches of 50, or one by one.
    std::vector<Range> ranges(std::size_t count) const;
    // One question alone to the single path, any other number as a batch. Throws
    // `malformedMessage` when a question cannot be written.
    static Request request(const std::vector<Rendezvous::PresenceRequest>& questions);
    // What a reply to a request of `count` questions means. Throws `malformedMessage` for a 200
    // reply that cannot be read or a batch reply with another number of answers.
    Outcome outcome(std::size_t count, int status, ByteView body);

    bool operator==(const PresenceAsking&) const = default;
};

} // namespace orvanta
