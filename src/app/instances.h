// The instances slice: the network's list of instances (fetched once the
// service is chosen and every 30 s with a session), the selection, the
// access answer of the selected instance (every 30 s), the status ping of
// every listed server (every 30 s), and the instance whose page is open.
//
// Its receivers and timers are its own; pages read `InstancesView`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/view/instances.h"
#include "backend/auth.h"
#include "backend/instances.h"
#include "backend/server_ping.h"
#include "core/job_slot.h"
#include "model/instance.h"

namespace ezu::app {

class InstancesSlice {
public:
    const InstancesView& view() const { return v_; }
    // The selected instance: the one `selected_id` names, else the first
    // listed; none for an empty list.
    const InstanceInfo* selected() const;
    bool fetching() const { return v_.loading; }
    // The selected instance's access answer is on its way or not asked yet.
    bool access_pending() const { return access_.running() || !access_checked_at_; }

    // Construction: the selection the configuration remembers.
    void start(const Config& config) { v_.selected_id = config.selected_instance; }

    // Starts a list fetch now, replacing one that runs.
    void start_fetch(AppCore& core);
    // The retry of a failed fetch: the error goes and the list is asked for
    // anew.
    void retry(AppCore& core);

    // Selects an instance and saves the choice; its access is checked anew
    // in the next frame.
    void select(AppCore& core, std::string id);
    // Opens the instance's server page (and selects it), or closes it.
    void open(AppCore& core, std::string id);
    void close() { v_.open_instance.reset(); }
    // The log-out: access answers belong to the account that left.
    void forget_access();

    // The state update's steps.
    void update_list(AppCore& core, bool logged_in);
    void update_access(AppCore& core, const std::optional<LoginResponse>& session);
    void update_status(AppCore& core);

private:
    void repair_selection();

    InstancesView v_;
    JobSlot<std::vector<InstanceInfo>> list_;
    std::optional<TimePoint> fetched_at_;
    StreamSlot<InstanceAccessResult> access_;
    std::optional<TimePoint> access_checked_at_;
    StreamSlot<ServerStatus> ping_;
    std::optional<TimePoint> ping_at_;
};

} // namespace ezu::app
