#pragma once

#include <QObject>

#include <functional>

namespace orvanta {

// Tells when the network path goes away and comes back, from Qt's network information
// (NetworkManager, where it runs). Where no backend loads it never calls, and the rendezvous link
// notices a dead path by its silence instead. Only the unreachable state counts as gone: an
// unknown one is no reason to drop a working link. Main thread; its owner removes it to stop.
class PathWatch final : public QObject {
    Q_OBJECT
public:
    // `handler` hears false when the path went away and true once it is back.
    explicit PathWatch(std::function<void(bool viable)> handler);

    // Whether a backend loaded.
    bool watching() const { return watching_; }

private:
    std::function<void(bool)> handler_;
    bool watching_ = false;
};

} // namespace orvanta
