// The ways a play ends early: the cancel of a play under way (with the
// removal of its half-synced pack) and the stop of a running game, which is
// asked to end, killed when it has not after a while, and reaped.
#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/play.h"
#include "core/fs.h"
#include "core/log.h"
#include "diagnostics/telemetry.h"
#include "model/paths.h"
#include "sync/sync.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits on `clock` until `deadline`, in short real steps, so that a fake
// clock moved by a test ends the wait as a real one would.
void wait_until(Clock& clock, TimePoint deadline, const std::stop_token& stop) {
    for (auto now = clock.now(); now < deadline && !stop.stop_requested(); now = clock.now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(10)));
    }
}

// A game whose play was cancelled after the launch had started it: ended
// as a stop press ends one, its locks held until it is reaped.
StoppingGame unwanted_game(GameStarted game) {
    log_line("", fmt::format("game {} started as its play was cancelled; ending it",
                             game.process.pid()));
    return StoppingGame{.pack_lock = std::move(game.pack_lock),
                        .log_lock = std::move(game.log_lock),
                        .process = std::move(game.process),
                        .kill_at = {},
                        .killed = false,
                        .log_copy = {},
                        .game_lock = std::move(game.game_lock)};
}

} // namespace

void begin_stop(StoppingGame& game, TimePoint now, std::chrono::milliseconds kill_after) {
    if (auto asked = game.process.terminate(); !asked) {
        log_line("",
                 fmt::format("stop game {}: {}", game.process.pid(), asked.error().to_string()));
    }
    game.kill_at = now + kill_after;
    game.killed = false;
}

std::optional<std::chrono::milliseconds> stop_step(StoppingGame& game, TimePoint now,
                                                   TelemetryState* telemetry) {
    const pid_t pid = game.process.pid();
    auto status = game.process.try_wait();
    if (!status) {
        log_line("", fmt::format("stop game {}: {}", pid, status.error().to_string()));
        return std::nullopt;
    }
    if (status->has_value()) {
        log_line("", fmt::format("game {} stopped (exit {})", pid, **status));
        if (telemetry != nullptr) telemetry_game_ended(*telemetry, pid);
        return std::nullopt;
    }
    if (!game.killed && now >= game.kill_at) {
        log_line("", fmt::format("game {} did not end when asked; killing it", pid));
        if (auto killed = game.process.kill(); !killed) {
            log_line("", fmt::format("kill game {}: {}", pid, killed.error().to_string()));
        }
        game.killed = true;
    }
    auto next = std::chrono::milliseconds(300);
    if (!game.killed) {
        next = std::min<std::chrono::milliseconds>(
            next, std::chrono::ceil<std::chrono::milliseconds>(game.kill_at - now));
    }
    return next;
}

void end_unwanted_game(GameStarted game, std::chrono::milliseconds kill_after,
                       TelemetryState* telemetry) {
    StoppingGame stopping = unwanted_game(std::move(game));
    const auto now = [] { return std::chrono::steady_clock::now(); };
    begin_stop(stopping, now(), kill_after);
    while (auto next = stop_step(stopping, now(), telemetry))
        std::this_thread::sleep_for(*next);
}

void PlaySlice::cancel(PlayContext& cx) {
    if (clearing()) return;
    if (road_.instance) {
        if (auto folder = instance_dir(cx.core.data, *road_.instance)) {
            RollbackJob job{.pack_dir = *folder / "pack",
                            .generation = road_.generation,
                            .cancelled = road_.generation->load(),
                            .clock = cx.core.clock_owner,
                            .delay = cx.core.timings.rollback_delay,
                            .retry_pause = cx.core.timings.rollback_retry_pause,
                            .stop = {}};
            (void)cx.core.jobs.run<void>("ezu-dl-rollback",
                                         [job = std::move(job)](std::stop_token stop) mutable {
                                             job.stop = stop;
                                             download_rollback_worker(std::move(job));
                                             return Result<void>();
                                         });
        }
    }
    // A launch still at work is stopped and will end whatever it starts; a
    // game it has already handed over is the play's, and stopped here as
    // a stop press stops one. Until either has ended, the pack and the
    // game lock stay held: the roll-back and a new Play wait for them.
    if (auto* launching = std::get_if<road::Launching>(&road_.phase)) {
        launching->stop = StopSourceOnDrop();
        if (std::optional<GameStarted> started = launching->handoff->abandon())
            stop_process(cx, unwanted_game(std::move(*started)));
    }
    // Replacing the phase stops what it owned: the sync, the scan, the
    // verification's answer, the launch's answer.
    road_.phase = road::Idle{};
    road_.heartbeat = StopSourceOnDrop();
    cx.core.status_text = "Загрузка отменена — файлы удалены, можно начать заново";
}

void download_rollback_worker(RollbackJob job) {
    if (!job.clock) return;
    Clock& clock = *job.clock;
    const auto stale = [&] {
        return job.generation->load() != job.cancelled || job.stop.stop_requested();
    };
    wait_until(clock, clock.now() + job.delay, job.stop);
    if (stale()) return;
    // A sync still writing into the folder holds its lock; a newer play's
    // sync takes it after us. Looked at again once the lock is ours: a
    // play started while we waited owns the folder now.
    PackSyncLock lock;
    if (!lock.acquire(job.pack_dir, stale) || stale()) return;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(job.pack_dir, ec))) return;
        if (remove_tree(job.pack_dir)) return;
        wait_until(clock, clock.now() + job.retry_pause, job.stop);
    }
}

void PlaySlice::stop_process(PlayContext& cx, StoppingGame game) {
    begin_stop(game, cx.core.clock.now(), cx.core.timings.stop_kill_after);
    // One asked earlier and still there is not asked twice.
    if (stopping_) (void)stopping_->process.kill();
    stopping_ = std::move(game);
}

void PlaySlice::stop(PlayContext& cx) {
    if (clearing()) return;
    if (auto* running = std::get_if<road::Running>(&road_.phase)) {
        stop_process(cx, StoppingGame{.pack_lock = {},
                                      .log_lock = {},
                                      .process = std::move(running->process),
                                      .kill_at = {},
                                      .killed = false,
                                      .log_copy = std::move(running->log_copy),
                                      .game_lock = std::move(running->game_lock)});
    }
    cx.core.status_text = "Minecraft остановлен";
    road_.phase = road::Idle{cx.core.status_text};
    road_.heartbeat = StopSourceOnDrop();
    // Stopped from the compact window, the game leaves nothing for it to
    // stand beside: the full window comes back, as after the game's own end.
    if (cx.window.view().overlay_mode) cx.window.show(cx.core);
}

void PlaySlice::poll_stopping(PlayContext& cx) {
    if (!stopping_) return;
    if (auto next = stop_step(*stopping_, cx.core.clock.now(), cx.core.telemetry.get())) {
        cx.core.window.request_repaint_after(*next);
        return;
    }
    stopping_.reset();
}

} // namespace ezu::app
