#include "Orvanta_Host/LineInput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace orvanta {

LineInput::LineInput(int fd, std::function<void(const std::string& line)> onLine)
    : fd_(fd), onLine_(std::move(onLine)),
      notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

LineInput::~LineInput() = default;

bool LineInput::reading() const {
    return notifier_->isEnabled();
}

void LineInput::readable() {
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        notifier_->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = chunk[i];
        if (c != '\n') {
            if (pending_.size() < longestLine)
                pending_ += c;
            else
                overlong_ = true;
            continue;
        }
        std::string line = std::move(pending_);
        pending_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!overlong_)
            onLine_(line);
        overlong_ = false;
    }
}

} // namespace orvanta
