#include "app/construction.h"

#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "backend/endpoint_race.h"
#include "backend/token_store.h"
#include "build_inputs.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/paths.h"
#include "sync/pool.h"

namespace ezu::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kOrphanAge = std::chrono::seconds(3600);

bool is_pool_temporary(std::string_view name) {
    return (name.size() >= 4 && name.starts_with("tmp-")) ||
           (name.size() >= 8 && name.ends_with(".copytmp"));
}

void gc_folder(const fs::path& folder, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        if (!is_valid_utf8(name) || !is_pool_temporary(name)) continue;
        std::error_code time_ec;
        auto written = it->last_write_time(time_ec);
        if (time_ec) continue;
        auto written_sys = std::chrono::file_clock::to_sys(written);
        // A time in the future (the clock was moved back) is no age at all.
        if (written_sys > now || now - written_sys <= kOrphanAge) continue;
        // Removed as a file: a folder with a temporary name is not ours to
        // empty, and its removal fails.
        if (auto removed = remove_file(path); !removed) {
            log_line("[ezu-pool] ", fmt::format("gc_orphan_tmps: rm {} failed: {}", path_text(path),
                                                removed.error().to_string()));
        }
    }
}

// Starts the restore of a stored session, if there is one.
void restore_session(LauncherApp& app) {
    std::optional<std::string> token = token_store_load();
    if (!token || token->empty()) return;
    remove_legacy_token_file();
    auto [tx, rx] = make_channel<AuthReply>();
    app.auth_rx = std::move(rx);
    app.auth_mode = AuthMode::Restoring;
    app.status_text = "Восстановление сессии…";
    spawn_detached("", [tx = std::move(tx), url = app.config.backend_url,
                        token = std::move(*token)]() mutable {
        session_restore_worker(std::move(tx), std::move(url), std::move(token));
    });
}

} // namespace

void move_legacy_layout(const fs::path& data) {
    const fs::path main = data / "instances" / default_profile_name();
    std::error_code ec;
    fs::create_directories(main, ec);
    for (const char* name : {"pack", "profile"}) {
        const fs::path from = data / name;
        const fs::path to = main / name;
        if (!fs::is_directory(from, ec) || fs::exists(fs::symlink_status(to, ec))) continue;
        fs::rename(from, to, ec);
        if (ec) {
            log_line("", fmt::format("WARN: legacy migration {} -> {} failed: {}", path_text(from),
                                     path_text(to), ec.message()));
        } else {
            log_line("", fmt::format("migrated legacy {} -> {}", path_text(from), path_text(to)));
        }
    }
}

RaceOutcome race_endpoints(const std::vector<std::string>& candidates,
                           std::chrono::milliseconds wait) {
    RaceOutcome out;
    if (!candidates.empty()) out.picked = candidates.front();
    {
        auto [tx, rx] = make_channel<EndpointProbeResult>();
        for (const auto& candidate : candidates) {
            spawn_detached("", [tx, candidate]() mutable { endpoint_probe(tx, candidate); });
        }
        // Ours goes, so the channel closes once every probe has ended.
        { auto dropped = std::move(tx); }
        auto got = rx.recv_for(wait);
        if (auto* first = std::get_if<EndpointProbeResult>(&got)) {
            out.picked = std::move(first->candidate);
            out.latency_ms = first->latency_ms;
        }
        // rx goes here: a late probe's answer is dropped.
    }
    log_line("[endpoint-race] ",
             fmt::format("picked {} (latency {}ms)", out.picked, out.latency_ms));
    return out;
}

std::string auth_url_for(std::string_view origin) {
    while (origin.ends_with('/'))
        origin.remove_suffix(1);
    return std::string(origin) + "/yggdrasil";
}

void gc_orphan_tmps(const fs::path& pool, std::chrono::system_clock::time_point now) {
    std::vector<fs::path> folders{pool};
    std::error_code ec;
    fs::directory_iterator it(pool, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) folders.push_back(it->path());
    }
    for (const auto& folder : folders)
        gc_folder(folder, now);
}

LauncherApp::LauncherApp(const AppOptions& options)
    : clock(options.clock != nullptr ? *options.clock : system_clock()), window(*options.window),
      timings(options.timings) {
    const fs::path data = data_dir();
    move_legacy_layout(data);
    ConfigLoad loaded = load_config();
    config = std::move(loaded.config);
    // A token of earlier versions moves to the token store; the file keeps
    // it until the store has it.
    if (loaded.old_token && token_store_save(*loaded.old_token)) {
        config.last_token.reset();
        (void)save_config(config);
    }

    std::vector<std::string> candidates = options.endpoints;
    if (candidates.empty()) {
        candidates = {std::string(build_inputs::kWebOrigin),
                      std::string(build_inputs::kWebOriginAlt)};
    }
    RaceOutcome race = race_endpoints(candidates, timings.endpoint_race_wait);
    config.backend_url = race.picked;
    config.auth_url = auth_url_for(race.picked);

    api_base = config.backend_url;
    login_username = config.remember_username.value_or("");
    remember_me = config.remember_username.has_value();

    update_rx = spawn_startup_updater();
    restore_session(*this);

    instances_rx = start_instance_list_fetch(config.backend_url);
    instances_fetched_at = clock.now();
    selected_id = config.selected_instance;

    gc_orphan_tmps(pool_root(data), clock.wall_now());
}

LauncherApp::~LauncherApp() {
    // Whatever still runs for this object is told to stop before the flags
    // are let go; the game itself is left running.
    for (const Flag* flag : {&sync_cancel, &game_log_stop, &play_session_stop}) {
        if (*flag) (*flag)->store(true);
    }
}

} // namespace ezu::app
