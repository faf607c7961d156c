/*
 * Keeps one model and, from the first `show` on, one view over it, so later calls only replace the
 * model's copy and the view redraws itself.
 */
#include "Orvanta_Host/windows/SessionHistoryWindow.h"

#include "Orvanta_Host/windows/WindowPlacement.h"

namespace orvanta {
namespace {

// The content's size when the window is first made, in points.
constexpr QSize historyFirstSize{760, 420};

} // namespace

SessionHistoryWindow::SessionHistoryWindow(std::shared_ptr<Settings> settings)
    : settings_(std::move(settings)) {}

// The view has no parent, so it is deleted here, while the model it refers to still exists.
SessionHistoryWindow::~SessionHistoryWindow() {
    delete window_.data();
}

void SessionHistoryWindow::show(SessionHistory history) {
    model_.set(std::move(history));
    if (!window_) {
        window_ = new SessionHistoryView(model_);
        window_->resize(historyFirstSize);
        WindowPlacement::place(*window_, settings_, "SessionHistory");
    }
    WindowPlacement::present(*window_);
}

void SessionHistoryWindow::refresh(SessionHistory history) {
    if (!isVisible())
        return;
    model_.set(std::move(history));
}

bool SessionHistoryWindow::isVisible() const {
    return window_ && window_->isVisible();
}

} // namespace orvanta
