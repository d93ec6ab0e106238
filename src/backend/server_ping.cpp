/*
 * Asks game servers for their status over TCP and turns the JSON reply into a ServerStatus.
 * mc_ping drives one exchange: resolve, connect, send a handshake frame and a request frame, read
 * one length-prefixed frame, then decode it in memory through a FrameCursor. ping_servers runs
 * that for one entry after another and sends each result down the channel. A server that fails
 * still yields a status, carrying its id and the error.
 */
#include "backend/server_ping.h"

#include <fmt/format.h>

#include "core/text.h"

namespace ezu {

namespace {

// For a frame already in memory that ends too early; end_of_stream is for a peer that closes the
// socket.
Error end_of_data() {
    return Error("unexpected end of data");
}
Error end_of_stream() {
    return Error("unexpected end of stream");
}

// UTF-8 with each ill-formed subsequence replaced by one U+FFFD, as the
// Unicode standard's "maximal subpart" practice has it.
std::string utf8_lossy(std::span<const uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    const size_t n = b.size();
    while (i < n) {
        uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        // These bounds apply to the second byte only. The narrowed cases shut out overlong forms
        // (after E0 and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        // A byte that cannot begin a sequence, 80 to C1 or F5 to FF, is replaced on its own.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            uint8_t t = b[i + k];
            uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (t < l || t > h) break;
        }
        if (k == len) {
            out.append(reinterpret_cast<const char*>(b.data() + i), len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        // k counts the bytes accepted, so the one that broke the sequence is looked at again as a
        // possible start. E2 82 41 stops with k at 2 and gives one U+FFFD, then "A".
        i += k;
    }
    return out;
}

// Walks nested objects key by key; null as soon as a key is missing or a step is not an object.
// The result points into doc and lives no longer than it.
const json::Value* pointer(const json::Value& doc, std::initializer_list<std::string_view> path) {
    const json::Value* v = &doc;
    for (std::string_view key : path) {
        if (!v->is_object()) return nullptr;
        v = v->find(key);
        if (!v) return nullptr;
    }
    return v;
}

// A non-negative integer's low 32 bits; anything else counts as absent.
uint32_t count_at(const json::Value& doc, std::initializer_list<std::string_view> path) {
    const json::Value* v = pointer(doc, path);
    if (!v) return 0;
    const json::Number* n = v->as_number();
    if (!n) return 0;
    if (n->kind == json::Number::Kind::Unsigned) return static_cast<uint32_t>(n->u);
    if (n->kind == json::Number::Kind::Signed && n->i >= 0) return static_cast<uint32_t>(n->i);
    return 0;
}

Result<void> send_all(tcp::Stream& socket, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        size_t n = TRY(socket.send(bytes));
        // Without this a socket that keeps taking nothing would loop forever.
        if (n == 0) return fail("write zero: the socket took no bytes");
        bytes = bytes.subspan(n);
    }
    return {};
}

// Takes one byte per recv, so nothing past the length prefix is consumed; the bytes after it
// belong to read_exact.
Result<int32_t> read_varint_from_socket(tcp::Stream& socket) {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t byte = 0;
        auto n = socket.recv(std::span<uint8_t>(&byte, 1));
        if (!n) return std::unexpected(std::move(n.error()).context("varint byte"));
        if (*n == 0) return std::unexpected(end_of_stream().context("varint byte"));
        // Five groups of seven bits already cover 32 bits, so a fifth byte that announces another
        // is refused.
        if (i == 4 && (byte & 0x80)) return fail("varint too long");
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) break;
    }
    return static_cast<int32_t>(value);
}

Result<void> read_exact(tcp::Stream& socket, std::span<uint8_t> out) {
    while (!out.empty()) {
        size_t n = TRY(socket.recv(out));
        if (n == 0) return std::unexpected(end_of_stream());
        out = out.subspan(n);
    }
    return {};
}

} // namespace

// Splits at the last colon. The host is cut there even when the port is unusable: "a.b:99999"
// gives host "a.b" with the default port, as do an empty port and one with a non-digit.
ServerAddress split_server_address(std::string_view trimmed) {
    auto colon = trimmed.rfind(':');
    if (colon == std::string_view::npos) return {std::string(trimmed), kMcDefaultPort};
    ServerAddress out{std::string(trimmed.substr(0, colon)), kMcDefaultPort};
    std::string_view digits = trimmed.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return out;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return out;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after every digit keeps value at 655359 or less before the test, so a long run
        // of digits cannot overflow it.
        if (value > 65535) return out;
    }
    out.port = static_cast<uint16_t>(value);
    return out;
}

void mc_write_varint(std::vector<uint8_t>& out, int32_t v) {
    // Unsigned, so the shift brings in zeros and a negative value ends after five bytes. 300 is
    // written as AC 02, and 0 still takes one byte because the loop tests at the end.
    uint32_t u = static_cast<uint32_t>(v);
    do {
        uint8_t byte = u & 0x7F;
        u >>= 7;
        if (u != 0) byte |= 0x80;
        out.push_back(byte);
    } while (u != 0);
}

Result<int32_t> mc_read_varint(FrameCursor& cursor) {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (cursor.pos >= cursor.data.size()) {
            // Running out of bytes leaves the cursor exactly at the end, so pos never passes the
            // data size, which the subtraction in mc_read_string relies on.
            cursor.pos = cursor.data.size();
            return std::unexpected(end_of_data().context("varint byte"));
        }
        uint8_t byte = cursor.data[cursor.pos++];
        if (i == 4 && (byte & 0x80)) return fail("varint too long");
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) break;
    }
    return static_cast<int32_t>(value);
}

Result<std::string> mc_read_string(FrameCursor& cursor) {
    int32_t length = TRY(mc_read_varint(cursor));
    // The sign is tested before the cast to size_t below, where a negative length would become a
    // huge one. The length counts bytes, not characters.
    if (length < 0 || length > kMcMaxStringLength) return failf("string too long: {}", length);
    size_t left = cursor.data.size() - cursor.pos;
    if (static_cast<size_t>(length) > left) {
        cursor.pos = cursor.data.size();
        return std::unexpected(end_of_data().context("read string"));
    }
    std::string out = utf8_lossy(cursor.data.subspan(cursor.pos, static_cast<size_t>(length)));
    cursor.pos += static_cast<size_t>(length);
    return out;
}

// The order of the fields is the wire format and must not change. The host is preceded by its
// length in bytes, and the port goes high byte first: 25565 becomes 63 DD.
std::vector<uint8_t> mc_handshake_body(std::string_view host, uint16_t port) {
    std::vector<uint8_t> body;
    body.reserve(host.size() + 64);
    body.push_back(0x00);
    mc_write_varint(body, kMcProtocolVersion);
    mc_write_varint(body, static_cast<int32_t>(host.size()));
    body.insert(body.end(), host.begin(), host.end());
    body.push_back(static_cast<uint8_t>(port >> 8));
    body.push_back(static_cast<uint8_t>(port & 0xFF));
    body.push_back(0x01);
    return body;
}

// The length prefix counts the body only, not itself, so the one-byte status request goes out as
// 01 00.
Result<void> mc_write_frame(tcp::Stream& socket, std::span<const uint8_t> body) {
    std::vector<uint8_t> length;
    mc_write_varint(length, static_cast<int32_t>(body.size()));
    TRY_CTX(send_all(socket, length), "write frame len");
    TRY_CTX(send_all(socket, body), "write frame body");
    return {};
}

std::string strip_format_codes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    auto char_len = [&](size_t at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Clamped to what is left, so a sequence cut off at the end of the text cannot be read
        // past.
        return std::min(len, text.size() - at);
    };
    while (i < text.size()) {
        size_t len = char_len(i);
        if (text.substr(i, len) == "\xC2\xA7") { // U+00A7 SECTION SIGN
            i += len;
            // The character after the sign is dropped whole, even when it is several bytes long; a
            // sign at the very end goes alone. Trimming comes after this, so spaces that stood
            // behind a code at either end go too.
            if (i < text.size()) i += char_len(i);
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return std::string(trim_unicode(out));
}

void motd_flatten(const json::Value& value, std::string& out) {
    // Servers write unstyled parts as bare strings, in "extra" and as the
    // whole description; a list of parts reads as those parts in order.
    if (const std::string* s = value.as_string()) {
        out += *s;
        return;
    }
    if (value.is_array()) {
        for (const json::Value& part : *value.as_array())
            motd_flatten(part, out);
        return;
    }
    if (!value.is_object()) return;
    // An object's own text comes before its "extra" parts: {"text":"A","extra":["B",{"text":"C"}]}
    // gives "ABC". Numbers, booleans and null add nothing.
    if (const json::Value* t = value.find("text"); t && t->is_string()) out += *t->as_string();
    if (const json::Value* t = value.find("translate"); t && t->is_string()) out += *t->as_string();
    if (const json::Value* extra = value.find("extra")) motd_flatten(*extra, out);
}

std::string motd_text(const json::Value* description) {
    if (!description) return {};
    std::string buffer;
    // Parts are joined before stripping, so a code whose sign ends one part and whose letter
    // begins the next is still removed.
    motd_flatten(*description, buffer);
    return strip_format_codes(buffer);
}

Result<json::Value> status_json_context(json::ReadResult<json::Value> parsed,
                                        std::string_view json_text) {
    if (parsed) return std::move(*parsed);
    // On failure the error quotes at most the first 100 characters, stepping by whole UTF-8
    // sequences so that the cut does not split one.
    size_t end = 0;
    for (size_t count = 0; end < json_text.size() && count < 100; ++count) {
        unsigned char c = static_cast<unsigned char>(json_text[end]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        end = std::min(json_text.size(), end + len);
    }
    return std::unexpected(
        Error(parsed.error().display(), ErrorKind::Parse)
            .context(fmt::format("parse status json: {}", json_text.substr(0, end))));
}

ServerStatus mc_ping(const PingEntry& entry, const PingTimeouts& timeouts) {
    ServerStatus status;
    status.instance_id = entry.instance_id;
    // The lambda lets any step leave early through TRY while mc_ping itself still returns a
    // ServerStatus.
    auto result = [&]() -> Result<void> {
        std::string_view trimmed = trim_unicode(entry.address);
        if (trimmed.empty()) return fail("empty address");
        ServerAddress address = split_server_address(trimmed);
        auto resolved = tcp::resolve(address.host, address.port);
        if (!resolved) {
            return std::unexpected(
                std::move(resolved.error())
                    .context(fmt::format("dns resolve {}:{}", address.host, address.port)));
        }
        if (resolved->empty()) return failf("no addresses for {}", address.host);

        // Started after the name lookup and read before the JSON is parsed, so the latency covers
        // connecting, both writes and the whole reply.
        auto started = std::chrono::steady_clock::now();
        auto socket = tcp::Stream::connect(resolved->front(), timeouts.connect);
        if (!socket) {
            return std::unexpected(
                std::move(socket.error())
                    .context(fmt::format("connect {}:{}", address.host, address.port)));
        }
        // A socket that refuses these settings is still worth a try.
        (void)socket->set_read_timeout(timeouts.io);
        (void)socket->set_write_timeout(timeouts.io);
        (void)socket->set_nodelay(true);

        TRY(mc_write_frame(*socket, mc_handshake_body(address.host, address.port)));
        const uint8_t request[] = {0x00};
        TRY(mc_write_frame(*socket, request));

        int32_t length = TRY_CTX(read_varint_from_socket(*socket), "read resp len");
        // The length comes from the server, so it is bounded before the buffer is allocated. At
        // least one byte is needed for the packet id.
        if (length < 1 || length > kMcMaxFrameLength) {
            return failf("unreasonable response length: {}", length);
        }
        std::vector<uint8_t> frame(static_cast<size_t>(length));
        TRY_CTX(read_exact(*socket, frame), "read frame");

        FrameCursor cursor{frame, 0};
        int32_t packet_id = TRY_CTX(mc_read_varint(cursor), "read pkt id");
        if (packet_id != 0) return failf("unexpected packet id: {}", packet_id);
        std::string text = TRY_CTX(mc_read_string(cursor), "read json string");
        auto elapsed = std::chrono::steady_clock::now() - started;
        status.latency_ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        socket->close();

        json::Value doc = TRY(status_json_context(json::read_document<json::Value>(text), text));
        status.online = count_at(doc, {"players", "online"});
        status.max = count_at(doc, {"players", "max"});
        if (const json::Value* name = pointer(doc, {"version", "name"});
            name && name->is_string()) {
            status.version = *name->as_string();
        }
        // A document without a usable description still counts as an answer: the message is empty,
        // and missing counts stay 0.
        status.motd = motd_text(doc.is_object() ? doc.find("description") : nullptr);
        return {};
    }();
    if (!result) {
        // Starts from a fresh status so that fields filled before the failure, such as the latency
        // when the JSON does not parse, are not reported.
        ServerStatus failed;
        failed.instance_id = entry.instance_id;
        failed.error = std::move(result.error());
        return failed;
    }
    status.ok = true;
    return status;
}

namespace {

// One loop for both sender types. The stop is checked only between servers, since mc_ping does not
// take the token; a ping under way finishes, and its result is still sent.
template <class Tx>
void ping_each(const std::vector<PingEntry>& entries, const Tx& tx, std::stop_token stop,
               const PingTimeouts& timeouts) {
    for (const PingEntry& entry : entries) {
        if (stop.stop_requested()) return;
        if (!tx.send(mc_ping(entry, timeouts))) return; // nobody is listening any more
    }
}

} // namespace

void ping_servers(const std::vector<PingEntry>& entries, const Sender<ServerStatus>& tx,
                  std::stop_token stop, PingTimeouts timeouts) {
    ping_each(entries, tx, std::move(stop), timeouts);
}

void ping_servers(const std::vector<PingEntry>& entries, const StreamSender<ServerStatus>& tx,
                  std::stop_token stop, PingTimeouts timeouts) {
    ping_each(entries, tx, std::move(stop), timeouts);
}

} // namespace ezu
