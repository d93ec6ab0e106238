// A Minecraft status listener: it reads the handshake and the status
// request of each connection, logs the handshake ("MC" entries of the
// request log), and answers as its script says, set over PUT /__mc:
//
//     {"status": {...}}            the status document to send (as JSON)
//     {"json_text": "..."}         the status text exactly as given
//     {"silent": true}             read the request, then say nothing
//     {"close": true}              close right after accepting
//     {"frame_length": 262145}     announce this frame length instead
//     {"packet_id": 1}             answer with another packet id
//     {"string_length": 524289}    announce this string length instead
//     {"pad": 10}                  bytes after the string, inside the frame
//     {"delay_ms": 100}            wait before answering
//
// Wrong frames from a client end that connection only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devservice {

class RequestLog;

struct McScript {
    std::string json_text;
    bool silent = false;
    bool close = false;
    std::optional<int64_t> frame_length;
    int64_t packet_id = 0;
    std::optional<int64_t> string_length;
    size_t pad = 0;
    int delay_ms = 0;

    // Throws std::invalid_argument for a malformed script.
    static McScript from_json(const nlohmann::json& j);
};

class McStatusListener {
public:
    explicit McStatusListener(RequestLog& log);
    ~McStatusListener();

    // Listens on host:port (0 for any free port); the port, or -1 with a
    // line on stderr.
    int bind(const std::string& host, int port);
    // Accepts on a thread of its own.
    void start();

    void set_script(McScript script);
    McScript script();

private:
    void serve(int fd);

    RequestLog& log_;
    std::mutex mutex_;
    McScript script_;
    int listen_fd_ = -1;
};

// The status document of an ordinary server.
nlohmann::json default_status();

} // namespace devservice
