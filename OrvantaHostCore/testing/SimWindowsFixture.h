#pragma once

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaHostCore/windows/CoverWindows.h"
#include "OrvantaHostCore/windows/WindowMoves.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvanta::test {

// The simulated desktop on virtual time with the real windows queue: monitors 1 (1920×1080, main)
// and 2 (1280×800, to its right), the device's display 9 (1180×820) to the right of both, and
// this process (pid 400). Virtual time moves only while the queue is idle, one poll at a time, so
// every hop answers at the virtual moment it was asked in.
class SimWindowsFixture : public ::testing::Test {
protected:
    static constexpr Pid self = 400;
    static constexpr DisplayID device = 9;

    SimWindowsFixture() {
        auto scene = SimScene::standard();
        SimDisplay second = scene.displays.front();
        second.id = 2;
        second.main = false;
        second.bounds = Rect{{1920, 0}, {1280, 800}};
        scene.displays.push_back(second);
        SimDisplay deviceDisplay = second;
        deviceDisplay.id = device;
        deviceDisplay.bounds = Rect{{3200, 0}, {1180, 820}};
        scene.displays.push_back(deviceDisplay);
        sim = SimDesktop::make(scene);
        sim->bind(SimDesktop::Timing{
            [this] { return scheduler->now(); },
            [this](double seconds, std::function<void()> work) {
                scheduler->after(seconds, std::move(work));
            },
            [this](std::function<void()> work) { scheduler->post(std::move(work)); }});
        sim->putApp(SimApp{self, "Orvanta Host"});
        queue = std::make_shared<WindowsQueue>(scheduler, scheduler->clock());
        ax = std::make_shared<WindowAX>(sim->services(), self);
        moves = std::make_shared<WindowMoves>(ax, queue);
    }

    // Lets the queue finish what was handed to it and the main thread take the answers, until
    // nothing more is handed over.
    void settle() {
        for (;;) {
            std::promise<void> done;
            queue->serial().async([&] { done.set_value(); });
            done.get_future().wait();
            if (!scheduler->waitForPosted(std::chrono::milliseconds(0)))
                return;
        }
    }
    // Moves virtual time on, a poll at a time, settling after each step.
    void run(double seconds) {
        settle();
        for (double passed = 0; passed < seconds - 1e-9; passed += WindowsQueue::poll) {
            scheduler->advance(WindowsQueue::poll);
            settle();
        }
    }
    template <class T> void runUntilReady(QCoro::Task<T>& task, double limit = 30) {
        settle();
        for (double passed = 0; !task.isReady() && passed < limit; passed += WindowsQueue::poll) {
            scheduler->advance(WindowsQueue::poll);
            settle();
        }
        ASSERT_TRUE(task.isReady());
    }
    // The task's result, once virtual time brought it.
    template <class T> T result(QCoro::Task<T> task, double limit = 30) {
        auto got = std::make_shared<std::optional<T>>();
        auto waiter = [](QCoro::Task<T> awaited,
                         std::shared_ptr<std::optional<T>> into) -> QCoro::Task<void> {
            *into = co_await std::move(awaited);
        }(std::move(task), got);
        runUntilReady(waiter, limit);
        if (!got->has_value())
            throw std::runtime_error("the task never finished");
        return std::move(**got);
    }
    static AXElement element(Pid pid, WindowNumber number) {
        return SimDesktop::windowElement(pid, number);
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<SimDesktop> sim;
    std::shared_ptr<WindowsQueue> queue;
    std::shared_ptr<WindowAX> ax;
    std::shared_ptr<WindowMoves> moves;
};

} // namespace orvanta::test
