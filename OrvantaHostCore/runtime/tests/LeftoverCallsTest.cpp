#include "OrvantaHostCore/runtime/LeftoverCalls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

namespace orvanta {
namespace {

// What a connection is to a queued completion: held by it alone, and posting its socket's
// deletion at its end.
struct PostsAtItsEnd {
    explicit PostsAtItsEnd(QObject* socket) : socket(socket) {}
    ~PostsAtItsEnd() { socket->deleteLater(); }
    QObject* socket;
};

// In a process of its own: the application under test is made and ended there. A hang ends the
// child through the alarm rather than hanging the run.
void endWithACallLeftOver() {
    alarm(20);
    bool socketDeleted = false;
    {
        int argc = 1;
        char name[] = "leftover-calls";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        std::optional<LeftoverCalls> leftovers;
        leftovers.emplace();
        auto* socket = new QObject;
        QObject::connect(socket, &QObject::destroyed, [&] { socketDeleted = true; });
        auto connection = std::make_shared<PostsAtItsEnd>(socket);
        // Left for a loop that never runs it, as a quit leaves it.
        QMetaObject::invokeMethod(
            &app, [connection] {}, Qt::QueuedConnection);
        connection.reset();
        leftovers.reset();
        // The deletion the dropped call's end asked for is carried out, not dropped too.
        if (!socketDeleted)
            std::_Exit(3);
    }
    std::_Exit(0);
}

TEST(LeftoverCallsDeathTest, ACallHoldingAnObjectThatPostsAtItsEndNeverHangsTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without it the child hangs until its alarm (Qt 6.4).
    EXPECT_EXIT(endWithACallLeftOver(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvanta
