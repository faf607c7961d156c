/*
 * Checks that isMainThread answers true on the test's own thread and false on a second one.
 */
#include "OrvantaHostCore/runtime/MainThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvanta {
namespace {

TEST(MainThread, OnlyTheFirstThreadIsTheMainThread) {
    EXPECT_TRUE(isMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

} // namespace
} // namespace orvanta
