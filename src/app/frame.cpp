#include "app/frame.h"

#include "app/parts.h"
#include "app/state_update.h"
#include "platform/thread_stats.h"

namespace ezu::app {

NextFrame run_frame(LauncherApp& app, std::vector<Intent> intents) {
    // Measured in real time: a frame is slow for the user whatever the
    // injected clock says.
    const auto started = std::chrono::steady_clock::now();
    const auto queued_before = thread_run_queue_wait();
    for (Intent& intent : intents)
        apply_intent(app, std::move(intent));
    update_state(app);
    const auto took = std::chrono::steady_clock::now() - started;
    const auto queued_after = thread_run_queue_wait();
    AppParts p(app);
    FrameStats& stats = p.frame_stats;
    ++stats.frames;
    stats.longest_update = std::max(stats.longest_update, took);
    // Time spent waiting for a CPU is the machine's, not the frame's.
    auto own = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    if (queued_before && queued_after) own -= std::min(own, *queued_after - *queued_before);
    stats.longest_own = std::max(stats.longest_own, own);
    return NextFrame{p.core.window.take_repaint_due()};
}

} // namespace ezu::app
