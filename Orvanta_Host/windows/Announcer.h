#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvanta {

// Speaks changes a screen-reader user can't see. Qt here has no announcement request for the
// screen reader, so the texts are kept in order (and shown to whoever listens); the windows call
// it where an announcement belongs. Main thread; one per window controller.
class Announcer {
public:
    // Nothing is spoken for an empty text.
    void announce(const std::string& text);

    const std::vector<std::string>& spoken() const { return spoken_; }
    std::function<void(const std::string&)> onAnnounce;

private:
    std::vector<std::string> spoken_;
};

} // namespace orvanta
