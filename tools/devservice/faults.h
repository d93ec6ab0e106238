// Per-route fault scripts, set over POST /__faults. A script names a path
// (and optionally a method) and says what goes wrong there: another status
// and body, extra headers, a delay before the answer, a stall (nothing at
// all, or nothing after the first bytes), a body cut off after N bytes, and
// for how many requests it holds. Scripts without status or body keep the
// route's real answer and only change how it is delivered.
//
//     {"path": "/api/auth/login", "method": "POST", "status": 500,
//      "body": "{\"error\":\"  \"}", "times": 1}
//     {"path": "/api/health", "delay_ms": 300}
//     {"path": "/api/launcher/instances", "truncate_after": 10}
//     {"path": "/api/launcher/instances", "truncate_after": 0, "stall": true}
//     {"path": "/api/launcher/instances", "chunk_bytes": 4, "chunk_delay_ms": 50}
//     {"path": "/api/launcher/runtime/linux-x64.zip", "endless": true}
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devservice {

struct Fault {
    std::string method; // "" for any
    std::string path;
    std::optional<int> status;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    // Without truncate_after: no answer at all. With it: the head and the
    // first bytes, then nothing.
    bool stall = false;
    // How long a stall lasts before the connection is dropped.
    int stall_ms = 600000;
    std::optional<size_t> truncate_after;
    // The body in pieces of this many bytes with a pause before each piece
    // after the first: a slow but moving answer.
    size_t chunk_bytes = 0;
    int chunk_delay_ms = 0;
    // The body (the route's own, or zeros when it has none) sent over and
    // over without a length, until the client hangs up.
    bool endless = false;
    // Requests this script still applies to; negative for every request.
    int times = -1;

    // Throws std::invalid_argument (with the reason) for a malformed script.
    static Fault from_json(const nlohmann::json& j);
    nlohmann::json to_json() const;
};

class FaultTable {
public:
    void add(Fault fault);
    void clear();
    nlohmann::json to_json() const;
    // The first script for this request, counted as used.
    std::optional<Fault> take(const std::string& method, const std::string& path);

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

// Answers the request as the script says; `real` fills in the route's own
// answer where the script does not replace it. Returns how many body bytes
// the answer carries at most (a cut body counts only what is sent).
size_t apply_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                   const std::function<void(const httplib::Request&, httplib::Response&)>& real);

} // namespace devservice
