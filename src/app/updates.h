// The updates slice: the start-up update check (its status line, progress
// and the restart into a staged build), the background updater, the toast
// that offers the restart, and the check the player asks for.
//
// Its receivers are its own; pages read `UpdatesView`. The channel the
// updater staged a build of is recorded in the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "app/view/updates.h"
#include "core/job_slot.h"
#include "updater/update_events.h"
#include "updater/workers.h"

namespace ezu::app {

class UpdatesSlice {
public:
    const UpdatesView& view() const { return v_; }
    // The start-up check has not started (the service is still being
    // picked) or still runs.
    bool running() const { return !started_ || startup_.running(); }

    // Once the endpoint race has picked: the start-up check and the
    // background updater, against that origin; a build outside an install
    // (no host program beside it) answers NoUpdate at once. Once only.
    void start(AppCore& core, const std::string& origin);

    void check_for_updates() { v_.check_by_user = true; }
    // The update offer's restart into the staged build: applied by a job,
    // since the bin folder's lock may be held by a download; a restart that
    // does not happen says why in the status line.
    void restart(AppCore& core);
    // The channel the background updater reads before its next check, set
    // at once (and the configuration's, which the caller saves).
    void set_channel(AppCore& core, const std::string& channel);
    // A check the player asked for, through the forced-update worker; does
    // nothing while a check runs.
    void force_check(AppCore& core);
    void dismiss_toast() { v_.toast_dismissed = true; }
    // From a move of the install root on: the background updater stops, so
    // nothing is staged into the bin folder that moves.
    void hold();

    // The state update's step.
    void update(AppCore& core);

private:
    bool apply(AppCore& core, UpdaterEvent event);
    void apply_background(AppCore& core, UpdaterEvent& event);
    void show_ready(std::string version);

    UpdatesView v_;
    std::string origin_;
    StreamSlot<UpdaterEvent> startup_;
    StreamSlot<UpdaterEvent> background_;
    JobSlot<void> restart_;
    bool started_ = false;
    // What the background updater reads before each check.
    std::shared_ptr<updater::ChannelSlot> channel_slot_;
};

// Starts the executable at `exe` detached and ends this process with exit
// code 0 once it has started; when it cannot start, the failure is
// returned and this process goes on.
// `env` is set in the new copy's environment.
Result<void> restart_into(const std::filesystem::path& exe,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

} // namespace ezu::app
