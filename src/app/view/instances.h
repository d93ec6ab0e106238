// What pages read of the instances: the network's list, the selection, each
// instance's access answer and server status, and the open server page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/instance.h"
#include "model/server_status.h"

namespace ezu::app {

struct InstancesView {
    std::vector<InstanceInfo> list;
    // The last fetch's failure, until a fetch succeeds or a retry starts.
    std::optional<std::string> error;
    // That failure as one line for the player, worded once when it came
    // (the wording logs the raw text; a page drawn every frame must not).
    std::optional<std::string> error_shown;
    std::optional<std::string> selected_id;
    std::map<std::string, InstanceAccess> access;
    std::map<std::string, ServerStatus> server_status;
    // The instance whose server page is open, if any.
    std::optional<std::string> open_instance;
    // A list fetch is on its way.
    bool loading = false;
};

} // namespace ezu::app
