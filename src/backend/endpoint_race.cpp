/*
 * Times one HEAD request against a candidate base URL and returns the candidate with its latency,
 * or an error for a failed send or a non-success status.
 */
#include "backend/endpoint_race.h"

#include <chrono>

namespace ezu {

Result<EndpointProbeResult> probe_endpoint(const http::Client& client, std::string candidate,
                                           std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    auto request = http::Request::head(http::join_url(candidate, "/api/health"));
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    // The steady clock cannot jump when the system time is set. The cast drops fractions, so 12.9
    // ms counts as 12.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return EndpointProbeResult{std::move(candidate), static_cast<uint64_t>(ms)};
}

} // namespace ezu
