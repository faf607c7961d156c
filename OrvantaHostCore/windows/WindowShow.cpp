/*
 * Gets one window onto the device's display as a coroutine: look where it is, walk through Spaces
 * if it isn't on screen, take it over or use its menu, raise it, then look again.
 * WindowShow::bring() copies the closures into a shared Run, whose `walk` collects the texts that
 * go back to the caller on success and failure alike. `stopped` is asked again before the main
 * moves, as its answer can change during an await.
 */
#include "OrvantaHostCore/windows/WindowShow.h"

namespace orvanta {
namespace {

using Step = WindowList::Step;

const std::string goneOrStopped = "gone, or stopped";
const std::string stoppedText = "stopped";
const std::string neverShown = "never on screen on the device's display";

// One Walk serves both possible walks of a run: `tried` keeps the second from repeating a display,
// and `steps` becomes the answer.
struct Walk {
    std::set<DisplayID> tried;
    std::vector<std::string> steps;
};

struct Run {
    WindowShow show;
    std::shared_ptr<Waits> waits;
    CancelToken token;
    WindowNumber window = 0;
    Walk walk;

    // True once `seen` tells of the window where `wanted` wants it, within `limit`.
    QCoro::Task<bool> waitSeen(double limit, std::function<bool(const WindowShow::Seen&)> wanted) {
        co_return co_await waits->waitUntil(
            limit,
            // By reference: GCC destroys the by-value captures of a lambda inside an awaited
            // expression twice.
            [this, &wanted]() -> QCoro::Task<bool> {
                const auto now = co_await show.seen(window);
                co_return now&& wanted(*now);
            },
            token);
    }

    QCoro::Task<bool> walkSpaces(DisplayID display) {
        // Recorded before any key press, so a walk that fails still counts as tried.
        walk.tried.insert(display);
        const auto distance = co_await show.spaceDistance(window);
        const auto plan = WindowList::spaceSteps(distance, show.spaceStepsAtMost);
        std::size_t pressed = 0;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (show.stopped())
                break;
            if (!co_await show.pressSpace(display, plan[i]))
                break;
            pressed = i + 1;
            if (!distance) {
                // Each press goes left and is followed by a look.
                if (co_await waitSeen(show.settle,
                                      [](const WindowShow::Seen& s) { return s.onScreen; })) {
                    walk.steps.push_back(std::to_string(pressed) + " Space step(s)");
                    co_return true;
                }
                continue;
            }
            // With distance 3 and steps of +1, the expected distance after each press is 2, 1,
            // then 0. Waiting for it keeps the next press from coming before the last switch has
            // taken effect; a distance that can't be read counts as not reached.
            const std::int64_t expected = *distance - static_cast<std::int64_t>(pressed) * plan[i];
            auto reached = [this, expected]() -> QCoro::Task<bool> {
                co_return co_await show.spaceDistance(window) == expected;
            };
            const bool switched =
                co_await waits->waitUntil(show.spaceSwitch, std::move(reached), token);
            if (!switched)
                break;
        }
        // The unknown-distance branch has already looked after each press, so this last look is
        // for a known distance. It also runs after a failed press or switch, and after an empty
        // plan, which reports "0 Space step(s)".
        if (distance && co_await waitSeen(show.spaceSwitch,
                                          [](const WindowShow::Seen& s) { return s.onScreen; })) {
            walk.steps.push_back(std::to_string(pressed) + " Space step(s)");
            co_return true;
        }
        walk.steps.push_back(std::to_string(pressed) + " Space step(s) didn't bring it");
        co_return false;
    }

    // Whether the step brought the window, and its text.
    QCoro::Task<std::pair<bool, std::optional<std::string>>> perform(Step step,
                                                                     WindowShow::Seen first) {
        switch (step) {
        case Step::take: {
            if (!first.fullScreen)
                co_return std::make_pair(co_await show.take(window), "taken over");
            const bool came = co_await show.dimmed(first.display, [this]() -> QCoro::Task<bool> {
                co_return co_await show.take(window);
            });
            co_return std::make_pair(came, "taken over");
        }
        case Step::menu:
            co_return std::make_pair(co_await show.menu(window, true), "its Window menu");
        case Step::forwardThenTake: {
            const bool came = co_await show.dimmed(first.display, [this]() -> QCoro::Task<bool> {
                // If the menu step fails, the take isn't tried, and `stopped` is asked between the
                // two.
                if (!co_await show.menu(window, false) || show.stopped())
                    co_return false;
                co_return co_await show.take(window);
            });
            co_return std::make_pair(came, "its Window menu, taken over");
        }
        default:
            // Nothing to move: this is success without a text, so bring() goes on to the raise.
            co_return std::make_pair(true, std::nullopt);
        }
    }

    QCoro::Task<std::pair<bool, std::vector<std::string>>> bring() {
        const auto fail = [this](std::string text) {
            walk.steps.push_back(std::move(text));
            return std::make_pair(false, walk.steps);
        };
        if (show.stopped())
            co_return std::make_pair(false, std::vector<std::string>{goneOrStopped});
        const auto first = co_await show.seen(window);
        if (!first)
            co_return std::make_pair(false, std::vector<std::string>{goneOrStopped});
        const Step firstStep = WindowList::step(first->onDevice, first->onScreen);
        Step step = firstStep;
        if (!first->onScreen) {
            // The walk runs with the monitor dark, so the Spaces flicking by don't show.
            const DisplayID display = first->display;
            auto walkDimmed = [this, display]() -> QCoro::Task<bool> {
                co_return co_await walkSpaces(display);
            };
            const bool walked = co_await show.dimmed(display, std::move(walkDimmed));
            // A failed walk doesn't end the attempt; its result goes into the choice of the next
            // step.
            step = WindowList::refinedStep(firstStep, walked);
        }
        if (show.stopped())
            co_return fail(stoppedText);

        // `first` still dates from before the walk, so perform() goes by the display and
        // full-screen state of that look.
        const auto performed = co_await perform(step, *first);
        if (!performed.first)
            co_return fail(performed.second.value_or("") + " didn't bring it");
        if (performed.second)
            walk.steps.push_back(*performed.second);
        if (show.stopped())
            co_return fail(stoppedText);

        // The raise gives no result of its own, so the wait below decides whether it worked.
        co_await show.raise(window);
        if (co_await waitSeen(show.settle,
                              [](const WindowShow::Seen& s) { return s.onScreen && s.onDevice; })) {
            walk.steps.push_back("raised");
            co_return std::make_pair(true, walk.steps);
        }
        // One second chance: the window may sit in a Space of the device's display that isn't
        // showing.
        if (show.stopped())
            co_return fail(neverShown);
        const auto again = co_await show.seen(window);
        // A display is walked at most once: after a walk on display 2 and a take onto display 5,
        // display 5 still gets its walk, but a window whose first walk was already on 5 is given
        // up.
        if (!again || !again->onDevice || walk.tried.count(again->display))
            co_return fail(neverShown);
        if (!co_await walkSpaces(again->display))
            co_return fail(neverShown);
        co_await show.raise(window);
        walk.steps.push_back("raised");
        co_return std::make_pair(true, walk.steps);
    }
};

} // namespace

QCoro::Task<std::pair<bool, std::vector<std::string>>>
WindowShow::bring(WindowNumber window, std::shared_ptr<Waits> waits, CancelToken token) {
    // The procedure keeps its own copy of the closures for as long as it runs.
    auto run = std::make_shared<Run>(Run{*this, std::move(waits), std::move(token), window, {}});
    // `run` stays in this coroutine's frame until the inner bring() ends; the lambdas in Run
    // capture its `this` and depend on that.
    co_return co_await run->bring();
}

} // namespace orvanta
