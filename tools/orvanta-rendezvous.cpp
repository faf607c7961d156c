// A rendezvous service on this machine, for trying the host's internet road out by hand: hosts
// sign in to their rooms, and devices reach them through the test-only door "/v1/device". It
// listens on 127.0.0.1 only and prints what happens.

#include "tools/rendezvous/FakeRendezvous.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* usage = "usage: orvanta-rendezvous [--port <n>] [--no-keep-alive]\n"
                              "  --port           listen on this port of 127.0.0.1 (default: any)\n"
                              "  --no-keep-alive  welcome hosts to rooms that want no pings\n";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    bool keepAlive = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--no-keep-alive") == 0) {
            keepAlive = false;
            continue;
        }
        std::fputs(usage, stderr);
        return 2;
    }
    if (port < 0 || port > 65535) {
        std::fputs(usage, stderr);
        return 2;
    }
    orvanta::rendezvous::FakeRendezvous service;
    service.keepAlive = keepAlive;
    service.onEvent = [](const std::string& event) {
        std::printf("rendezvous: %s\n", event.c_str());
        std::fflush(stdout);
    };
    if (!service.listen(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "rendezvous: can't listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("rendezvous: listening on %s\n", service.baseURL().c_str());
    std::fflush(stdout);
    return app.exec();
}
