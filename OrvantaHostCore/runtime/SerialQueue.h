#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvanta {

// One worker thread that runs work in the order given: the engine's named queues. Work is queued
// from any thread; `run` is awaited on the main thread and resumes there with the work's result.
// Destroying the queue lets queued work finish first.
class SerialQueue {
public:
    // The named queues of the engine.
    static constexpr const char* capture = "com.velmora.orvanta.capture";
    static constexpr const char* sound = "com.velmora.orvanta.sound";
    static constexpr const char* focus = "com.velmora.orvanta.focus";
    static constexpr const char* windows = "com.velmora.orvanta.windows";
    static constexpr const char* clipboard = "com.velmora.orvanta.clipboard";
    static constexpr const char* virtualDisplay = "com.velmora.orvanta.virtual-display";

    // `main` carries results back to the main thread.
    SerialQueue(std::string label, std::shared_ptr<Scheduler> main);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    // Whether the caller runs on this queue's thread.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

    // Queues work; it runs after everything queued before it. An exception it throws is logged.
    void async(std::function<void()> work);

    // `co_await queue.run(work)` runs the work on this queue and resumes the awaiting coroutine
    // on the main thread with the work's result, or with the exception it threw.
    template <class F> auto run(F work);

private:
    template <class R> class Run;

    std::string label_;
    std::shared_ptr<Scheduler> main_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

template <class R> class SerialQueue::Run {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    struct Shared {
        std::optional<Stored> result;
        std::exception_ptr error;
        // Set on the main thread when the awaiting coroutine is gone; read there too.
        bool abandoned = false;
    };

public:
    Run(SerialQueue& queue, std::function<R()> work)
        : queue_(queue), work_(std::move(work)), shared_(std::make_shared<Shared>()) {}
    // The compiler may move the awaiter into the coroutine frame before it suspends.
    Run(Run&&) = default;
    Run& operator=(Run&&) = delete;
    ~Run() {
        if (shared_)
            shared_->abandoned = true;
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        queue_.async([shared = shared_, work = std::move(work_), main = queue_.main_, waiting] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    shared->result.emplace();
                } else {
                    shared->result.emplace(work());
                }
            } catch (...) {
                shared->error = std::current_exception();
            }
            main->post([shared, waiting] {
                if (!shared->abandoned)
                    waiting.resume();
            });
        });
    }
    R await_resume() {
        if (shared_->error)
            std::rethrow_exception(shared_->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*shared_->result);
    }

private:
    SerialQueue& queue_;
    std::function<R()> work_;
    std::shared_ptr<Shared> shared_;
};

template <class F> auto SerialQueue::run(F work) {
    using R = std::invoke_result_t<F&>;
    return Run<R>(*this, std::function<R()>(std::move(work)));
}

} // namespace orvanta
