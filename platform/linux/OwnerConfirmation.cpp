/*
 * Holds one process-wide asker behind a mutex and passes each request to it. With no asker set,
 * the request is refused at once on the calling thread; otherwise the completion waits for the
 * asker's answer.
 */
#include "platform/linux/OwnerConfirmation.h"

#include "OrvantaKit/support/Log.h"

#include <memory>
#include <mutex>
#include <string>

namespace orvanta {
namespace {

struct Configured {
    std::mutex mutex;
    OwnerConfirmation::Asker asker;
};

Configured& configured() {
    static Configured shared;
    return shared;
}

void refuse(int code, const std::function<void(bool)>& completion) {
    Log::line("host: Add a Device — Touch ID or the Mac's password not given (LAError " +
              std::to_string(code) + ")");
    completion(false);
}

} // namespace

void OwnerConfirmation::configure(Asker asker) {
    auto& shared = configured();
    std::lock_guard lock(shared.mutex);
    shared.asker = std::move(asker);
}

void OwnerConfirmation::confirm(std::function<void(bool)> completion) {
    Asker asker;
    {
        // The asker is copied out and the lock released before it runs, so an asker that calls
        // configure doesn't deadlock on this non-recursive mutex.
        auto& shared = configured();
        std::lock_guard lock(shared.mutex);
        asker = shared.asker;
    }
    if (!asker) {
        refuse(notConfigured, completion);
        return;
    }
    // A front end that answers twice is a fault of its own; only its first answer counts.
    auto once = std::make_shared<std::once_flag>();
    // The flag sits behind a shared_ptr because std::function may copy this lambda, and a
    // once_flag can't be copied; all copies then share one flag.
    asker([once, completion = std::move(completion)](bool confirmed) {
        std::call_once(*once, [&] {
            if (confirmed)
                completion(true);
            else
                refuse(refused, completion);
        });
    });
}

OwnerConfirmation::Asker OwnerConfirmation::fixed(bool answer) {
    return [answer](std::function<void(bool)> reply) { reply(answer); };
}

} // namespace orvanta
