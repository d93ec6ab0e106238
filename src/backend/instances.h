// The network's instance list and the per-instance access check. Each call
// runs on a thread of its own with its own client, makes one GET, and sends
// exactly one message; a receiver that was replaced or dropped is no error.
// An instance id from the service goes into a request path only
// percent-encoded, so it can never change which path is asked for.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/http.h"
#include "core/channel.h"
#include "model/instance.h"
#include "json/reader.h"

namespace ezu {

struct InstanceAccess {
    std::string play_state;
    std::string play_message;
    std::string premiere_at;
    bool bypass = false;
};

EZU_JSON_RECORD(InstanceAccess, json::defaulted("play_state", &InstanceAccess::play_state),
                json::defaulted("play_message", &InstanceAccess::play_message),
                json::defaulted("premiere_at", &InstanceAccess::premiere_at),
                json::defaulted("bypass", &InstanceAccess::bypass));

// The whole list in the backend's order, or the error with its kind and
// status (its chain renders as before: "GET {url}: ...", "HTTP 503", ...).
using InstanceListResult = Result<std::vector<InstanceInfo>>;

struct InstanceAccessResult {
    std::string instance_id;
    Result<InstanceAccess> access;
};

struct InstanceAccessJob {
    Sender<InstanceAccessResult> tx;
    std::string base_url;
    std::string instance_id;
    std::optional<std::string> token;
    http::ClientSettings settings = http::family::instance_access();
};

// GET {base}/api/launcher/instances; sends one InstanceListResult.
void fetch_instances_worker(std::string base_url, Sender<InstanceListResult> tx,
                            http::ClientSettings settings = http::family::instance_list());

// The access call's thread body.
void instance_access_worker(InstanceAccessJob job);

// GET {base}/api/launcher/instances/{id}/access with "Bearer {}" when a
// non-empty token is given; sends one InstanceAccessResult.
void fetch_instance_access(const std::string& base_url, const std::string& instance_id,
                           const std::optional<std::string>& token,
                           const Sender<InstanceAccessResult>& tx,
                           const http::ClientSettings& settings = http::family::instance_access());

} // namespace ezu
