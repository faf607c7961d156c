#pragma once

#include <QObject>

#include <functional>

namespace orvanta {

// Tells when the machine is about to sleep and when it has woken, from logind's PrepareForSleep
// signal on the system bus. Without a system bus or logind it never calls; the host then simply
// keeps its advert through sleep. Main thread; its owner removes it to stop watching.
class SleepWatch final : public QObject {
    Q_OBJECT
public:
    // `handler` is called with true before sleep and false after waking.
    explicit SleepWatch(std::function<void(bool goingToSleep)> handler);
    ~SleepWatch() override;

    // Whether the watch reached the system bus.
    bool watching() const { return watching_; }

private slots:
    void prepareForSleep(bool start);

private:
    std::function<void(bool)> handler_;
    bool watching_ = false;
};

} // namespace orvanta
