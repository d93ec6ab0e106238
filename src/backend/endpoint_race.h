// One probe of the start-up race between the service's base URLs: a HEAD of
// the candidate's health endpoint, and the time the answer head took. The
// race itself (one probe per candidate, the first success within the wait
// wins) belongs to the application.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "backend/http.h"
#include "core/result.h"

namespace ezu {

struct EndpointProbeResult {
    // Exactly as the probe was given it, trailing "/" kept.
    std::string candidate;
    // From the probe's start to the answer head.
    uint64_t latency_ms = 0;
};

// HEAD {candidate}/api/health over the race's client (its own user agent).
// A 2xx answer is the result; anything else, a stop included, is an error
// ("HTTP {}" or the client's failure). Never logs.
Result<EndpointProbeResult> probe_endpoint(const http::Client& client, std::string candidate,
                                           std::stop_token stop);

} // namespace ezu
