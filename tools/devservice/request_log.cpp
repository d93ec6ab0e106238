#include "request_log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>

namespace devservice {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Headers the server library adds on its own; the client never sent them.
bool added_by_server(const std::string& name) {
    return name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
           name == "local_port";
}

// When a request arrived, in milliseconds of a monotonic clock, so that tests
// can tell requests that overlapped from ones that followed each other.
int64_t since_start_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

size_t RequestLog::add(const httplib::Request& req) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) {
        std::string key = lower(name);
        if (added_by_server(key)) continue;
        headers[key] = value;
    }
    nlohmann::json entry = {
        {"method", req.method},          {"path", req.path}, {"target", req.target},
        {"headers", std::move(headers)}, {"body", req.body}, {"at_ms", since_start_ms()},
    };
    // A multipart body is parsed into its parts before the log sees it: the
    // parts are listed instead (a text part with its value, a file part with
    // its name, type and size).
    if (req.is_multipart_form_data()) {
        nlohmann::json parts = nlohmann::json::array();
        for (const auto& [name, part] : req.files) {
            nlohmann::json p = {{"name", name}, {"size", part.content.size()}};
            if (part.filename.empty()) {
                p["value"] = part.content;
            } else {
                p["filename"] = part.filename;
                p["content_type"] = part.content_type;
            }
            parts.push_back(std::move(p));
        }
        entry["parts"] = std::move(parts);
    }
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

void RequestLog::answered(size_t index, int status, size_t body_bytes) {
    std::lock_guard lock(mutex_);
    // A cleared log forgets entries whose answer was still on its way.
    if (index >= entries_.size()) return;
    entries_[index]["status"] = status;
    entries_[index]["body_bytes"] = body_bytes;
}

void RequestLog::add_raw(const std::string& method, const std::string& path, nlohmann::json headers,
                         const std::string& body) {
    nlohmann::json entry = {
        {"method", method}, {"path", path},
        {"target", path},   {"headers", std::move(headers)},
        {"body", body},     {"at_ms", since_start_ms()},
    };
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

nlohmann::json RequestLog::to_json() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json(entries_);
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

} // namespace devservice
