#pragma once

#include <functional>

namespace orvanta {

// Asks the owner to prove presence before a device is added. This system has no standard prompt
// for it, so nothing is confirmed until a front end configures how to ask (the console, a
// dialog); unconfigured it refuses. Any thread: the asker may answer on any thread, and the
// completion runs on the thread that answered.
class OwnerConfirmation {
public:
    // How the front end asks: it calls the answer once, true only when the owner confirmed.
    using Asker = std::function<void(std::function<void(bool confirmed)> answer)>;

    // Error numbers the refusal line shows: nothing is set up to confirm with, or the owner
    // refused.
    static constexpr int notConfigured = -5;
    static constexpr int refused = -2;

    // Replaces the asker; an empty one makes every request refuse again.
    static void configure(Asker asker);

    // Asks the configured front end. A refusal logs "host: Add a Device — Touch ID or the Mac's
    // password not given (LAError <n>)" before the completion hears false.
    static void confirm(std::function<void(bool confirmed)> completion);

    // An asker that always gives `answer`, for tests and scripted runs.
    static Asker fixed(bool answer);
};

} // namespace orvanta
