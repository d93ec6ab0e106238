// latency-relay --listen PORT --to HOST:PORT --delay-ms N
//
// Accepts TCP connections on 127.0.0.1:PORT (0: a free port) and forwards
// each to HOST:PORT, delivering every byte N milliseconds after it arrived,
// in each direction: a round trip through the relay costs 2N ms, as over a
// link with N ms one way. Bandwidth is not limited; each direction holds at
// most kQueueCap bytes in flight before it stops reading, so a slow reader
// slows its sender as TCP would. Prints "port P" once listening, and runs
// until killed. Loopback only: it listens on and forwards to the addresses
// given, nothing else.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kQueueCap = 64u * 1024 * 1024;

struct Piece {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One direction of a connection: bytes read from `from` wait their delay,
// then go to `to`.
struct Pipe {
    int from = -1;
    int to = -1;
    std::deque<Piece> queue;
    size_t queued = 0;
    bool eof = false;  // `from` ended
    bool shut = false; // the end was passed on to `to`
    bool failed = false;
};

struct Link {
    int a = -1; // the accepted side
    int b = -1; // the upstream side
    Pipe up;    // a -> b
    Pipe down;  // b -> a
    bool connected = false;
};

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool parse_addr(const std::string& text, sockaddr_in& out) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    std::string host = text.substr(0, colon);
    if (host == "localhost") host = "127.0.0.1";
    if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1) return false;
    out.sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
    return true;
}

// Reads what is there into the queue; false when nothing more can come.
void pump_in(Pipe& p, std::chrono::milliseconds delay) {
    while (!p.eof && p.queued < kQueueCap) {
        std::string buf(kChunk, '\0');
        ssize_t n = ::read(p.from, buf.data(), buf.size());
        if (n > 0) {
            buf.resize(static_cast<size_t>(n));
            p.queued += buf.size();
            p.queue.push_back(Piece{Clock::now() + delay, std::move(buf), 0});
            continue;
        }
        if (n == 0) {
            p.eof = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            p.eof = true;
            p.failed = true;
        }
        return;
    }
}

// Writes every piece that is due.
void pump_out(Pipe& p) {
    auto now = Clock::now();
    while (!p.queue.empty() && p.queue.front().due <= now) {
        Piece& front = p.queue.front();
        ssize_t n = ::send(p.to, front.bytes.data() + front.sent, front.bytes.size() - front.sent,
                           MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            p.failed = true;
            return;
        }
        front.sent += static_cast<size_t>(n);
        if (front.sent < front.bytes.size()) return;
        p.queued -= front.bytes.size();
        p.queue.pop_front();
    }
    if (p.eof && p.queue.empty() && !p.shut) {
        ::shutdown(p.to, SHUT_WR);
        p.shut = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    int listen_port = 0;
    std::string to;
    int delay_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--listen")
            listen_port = std::atoi(argv[i + 1]);
        else if (key == "--to")
            to = argv[i + 1];
        else if (key == "--delay-ms")
            delay_ms = std::atoi(argv[i + 1]);
    }
    sockaddr_in upstream{};
    if (to.empty() || !parse_addr(to, upstream) || delay_ms < 0) {
        std::fprintf(stderr, "usage: latency-relay --listen PORT --to HOST:PORT --delay-ms N\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::chrono::milliseconds delay(delay_ms);

    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listen_port));
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd, 128) != 0) {
        std::fprintf(stderr, "latency-relay: cannot listen on port %d: %s\n", listen_port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    set_nonblocking(lfd);
    std::printf("port %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({lfd, POLLIN, 0});
        auto next_due = Clock::time_point::max();
        for (auto& l : links) {
            auto want = [&](int fd, const Pipe& in, const Pipe& out) {
                short ev = 0;
                if (!in.eof && in.queued < kQueueCap) ev |= POLLIN;
                if (!out.queue.empty() && out.queue.front().due <= Clock::now()) ev |= POLLOUT;
                if (!l->connected && fd == l->b) ev |= POLLOUT;
                fds.push_back({fd, ev, 0});
            };
            want(l->a, l->up, l->down);
            want(l->b, l->down, l->up);
            // Pieces already due wait for their socket (POLLOUT), not a timer.
            auto now = Clock::now();
            for (const Pipe* p : {&l->up, &l->down})
                if (!p->queue.empty() && p->queue.front().due > now &&
                    p->queue.front().due < next_due)
                    next_due = p->queue.front().due;
        }
        int timeout = -1;
        if (next_due != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next_due - Clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;

        if (fds[0].revents & POLLIN) {
            for (;;) {
                int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (u < 0) {
                    ::close(c);
                    continue;
                }
                set_nonblocking(c);
                set_nonblocking(u);
                if (::connect(u, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) !=
                        0 &&
                    errno != EINPROGRESS) {
                    ::close(c);
                    ::close(u);
                    continue;
                }
                auto l = std::make_unique<Link>();
                l->a = c;
                l->b = u;
                l->up.from = c;
                l->up.to = u;
                l->down.from = u;
                l->down.to = c;
                links.push_back(std::move(l));
            }
        }
        for (auto& l : links) {
            if (!l->connected) {
                int err = 0;
                socklen_t elen = sizeof err;
                ::getsockopt(l->b, SOL_SOCKET, SO_ERROR, &err, &elen);
                pollfd p{l->b, POLLOUT, 0};
                if (err != 0) {
                    l->up.failed = l->down.failed = true;
                } else if (::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT)) {
                    l->connected = true;
                }
            }
            if (l->connected) {
                pump_in(l->up, delay);
                pump_in(l->down, delay);
                pump_out(l->up);
                pump_out(l->down);
            } else {
                pump_in(l->up, delay);
            }
        }
        // A link is over once both directions ended and were passed on, or
        // either side failed.
        std::erase_if(links, [](const std::unique_ptr<Link>& l) {
            bool over = l->up.failed || l->down.failed || (l->up.shut && l->down.shut);
            if (over) {
                ::close(l->a);
                ::close(l->b);
            }
            return over;
        });
    }
}
