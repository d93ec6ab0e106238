#include "app/core.h"

#include <fmt/format.h>

#include "core/log.h"
#include "model/paths.h"
#include "platform/folder_picker.h"
#include "platform/open_path.h"

namespace ezu::app {

namespace {

std::shared_ptr<Clock> clock_or_system(std::shared_ptr<Clock> clock) {
    if (clock) return clock;
    // The process's clock lives as long as the process.
    return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

} // namespace

AppCore::AppCore(AppOptions& options)
    : clock_owner(clock_or_system(std::move(options.clock))), clock(*clock_owner),
      window(*options.window), timings(options.timings),
      data(options.data_dir ? *options.data_dir : data_dir()),
      tokens(options.token_store ? std::move(options.token_store) : system_token_store(data)),
      token_queue(std::make_shared<TokenQueue>(tokens)),
      open_path(options.open_path
                    ? std::move(options.open_path)
                    : PathOpener([](const std::filesystem::path& p) { return ezu::open_path(p); })),
      pick_file(options.pick_file ? std::move(options.pick_file)
                                  : FilePicker([](const std::string& title) {
                                        return ezu::pick_file(title, "PNG image", "*.png");
                                    })),
      telemetry(std::move(options.telemetry)),
      clients(options.clients ? std::move(options.clients) : make_service_clients()),
      storage_move_hooks(std::move(options.storage_move_hooks)),
      launch_hooks(std::move(options.launch_hooks)),
      jobs(window.repaint_handle(), std::move(options.job_start_hook)) {}

uint64_t AppCore::save_config() {
    auto saver = saver_;
    const uint64_t ticket = ++save_ticket_;
    if (install_hold) {
        // The file belongs to the root being moved: a save now would be
        // left behind, or lost with the old root.
        status_text = fmt::format("Не удалось сохранить настройки: {}", *install_hold);
        config_saved = ConfigSaveOutcome{ticket, *install_hold};
        return ticket;
    }
    {
        std::lock_guard lock(saver->mutex);
        saver->pending = config;
        saver->pending_ticket = ticket;
        if (saver->writing) return ticket;
        saver->writing = true;
    }
    auto job =
        jobs.run<ConfigSaveOutcome>("ezu-config-save", [saver, data = data](std::stop_token) {
            ConfigSaveOutcome last;
            for (;;) {
                Config snapshot;
                {
                    std::lock_guard lock(saver->mutex);
                    if (!saver->pending) {
                        saver->writing = false;
                        return Result<ConfigSaveOutcome>(last);
                    }
                    snapshot = std::move(*saver->pending);
                    saver->pending.reset();
                    last.through = saver->pending_ticket;
                }
                auto written = ezu::save_config(data, snapshot);
                last.error = written ? std::nullopt : std::optional(written.error().to_string());
            }
        });
    // The answer is read by the state update, which shows a failure.
    save_rx_.push_back(std::move(job.rx));
    return ticket;
}

void AppCore::keep_token(std::string token) {
    // Through the queue: a log-out asked for later must land after this.
    (void)jobs.run<void>("ezu-token-save", token_queue->write(std::move(token)));
}

void AppCore::forget_token() {
    (void)jobs.run<void>("ezu-token-delete", token_queue->write({}));
}

void AppCore::tokens_reach_also(std::filesystem::path other) {
    (void)jobs.run<void>("ezu-token-reach", token_queue->reach_also({std::move(other)}));
}

void settle_token_queue(TokenQueue& queue) {
    // A keyring that hangs must not keep the program from ending.
    if (!queue.wait_settled(std::chrono::seconds(5)))
        log_line("[ token_store ] ", "the session token's last change did not finish in time");
}

void AppCore::settle_tokens() {
    settle_token_queue(*token_queue);
}

void AppCore::set_telemetry_token(const std::string& token) {
    if (!telemetry) return;
    std::lock_guard lock(telemetry->mutex);
    telemetry->upload_token = token;
}

void AppCore::open_in_background(std::filesystem::path path, std::string failed) {
    auto job = jobs.run<void>("ezu-open-path",
                              [opener = open_path, path](std::stop_token) { return opener(path); });
    opens_.push_back(PendingOpen{std::move(job.rx), std::move(path), std::move(failed)});
}

void AppCore::update_opens() {
    std::erase_if(opens_, [&](PendingOpen& open) {
        auto answer = take_answer(open.rx, "open path");
        if (!answer) return false;
        if (!*answer) {
            log_line("open: ", answer->error().to_string());
            status_text = fmt::format("{}: {}", open.failed, path_text(open.path));
        }
        return true;
    });
}

void AppCore::update_config_saves() {
    std::erase_if(save_rx_, [&](Receiver<Result<ConfigSaveOutcome>>& rx) {
        auto answer = take_answer(rx, "config save");
        if (!answer) return false;
        std::optional<std::string> error =
            *answer ? (*answer)->error : std::optional(answer->error().to_string());
        if (error) status_text = fmt::format("Не удалось сохранить настройки: {}", *error);
        const uint64_t through = *answer ? (*answer)->through : save_ticket_;
        if (!config_saved || through >= config_saved->through) {
            config_saved = ConfigSaveOutcome{through, std::move(error)};
        }
        return true;
    });
}

} // namespace ezu::app
