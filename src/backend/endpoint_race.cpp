#include "backend/endpoint_race.h"

#include <chrono>

namespace ezu {

void endpoint_probe(Sender<EndpointProbeResult> tx, std::string candidate,
                    http::ClientSettings settings) {
    auto started = std::chrono::steady_clock::now();
    auto client = http::Client::build(std::move(settings));
    if (!client) return;
    auto answer = client->send(http::Request::head(http::join_url(candidate, "/api/health")));
    if (!answer || !answer->success()) return;
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The race may already be decided; a late result is simply dropped.
    (void)tx.send(EndpointProbeResult{std::move(candidate), static_cast<uint64_t>(ms)});
}

} // namespace ezu
