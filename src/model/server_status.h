// What the status ping of a game server learnt: its version, message of the
// day, players and latency, or why the ping failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace ezu {

struct ServerStatus {
    std::string instance_id;
    std::string version;
    std::string motd;
    // Why the ping failed, with its kind (Timeout, Connect, ...).
    std::optional<Error> error;
    uint64_t latency_ms = 0;
    uint32_t online = 0;
    uint32_t max = 0;
    bool ok = false;
};

} // namespace ezu
