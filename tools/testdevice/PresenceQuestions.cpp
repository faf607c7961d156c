/*
 * Turns rooms into signed questions, posts them and puts each answer back at its room's index.
 * `ask` works through a queue of index ranges: each is signed, posted and judged by `asking`, then
 * either fills its answers, is split into single rooms, or ends the run.
 */
#include "tools/testdevice/PresenceQuestions.h"

#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace orvanta::testdevice {

PresenceQuestions::PresenceQuestions(std::string baseURL,
                                     std::shared_ptr<const IdentityKey> identity)
    : base_(std::move(baseURL)), identity_(std::move(identity)) {
    // `post` adds its own slash, so a base ending in "//" loses both here and the joined path gets
    // just one.
    while (!base_.empty() && base_.back() == '/')
        base_.pop_back();
}

Rendezvous::PresenceRequest PresenceQuestions::question(const std::string& room) const {
    // Whole minutes since the epoch: 120 and 179 seconds both give 2. The same value is signed and
    // sent, so the two can't differ across a minute's turn.
    const std::int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const Bytes key = identity_->publicKey().x963Representation();
    const auto raw =
        P256::rawSignature(identity_->signature(SignedInput::presence(room, key, minute)));
    if (!raw)
        throw std::runtime_error("the identity made a signature of no raw form");
    return {room, key, minute, *raw};
}

std::pair<int, Bytes> PresenceQuestions::post(const std::string& path, const Bytes& body) const {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromStdString(base_ + "/" + path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply =
        network.post(request, QByteArray(reinterpret_cast<const char*>(body.data()),
                                         static_cast<qsizetype>(body.size())));
    QEventLoop loop;
    // The reply can't finish unnoticed before this connection, as its events are handled on this
    // thread once the loop runs. Whichever comes first, the reply or the timer, ends the wait.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(replyWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        return {0, {}};
    }
    // A failed connection finishes without a status attribute, which reads as 0, the same result
    // as a timeout.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // One byte past the limit is enough to show that a body is too long without reading the rest.
    const QByteArray bytes = reply->read(static_cast<qint64>(PresenceAsking::replyLimit) + 1);
    reply->deleteLater();
    return {status, Bytes(bytes.begin(), bytes.end())};
}

PresenceQuestions::Result PresenceQuestions::ask(const std::vector<std::string>& rooms) {
    Result result;
    result.answers.resize(rooms.size());
    std::vector<PresenceAsking::Range> pending = asking.ranges(rooms.size());
    // The size is read again on each turn because splits append to the queue. With [0,3) and
    // [3,5), splitting the first adds [0,1), [1,2) and [2,3), which run after [3,5).
    for (std::size_t next = 0; next < pending.size(); ++next) {
        // Copied, since appending may move the vector's elements.
        const auto range = pending[next];
        std::vector<Rendezvous::PresenceRequest> questions;
        for (std::size_t i = range.begin; i < range.end; ++i)
            questions.push_back(question(rooms[i]));
        const auto request = PresenceAsking::request(questions);
        const auto [status, body] = post(request.path, request.body);
        const auto count = range.end - range.begin;
        // No reply at all is a failing service, as a 503 is.
        const auto outcome = status == 0 ? PresenceAsking::Outcome{PresenceAsking::NoAnswer{}}
                                         : asking.outcome(count, status, body);
        if (const auto* answers = std::get_if<PresenceAsking::AnswersOutcome>(&outcome)) {
            for (std::size_t i = 0; i < count; ++i)
                result.answers[range.begin + i] = answers->answers[i];
        } else if (std::holds_alternative<PresenceAsking::AskEachAlone>(outcome)) {
            for (std::size_t i = range.begin; i < range.end; ++i)
                pending.push_back({i, i + 1});
        } else {
            // Answers already gathered are kept, and rooms still waiting in the queue stay empty.
            result.noAnswer = true;
            break;
        }
    }
    return result;
}

} // namespace orvanta::testdevice
