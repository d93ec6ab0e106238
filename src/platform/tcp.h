// Plain TCP for the game servers' status ping: name resolution, a connect
// bounded by a time-out, and a blocking stream whose sends and receives are
// bounded by socket time-outs. Errors carry the system's own text (and its
// errno); callers add what they were doing. The socket is closed with the
// stream and never leaks into child processes.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ezu::tcp {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    // "1.2.3.4:25565" or "[::1]:25565".
    std::string to_string() const;
};

// The socket addresses of host and port. A literal IPv4 address, or an IPv6
// address in brackets, is taken as it stands without asking the resolver;
// anything else goes to the system resolver, whose error text is the error.
// The list may be empty.
Result<std::vector<Address>> resolve(std::string_view host, uint16_t port);

class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    // Opens a socket of the address's family and connects, waiting at most
    // `timeout`. A connect that does not finish in time fails with the
    // system's time-out text.
    static Result<Stream> connect(const Address& address, std::chrono::milliseconds timeout);

    // How long one receive or one send may block before it fails.
    Result<void> set_read_timeout(std::chrono::milliseconds timeout);
    Result<void> set_write_timeout(std::chrono::milliseconds timeout);
    Result<void> set_nodelay(bool on);

    // One send; the count of bytes the system took (may be fewer than
    // given, and 0 only when nothing was given).
    Result<size_t> send(std::span<const uint8_t> bytes);
    // One receive; 0 at the end of the stream. An interrupted receive is
    // repeated; one that outlasts the read time-out fails with "timed out".
    Result<size_t> recv(std::span<uint8_t> out);

    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    explicit Stream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace ezu::tcp
