/*
 * Answers Minecraft status requests over TCP as a script says, with a proper reply or one whose
 * lengths, id or timing are off. bind() opens the socket and must succeed before start(), which
 * runs an accept loop in a detached thread and gives each connection a thread of its own in
 * serve(). Messages are frames: a varint length, then that many bytes. serve() copies the script
 * as it begins, so set_script() affects later connections only. The threads use this object and
 * its log, so both must outlive them.
 */
#include "mc_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "request_log.h"

namespace devservice {

namespace {

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// The value is cut to 32 bits, so -1 takes five bytes, and the do-while still writes one byte for
// 0.
void put_varint(std::vector<uint8_t>& out, int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    do {
        uint8_t b = u & 0x7F;
        u >>= 7;
        if (u) b |= 0x80;
        out.push_back(b);
    } while (u);
}

// A closed connection and a receive timeout both end in false; only an interrupted call is
// repeated.
bool read_byte(int fd, uint8_t& b) {
    for (;;) {
        ssize_t n = ::recv(fd, &b, 1, 0);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads byte by byte, so nothing of the frame body is consumed. A fifth byte that still announces
// another is refused.
bool read_varint(int fd, int32_t& out) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t b = 0;
        if (!read_byte(fd, b)) return false;
        v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            out = static_cast<int32_t>(v);
            return true;
        }
    }
    return false;
}

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client into
// an error return instead of SIGPIPE.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Reads one frame's body; false on anything malformed.
bool read_frame(int fd, std::vector<uint8_t>& body) {
    int32_t len = 0;
    // The range is checked before the cast and resize, so a negative length cannot become a huge
    // one and a client cannot ask for more than 64 KiB.
    if (!read_varint(fd, len) || len < 1 || len > 65536) return false;
    body.resize(static_cast<size_t>(len));
    return read_exact(fd, body.data(), body.size());
}

// Decodes the handshake: id 0, protocol, host, port, next state.
std::optional<nlohmann::json> parse_handshake(const std::vector<uint8_t>& b) {
    size_t i = 0;
    // The same decoding as read_varint, but from memory: it advances i and stops at the end of the
    // buffer.
    auto varint = [&](int32_t& out) {
        uint32_t v = 0;
        for (int k = 0; k < 5; ++k) {
            if (i >= b.size()) return false;
            uint8_t byte = b[i++];
            v |= static_cast<uint32_t>(byte & 0x7F) << (7 * k);
            if (!(byte & 0x80)) {
                out = static_cast<int32_t>(v);
                return true;
            }
        }
        return false;
    };
    int32_t id = 0, protocol = 0, host_len = 0;
    if (!varint(id) || id != 0 || !varint(protocol) || !varint(host_len)) return std::nullopt;
    // The 3 covers two port bytes and at least one byte for the next state, which keeps b[i + 1]
    // below in range. A 9-byte host therefore needs 12 bytes from i on.
    if (host_len < 0 || i + static_cast<size_t>(host_len) + 3 > b.size()) return std::nullopt;
    std::string host(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + host_len);
    i += static_cast<size_t>(host_len);
    // The port is sent high byte first: 63 DD is 25565.
    int port = (b[i] << 8) | b[i + 1];
    i += 2;
    int32_t next = 0;
    if (!varint(next)) return std::nullopt;
    // The prefix size is worked out from the host length, not counted while reading: 127 gives 1,
    // 128 gives 2. Three bytes are enough, as a frame is at most 65536 bytes.
    return nlohmann::json{{"protocol", protocol},
                          {"host", host},
                          {"port", port},
                          {"next_state", next},
                          {"host_length_prefix_bytes", host_len < 128     ? 1
                                                       : host_len < 16384 ? 2
                                                                          : 3}};
}

} // namespace

nlohmann::json default_status() {
    return {
        {"version", {{"name", "1.20.4"}, {"protocol", 765}}},
        {"players", {{"max", 100}, {"online", 7}}},
        {"description", {{"text", "Тестовый сервер"}}},
    };
}

McScript McScript::from_json(const nlohmann::json& j) {
    if (!j.is_object()) throw std::invalid_argument("a status script is a JSON object");
    McScript s;
    // json_text is sent as it stands, so it may be invalid JSON, and it takes precedence over
    // "status".
    if (j.contains("json_text")) {
        s.json_text = j["json_text"].get<std::string>();
    } else {
        s.json_text = j.value("status", default_status()).dump();
    }
    s.silent = j.value("silent", false);
    s.close = j.value("close", false);
    if (j.contains("frame_length")) s.frame_length = j["frame_length"].get<int64_t>();
    s.packet_id = j.value("packet_id", int64_t{0});
    if (j.contains("string_length")) s.string_length = j["string_length"].get<int64_t>();
    s.pad = j.value("pad", size_t{0});
    s.delay_ms = j.value("delay_ms", 0);
    return s;
}

McStatusListener::McStatusListener(RequestLog& log) : log_(log) {
    script_.json_text = default_status().dump();
}

McStatusListener::~McStatusListener() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Returns the bound port, or -1 on failure. The host must be a numeric IPv4 address, since
// inet_pton resolves no names.
int McStatusListener::bind(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        fmt::print(stderr, "devservice: status listener on {}:{}: {}\n", host, port,
                   std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Port 0 lets the system choose, so the actual port is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listen_fd_ = fd;
    return ntohs(addr.sin_port);
}

void McStatusListener::start() {
    std::thread([this] {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // These two concern a single call or client, so accepting goes on; other errors
                // end the loop.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // A delayed or silent connection thus holds up no other. Closing here covers every
            // return path of serve().
            std::thread([this, fd] {
                serve(fd);
                ::close(fd);
            }).detach();
        }
    }).detach();
}

void McStatusListener::set_script(McScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

McScript McStatusListener::script() {
    std::lock_guard lock(mutex_);
    return script_;
}

void McStatusListener::serve(int fd) {
    McScript s = script();
    if (s.close) return;
    // Each receive gives up after ten seconds, so an idle client does not keep its thread for
    // good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::vector<uint8_t> handshake, request;
    if (!read_frame(fd, handshake)) return;
    auto fields = parse_handshake(handshake);
    // Logged before the check below, so a handshake that cannot be decoded leaves a trace too.
    log_.add_raw("MC", "/status", nlohmann::json::object(),
                 fields ? fields->dump() : std::string("malformed handshake"));
    if (!fields) return;
    if (!read_frame(fd, request) || request != std::vector<uint8_t>{0x00}) return;

    if (s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
    if (s.silent) {
        // Holds the connection until the client gives up.
        uint8_t b;
        // Polling allows a wait of up to a minute, where recv() alone would end at the ten-second
        // timeout.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 60000);
        (void)::recv(fd, &b, 1, 0);
        return;
    }
    std::vector<uint8_t> body;
    put_varint(body, s.packet_id);
    // The overrides change only the announced numbers, not the bytes sent. With none set, a
    // 100-byte text gives a body of 1 + 1 + 100 = 102 bytes, and the frame announces 102.
    put_varint(body, s.string_length.value_or(static_cast<int64_t>(s.json_text.size())));
    body.insert(body.end(), s.json_text.begin(), s.json_text.end());
    // The padding counts towards the frame length but lies beyond the string's announced end.
    body.insert(body.end(), s.pad, uint8_t{' '});
    std::vector<uint8_t> frame;
    put_varint(frame, s.frame_length.value_or(static_cast<int64_t>(body.size())));
    frame.insert(frame.end(), body.begin(), body.end());
    if (!write_all(fd, frame.data(), frame.size())) return;
    // A real client follows with a ping (id 1, eight bytes) and waits for
    // the same bytes back before it shows the server.
    std::vector<uint8_t> ping;
    if (read_frame(fd, ping) && ping.size() == 9 && ping[0] == 0x01) {
        std::vector<uint8_t> pong;
        // The reply is ten bytes: the length 9, then the id and the eight bytes as received.
        put_varint(pong, static_cast<int64_t>(ping.size()));
        pong.insert(pong.end(), ping.begin(), ping.end());
        if (!write_all(fd, pong.data(), pong.size())) return;
    }
    // Lets the client read everything before the connection closes.
    ::shutdown(fd, SHUT_WR);
    // Returns once the client closes or sends something, or at the receive timeout.
    uint8_t b;
    (void)::recv(fd, &b, 1, 0);
}

} // namespace devservice
