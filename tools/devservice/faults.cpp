/*
 * Turns JSON fault scripts into Fault values, keeps them in a mutex-guarded list and plays one of
 * them onto an HTTP response. Scripts are tried in the order they were added, and the first match
 * wins. take() hands out a copy and uses up one count, so apply_fault can sleep or stream from
 * that copy without holding the lock.
 */
#include "faults.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace devservice {

namespace {

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

Fault Fault::from_json(const nlohmann::json& j) {
    if (!j.is_object()) throw std::invalid_argument("a fault script is a JSON object");
    Fault f;
    if (!j.contains("path") || !j["path"].is_string())
        throw std::invalid_argument("\"path\" is required");
    f.path = j["path"].get<std::string>();
    f.method = j.value("method", std::string());
    // Left unset rather than zero when absent: apply_fault falls back to the route's own answer
    // only if both status and body are missing.
    if (j.contains("status")) f.status = j["status"].get<int>();
    if (j.contains("body")) {
        // A body given as JSON is sent as its text.
        f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    }
    // Passing the current value as the fallback keeps the default in the struct alone.
    f.content_type = j.value("content_type", f.content_type);
    if (j.contains("headers")) {
        for (const auto& [name, value] : j["headers"].items()) {
            f.headers.emplace_back(name, value.get<std::string>());
        }
    }
    f.delay_ms = j.value("delay_ms", 0);
    f.stall = j.value("stall", false);
    f.stall_ms = j.value("stall_ms", f.stall_ms);
    if (j.contains("truncate_after")) f.truncate_after = j["truncate_after"].get<size_t>();
    f.chunk_bytes = j.value("chunk_bytes", size_t{0});
    f.chunk_delay_ms = j.value("chunk_delay_ms", 0);
    f.endless = j.value("endless", false);
    f.times = j.value("times", -1);
    // take() counts down positive values only, so a stored 0 would never be removed and would
    // apply to every request.
    if (f.times == 0) throw std::invalid_argument("\"times\" must not be 0");
    return f;
}

nlohmann::json Fault::to_json() const {
    nlohmann::json j = {
        {"path", path},         {"method", method}, {"delay_ms", delay_ms},        {"stall", stall},
        {"stall_ms", stall_ms}, {"times", times},   {"content_type", content_type}};
    // Optional fields are written only when set, so that from_json can read the result back; a
    // null status would fail its conversion to int.
    if (status) j["status"] = *status;
    if (body) j["body"] = *body;
    if (truncate_after) j["truncate_after"] = *truncate_after;
    j["chunk_bytes"] = chunk_bytes;
    j["chunk_delay_ms"] = chunk_delay_ms;
    j["endless"] = endless;
    nlohmann::json hs = nlohmann::json::object();
    for (const auto& [k, v] : headers)
        hs[k] = v;
    j["headers"] = hs;
    return j;
}

void FaultTable::add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

nlohmann::json FaultTable::to_json() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : faults_)
        out.push_back(f.to_json());
    return out;
}

std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The path must be equal as a whole; there are no prefixes or patterns.
        if (it->path != path) continue;
        if (!it->method.empty() && it->method != method) continue;
        // Copied first, because erase() invalidates the iterator. With times 2, the first request
        // leaves 1 and the second reaches 0 and removes the script; a negative count is never
        // touched.
        Fault chosen = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return chosen;
    }
    return std::nullopt;
}

size_t apply_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                   const std::function<void(const httplib::Request&, httplib::Response&)>& real) {
    sleep_ms(fault.delay_ms);
    // Here the real handler is not run at all. A stall with truncate_after, even 0, goes on to the
    // provider below, so the head is sent first.
    if (fault.stall && !fault.truncate_after) {
        sleep_ms(fault.stall_ms);
        res.status = 504;
        return 0;
    }
    // Either one is enough to replace the route: a body alone goes out with 200, a status alone
    // with an empty body.
    if (fault.status || fault.body) {
        res.status = fault.status.value_or(200);
        res.set_content(fault.body.value_or(std::string()), fault.content_type);
    } else {
        real(req, res);
    }
    for (const auto& [name, value] : fault.headers)
        res.set_header(name, value);
    // Endless returns early and so takes precedence over truncation and pacing. An empty body is
    // replaced by 64 KiB of zeros, as repeating nothing would send nothing.
    if (fault.endless) {
        std::string piece = res.body.empty() ? std::string(size_t{64} << 10, '\0') : res.body;
        std::string content_type = res.get_header_value("Content-Type");
        if (content_type.empty()) content_type = fault.content_type;
        res.body.clear();
        // Headers may hold a name twice, and the provider call sets the type itself, so the old
        // entry has to go.
        res.headers.erase("Content-Type");
        res.headers.erase("Content-Length");
        res.set_chunked_content_provider(
            content_type, [piece = std::move(piece)](size_t, httplib::DataSink& sink) {
                // False once the client has gone: the answer ends there.
                return sink.write(piece.data(), piece.size());
            });
        return SIZE_MAX;
    }
    if (!fault.truncate_after && fault.chunk_bytes == 0) return res.body.size();

    // The head announces the whole body; what follows is cut short, paced,
    // or both.
    std::string body = res.body;
    std::string content_type = res.get_header_value("Content-Type");
    if (content_type.empty()) content_type = fault.content_type;
    // Limited to the real length: for a 10-byte body, truncate_after 4 keeps 4 and 50 keeps 10.
    size_t keep = std::min(fault.truncate_after.value_or(body.size()), body.size());
    const size_t length = body.size();
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(
        length, content_type,
        [body = std::move(body), keep, fault](size_t offset, size_t, httplib::DataSink& sink) {
            // Called again with a growing offset. With 10 bytes and chunk_bytes 4 it sends 4, 4
            // and 2, pausing before the second and third piece.
            if (offset < keep) {
                size_t n = keep - offset;
                if (fault.chunk_bytes > 0) {
                    n = std::min(n, fault.chunk_bytes);
                    if (offset > 0) sleep_ms(fault.chunk_delay_ms);
                }
                sink.write(body.data() + offset, n);
                return true;
            }
            if (fault.stall) sleep_ms(fault.stall_ms);
            return keep == body.size(); // false drops the connection short of the length
        });
    return keep;
}

} // namespace devservice
