// The Minecraft server-list ping (status state, protocol 765): whether each
// instance's game server answers, its player counts, version and message of
// the day, and how long the answer took. One sweep pings its entries one
// after another and sends one `ServerStatus` per entry; a failed entry is a
// status with its error chain, never the end of the sweep. Every wait on the
// network is bounded, and the answer is read into a buffer no larger than
// the protocol's frame limit, whatever length the server announces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "core/wake.h"
#include "model/server_status.h"
#include "platform/tcp.h"
#include "json/reader.h"
#include "json/value.h"

namespace ezu {

inline constexpr int32_t kMcProtocolVersion = 765;
inline constexpr uint16_t kMcDefaultPort = 25565;
inline constexpr int32_t kMcMaxFrameLength = 262144;
inline constexpr int32_t kMcMaxStringLength = 524288;

struct PingEntry {
    std::string instance_id;
    std::string address; // as the instance stores it, not trimmed
};

struct PingTimeouts {
    std::chrono::milliseconds connect{3000};
    // Each send and each receive.
    std::chrono::milliseconds io{3000};
};

// The job body ("ezu-mc-ping"): pings each entry in order and sends its
// status; ends early when the receiver is gone or a stop is asked for.
void ping_servers(const std::vector<PingEntry>& entries, const Sender<ServerStatus>& tx,
                  std::stop_token stop, PingTimeouts timeouts = {});
// The same, waking the frame with each status: the window draws it as it
// comes instead of looking for it on a timer.
void ping_servers(const std::vector<PingEntry>& entries, const StreamSender<ServerStatus>& tx,
                  std::stop_token stop, PingTimeouts timeouts = {});

// One entry's ping, with the error in `error` on failure.
ServerStatus mc_ping(const PingEntry& entry, const PingTimeouts& timeouts = {});

struct ServerAddress {
    std::string host;
    uint16_t port = kMcDefaultPort;
};
// Splits a trimmed address at its last colon; a port that is not an
// optional '+' and decimal digits up to 65535 gives 25565.
ServerAddress split_server_address(std::string_view trimmed);

// ---- Wire format --------------------------------------------------------------------

// Appends the VarInt of v (as unsigned 32-bit): 7 bits a byte, low first.
void mc_write_varint(std::vector<uint8_t>& out, int32_t v);

// A frame held in memory with a read position.
struct FrameCursor {
    std::span<const uint8_t> data;
    size_t pos = 0;
};

// "varint byte" over the end of data; "varint too long" for a fifth byte
// with its high bit set.
Result<int32_t> mc_read_varint(FrameCursor& cursor);
// A VarInt length (0..524288, else "string too long: {}") and that many
// bytes as lossy UTF-8 ("read string" over the end of data).
Result<std::string> mc_read_string(FrameCursor& cursor);

// The handshake packet body for host and port, next state status.
std::vector<uint8_t> mc_handshake_body(std::string_view host, uint16_t port);
// Length prefix, then body, each sent whole ("write frame len" / "write
// frame body" over the socket error).
Result<void> mc_write_frame(tcp::Stream& socket, std::span<const uint8_t> body);

// ---- Status document -------------------------------------------------------------------

// The plain text of the "description" value (none when the key is absent).
std::string motd_text(const json::Value* description);
// Appends "text", "translate" and, recursively, the objects of "extra".
void motd_flatten(const json::Value& value, std::string& out);
// Drops each section sign with the character after it, then trims.
std::string strip_format_codes(std::string_view text);
// Adds "parse status json: {first 100 characters}" to a parse error.
Result<json::Value> status_json_context(json::ReadResult<json::Value> parsed,
                                        std::string_view json_text);

} // namespace ezu
