// One probe of the start-up race between the service's base URLs: a HEAD of
// the candidate's health endpoint that reports back only on success, with
// the time the answer head took. The race itself (one probe per candidate,
// the first report within the wait wins) belongs to the application.
#pragma once

#include <cstdint>
#include <string>

#include "backend/http.h"
#include "core/channel.h"

namespace ezu {

struct EndpointProbeResult {
    // Exactly as the probe was given it, trailing "/" kept.
    std::string candidate;
    // From the probe's start (before its client is built) to the answer head.
    uint64_t latency_ms = 0;
};

// HEAD {candidate}/api/health with the race's own user agent; sends one
// result for a 2xx answer and nothing otherwise. Never logs.
void endpoint_probe(Sender<EndpointProbeResult> tx, std::string candidate,
                    http::ClientSettings settings = http::family::endpoint_probe());

} // namespace ezu
