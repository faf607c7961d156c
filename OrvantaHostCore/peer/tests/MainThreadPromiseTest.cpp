#include "OrvantaHostCore/peer/MainThreadPromise.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace orvanta {
namespace {

// webrtcbin answers on its own thread and may drop its reference to the promise after ours: what
// the answer's work holds (a connection, with its QObject) must still go on the main thread.
TEST(MainThreadPromise, AnswersOnceAndReleasesItsWorkOnTheMainThread) {
    gst_init(nullptr, nullptr);
    ManualScheduler scheduler;
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> released = 0;
    std::atomic<bool> releasedOnMain = false;
    auto held = std::shared_ptr<int>(new int(0), [&](int* value) {
        delete value;
        releasedOnMain = std::this_thread::get_id() == mainThread;
        ++released;
    });
    int answers = 0;
    std::optional<PromiseReply> reply;
    GstPromise* promise =
        mainThreadPromise(scheduler, [held, &answers, &reply](GstPromise*, const PromiseReply& r) {
            ++answers;
            reply = r;
        });
    held.reset();

    gst_promise_ref(promise); // webrtcbin's
    std::thread([promise] {
        gst_promise_reply(promise, gst_structure_new("reply", "answer", G_TYPE_INT, 7, nullptr));
    }).join();
    // The peer closing after the reply interrupts the promise: no second answer.
    gst_promise_interrupt(promise);
    gst_promise_unref(promise);
    EXPECT_EQ(answers, 0) << "answered inside webrtcbin's call";
    scheduler.runPending();
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->failed());
    ASSERT_NE(reply->structure, nullptr);
    EXPECT_TRUE(gst_structure_has_name(reply->structure.get(), "reply"));
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(releasedOnMain);

    std::thread([promise] { gst_promise_unref(promise); }).join();
    EXPECT_EQ(released, 1);
}

TEST(MainThreadPromise, AnInterruptedPromiseAnswersThatThePeerClosed) {
    gst_init(nullptr, nullptr);
    ManualScheduler scheduler;
    std::optional<PromiseReply> reply;
    GstPromise* promise =
        mainThreadPromise(scheduler, [&reply](GstPromise*, const PromiseReply& r) { reply = r; });
    gst_promise_interrupt(promise);
    gst_promise_unref(promise);
    scheduler.runPending();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, "the peer connection is closed");
}

// A scheduler dropped with the answer still queued (a session torn down at once) must not keep
// the promise, and the completion it carries, for ever.
TEST(MainThreadPromise, AnAnswerDroppedUnrunFreesThePromise) {
    gst_init(nullptr, nullptr);
    bool freed = false;
    {
        ManualScheduler scheduler;
        GstPromise* promise = mainThreadPromise(scheduler, [](GstPromise*, const PromiseReply&) {});
        gst_mini_object_weak_ref(
            GST_MINI_OBJECT_CAST(promise),
            [](gpointer data, GstMiniObject*) { *static_cast<bool*>(data) = true; }, &freed);
        gst_promise_interrupt(promise);
        gst_promise_unref(promise);
        EXPECT_FALSE(freed) << "the queued answer holds the promise";
    }
    EXPECT_TRUE(freed);
}

} // namespace
} // namespace orvanta
