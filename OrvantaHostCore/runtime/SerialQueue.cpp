/*
 * Feeds one worker thread from a deque guarded by a mutex: async appends and wakes it, and the
 * worker takes the front item and runs it with the lock released.
 */
#include "OrvantaHostCore/runtime/SerialQueue.h"

#include "OrvantaKit/support/Log.h"

#include <pthread.h>

namespace orvanta {
namespace {

// Linux thread names hold 15 bytes; the end of a queue's label tells the queues apart.
std::string threadName(const std::string& label) {
    // For example, "com.velmora.orvanta.capture" has 27 characters, so the first 12 go and
    // "orvanta.capture" remains.
    constexpr std::size_t limit = 15;
    return label.size() <= limit ? label : label.substr(label.size() - limit);
}

} // namespace

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Scheduler> main)
    : label_(std::move(label)), main_(std::move(main)) {
    worker_ = std::thread([this] {
        pthread_setname_np(pthread_self(), threadName(label_).c_str());
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
                // The wait ends on a stop or on work, so an empty deque here means a stop; while
                // work is left, a stopping queue keeps running it.
                if (pending_.empty())
                    return;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            // An exception that left the thread's function would end the whole process.
            try {
                work();
            } catch (const std::exception& e) {
                Log::line("host: work on " + label_ + " failed (" + e.what() + ") — dropped");
            } catch (...) {
                Log::line("host: work on " + label_ + " failed — dropped");
            }
        }
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

} // namespace orvanta
