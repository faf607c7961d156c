/*
 * Exercises signaling connections over loopback sockets, TCP and WebSocket, and the address that
 * rendezvousConnection builds. Reads, sends and state changes report through callbacks; the
 * helpers turn the Qt loop until a callback has set a variable the test watches. Each fixture
 * brings its connection to ready before the test body starts, so a test may send and read at once.
 */
#include "OrvantaKit/transport/SignalingConnection.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvanta {
namespace {

using test::runUntil;

// What one receive callback delivered, kept for checks after the loop has returned. Data and end
// are separate because the end can come with or without final bytes.
struct Read {
    std::optional<Bytes> data;
    bool ended = false;
    std::optional<std::string> error;
};

// One read, waited for on the Qt loop.
Read readOnce(SignalingConnection& connection) {
    std::optional<Read> read;
    connection.receiveSignal(
        [&](std::optional<Bytes> data, bool ended, const std::optional<std::string>& error) {
            read = Read{std::move(data), ended, error};
        });
    EXPECT_TRUE(runUntil([&] { return read.has_value(); })) << "no read arrived";
    // After a timeout the caller gets no data, no end and no error, which stops the reading loops
    // below instead of letting them spin.
    return read.value_or(Read{});
}

// Reads until `size` bytes came or the stream ended; the size of each read is noted.
Bytes readAll(SignalingConnection& connection, std::size_t size, std::vector<std::size_t>* reads) {
    Bytes all;
    // A read may carry any part of the stream. One without data ends the loop early and leaves a
    // short result for the caller's comparison to catch.
    while (all.size() < size) {
        Read read = readOnce(connection);
        if (!read.data)
            break;
        reads->push_back(read.data->size());
        all.insert(all.end(), read.data->begin(), read.data->end());
    }
    return all;
}

void waitReady(SignalingConnection& connection) {
    // The handler outlives this call (the connection reports its close later), so the flag it
    // sets must too.
    const auto ready = std::make_shared<bool>(false);
    // Set before the start so that no state is missed. The flag never goes back to false, so ready
    // still counts when another state follows before the loop checks.
    connection.setStateHandler([ready](SignalingConnection::State state, const auto&) {
        *ready = *ready || state == SignalingConnection::State::ready;
    });
    connection.start();
    ASSERT_TRUE(runUntil([&] { return *ready; }));
}

TEST(RendezvousConnection, AddressRules) {
    struct Case {
        const char* base;
        const char* path;
        const char* url; // empty: no connection can be made
        bool tls;
    };
    const Case cases[] = {
        {"https://h:8443/x?y=1", "/v1/host", "wss://h:8443/v1/host?mac=R", true},
        {"http://h:8443/x?y=1#top", "/v1/host", "ws://h:8443/v1/host?mac=R", false},
        {"https://rv.example/base/", "/v1/host/session/abc",
         "wss://rv.example/v1/host/session/abc?mac=R", true},
        {"ftp://h/x", "/v1/host", "ws://h/v1/host?mac=R", false},
        {"//h:9/x", "/v1/host", "ws://h:9/v1/host?mac=R", false},
        // A session id with characters of its own stays inside the path.
        {"https://h", "/v1/host/session/a?b#c", "wss://h/v1/host/session/a%3Fb%23c?mac=R", true},
        {"no host at all", "/v1/host", "", false},
        {"", "/v1/host", "", false},
    };
    for (const auto& c : cases) {
        const auto connection = rendezvousConnection(c.base, c.path, "R");
        if (std::string(c.url).empty()) {
            EXPECT_EQ(connection, nullptr) << c.base;
            continue;
        }
        ASSERT_NE(connection, nullptr) << c.base;
        // The fully encoded form keeps %3F and %23 visible, so an escaped character can be told
        // from a real query or fragment mark.
        EXPECT_EQ(connection->url().toString(QUrl::FullyEncoded).toStdString(), c.url) << c.base;
        EXPECT_EQ(connection->usesTLS(), c.tls) << c.base;
        EXPECT_TRUE(connection->isWebSocket());
        EXPECT_EQ(connection->state(), SignalingConnection::State::setup);
    }
}

// A dialled client and the server's adopted socket, both ready. The server is declared first and
// so is destroyed last, after both pointers are released.
class TcpConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        client = TcpSignalingConnection::dial("127.0.0.1", server.serverPort());
        waitReady(*client);
        // The client can be ready before the server's loop has noticed the connection, so its
        // arrival is waited for separately; asking too early would give a null socket.
        ASSERT_TRUE(runUntil([&] { return server.hasPendingConnections(); }));
        accepted = TcpSignalingConnection::adopt(server.nextPendingConnection());
        waitReady(*accepted);
    }

    QTcpServer server;
    std::shared_ptr<TcpSignalingConnection> client;
    std::shared_ptr<TcpSignalingConnection> accepted;
};

TEST_F(TcpConnectionTest, ReadsAtMostSixtyFourKilobytesAtATime) {
    EXPECT_FALSE(accepted->isWebSocket());
    ASSERT_TRUE(accepted->remoteEndpoint());
    EXPECT_EQ(accepted->remoteEndpoint()->host, "127.0.0.1");

    // At sixty-four kilobytes a read, 200,000 bytes need at least four reads. The values change
    // with position (0, 7, 14 and so on), so the content is checked as well as the length.
    Bytes big(200'000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    client->sendSignal(big);
    std::vector<std::size_t> reads;
    EXPECT_EQ(readAll(*accepted, big.size(), &reads), big);
    for (auto size : reads) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, SignalingConnection::readLimit);
    }
}

TEST_F(TcpConnectionTest, AClosedPeerEndsTheStreamWithOrWithoutFinalData) {
    // A last line sent with a completion that cancels: the line leaves before the close.
    bool completed = false;
    client->sendSignal(bytesOf("last line\n"), [&](const auto& error) {
        EXPECT_FALSE(error);
        completed = true;
        client->cancel();
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));

    Bytes got;
    bool ended = false;
    // TCP keeps no message boundaries: the line may come in pieces, and the end with the last
    // piece or in a read of its own.
    while (!ended) {
        Read read = readOnce(*accepted);
        if (read.data)
            got.insert(got.end(), read.data->begin(), read.data->end());
        ended = read.ended;
        // Neither data nor end means an error or a timeout; stopping here lets the checks below
        // fail instead of looping on.
        if (!read.data && !read.ended)
            break;
    }
    EXPECT_EQ(textOf(got), "last line\n");
    EXPECT_TRUE(ended);
    // Reading on after the end keeps saying so, with nothing.
    Read again = readOnce(*accepted);
    EXPECT_FALSE(again.data);
    EXPECT_TRUE(again.ended);
}

// A connection its owner let go of lives on in its send completions (a refusal sent before the
// close); the completion that lets go of the last reference must not end the sends after it.
TEST_F(TcpConnectionTest, TheCompletionHoldingTheLastReferenceMayDropIt) {
    // Watches the connection without keeping it alive.
    const std::weak_ptr<TcpSignalingConnection> weak = accepted;
    bool secondCompleted = false;
    // This completion does nothing but hold a copy of the pointer, which keeps the connection
    // alive after the reset below.
    accepted->sendSignal(bytesOf("refused\n"), [held = accepted](const auto&) {});
    accepted->sendSignal(bytesOf("more\n"), [&](const auto& error) {
        EXPECT_FALSE(error);
        secondCompleted = true;
    });
    accepted.reset();
    ASSERT_TRUE(runUntil([&] { return secondCompleted; }));
    // Completions must be released once they have run, or the connection would keep itself alive
    // through them.
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
}

TEST_F(TcpConnectionTest, CancelEndsAPendingReadAndRefusesSends) {
    std::optional<Read> read;
    accepted->receiveSignal([&](auto data, bool ended, const auto& error) {
        read = Read{std::move(data), ended, error};
    });
    std::vector<SignalingConnection::State> states;
    // Set only now, with the connection already ready, so the report of the cancel should be the
    // one entry.
    accepted->setStateHandler([&](auto state, const auto&) { states.push_back(state); });
    accepted->cancel();
    EXPECT_FALSE(read); // never inside the call
    ASSERT_TRUE(runUntil([&] { return read.has_value(); }));
    EXPECT_FALSE(read->data);
    // A local cancel must show as an error, not merely as the end of the stream.
    EXPECT_TRUE(read->error);
    EXPECT_EQ(states, std::vector{SignalingConnection::State::cancelled});

    // The outer optional says whether the completion ran, the inner one whether it brought an
    // error; a single one could not tell success from still waiting.
    std::optional<std::optional<std::string>> sendError;
    accepted->sendSignal(bytesOf("x"), [&](const auto& error) { sendError = error; });
    ASSERT_TRUE(runUntil([&] { return sendError.has_value(); }));
    EXPECT_TRUE(*sendError);
}

// The peer is a plain QWebSocket, so the request address, the message boundaries and the close are
// seen through Qt's own implementation.
class WebSocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort());
        client = rendezvousConnection(base + "/ignored?q=1", "/v1/host", "abc123");
        ASSERT_NE(client, nullptr);
        waitReady(*client);
        ASSERT_TRUE(runUntil([&] { return server.hasPendingConnections(); }));
        // The server gives up ownership of the socket it hands out, so the fixture must delete it.
        service.reset(server.nextPendingConnection());
    }

    QWebSocketServer server{QStringLiteral("service"), QWebSocketServer::NonSecureMode};
    std::shared_ptr<WebSocketSignalingConnection> client;
    std::unique_ptr<QWebSocket> service;
};

TEST_F(WebSocketConnectionTest, OneReadIsOneWholeMessageAndTheCloseEndsIt) {
    EXPECT_EQ(service->requestUrl().path().toStdString(), "/v1/host");
    EXPECT_EQ(service->requestUrl().query().toStdString(), "mac=abc123");

    QString received;
    // Only text messages are listened for, so a signal sent as a binary message would leave this
    // empty and fail the wait.
    QObject::connect(service.get(), &QWebSocket::textMessageReceived,
                     [&](const QString& text) { received = text; });
    client->sendSignal(bytesOf(R"({"type":"mac-ping"})"));
    ASSERT_TRUE(runUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.toStdString(), R"({"type":"mac-ping"})");

    // Both messages are sent before the first read and may be waiting together; each read must
    // still give one of them, not the two joined.
    service->sendTextMessage(QStringLiteral("one"));
    service->sendTextMessage(QString(65'536, QLatin1Char('x')));
    Read first = readOnce(*client);
    EXPECT_EQ(textOf(first.data.value_or(Bytes{})), "one");
    EXPECT_FALSE(first.ended);
    Read second = readOnce(*client);
    EXPECT_EQ(second.data.value_or(Bytes{}).size(), 65'536u);

    service->close();
    Read closed = readOnce(*client);
    EXPECT_FALSE(closed.data);
    // A close may show as an end or as an error; the test accepts either.
    EXPECT_TRUE(closed.ended || closed.error);
}

TEST_F(WebSocketConnectionTest, AMessageOverSixtyFourKilobytesIsRefused) {
    // One byte more than the 65,536 that pass in the test above.
    service->sendTextMessage(QString(65'537, QLatin1Char('x')));
    Read read = readOnce(*client);
    EXPECT_FALSE(read.data);
    EXPECT_TRUE(read.ended || read.error);
    // The refusal also closes the connection, which the service sees on its own socket.
    EXPECT_TRUE(runUntil([&] { return service->state() == QAbstractSocket::UnconnectedState; }));
}

} // namespace
} // namespace orvanta
