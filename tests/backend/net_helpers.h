// Small helpers of the backend tests: a loopback port nobody listens on and
// client settings with time-outs short enough for tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/http.h"

namespace ezu::testing_support {

// A port that was free a moment ago: connecting to it is refused.
inline uint16_t dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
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

} // namespace ezu::testing_support
