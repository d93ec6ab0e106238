/*
 * Runs the launcher's update checks and the restart into a staged build. Workers send events over
 * two streams, and update() turns them into the view the pages read: the start-up stream, which a
 * check asked for by the player also uses, goes through apply(), the background one through
 * apply_background(). The flag check_by_user is shared by these paths and decides whether an
 * outcome is also worded as an answer to the player. The restart offered to the player is a job
 * whose failure update() reports.
 */
#include "app/updates.h"
#include "core/overloaded.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "updater/apply.h"

namespace ezu::app {

using namespace std::chrono_literals;

namespace {

// The updater staged a build of this channel; config.json is ours to write.
void record_last_channel(AppCore& core, std::string channel) {
    // An unchanged channel returns early, so a repeated event does not write the configuration
    // again.
    if (core.config.last_channel == channel) return;
    core.config.last_channel = std::move(channel);
    core.save_config();
}

} // namespace

void UpdatesSlice::set_channel(AppCore& core, const std::string& channel) {
    core.config.channel = channel;
    // Before start() there is no slot, and nothing is lost: start() builds it from the
    // configuration changed just above.
    if (channel_slot_) channel_slot_->set({core.config.channel, core.config.last_channel});
}

void UpdatesSlice::force_check(AppCore& core) {
    if (startup_.running()) {
        // A check is under way already (the start-up one): its answer is
        // the one the player asked for.
        v_.check_by_user = true;
        v_.check_line = v_.status;
        return;
    }
    // While the install is on hold its reason is shown as the answer and no worker is started.
    if (core.install_hold) {
        v_.status = *core.install_hold;
        v_.check_line = v_.status;
        return;
    }
    v_.checking = true;
    v_.check_by_user = true;
    // Progress left by an earlier check would otherwise show under the new one.
    v_.progress.reset();
    v_.status = std::string(kCheckingText);
    v_.check_line = v_.status;
    // origin_ is empty until start() has run; the configured address serves until then.
    const std::string origin = origin_.empty() ? core.config.backend_url : origin_;
    startup_.start(updater::spawn_force_updater(core.jobs, core.client(&ServiceClients::updater),
                                                origin,
                                                {core.config.channel, core.config.last_channel}));
}

void UpdatesSlice::start(AppCore& core, const std::string& origin) {
    // The exchange lets the first call through and turns later ones away. From here on running()
    // depends on the start-up stream alone.
    if (std::exchange(started_, true)) return;
    origin_ = origin;
    const updater::ChannelChoice channel{core.config.channel, core.config.last_channel};
    startup_.start(updater::spawn_startup_updater(core.jobs, core.client(&ServiceClients::updater),
                                                  origin, channel));
    // The slot is shared with the background worker, so set_channel() reaches it while it runs.
    // The start-up check gets the choice as it stands now.
    channel_slot_ = std::make_shared<updater::ChannelSlot>(channel);
    background_.start(updater::spawn_bg_updater(core.jobs, core.client(&ServiceClients::updater),
                                                origin, channel_slot_));
}

void UpdatesSlice::hold() {
    // No staging into the bin folder of a root that is moving.
    background_.stop();
}

void UpdatesSlice::restart(AppCore& core) {
    // A second request while the job runs is dropped, so two restarts never wait side by side.
    if (restart_.running() || core.install_hold) return;
    core.status_text = "Применяю обновление…";
    restart_.start(core.jobs.run<void>(
        "ezu-restart-update", [tokens = core.token_queue](std::stop_token stop) -> Result<void> {
            // A log-in or log-out just asked for lands before this copy ends.
            settle_token_queue(*tokens);
            // A failure here ends the job with that error, which update() puts in the status text.
            auto site = TRY(updater::locate_site());
            // Ends this process once the new one has started.
            return updater::restart_to_staged(site, {}, {}, updater::kRestartLockWait, stop);
        }));
}

void UpdatesSlice::show_ready(std::string version) {
    v_.ready_version = std::move(version);
    v_.toast = true;
    // Clears an earlier dismissal, so a newly staged version is offered even if the player closed
    // the last toast.
    v_.toast_dismissed = false;
}

// Returns whether update() may go on reading the start-up stream: false after Restart and Failed,
// which both stop it. The event is taken by value so that its strings can be moved out.
bool UpdatesSlice::apply(AppCore& core, UpdaterEvent event) {
    return std::visit(
        Overloaded{
            [&](updater_event::Status& e) {
                v_.status = std::move(e.text);
                if (v_.check_by_user) v_.check_line = v_.status;
                return true;
            },
            [&](updater_event::Progress& e) {
                v_.progress = std::pair(e.done, e.total);
                return true;
            },
            [&](updater_event::NoUpdate&) {
                v_.checking = false;
                // Reads and clears the flag in one step. A player who asked gets the message in
                // both lines; otherwise the status is emptied and check_line keeps its text.
                v_.status = std::exchange(v_.check_by_user, false) ? "✓ Уже последняя версия" : "";
                if (!v_.status.empty()) v_.check_line = v_.status;
                return true;
            },
            [&](updater_event::Restart& e) -> bool {
                startup_.stop();
                // Has to come before the restart: when that succeeds it does not return, so
                // nothing after it would run.
                core.settle_tokens();
                // Only a copy that has started ends this one.
                if (auto restarted = restart_into(e.exe); !restarted) {
                    v_.checking = false;
                    v_.status =
                        fmt::format("Перезапуск не удался: {}", restarted.error().to_string());
                    v_.check_line = v_.status;
                }
                return false;
            },
            [&](updater_event::Failed& e) {
                v_.checking = false;
                // The start-up board looks for these opening words to mark its update step as
                // skipped, so a change here needs the same change there.
                v_.status = fmt::format("Обновление пропущено: {}", e.text);
                v_.check_line = v_.status;
                v_.check_by_user = false;
                startup_.stop();
                return false;
            },
            [&](updater_event::Ready& e) {
                // The version is put into the text before show_ready() moves it away.
                if (std::exchange(v_.check_by_user, false)) {
                    v_.status =
                        fmt::format("✓ Обновление {} готово — перезапустите лаунчер", e.version);
                    v_.check_line = v_.status;
                }
                show_ready(std::move(e.version));
                return true;
            },
            [&](updater_event::Note&) { return true; },
            [&](updater_event::LastChannel& e) {
                record_last_channel(core, std::move(e.channel));
                return true;
            },
        },
        event);
}

// Failures are only logged here and leave the status line alone, since the player did not ask for
// this check. Events other than these three are ignored.
void UpdatesSlice::apply_background(AppCore& core, UpdaterEvent& event) {
    if (auto* ready = std::get_if<updater_event::Ready>(&event)) {
        log_line("bg-updater: ", fmt::format("staged {}, ждём перезапуск", ready->version));
        show_ready(std::move(ready->version));
    } else if (auto* failed = std::get_if<updater_event::Failed>(&event)) {
        log_line("bg-updater: ", failed->text);
    } else if (auto* channel = std::get_if<updater_event::LastChannel>(&event)) {
        record_last_channel(core, std::move(channel->channel));
    }
}

void UpdatesSlice::update(AppCore& core) {
    // Only a failure is handled, as a restart that works ends the process.
    if (auto done = restart_.take("restart for update"); done && !*done) {
        log_line("", fmt::format("restart_for_update: {}", done->error().to_string()));
        core.status_text =
            fmt::format("Не удалось перезапустить лаунчер: {}", done->error().message());
    }
    while (startup_.running()) {
        auto event = startup_.next();
        if (!event) {
            // Nothing yet, or the check has ended.
            if (startup_.running()) {
                // Asks for another frame, so that the stream is polled again without any input
                // from the player.
                core.window.request_repaint_after(120ms);
            } else {
                v_.checking = false;
                // A check that ends without a word leaves no "checking…"
                // behind for a player who waits for its answer.
                if (std::exchange(v_.check_by_user, false))
                    v_.check_line = "Проверка оборвалась без ответа — попробуйте ещё раз";
            }
            break;
        }
        // apply() has stopped the stream when it returns false, so there is nothing more to read.
        if (!apply(core, std::move(*event))) break;
    }
    while (auto event = background_.next())
        apply_background(core, *event);
}

// A return from this function means failure; on success the process is gone. Callers must
// therefore finish their own work first, as apply() does with the tokens.
Result<void> restart_into(const std::filesystem::path& exe,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    SpawnRequest request;
    request.program = exe;
    request.env_set = env;
    // The new copy waits for this one to end instead of raising it.
    request.env_set.push_back(restart_env_entry());
    request.stdout_fd = 1;
    request.stderr_fd = 2;
    auto child = spawn_process(request);
    if (!child) {
        Error error = child.error().error;
        // Logged before the error is moved into the returned one.
        log_line("", fmt::format("restart into {}: {}", exe.native(), error.to_string()));
        return std::unexpected(
            std::move(error).context(fmt::format("restart into {}", exe.native())));
    }
    // The new copy runs on its own; this one ends without unwinding, as a
    // restart leaves nothing of it to clean up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Runs no destructors or exit handlers and need not flush buffered output, so whatever must
    // last has to be written before this point.
    std::_Exit(0);
}

} // namespace ezu::app
