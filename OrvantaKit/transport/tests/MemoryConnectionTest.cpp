/*
 * Checks how the in-memory connection reads: a stream joins what arrived, the WebSocket kind keeps
 * messages apart, and both report the end once the data is read. The helper issues one read and
 * runs the loop until its handler has been called.
 */
#include "OrvantaKit/transport/MemoryConnection.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::runUntil;

struct MemoryRead {
    std::optional<Bytes> data;
    bool ended = false;
    bool error = false;
};

MemoryRead readFromMemory(SignalingConnection& connection) {
    std::optional<MemoryRead> read;
    connection.receiveSignal([&](std::optional<Bytes> data, bool ended, const auto& error) {
        read = MemoryRead{std::move(data), ended, error.has_value()};
    });
    EXPECT_FALSE(read) << "handler ran inside the call";
    EXPECT_TRUE(runUntil([&] { return read.has_value(); }));
    // A read that never came has already failed the test above; the empty value only lets it go
    // on.
    return read.value_or(MemoryRead{});
}

TEST(MemoryConnection, StreamKindJoinsWhatArrivedUpToTheReadLimit) {
    test::qtApp();
    auto [host, device] = MemoryConnection::pair(false);
    host->start();
    device->start();
    device->sendSignal(bytesOf("hel"));
    device->sendSignal(bytesOf("lo\n"));
    device->sendSignal(Bytes(70'000, 'x'));
    EXPECT_EQ(readFromMemory(*host).data->size(), SignalingConnection::readLimit);
    EXPECT_EQ(textOf(Bytes(device->sent()[0])), "hel");

    device->cancel();
    MemoryRead rest = readFromMemory(*host);
    // 3 + 3 + 70,000 bytes were sent and 65,536 went with the first read, so 4,470 are left and
    // come together with the end.
    EXPECT_EQ(rest.data->size(), 6 + 70'000 - SignalingConnection::readLimit);
    EXPECT_TRUE(rest.ended);
}

TEST(MemoryConnection, WebSocketKindReadsWholeMessagesThenTheEnd) {
    test::qtApp();
    auto [host, service] = MemoryConnection::pair(true);
    EXPECT_TRUE(host->isWebSocket());
    host->start();
    service->start();
    service->sendSignal(bytesOf("a"));
    service->sendSignal(bytesOf("b"));
    service->cancel();
    EXPECT_EQ(textOf(*readFromMemory(*host).data), "a");
    EXPECT_EQ(textOf(*readFromMemory(*host).data), "b");
    MemoryRead end = readFromMemory(*host);
    EXPECT_FALSE(end.data);
    EXPECT_TRUE(end.ended);

    // Stays false if the send goes through, so the wait running out is the failure.
    bool refused = false;
    host->sendSignal(bytesOf("too late"), [&](const auto& error) { refused = error.has_value(); });
    EXPECT_TRUE(runUntil([&] { return refused; }));
}

} // namespace
} // namespace orvanta
