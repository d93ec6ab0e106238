/*
 * Returns a channel that gets a single NoUpdate, sent by a detached worker.
 */
#include "updater/update_events.h"

#include "core/log.h"
#include "core/worker.h"

namespace ezu {

Receiver<UpdaterEvent> spawn_startup_updater() {
    auto [tx, rx] = make_channel<UpdaterEvent>();
    auto worker =
        spawn_worker("ezu-startup-updater", [tx] { (void)tx.send(updater_event::NoUpdate{}); });
    if (worker) {
        worker->detach();
    } else {
        // With no thread to send it, the event is queued here instead.
        log_line("startup-updater: ", worker.error().to_string());
        (void)tx.send(updater_event::NoUpdate{});
    }
    return std::move(rx);
}

} // namespace ezu
