// Small helpers of the backend tests: the user agent the service must see, a
// loopback port nobody listens on, client settings with time-outs short
// enough for tests, a client of given settings as the calls take it, and a
// stop once a request has arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/http.h"
#include "launcher_version.h"
#include "support/devservice.h"

namespace ezu::testing_support {

// The user agent the service must receive from the launcher's calls,
// spelled out from its format ("ezu-launcher/" and the launcher's version)
// rather than taken from the constant the code sends, so that a wrong
// constant fails.
inline std::string launcher_user_agent() {
    return "ezu-launcher/" + std::string(kLauncherVersion);
}

// A loopback port nobody listens on: connecting to it is refused. The
// socket stays bound, unlistened, for the life of the test process, so no
// service started meanwhile (by this test or one beside it) can take the
// port, as one did when it was closed again at once.
inline uint16_t dead_port() {
    static const uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }();
    return port;
}

inline std::string dead_base_url() {
    return "http://127.0.0.1:" + std::to_string(dead_port());
}

// A family's settings with its time-out cut to `timeout`.
inline http::ClientSettings quick(http::ClientSettings s, std::chrono::milliseconds timeout) {
    s.timeout = timeout;
    if (s.connect_timeout) s.connect_timeout = std::chrono::milliseconds(2000);
    return s;
}

// A thread that asks `stop` once the service has received a request of
// `method` to `path` (or after 10 s): for a stop while the request is under
// way. Joined when it goes.
inline std::jthread stop_when_received(DevService& service, std::string method, std::string path,
                                       std::stop_source stop) {
    return std::jthread(
        [&service, method = std::move(method), path = std::move(path), stop]() mutable {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (service.requests(method, path).empty() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.request_stop();
        });
}

// A client of these settings; one that cannot be built answers every
// request with its failure, as the application's own clients do.
inline http::Client client_of(http::ClientSettings settings) {
    auto built = http::Client::build(std::move(settings));
    if (!built) return http::Client::broken(std::move(built.error()));
    return std::move(*built);
}

} // namespace ezu::testing_support
