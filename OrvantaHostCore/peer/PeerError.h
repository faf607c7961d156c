#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// A failure of the WebRTC layer: webrtcbin's own errors, and the refusals of the checks we run in
// front of it. Its text goes into the caller's log line as it is. Any thread.
class PeerError : public std::runtime_error {
public:
    explicit PeerError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace orvanta
