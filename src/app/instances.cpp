/*
 * Keeps the instance list, the selected instance's access answer and the server statuses current:
 * jobs started in one frame are read in a later one. The three update steps share one interval,
 * but each has its own slot and start time, starts a job only while its slot is idle and asks for
 * a repaint when the next falls due. The list feeds the other two, which check its selected entry
 * and ping its addresses. The first fetch must come from start_fetch or retry, as update_list
 * renews only a list already asked for.
 */
#include "app/instances.h"

#include <algorithm>

#include "app/view/messages.h"
#include "backend/clients.h"
#include "core/text.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kRefetchInterval = 30s;

// Time since `at`, never negative.
std::chrono::nanoseconds elapsed_since(TimePoint now, TimePoint at) {
    return now > at ? now - at : std::chrono::nanoseconds(0);
}

// A 30-second job is due strictly after the interval.
bool due(TimePoint now, const std::optional<TimePoint>& at) {
    // No time means due at once; select and forget_access reset the time to force a check.
    return !at || elapsed_since(now, *at) > kRefetchInterval;
}

// Asks for the frame in which a 30-second job falls due.
void repaint_when_due(AppCore& core, const std::optional<TimePoint>& at) {
    if (!at) return;
    // With 12 s gone, 18 s are left and the repaint is asked for in 18001 ms. The extra
    // millisecond is needed because due() is still false at exactly 30 s; an overdue job gives 1
    // ms.
    const auto left = kRefetchInterval - elapsed_since(core.clock.now(), *at);
    core.window.request_repaint_after(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(left), 0ms) + 1ms);
}

} // namespace

// The pointer goes into v_.list, so it must not be kept past update_list, which may replace the
// list.
const InstanceInfo* InstancesSlice::selected() const {
    if (v_.selected_id) {
        for (const auto& i : v_.list) {
            if (i.id == *v_.selected_id) return &i;
        }
    }
    return v_.list.empty() ? nullptr : &v_.list.front();
}

void InstancesSlice::start_fetch(AppCore& core) {
    list_.start(core.jobs.run<std::vector<InstanceInfo>>(
        "ezu-instances",
        [client = core.client(&ServiceClients::instance_list), url = core.config.backend_url](
            std::stop_token stop) { return fetch_instances(*client, url, stop); }));
    v_.loading = true;
    // Counted from the start, so a failed fetch also waits out the interval before the next.
    fetched_at_ = core.clock.now();
}

void InstancesSlice::retry(AppCore& core) {
    v_.error.reset();
    v_.error_shown.reset();
    start_fetch(core);
}

void InstancesSlice::select(AppCore& core, std::string id) {
    v_.selected_id = id;
    core.config.selected_instance = std::move(id);
    core.save_config();
    // A check still running for the earlier choice is left alone: its answer is filed under its
    // own id.
    access_checked_at_.reset();
}

void InstancesSlice::open(AppCore& core, std::string id) {
    select(core, id);
    v_.open_instance = std::move(id);
}

void InstancesSlice::forget_access() {
    v_.access.clear();
    // Without the stop, a late answer for the old account would land in the emptied map.
    access_.stop();
    access_checked_at_.reset();
}

// Changes only the view: the configuration keeps the player's own choice even when that instance
// is not listed.
void InstancesSlice::repair_selection() {
    for (const auto& i : v_.list) {
        if (v_.selected_id && i.id == *v_.selected_id) return;
    }
    v_.selected_id = v_.list.empty() ? std::nullopt : std::optional(v_.list.front().id);
}

void InstancesSlice::update_list(AppCore& core, bool logged_in) {
    const TimePoint now = core.clock.now();
    if (logged_in && !list_.running() && fetched_at_ &&
        elapsed_since(now, *fetched_at_) > kRefetchInterval) {
        start_fetch(core);
    }
    if (logged_in) repaint_when_due(core, fetched_at_);
    auto answer = list_.take("instance list");
    if (!answer) return;
    if (*answer) {
        v_.list = std::move(**answer);
        tidy_instance_list(v_.list);
        v_.error.reset();
        v_.error_shown.reset();
        repair_selection();
    } else {
        // The last good list stays, so the selection and the pings go on with it.
        v_.error = answer->error().to_string();
        v_.error_shown = shown_request_error(*v_.error);
    }
    v_.loading = false;
}

void InstancesSlice::update_access(AppCore& core, const std::optional<LoginResponse>& session) {
    // One answer per check: the stream ends with it (or without one, and
    // the slot empties by itself). It is read before a new check may start:
    // a check that fell due while another ran (a server chosen meanwhile)
    // must start in the frame this answer wakes, as no timer asks for a
    // later one.
    if (auto answer = access_.next()) {
        if (answer->access) {
            cap_one_line(answer->access->play_message);
            v_.access[answer->instance_id] = std::move(*answer->access);
        }
        // Frees the slot, so that the check below can start in this same frame.
        access_.stop();
    }
    const TimePoint now = core.clock.now();
    if (session && !access_.running() && due(now, access_checked_at_)) {
        // With nothing selected the time stays unset, and the check starts in the first frame that
        // has a list.
        if (const InstanceInfo* inst = selected()) {
            access_checked_at_ = now;
            access_.start(core.jobs.stream<InstanceAccessResult>(
                "ezu-access", [client = core.client(&ServiceClients::instance_access),
                               url = core.config.backend_url, id = inst->id,
                               token = session->token](StreamSender<InstanceAccessResult> tx,
                                                       std::stop_token stop) {
                    tx.send(InstanceAccessResult{
                        id, fetch_instance_access(*client, url, id, token, stop)});
                }));
        }
    }
    if (session) repaint_when_due(core, access_checked_at_);
}

void InstancesSlice::update_status(AppCore& core) {
    const TimePoint now = core.clock.now();
    if (!v_.list.empty() && !ping_.running() && due(now, ping_at_)) {
        std::vector<PingEntry> entries;
        for (const auto& i : v_.list) {
            if (!trim_unicode(i.server_addr).empty()) entries.push_back({i.id, i.server_addr});
        }
        ping_.start(core.jobs.stream<ServerStatus>(
            "ezu-mc-ping",
            [entries = std::move(entries)](StreamSender<ServerStatus> tx, std::stop_token stop) {
                ping_servers(entries, tx, stop);
            }));
        ping_at_ = now;
    }
    if (!v_.list.empty()) repaint_when_due(core, ping_at_);
    while (auto status = ping_.next()) {
        // The key is copied out first, because the call below moves the status away.
        std::string id = status->instance_id;
        v_.server_status.insert_or_assign(std::move(id), std::move(*status));
    }
}

} // namespace ezu::app
