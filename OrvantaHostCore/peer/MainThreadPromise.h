#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

class Scheduler;

// webrtcbin's answer to one promise, read on its thread and handed to the main thread.
struct PromiseReply {
    std::shared_ptr<GstStructure> structure;
    std::optional<std::string> error;

    bool failed() const { return error.has_value(); }
};

// A promise whose answer (webrtcbin's reply, or the interruption when the peer closes) reaches
// `then` on the main thread, through `scheduler`, with the promise it answers. `then` is called
// once and released on the main thread even when webrtcbin drops the promise's last reference on
// its own thread later: what it holds (a signaling connection, a QObject) must never be destroyed
// there. The caller owns the reference returned.
GstPromise* mainThreadPromise(Scheduler& scheduler,
                              std::function<void(GstPromise*, const PromiseReply&)> then);

} // namespace orvanta
