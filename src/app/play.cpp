#include "app/play.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/state_update.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/worker.h"
#include "launch/game_process.h"
#include "launch/pipeline.h"
#include "model/paths.h"
#include "platform/open_path.h"
#include "sync/sync.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kGamePollInterval = 400ms;
constexpr size_t kTailLines = 40;
// The tail is taken from at most this much of the log's end.
constexpr std::streamoff kTailBytes = std::streamoff{1} << 20;
// Crash reports older than this belong to an earlier run.
constexpr auto kFreshReport = 301s;
// Folders below a pack folder looked into for jars; deeper is not a pack.
constexpr int kMaxScanDepth = 32;

constexpr std::string_view kEmptyLogText = "<minecraft.log пуст или отсутствует>";

// The folders of a pack in which a jar the manifest does not list blocks
// the launch.
constexpr std::string_view kJarFolders[] = {"mods",   "libraries",      "coremods",
                                            "config", "defaultconfigs", "datapacks",
                                            "kubejs", "scripts",        "resourcepacks"};

// Waits on `clock` until `deadline`, in short real steps, so that a fake
// clock moved by a test ends the wait as a real one would.
void wait_until(Clock& clock, TimePoint deadline) {
    for (auto now = clock.now(); now < deadline; now = clock.now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(10)));
    }
}

void set_and_drop(Flag& flag) {
    if (flag) flag->store(true);
    flag.reset();
}

void stop_log_tail(LauncherApp& app) {
    set_and_drop(app.game_log_stop);
    app.game_log_rx.reset();
}

std::string refused_instance_text(std::string_view id) {
    return fmt::format("Недопустимый id версии «{}»", id);
}

std::string join(const std::vector<std::string>& parts, size_t count, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size() && i < count; ++i) {
        if (i != 0) out += sep;
        out += parts[i];
    }
    return out;
}

// The refusal text of an access answer, none when the instance is playable.
std::optional<std::string> access_refusal(const InstanceAccess& a) {
    if (a.bypass || a.play_state.empty() || a.play_state == "open") return std::nullopt;
    const std::string message(trim_unicode(a.play_message));
    if (a.play_state == "premiere") {
        return message.empty() ? "Сервер ещё не открыт. Скоро открытие!"
                               : fmt::format("Скоро открытие: {}", message);
    }
    return message.empty() ? "Сервер сейчас на технических работах. Загляните позже."
                           : fmt::format("Тех. работы: {}", message);
}

void start_heartbeat(LauncherApp& app) {
    if (app.play_session_stop || !app.session || app.session->token.empty()) return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto worker =
        spawn_worker("ezu-play-session", [url = app.config.backend_url, token = app.session->token,
                                          stop, timing = app.timings.play_session]() mutable {
            play_session_worker(std::move(url), std::move(token), std::move(stop), timing);
        });
    if (worker) {
        worker->detach();
    } else {
        log_line("play-session: ", fmt::format("не удалось создать heartbeat-поток, пропускаю: {}",
                                               worker.error().to_string()));
    }
    app.play_session_stop = std::move(stop);
}

void start_sync(LauncherApp& app, const std::string& id, const fs::path& instance_folder) {
    auto [tx, rx] = make_channel<SyncEvent>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    SyncJob job{.events = std::move(tx),
                .backend_url = app.config.backend_url,
                .instance_id = id,
                .pack_dir = instance_folder / "pack",
                .data_dir = data_dir(),
                .cancel = cancel,
                .manifest_retry_base = app.timings.sync_manifest_retry_base,
                .download_retry_base = app.timings.sync_download_retry_base,
                .connect_check_timeout = app.timings.sync_connect_check_timeout,
                .download_timeout = app.timings.sync_download_timeout};
    // A sync that cannot start closes its channel, which fails the play.
    spawn_detached("", [job = std::move(job)]() mutable { sync_instance(std::move(job)); });
    app.sync_rx = std::move(rx);
    app.sync_cancel = std::move(cancel);
}

void game_started(LauncherApp& app, GameStarted started) {
    const auto pid = static_cast<uint32_t>(started.process.pid());
    // An earlier process is let go, not touched.
    app.game_process = std::move(started.process);
    app.play_state = play::Running{pid};
    app.status_text = std::move(started.status_text);
    spawn_detached(fmt::format("ezu-mc-watcher-{}", pid),
                   [repaint = app.window.repaint_handle(), pid] {
                       game_watcher(repaint, static_cast<int>(pid));
                   });
    stop_log_tail(app);
    app.game_log_rx = std::move(started.log_lines);
    app.game_log_stop = std::move(started.log_stop);
    app.game_ready = false;
}

void run_pipeline(LauncherApp& app, const std::vector<FileMismatch>& mismatches) {
    PlayRequest request;
    request.pending_manifest = std::exchange(app.pending_manifest, std::nullopt);
    request.play_instance = app.play_instance;
    request.selected_id = app.selected_id;
    request.instances = &app.instance_list;
    request.session = app.session ? &*app.session : nullptr;
    request.config = &app.config;
    request.data_dir = data_dir();
    request.whitelist_settings = app.timings.whitelist;
    app.play_state = play::Launching{};
    PlayOutcome outcome = play_pipeline(request, mismatches);
    if (auto* failed = std::get_if<PlayFailed>(&outcome)) {
        app.play_state = play::Failed{std::move(failed->text)};
    } else {
        game_started(app, std::move(std::get<GameStarted>(outcome)));
    }
}

// The instance of the running play: the one Play was pressed for.
std::string current_play_instance(const LauncherApp& app) {
    if (app.play_instance) return *app.play_instance;
    const InstanceInfo* selected = selected_instance(app);
    return selected != nullptr ? selected->id : std::string();
}

std::string crash_text(LauncherApp& app, int code) {
    const std::string id = current_play_instance(app);
    const std::optional<fs::path> log = mc_log_path(id);
    if (auto folder = instance_dir(id)) {
        if (auto report = crash_report_to_open(*folder / "profile", log, app.clock.wall_now())) {
            if (auto opened = open_path(*report); !opened) {
                log_line("", fmt::format("open crash report: {}", opened.error().to_string()));
            }
        }
    }
    return fmt::format("Minecraft упал (код {})\nЛог: {}\n\n--- последние строки ---\n{}",
                       static_cast<int32_t>(code), log ? path_text(*log) : std::string(),
                       game_log_tail(log));
}

void game_ended(LauncherApp& app, int code) {
    app.game_process.reset();
    stop_log_tail(app);
    set_and_drop(app.play_session_stop);
    if (app.compact_mode) leave_compact_mode(app);
    if (!app.window_visible) {
        app.window_visible = true;
        app.window.show();
        app.window.request_repaint();
    }
    app.game_ready = false;
    if (code == 0) {
        app.play_state = play::Idle{};
        app.status_text = "Minecraft завершён";
        return;
    }
    app.play_state = play::Failed{crash_text(app, code)};
}

float frame_time(LauncherApp& app) {
    if (!app.last_update_time) return 0.0f;
    const double dt = app.window.gui_time() - *app.last_update_time;
    return static_cast<float>(std::clamp(dt, 0.0, 0.1));
}

bool play_busy(const PlayState& s) {
    return is<play::Preparing>(s) || is<play::Downloading>(s) || is<play::Verifying>(s) ||
           is<play::Launching>(s);
}

} // namespace

void start_play(LauncherApp& app) {
    if (!app.session) {
        app.play_state = play::Failed{"Нет активной сессии"};
        return;
    }
    if (app.sync_rx) return;
    const InstanceInfo* inst = selected_instance(app);
    if (inst == nullptr) {
        app.play_state = play::Failed{"Список версий ещё не загружен"};
        return;
    }
    const std::string id = inst->id;
    if (auto a = app.access.find(id); a != app.access.end()) {
        if (auto refusal = access_refusal(a->second)) {
            app.play_state = play::Failed{std::move(*refusal)};
            return;
        }
    }
    const auto folder = instance_dir(id);
    if (!folder) {
        app.play_state = play::Failed{refused_instance_text(id)};
        return;
    }
    app.play_generation->fetch_add(1);
    app.play_state = play::Preparing{"Подключение к серверу…"};
    app.play_instance = id;
    start_heartbeat(app);
    start_sync(app, id, *folder);
    app.status_text = fmt::format("Загружаю «{}»…", id);
}

void cancel_play(LauncherApp& app) {
    if (app.sync_cancel) app.sync_cancel->store(true);
    if (app.play_instance) {
        if (auto folder = instance_dir(*app.play_instance)) {
            RollbackJob job{.pack_dir = *folder / "pack",
                            .generation = app.play_generation,
                            .cancelled = app.play_generation->load(),
                            .clock = &app.clock,
                            .delay = app.timings.rollback_delay,
                            .retry_pause = app.timings.rollback_retry_pause};
            spawn_detached("ezu-dl-rollback", [job = std::move(job)]() mutable {
                download_rollback_worker(std::move(job));
            });
        }
    }
    app.play_state = play::Idle{};
    app.status_text = "Загрузка отменена — файлы удалены, можно начать заново";
    app.sync_rx.reset();
    app.sync_cancel.reset();
    app.verify_rx.reset();
    app.pending_manifest.reset();
    set_and_drop(app.play_session_stop);
}

void download_rollback_worker(RollbackJob job) {
    Clock& clock = *job.clock;
    const auto stale = [&] { return job.generation->load() != job.cancelled; };
    wait_until(clock, clock.now() + job.delay);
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
        wait_until(clock, clock.now() + job.retry_pause);
    }
}

void drain_sync_events(LauncherApp& app) {
    while (app.sync_rx) {
        auto got = app.sync_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) {
            app.window.request_repaint_after(80ms);
            return;
        }
        if (std::holds_alternative<ChannelClosed>(got)) {
            if (!is<play::Idle>(app.play_state) && !is<play::Failed>(app.play_state))
                app.play_state = play::Failed{"Загрузчик отключился"};
            app.sync_rx.reset();
            app.sync_cancel.reset();
            return;
        }
        auto& event = std::get<SyncEvent>(got);
        if (auto* status = std::get_if<sync_event::Status>(&event)) {
            app.play_state = play::Preparing{status->text};
            app.status_text = std::move(status->text);
        } else if (auto* started = std::get_if<sync_event::Started>(&event)) {
            SyncProgress progress;
            progress.files_total = started->files;
            progress.bytes_total = started->total_bytes;
            app.play_state = play::Downloading{std::move(progress)};
        } else if (auto* progress = std::get_if<sync_event::Progress>(&event)) {
            app.play_state = play::Downloading{std::move(progress->progress)};
        } else if (auto* done = std::get_if<sync_event::Done>(&event)) {
            if (!done->manifest) {
                // A sync that ends without its manifest has nothing to launch.
                app.play_state = play::Failed{"Синхронизация завершилась без манифеста"};
                app.sync_rx.reset();
                app.sync_cancel.reset();
                return;
            }
            Manifest manifest = std::move(*done->manifest);
            ConfirmedFiles confirmed = std::move(done->confirmed);
            app.sync_rx.reset();
            app.sync_cancel.reset();
            after_sync_done(app, std::move(manifest), std::move(confirmed));
            return;
        } else if (auto* failed = std::get_if<sync_event::Failed>(&event)) {
            if (!is<play::Idle>(app.play_state))
                app.play_state = play::Failed{failed->error.to_string()};
            app.sync_rx.reset();
            app.sync_cancel.reset();
            return;
        }
    }
}

static void scan_jars_at(const fs::path& folder, const fs::path& pack_root,
                         const std::set<std::string>& known, std::vector<std::string>& out,
                         int depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        std::error_code type_ec;
        if (fs::is_directory(path, type_ec)) {
            // A linked folder is not entered: a link loop would keep the GUI
            // thread walking it.
            std::error_code link_ec;
            if (!fs::is_symlink(path, link_ec) && depth < kMaxScanDepth)
                scan_jars_at(path, pack_root, known, out, depth + 1);
            continue;
        }
        const fs::path name = path.filename();
        if (name == ".." || !iequals_ascii(name.extension().native(), ".jar")) continue;
        const fs::path rel = path.lexically_relative(pack_root);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string text = path_text(rel);
        std::replace(text.begin(), text.end(), '\\', '/');
        if (!known.contains(text)) out.push_back(std::move(text));
    }
}

void scan_jars(const fs::path& folder, const fs::path& pack_root,
               const std::set<std::string>& known, std::vector<std::string>& out) {
    scan_jars_at(folder, pack_root, known, out, 0);
}

void after_sync_done(LauncherApp& app, Manifest manifest, ConfirmedFiles confirmed) {
    if (!app.session) {
        app.play_state = play::Failed{"Сессия пропала"};
        return;
    }
    const std::string id = current_play_instance(app);
    if (id.empty()) {
        app.play_state = play::Failed{"Нет выбранной версии"};
        return;
    }
    const auto folder = instance_dir(id);
    if (!folder) {
        app.play_state = play::Failed{refused_instance_text(id)};
        return;
    }
    const fs::path pack = *folder / "pack";
    std::set<std::string> known;
    for (const auto& f : manifest.files) {
        std::string p = f.path;
        std::replace(p.begin(), p.end(), '\\', '/');
        known.insert(std::move(p));
    }
    std::vector<std::string> foreign;
    for (std::string_view name : kJarFolders) {
        std::error_code ec;
        const fs::path sub = pack / name;
        if (fs::exists(fs::status(sub, ec))) scan_jars(sub, pack, known, foreign);
    }
    if (!foreign.empty()) {
        const std::string more =
            foreign.size() > 5 ? fmt::format("\n  …и ещё {}", foreign.size() - 5) : std::string();
        app.play_state = play::Failed{fmt::format("Запуск заблокирован: обнаружены посторонние "
                                                  "jar-файлы в паке. Нажмите Играть ещё раз — "
                                                  "лаунчер их удалит.\n\n  {}{}",
                                                  join(foreign, 5, "\n  "), more)};
        return;
    }
    app.play_state = play::Verifying{};
    auto [tx, rx] = make_channel<std::vector<FileMismatch>>();
    app.verify_rx = std::move(rx);
    app.pending_manifest = manifest;
    if (auto started = start_verify_pack(
            VerifyJob{std::move(tx), pack, std::move(manifest), std::move(confirmed)});
        !started) {
        // Its channel is closed; the next frame fails the play.
        log_line("", started.error().to_string());
    }
}

void drain_verify_result(LauncherApp& app) {
    if (!app.verify_rx) return;
    auto got = app.verify_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) {
        app.window.request_repaint_after(120ms);
        return;
    }
    if (std::holds_alternative<ChannelClosed>(got)) {
        app.pending_manifest.reset();
        if (is<play::Verifying>(app.play_state))
            app.play_state = play::Failed{"Внутренняя ошибка: проверка целостности прервана"};
        app.verify_rx.reset();
        return;
    }
    app.verify_rx.reset();
    run_pipeline(app, std::get<std::vector<FileMismatch>>(got));
}

void poll_game_process(LauncherApp& app) {
    if (!is<play::Running>(app.play_state)) return;
    const TimePoint now = app.clock.now();
    if (app.game_polled_at) {
        const auto since =
            now > *app.game_polled_at ? now - *app.game_polled_at : std::chrono::nanoseconds(0);
        if (std::chrono::duration_cast<std::chrono::milliseconds>(since) <= kGamePollInterval) {
            app.window.request_repaint_after(300ms);
            return;
        }
    }
    app.game_polled_at = now;
    if (!app.game_process) return;
    auto status = app.game_process->try_wait();
    if (!status) {
        app.play_state = play::Failed{fmt::format("wait: {}", status.error().to_string())};
        app.game_process.reset();
        stop_log_tail(app);
        return;
    }
    if (!status->has_value()) {
        app.window.request_repaint_after(500ms);
        return;
    }
    game_ended(app, **status);
}

void stop_game(LauncherApp& app) {
    if (app.game_process) {
        ChildProcess process = std::move(*app.game_process);
        app.game_process.reset();
        if (auto asked = process.terminate(); !asked) {
            log_line("", fmt::format("stop game {}: {}", process.pid(), asked.error().to_string()));
        }
        // One asked earlier and still there is not asked twice.
        if (app.stopping_game) (void)app.stopping_game->process.kill();
        app.stopping_game =
            StoppingGame{std::move(process), app.clock.now() + app.timings.stop_kill_after};
    }
    stop_log_tail(app);
    app.play_state = play::Idle{};
    app.status_text = "Minecraft остановлен";
    set_and_drop(app.play_session_stop);
}

void poll_stopping_game(LauncherApp& app) {
    if (!app.stopping_game) return;
    StoppingGame& s = *app.stopping_game;
    const pid_t pid = s.process.pid();
    auto status = s.process.try_wait();
    if (!status) {
        log_line("", fmt::format("stop game {}: {}", pid, status.error().to_string()));
        app.stopping_game.reset();
        return;
    }
    if (status->has_value()) {
        log_line("", fmt::format("game {} stopped (exit {})", pid, **status));
        app.stopping_game.reset();
        return;
    }
    if (!s.killed && app.clock.now() >= s.kill_at) {
        log_line("", fmt::format("game {} did not end when asked; killing it", pid));
        if (auto killed = s.process.kill(); !killed) {
            log_line("", fmt::format("kill game {}: {}", pid, killed.error().to_string()));
        }
        s.killed = true;
    }
    app.window.request_repaint_after(300ms);
}

void drain_game_log(LauncherApp& app) {
    if (!app.game_log_rx) return;
    bool any = false;
    bool ready = false;
    for (;;) {
        auto got = app.game_log_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) break;
        if (std::holds_alternative<ChannelClosed>(got)) {
            app.game_log_rx.reset();
            break;
        }
        any = true;
        const auto& line = std::get<std::string>(got);
        if (!app.game_ready && (line.find("Setting user:") != std::string::npos ||
                                line.find("OpenAL initialized") != std::string::npos)) {
            ready = true;
        }
    }
    if (ready) {
        app.game_ready = true;
        if (app.window.has_tray()) {
            app.window_visible = false;
            app.window.hide();
        } else {
            app.window.minimize();
        }
    }
    if (any) {
        app.window.request_repaint();
    } else {
        app.window.request_repaint_after(200ms);
    }
}

void update_play_fades(LauncherApp& app) {
    const float dt = frame_time(app);
    const float busy_target = play_busy(app.play_state) ? 1.0f : 0.0f;
    if (std::fabs(app.play_busy_fade - busy_target) > 0.001f) {
        app.play_busy_fade += (1.0f - std::exp(-8.0f * dt)) * (busy_target - app.play_busy_fade);
        if (std::fabs(app.play_busy_fade - busy_target) < 0.002f) app.play_busy_fade = busy_target;
        app.window.request_repaint();
    }
    if (app.play_busy_fade > 0.01f) app.window.request_repaint_after(16ms);

    const double now = app.window.gui_time();
    const float page_target = app.open_project ? 1.0f : 0.0f;
    if (std::fabs(page_target - app.server_page_fade_target) > 1.2e-7f) {
        app.server_page_fade_start = app.server_page_fade;
        app.server_page_fade_started_at = now;
        app.server_page_fade_target = page_target;
    }
    const float progress =
        static_cast<float>(std::clamp((now - app.server_page_fade_started_at) / 0.22, 0.0, 1.0));
    app.server_page_fade =
        app.server_page_fade_start + progress * (page_target - app.server_page_fade_start);
    if (progress < 1.0f) app.window.request_repaint();
    if (!app.open_project && app.server_page_fade <= 0.0f) {
        app.project_seen_id.reset();
        app.project_loaded_id.reset();
    }
}

void handle_play_requests(LauncherApp& app) {
    if (std::exchange(app.reinstall_request, false)) {
        app.reinstall_confirm_open = true;
    } else if (std::exchange(app.play_request, false)) {
        const InstanceInfo* selected = selected_instance(app);
        if (app.play_instance && (selected == nullptr || selected->id != *app.play_instance)) {
            app.status_text = "Идёт работа с другим проектом — вернись через мини-окно снизу";
        } else if (is<play::Idle>(app.play_state)) {
            start_play(app);
        } else if (play_busy(app.play_state)) {
            cancel_play(app);
        } else if (is<play::Running>(app.play_state)) {
            stop_game(app);
        } else {
            app.play_state = play::Idle{};
            start_play(app);
        }
    }
    if (app.settings_notice_left) {
        *app.settings_notice_left -= frame_time(app);
        if (*app.settings_notice_left <= 0.0f) {
            app.settings_notice_left.reset();
        } else {
            app.window.request_repaint();
        }
    }
}

void game_watcher(RepaintHandle repaint, int pid) {
    auto ended = wait_for_exit_unowned(pid, std::nullopt);
    if (ended) {
        log_line("watcher: ", fmt::format("pid {} exited", pid));
    } else {
        log_line("watcher: ", fmt::format("pid {}: {}", pid, ended.error().to_string()));
    }
    request_repaint(repaint);
}

std::string game_log_tail(const std::optional<fs::path>& log) {
    std::error_code type_ec;
    // Only a regular file has a tail: a folder in its place would report
    // any size at all.
    if (!log || !fs::is_regular_file(*log, type_ec)) return std::string(kEmptyLogText);
    std::ifstream in(*log, std::ios::binary);
    if (!in) return std::string(kEmptyLogText);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (!in || size < 0) return std::string(kEmptyLogText);
    const std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in) return std::string(kEmptyLogText);
    // A cut start is no line of its own.
    if (from > 0) {
        const size_t first_end = text.find('\n');
        text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
    }
    if (!is_valid_utf8(text)) return std::string(kEmptyLogText);

    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    std::string tail;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i != first) tail += '\n';
        tail += lines[i];
    }
    return tail.empty() ? std::string(kEmptyLogText) : tail;
}

std::optional<fs::path> crash_report_to_open(const fs::path& game_dir,
                                             const std::optional<fs::path>& game_log,
                                             std::chrono::system_clock::time_point now) {
    std::optional<fs::path> newest;
    std::chrono::system_clock::time_point newest_time{};
    std::error_code ec;
    fs::directory_iterator it(game_dir / "crash-reports", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".txt") continue;
        std::error_code time_ec;
        auto written = it->last_write_time(time_ec);
        if (time_ec) continue;
        const auto when = std::chrono::file_clock::to_sys(written);
        if (when <= now && now - when >= kFreshReport) continue;
        if (!newest || when > newest_time) {
            newest = it->path();
            newest_time = when;
        }
    }
    if (newest) return newest;
    const fs::path latest = game_dir / "logs" / "latest.log";
    if (fs::exists(latest, ec)) return latest;
    if (game_log && fs::exists(*game_log, ec)) return game_log;
    return std::nullopt;
}

} // namespace ezu::app
