#include "OrvantaHostCore/runtime/LeftoverCalls.h"

#include <QCoreApplication>
#include <QEvent>

namespace orvanta {

namespace {
// Each round may free objects whose ends post once more; posts that outlive the last round are
// deletions, whose events Qt frees harmlessly.
constexpr int rounds = 4;
} // namespace

LeftoverCalls::~LeftoverCalls() {
    if (!QCoreApplication::instance())
        return;
    for (int round = 0; round < rounds; ++round) {
        // Outside the lock: Qt frees the events it removes after letting go of it.
        QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace orvanta
