/*
 * Turns a host and port into socket addresses and runs one TCP connection over a file descriptor
 * that a Stream owns. A caller resolves a name, passes one of the addresses to connect, sets the
 * time-outs and then sends and receives. The socket is non-blocking only while it connects, so
 * that poll can bound the wait; after that the kernel's socket time-outs do. Failed socket calls
 * become an Error that keeps the errno, with expired time-outs told apart by kind.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

namespace ezu::tcp {

namespace {

// The system's own text for an errno, without a "what" prefix: the caller
// says what it was doing.
Error os_error(int err) {
    // strerror_r here returns the text's address, which may be a static string and not buf, so
    // only the returned pointer is used.
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    ErrorKind kind = ErrorKind::Io;
    if (err == ETIMEDOUT) kind = ErrorKind::Timeout;
    if (err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH) kind = ErrorKind::Connect;
    Error e(text, kind);
    e.set_errno(err);
    return e;
}

// A socket time-out shows up as EAGAIN, whose system text speaks of an unavailable resource, so
// the message is fixed here and the errno kept beside it.
Error timed_out(int err) {
    Error e("timed out", ErrorKind::Timeout);
    e.set_errno(err);
    return e;
}

timeval to_timeval(std::chrono::milliseconds d) {
    if (d.count() <= 0) d = std::chrono::milliseconds(1); // 0 would mean "wait for ever"
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    // The remainder below one second goes into microseconds: 1500 ms gives 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    return tv;
}

bool literal_address(std::string_view host, uint16_t port, Address& out) {
    std::string text(host);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&out.storage, &v4, sizeof v4);
        out.length = sizeof v4;
        return true;
    }
    // An IPv6 literal counts only in brackets: "[::1]" is cut to "::1" for inet_pton, while a bare
    // "::1" goes on to the resolver.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        std::string inner = text.substr(1, text.size() - 2);
        sockaddr_in6 v6{};
        if (inet_pton(AF_INET6, inner.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            std::memcpy(&out.storage, &v6, sizeof v6);
            out.length = sizeof v6;
            return true;
        }
    }
    return false;
}

} // namespace

std::string Address::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        return fmt::format("{}:{}", buf, ntohs(a->sin_port));
    }
    if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        return fmt::format("[{}]:{}", buf, ntohs(a->sin6_port));
    }
    return "?";
}

Result<std::vector<Address>> resolve(std::string_view host, uint16_t port) {
    std::vector<Address> out;
    Address literal;
    if (literal_address(host, port, literal)) {
        out.push_back(literal);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string name(host);
    std::string service = std::to_string(port);
    int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means that the real cause is in errno; the other codes have their text from
        // gai_strerror.
        if (rc == EAI_SYSTEM) return std::unexpected(os_error(errno));
        return fail(gai_strerror(rc), ErrorKind::Connect);
    }
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    // The addresses were copied out above, so nothing in the result points into the list.
    freeaddrinfo(list);
    return out;
}

Stream::Stream(Stream&& other) noexcept : fd_(other.fd_) {
    // -1 marks a stream without a socket, so only one destructor closes the descriptor.
    other.fd_ = -1;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Stream::~Stream() {
    close();
}

void Stream::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<Stream> Stream::connect(const Address& address, std::chrono::milliseconds timeout) {
    int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    // From here the stream owns the descriptor, and each early return below closes it.
    Stream s(fd);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (rc != 0 && errno != EINPROGRESS) return std::unexpected(os_error(errno));
    if (rc != 0) {
        // The deadline is fixed once, so a poll interrupted by signals waits only for what is left
        // and can't stretch the time-out.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(os_error(ETIMEDOUT));
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(errno));
            }
            if (n == 0) return std::unexpected(os_error(ETIMEDOUT));
            break;
        }
        // POLLOUT says only that the attempt has ended; SO_ERROR holds how, for example
        // ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            return std::unexpected(os_error(errno));
        }
        if (err != 0) return std::unexpected(os_error(err));
    }
    // Blocking from here on; the socket time-outs bound each call.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_error(errno));
    }
    return s;
}

// A receive that runs out of this time fails with EAGAIN, which recv turns into "timed out".
Result<void> Stream::set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(os_error(errno));
    }
    return {};
}

Result<void> Stream::set_write_timeout(std::chrono::milliseconds timeout) {
    timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(os_error(errno));
    }
    return {};
}

Result<void> Stream::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
        return std::unexpected(os_error(errno));
    }
    return {};
}

Result<size_t> Stream::send(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    if (bytes.empty()) return size_t{0};
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; otherwise SIGPIPE would end
        // the process by default. A short count is handed back as it is, so the caller sends the
        // rest.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(timed_out(errno));
        return std::unexpected(os_error(errno));
    }
}

Result<size_t> Stream::recv(std::span<uint8_t> out) {
    if (fd_ < 0) return std::unexpected(os_error(EBADF));
    // An empty buffer also gives 0, which a caller can't tell from the end of the stream.
    if (out.empty()) return size_t{0};
    for (;;) {
        ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(timed_out(errno));
        return std::unexpected(os_error(errno));
    }
}

} // namespace ezu::tcp
