/*
 * Routes each line to one place: the capture buffer if a capture is active, else the sink, else
 * standard output. One mutex guards the destinations and the buffer.
 */
#include "OrvantaKit/support/Log.h"

#include <cstdio>
#include <mutex>

namespace orvanta {
namespace {

struct State {
    std::mutex mutex;
    std::function<void(std::string_view)> sink;
    std::vector<std::string>* captured = nullptr;
};

State& state() {
    // Built on first use, so logging works even during static initialization.
    static State s;
    return s;
}

} // namespace

void Log::line(std::string_view text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captured != nullptr) {
        s.captured->emplace_back(text);
        return;
    }
    if (s.sink) {
        // Runs with the lock held, so a sink must not call back into Log.
        s.sink(text);
        return;
    }
    std::string whole(text);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void Log::setSink(std::function<void(std::string_view)> sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

namespace {
// Shared by all captures, so only one should live at a time: a new one empties it.
std::vector<std::string> capturedLines;
}

Log::Capture::Capture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    capturedLines.clear();
    s.captured = &capturedLines;
}

Log::Capture::~Capture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.captured = nullptr;
}

std::vector<std::string> Log::Capture::lines() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return capturedLines;
}

bool Log::Capture::contains(std::string_view fragment) const {
    return count(fragment) > 0;
}

std::size_t Log::Capture::count(std::string_view fragment) const {
    std::size_t n = 0;
    // Searches a copy, so logging isn't blocked meanwhile. A line counts once however often it
    // holds the fragment.
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos)
            ++n;
    return n;
}

void Log::Capture::clear() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    capturedLines.clear();
}

} // namespace orvanta
