/*
 * Builds a `HostEnvironment` whose time, files and closures a test controls. The constructor
 * points it at a temporary folder of its own and at a manual scheduler, then `recordAll` wraps its
 * closures so that each call adds a name to `calls` and goes on to the closure that was there
 * before. Tests read the names back with `count`. Closures used off the main thread post their
 * note to the scheduler, so it appears only once the scheduler has run.
 */
#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

// A host environment for tests: the files in a fresh temporary data folder (removed afterwards),
// virtual time on a manual scheduler, and every closure recording its calls by name (such as
// "lockScreen.lock") before giving its inert answer. Tests change single closures or settings on
// `environment` before handing it to the code under test.
class FakeEnvironment {
public:
    FakeEnvironment() : calls(std::make_shared<std::vector<std::string>>()) {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for several environments in one program.
        folder = std::filesystem::temp_directory_path() /
                 ("orvanta-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // Process ids are reused, so a folder of this name may be left over from a run that ended
        // early.
        std::filesystem::remove_all(folder);
        environment.placeFilesIn(folder / "Orvanta Host");
        // Clock and scheduler come from the same object, so the time the code reads agrees with
        // the time its tasks run at.
        environment.clock = scheduler->clock();
        environment.scheduler = scheduler;
        // Wraps what the fields hold at this moment. A test that later assigns its own closure
        // replaces the wrapper too, and calls to it are no longer recorded.
        recordAll();
    }
    ~FakeEnvironment() {
        // The overload with an error code does not throw on a file system error, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A copy would share the folder, and the first of the two destroyed would delete it under the
    // other.
    FakeEnvironment(const FakeEnvironment&) = delete;
    FakeEnvironment& operator=(const FakeEnvironment&) = delete;

    // How often the named closure was called.
    std::size_t count(const std::string& name) const {
        // Matches the whole name, so a misspelled one gives zero just like a closure that was not
        // called.
        return static_cast<std::size_t>(std::count(calls->begin(), calls->end(), name));
    }

    // Shared with `environment`, so a copy of the environment keeps the scheduler alive.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::filesystem::path folder;
    // Shared with the wrappers, so a closure that outlives this object still has a list to write
    // to.
    std::shared_ptr<std::vector<std::string>> calls;
    HostEnvironment environment;

private:
    // One count for the whole program: the static inside an inline function is the same object in
    // every source file that includes this header.
    static int& counter() {
        static int n = 0;
        return n;
    }

    template <class R, class... A> void record(std::function<R(A...)>& field, std::string name) {
        // The old closure is copied into the wrapper before the field is overwritten, so the
        // wrapper does not call itself. An empty field stops being empty: code that tests it sees
        // a closure, and calling it throws `std::bad_function_call`.
        field = [inner = field, name = std::move(name), calls = calls](A... args) -> R {
            // Noted before the inner call, so a closure that throws is still counted, and calls
            // made inside it come later in the list.
            calls->push_back(name);
            return inner(std::forward<A>(args)...);
        };
    }

    // For closures the engine calls off the main thread: the call is noted on the main thread,
    // once the scheduler runs what was posted to it.
    template <class R, class... A>
    void recordOffMain(std::function<R(A...)>& field, std::string name) {
        field = [inner = field, name = std::move(name), calls = calls,
                 main = scheduler](A... args) -> R {
            // The task takes its own copies of the list pointer and the name, so it does not
            // depend on the wrapper still existing. The answer is returned at once on the calling
            // thread, without waiting for the note.
            main->post([calls, name] { calls->push_back(name); });
            return inner(std::forward<A>(args)...);
        };
    }

    void recordAll() {
        // A closure missing from this list still works but leaves no trace in `calls`. One listed
        // twice would be wrapped twice and counted twice for each call.
        auto& e = environment;
        record(e.screenRecordingGranted, "screenRecordingGranted");
        record(e.accessibilityGranted, "accessibilityGranted");
        record(e.autoLoginUser, "autoLoginUser");
        record(e.secondsSinceBoot, "secondsSinceBoot");
        record(e.machine, "machine");
        record(e.confirmOwner, "confirmOwner");
        record(e.makeClipboard, "makeClipboard");
        record(e.listApps, "listApps");
        record(e.activateApp, "activateApp");
        record(e.frontApp, "frontApp");
        record(e.appHasWindows, "appHasWindows");
        // These three are used off the main thread. `calls` has no lock, so they must not write to
        // it directly; a test runs the scheduler before counting them.
        recordOffMain(e.focusFacts, "focusFacts");
        recordOffMain(e.restoreFocus, "restoreFocus");
        recordOffMain(e.characterCount, "characterCount");
        record(e.hevcEncodes, "hevcEncodes");
        record(e.startHEVCCheck, "startHEVCCheck");
        record(e.makeHEVCEncoder, "makeHEVCEncoder");

        // The names of nested groups carry the group's own name in front, and `count` needs it:
        // "screens.show", not "show".
        auto& s = e.screens;
        record(s.createVirtual, "screens.createVirtual");
        record(s.destroyVirtual, "screens.destroyVirtual");
        record(s.resizeVirtual, "screens.resizeVirtual");
        record(s.isOnline, "screens.isOnline");
        record(s.ownDisplayOnline, "screens.ownDisplayOnline");
        record(s.isMirrored, "screens.isMirrored");
        record(s.freshIdentity, "screens.freshIdentity");
        record(s.bounds, "screens.bounds");
        record(s.showingSpace, "screens.showingSpace");
        record(s.mainDisplay, "screens.mainDisplay");
        record(s.cover, "screens.cover");
        record(s.regather, "screens.regather");
        record(s.bringInUse, "screens.bringInUse");
        record(s.windowList, "screens.windowList");
        record(s.show, "screens.show");
        record(s.windowApp, "screens.windowApp");
        record(s.dimmed, "screens.dimmed");
        record(s.undim, "screens.undim");
        record(s.stopGathering, "screens.stopGathering");
        record(s.moveHome, "screens.moveHome");
        record(s.waitForMonitor, "screens.waitForMonitor");
        record(s.isAsleep, "screens.isAsleep");
        record(s.monitorOnline, "screens.monitorOnline");
        record(s.windowExists, "screens.windowExists");
        record(s.windowDisplay, "screens.windowDisplay");
        record(s.uncover, "screens.uncover");
        record(s.holdForLock, "screens.holdForLock");
        record(s.showPutBack, "screens.showPutBack");
        record(s.liftPutBack, "screens.liftPutBack");
        record(s.putBackSkipped, "screens.putBackSkipped");
        record(s.capture, "screens.capture");

        // Recorded directly, so a call shows in `calls` at once, in order with the other direct
        // ones.
        auto& i = e.input;
        record(i.pointer, "input.pointer");
        record(i.physicalKey, "input.physicalKey");
        record(i.key, "input.key");
        record(i.trackpadScroll, "input.trackpadScroll");
        record(i.cursorShape, "input.cursorShape");
        record(i.pointerLocation, "input.pointerLocation");
        record(i.spaceKeysSetting, "input.spaceKeysSetting");
        record(i.releaseAll, "input.releaseAll");
        record(i.releaseButtons, "input.releaseButtons");
        record(i.dropQueued, "input.dropQueued");

        // `lock` and `isLocked` are wrapped separately: recording a lock does not change what
        // `isLocked` answers, so a test that needs the two linked supplies its own closures.
        auto& l = e.lockScreen;
        record(l.isLocked, "lockScreen.isLocked");
        record(l.passwordFieldReady, "lockScreen.passwordFieldReady");
        record(l.wake, "lockScreen.wake");
        record(l.tree, "lockScreen.tree");
        record(l.elementAt, "lockScreen.elementAt");
        record(l.click, "lockScreen.click");
        record(l.leftArrow, "lockScreen.leftArrow");
        record(l.type, "lockScreen.type");
        record(l.lock, "lockScreen.lock");
        record(l.keepDisplayAwake, "lockScreen.keepDisplayAwake");
    }
};

} // namespace orvanta::test
