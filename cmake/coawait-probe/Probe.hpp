#pragma once

// The probe's coroutine kit: an eager task, a queue of suspended coroutines the probe's main
// resumes, an awaiter that holds its work by value across the suspension as the engine's
// SerialQueue::run does, and a capture that counts how often it is made and destroyed.

#include <coroutine>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

namespace probe {

inline int made = 0;
inline int destroyed = 0;

// Captured by value in every shape: a compiler that copies a temporary callable bitwise and
// destroys both copies destroys this once more than it made it.
struct Counted {
    Counted() { ++made; }
    Counted(const Counted&) { ++made; }
    Counted(Counted&&) noexcept { ++made; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { ++destroyed; }
    int value = 1;
};

// A lazy task: it starts when awaited, or when the probe's main starts it, and resumes its
// awaiter when it ends.
class Task {
public:
    struct promise_type {
        std::coroutine_handle<> continuation;
        bool done = false;
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Resume {
                bool await_ready() const noexcept { return false; }
                std::coroutine_handle<>
                await_suspend(std::coroutine_handle<promise_type> handle) noexcept {
                    handle.promise().done = true;
                    if (handle.promise().continuation)
                        return handle.promise().continuation;
                    return std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Resume{};
        }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_)
            handle_.destroy();
    }

    void start() { handle_.resume(); }
    bool done() const { return handle_.promise().done; }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) {
        handle_.promise().continuation = waiting;
        return handle_;
    }
    void await_resume() {}

private:
    std::coroutine_handle<promise_type> handle_;
};

inline std::deque<std::coroutine_handle<>>& waiting() {
    static std::deque<std::coroutine_handle<>> queue;
    return queue;
}

// Resumed later by the probe's main, as a worker's result resumes a coroutine on the main thread.
struct Later {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiting().push_back(handle); }
    int await_resume() { return 0; }
};

// Holds the work by value across the suspension and runs it on resumption.
class Run {
public:
    explicit Run(std::function<void()> work) : work_(std::move(work)) {}
    Run(Run&&) = default;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiting().push_back(handle); }
    void await_resume() { work_(); }

private:
    std::function<void()> work_;
};

template <class F> Run run(F work) {
    return Run(std::function<void()>(std::move(work)));
}
template <class F> Run run(wchar_t, F work) {
    return Run(std::function<void()>(std::move(work)));
}

// Hands the work an argument, for a generic lambda.
template <class F> Run runWith(int argument, F work) {
    return Run([work = std::move(work), argument] { work(argument); });
}

// Runs the work it is given beside a value awaited in the same call.
inline void keep(std::function<void()> work, int) {
    work();
}

// A class that carries its work, made with braces around the lambda.
struct Job {
    std::function<void()> work;
};
inline Run runJob(Job job) {
    return Run(std::move(job.work));
}

// A default argument's lambda is made in the caller's co_await expression. clang refuses an
// init-capture there, so only other compilers can meet this shape.
#ifndef __clang__
inline Run runDefault(std::function<void()> work = [c = Counted()] { (void)c; }) {
    return Run(std::move(work));
}
#endif

// A coroutine that takes its work as a std::function and runs it after a suspension.
inline Task later(std::function<void()> work) {
    co_await Later{};
    work();
}

// A lambda written in a header's co_await expression.
inline Task fromHeader(Counted c) {
    co_await run([c] { (void)c; });
}

} // namespace probe
