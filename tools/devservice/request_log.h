// What the service was asked, in arrival order, for tests to read back over
// GET /__log: method, path as routed, raw target, headers (names in lower
// case) and body. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devservice {

class RequestLog {
public:
    void add(const httplib::Request& req);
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
