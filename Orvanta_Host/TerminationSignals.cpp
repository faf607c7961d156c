#include "Orvanta_Host/TerminationSignals.h"

#include "OrvantaKit/support/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvanta {
namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

bool TerminationSignals::block() {
    const sigset_t set = terminationSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

TerminationSignals::TerminationSignals(std::function<void(int)> terminate)
    : terminate_(std::move(terminate)) {
    const sigset_t set = terminationSet();
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        Log::line(std::string("host-app: can't watch the termination signals (") +
                  std::strerror(errno) + ")");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            terminate_(static_cast<int>(info.ssi_signo));
    });
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvanta
