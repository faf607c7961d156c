#include "OrvantaHostCore/peer/MainThreadPromise.h"

#include "OrvantaHostCore/runtime/Scheduler.h"

#include <memory>
#include <mutex>
#include <utility>

namespace orvanta {
namespace {

const std::string closedText = "the peer connection is closed";

// Lives as long as the promise, wherever its last reference is dropped; it gives `then` up to the
// main thread at the first answer.
struct Hop {
    Scheduler* scheduler;
    std::mutex mutex;
    std::function<void(GstPromise*, const PromiseReply&)> then;
};

PromiseReply replyOf(GstPromise* promise) {
    PromiseReply reply;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        reply.error = closedText;
        return reply;
    }
    const GstStructure* structure = gst_promise_get_reply(promise);
    if (structure == nullptr)
        return reply;
    GError* error = nullptr;
    if (gst_structure_has_field_typed(structure, "error", G_TYPE_ERROR))
        gst_structure_get(structure, "error", G_TYPE_ERROR, &error, nullptr);
    if (error != nullptr) {
        reply.error = error->message != nullptr ? error->message : "webrtcbin failed";
        g_error_free(error);
    }
    reply.structure.reset(gst_structure_copy(structure), &gst_structure_free);
    return reply;
}

void answered(GstPromise* promise, gpointer data) {
    auto* hop = static_cast<Hop*>(data);
    std::function<void(GstPromise*, const PromiseReply&)> then;
    {
        // A reply and an interruption may both report; the first one answers.
        const std::lock_guard lock(hop->mutex);
        then = std::exchange(hop->then, nullptr);
    }
    if (!then)
        return;
    const PromiseReply reply = replyOf(promise);
    // Held by the posted work, and dropped with it even when it never runs (a scheduler that goes
    // with work still queued).
    std::shared_ptr<GstPromise> held(gst_promise_ref(promise), &gst_promise_unref);
    hop->scheduler->post([then = std::move(then), held = std::move(held), reply]() mutable {
        then(held.get(), reply);
        // Released here, on the main thread, with what it holds.
        then = nullptr;
    });
}

} // namespace

GstPromise* mainThreadPromise(Scheduler& scheduler,
                              std::function<void(GstPromise*, const PromiseReply&)> then) {
    auto* hop = new Hop{&scheduler, {}, std::move(then)};
    return gst_promise_new_with_change_func(&answered, hop,
                                            [](gpointer data) { delete static_cast<Hop*>(data); });
}

} // namespace orvanta
