#include "app/settings.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/updates.h"
#include "backend/user_errors.h"
#include "core/log.h"
#include "core/overloaded.h"
#include "core/text.h"
#include "model/instance_settings.h"
#include "model/paths.h"
#include "platform/folder_picker.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr float kSavedNoticeSeconds = 1.6f;

// What the player is told when something would write into the install root.
constexpr std::string_view kMovingHold = "Идёт перенос папки лаунчера — дождитесь его окончания";
constexpr std::string_view kRestartHold =
    "Папка лаунчера перенесена — перезапустите лаунчер, чтобы продолжить";

std::string path_string(const fs::path& p) {
    return p.string();
}

// The program of an install root's host; none when the root has none.
std::optional<fs::path> host_of(const fs::path& root) {
    for (const char* name : {"EZULauncher", "ezu-launcher"}) {
        std::error_code ec;
        fs::path p = root / "bin" / name;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

} // namespace

// Where the restarted program finds the data: in the moved root when the
// data folder lay in the old one, or when it is the per-user folder of a
// run without an install, which the restart carries into the new root
// whole; any other folder (set by $EZU_GAME_DATA) stays the one in use.
fs::path SettingsSlice::data_after_move(const AppCore& core, const fs::path& new_root) const {
    std::error_code ec;
    const fs::path data = fs::weakly_canonical(core.data, ec);
    const fs::path rel = data.lexically_relative(fs::weakly_canonical(v_.install_root, ec));
    const auto per_user = per_user_data_dir();
    if ((!rel.empty() && *rel.begin() != "..") ||
        (per_user && fs::weakly_canonical(*per_user, ec) == data))
        return new_root / "game_data";
    return core.data;
}

// The session token's saves and removals from now to the restart reach the
// data where the restarted program reads it, when the data went with the
// root. The per-user folder stays in use until the restart carries it over,
// token included (a token written into the new root meanwhile would keep
// it out); a folder of $EZU_GAME_DATA stays in use.
void SettingsSlice::follow_data(SettingsContext& cx, const fs::path& new_root) const {
    std::error_code ec;
    const fs::path data = fs::weakly_canonical(cx.core.data, ec);
    const fs::path rel = data.lexically_relative(fs::weakly_canonical(v_.install_root, ec));
    if (rel.empty() || *rel.begin() == "..") return;
    cx.core.tokens_reach_also(new_root / "game_data");
}

std::string server_text(std::string_view url) {
    std::string_view s = url;
    while (s.starts_with("https://"))
        s.remove_prefix(8);
    while (s.starts_with("http://"))
        s.remove_prefix(7);
    while (s.ends_with('/'))
        s.remove_suffix(1);
    return std::string(s);
}

std::string move_target_text(const fs::path& chosen) {
    return updater::move_target(chosen).string();
}

void SettingsSlice::start(AppCore& core, fs::path install_root) {
    // Without an instance the sliders hold the settings' own values, as
    // the game would be given them.
    std::tie(v_.min_ram_gb, v_.max_ram_gb) = instance_ram_gb(core.config, "");
    v_.channel = core.config.channel;
    v_.install_root = std::move(install_root);
}

void SettingsSlice::apply(SettingsContext& cx, SettingCommand command) {
    std::visit(Overloaded{
                   [&](setting::SetMemory& m) {
                       v_.min_ram_gb = std::clamp<uint32_t>(m.min_gb, 1, 32);
                       v_.max_ram_gb = std::clamp<uint32_t>(m.max_gb, v_.min_ram_gb, 64);
                   },
                   [&](setting::SetChannel& c) {
                       if (c.channel != "stable" && c.channel != "beta" && c.channel != "test")
                           return;
                       // Only the page's choice: "Сохранить" and the check button
                       // hand it to the configuration and the updater, so that
                       // "Назад" leaves both on the channel they had.
                       v_.channel = c.channel;
                   },
                   [&](setting::Save&) { save(cx); },
                   [&](setting::CheckUpdates&) {
                       if (cx.updates.running()) return;
                       cx.updates.set_channel(cx.core, v_.channel);
                       (void)cx.core.save_config();
                       cx.updates.force_check(cx.core);
                   },
                   [&](setting::BrowseFolder&) {
                       if (picker_.running() || v_.moving || v_.restart_needed) return;
                       v_.picker_open = true;
                       picker_.start(cx.core.jobs.run<std::optional<fs::path>>(
                           "ezu-folder-picker", [start = v_.install_root](std::stop_token) {
                               return pick_folder("Выберите новую папку хранения quorvel", start);
                           }));
                   },
                   [&](setting::ChooseFolder& c) {
                       if (v_.moving || v_.restart_needed || c.folder.empty()) return;
                       v_.storage_target = c.folder;
                       v_.dialog_open = true;
                       v_.error.reset();
                   },
                   [&](setting::CloseMoveDialog&) {
                       v_.dialog_open = false;
                       v_.storage_target.reset();
                   },
                   [&](setting::ConfirmMove&) {
                       v_.dialog_open = false;
                       if (v_.storage_target) start_move(cx);
                   },
                   [&](setting::RestartIntoNewRoot&) { restart(cx); },
                   [&](setting::OpenInstallFolder&) {
                       cx.core.open_in_background(v_.install_root, "Не удалось открыть папку");
                   },
               },
               command);
}

void SettingsSlice::save(SettingsContext& cx) {
    Config& config = cx.core.config;
    const uint32_t min = v_.min_ram_gb;
    const uint32_t max = v_.max_ram_gb;
    if (cx.selected) {
        config.instances[cx.selected->id] = InstanceSettings{std::max(min, 1u), std::max(min, max)};
        config.ram_gb = max;
    } else {
        config.min_ram_gb = min;
        config.max_ram_gb = max;
        config.ram_gb = max;
    }
    cx.updates.set_channel(cx.core, v_.channel);
    v_.saved_notice.reset();
    v_.save_error.reset();
    save_ticket_ = cx.core.save_config();
}

void SettingsSlice::start_move(SettingsContext& cx) {
    if (cx.busy) {
        v_.error = "перенос невозможен, пока идёт игра, синхронизация или обновление";
        return;
    }
    // From now until the restart nothing writes into the root that moves.
    cx.core.install_hold = std::string(kMovingHold);
    cx.updates.hold();
    v_.moving = true;
    v_.progress = 0;
    v_.status = "Запускаем перенос…";
    v_.error.reset();
    v_.restart_needed = false;
    updater::StorageMoveInput input{v_.install_root, *v_.storage_target, cx.core.storage_move_hooks,
                                    cx.core.data};
    move_.start(cx.core.jobs.stream<updater::StorageMoveEvent>(
        "ezu-storage-move",
        [input](StreamSender<updater::StorageMoveEvent> tx, std::stop_token stop) {
            updater::storage_move_worker(tx, input, stop);
        }));
}

void SettingsSlice::restart(SettingsContext& cx) {
    if (!v_.restart_needed || !v_.storage_target) return;
    if (cx.end_game) cx.end_game();
    const fs::path root = *v_.storage_target;
    // The new copy finds the root through the record; a variable this
    // process was started with would send it back to the old one, so the
    // child gets the new values explicitly (this process's environment is
    // left alone: other threads read it).
    std::vector<std::pair<std::string, std::string>> env = {
        {"EZU_INSTALL_ROOT", path_string(root)},
        {"EZU_GAME_DATA", path_string(data_after_move(cx.core, root))},
        {"EZU_RUNTIME_DIR", path_string(root / "runtime")},
        {"EZU_JRE_DIR", path_string(root / "runtime" / "java21")},
        {"EZU_BIN_DIR", path_string(root / "bin")},
    };
    std::optional<fs::path> exe = host_of(root);
    if (!exe) {
        std::error_code ec;
        auto self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) std::_Exit(0);
        exe = self;
    }
    // A log-out just asked for reaches the new root before this copy ends.
    cx.core.settle_tokens();
    if (auto restarted = restart_into(*exe, env); !restarted) {
        // The technical cause is already in the log; the card says it in
        // the player's words.
        v_.error = fmt::format("перезапуск не удался: {}", user_error_for(restarted.error()));
    }
}

void SettingsSlice::update(SettingsContext& cx) {
    // The sliders follow the selected instance.
    if (cx.selected && v_.ram_instance_id != cx.selected->id) {
        auto [min, max] = instance_ram_gb(cx.core.config, cx.selected->id);
        v_.min_ram_gb = min;
        v_.max_ram_gb = max;
        v_.ram_instance_id = cx.selected->id;
    }
    const TimePoint now = cx.core.clock.now();
    if (v_.saved_notice && last_tick_) {
        const float dt = std::chrono::duration<float>(now - *last_tick_).count();
        *v_.saved_notice -= dt;
        if (*v_.saved_notice <= 0)
            v_.saved_notice.reset();
        else
            cx.core.window.request_repaint_after(50ms);
    }
    last_tick_ = now;
    if (save_ticket_ && cx.core.config_saved && cx.core.config_saved->through >= *save_ticket_) {
        if (cx.core.config_saved->error) {
            v_.save_error =
                fmt::format("Не удалось сохранить настройки: {}", *cx.core.config_saved->error);
        } else {
            v_.saved_notice = kSavedNoticeSeconds;
        }
        save_ticket_.reset();
    }
    if (auto answer = picker_.take("folder picker")) {
        v_.picker_open = false;
        if (!*answer) {
            log_line("", fmt::format("folder picker: {}", answer->error().to_string()));
            v_.picker_unavailable = true;
        } else if (**answer) {
            apply(cx, setting::ChooseFolder{***answer});
        }
    }
    while (move_.running()) {
        auto event = move_.next();
        if (!event && move_.running()) {
            cx.core.window.request_repaint_after(100ms);
            break;
        }
        if (!event) {
            if (v_.moving) {
                cx.core.install_hold.reset();
                v_.moving = false;
                v_.status.reset();
                v_.error = "перенос завершился без ответа";
            }
            break;
        }
        std::visit(Overloaded{
                       [&](updater::storage_event::Status& s) { v_.status = std::move(s.text); },
                       [&](updater::storage_event::Progress& p) { v_.progress = p.fraction; },
                       [&](updater::storage_event::Done& d) {
                           cx.core.install_hold = std::string(kRestartHold);
                           // The restarted program reads the new root's data.
                           follow_data(cx, d.root);
                           v_.moving = false;
                           v_.restart_needed = true;
                           v_.progress = 1;
                           v_.storage_target = std::move(d.root);
                           move_.stop();
                       },
                       [&](updater::storage_event::Failed& f) {
                           v_.moving = false;
                           v_.status.reset();
                           v_.error = std::move(f.text);
                           move_.stop();
                           if (f.moved_to) {
                               // The data already left the old root: nothing
                               // writes there, and the restart (or the next
                               // start's journal) finishes the move. The
                               // session token follows the data, as after a
                               // move that ended well.
                               cx.core.install_hold = std::string(kRestartHold);
                               follow_data(cx, *f.moved_to);
                               v_.restart_needed = true;
                               v_.storage_target = std::move(f.moved_to);
                               return;
                           }
                           // The old root stays in use: writes go on.
                           cx.core.install_hold.reset();
                       },
                   },
                   *event);
    }
}

} // namespace ezu::app
