#include "OrvantaKit/transport/MemoryConnection.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::runUntil;

struct Read {
    std::optional<Bytes> data;
    bool ended = false;
    bool error = false;
};

Read readOnce(SignalingConnection& connection) {
    std::optional<Read> read;
    connection.receiveSignal([&](std::optional<Bytes> data, bool ended, const auto& error) {
        read = Read{std::move(data), ended, error.has_value()};
    });
    EXPECT_FALSE(read) << "handler ran inside the call";
    EXPECT_TRUE(runUntil([&] { return read.has_value(); }));
    return read.value_or(Read{});
}

TEST(MemoryConnection, StreamKindJoinsWhatArrivedUpToTheReadLimit) {
    test::qtApp();
    auto [host, device] = MemoryConnection::pair(false);
    host->start();
    device->start();
    device->sendSignal(bytesOf("hel"));
    device->sendSignal(bytesOf("lo\n"));
    device->sendSignal(Bytes(70'000, 'x'));
    EXPECT_EQ(readOnce(*host).data->size(), SignalingConnection::readLimit);
    EXPECT_EQ(textOf(Bytes(device->sent()[0])), "hel");

    device->cancel();
    Read rest = readOnce(*host);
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
    EXPECT_EQ(textOf(*readOnce(*host).data), "a");
    EXPECT_EQ(textOf(*readOnce(*host).data), "b");
    Read end = readOnce(*host);
    EXPECT_FALSE(end.data);
    EXPECT_TRUE(end.ended);

    bool refused = false;
    host->sendSignal(bytesOf("too late"), [&](const auto& error) { refused = error.has_value(); });
    EXPECT_TRUE(runUntil([&] { return refused; }));
}

} // namespace
} // namespace orvanta
