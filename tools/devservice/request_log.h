// What the service was asked, in arrival order, for tests to read back over
// GET /__log: method, path as routed, raw target, headers (names in lower
// case) and body, and once answered its status and the number of body bytes
// it carried ("status", "body_bytes"), so a test can see what a Range
// request really got. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devservice {

class RequestLog {
public:
    // The entry's index, for `answered`.
    size_t add(const httplib::Request& req);
    void answered(size_t index, int status, size_t body_bytes);
    // An entry of a conversation that is not HTTP (the status listener).
    void add_raw(const std::string& method, const std::string& path, nlohmann::json headers,
                 const std::string& body);
    nlohmann::json to_json() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
};

} // namespace devservice
