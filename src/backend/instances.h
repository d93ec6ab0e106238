// The network's instance list and the per-instance access check. Each call
// makes one GET over the client it is given and blocks its caller (the
// application runs it as a job); a stop aborts the request.
// An instance id from the service goes into a request path only
// percent-encoded, so it can never change which path is asked for.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http.h"
#include "model/instance.h"
#include "json/reader.h"

namespace ezu {

// The whole list in the backend's order, or the error with its kind and
// status (its chain renders as before: "GET {url}: ...", "HTTP 503", ...).
using InstanceListResult = Result<std::vector<InstanceInfo>>;

struct InstanceAccessResult {
    std::string instance_id;
    Result<InstanceAccess> access;
};

// GET {base}/api/launcher/instances.
InstanceListResult fetch_instances(const http::Client& client, std::string_view base_url,
                                   std::stop_token stop);

// GET {base}/api/launcher/instances/{id}/access with "Bearer {}" when a
// non-empty token is given.
Result<InstanceAccess> fetch_instance_access(const http::Client& client, std::string_view base_url,
                                             const std::string& instance_id,
                                             const std::optional<std::string>& token,
                                             std::stop_token stop);

} // namespace ezu
