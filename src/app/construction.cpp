#include "app/construction.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/parts.h"
#include "backend/clients.h"
#include "backend/endpoint_race.h"
#include "build_inputs.h"
#include "core/fs.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/text.h"
#include "model/paths.h"
#include "sync/pool.h"
#include "updater/storage_move.h"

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

} // namespace

void move_legacy_layout(const fs::path& data) {
    const fs::path main = data / "instances" / default_profile_name();
    std::error_code ec;
    // The data folder and the instance folders are the user's alone, and
    // real folders: a link planted at "instances" or "main" gives way to a
    // folder (its target is left alone) rather than have the move create
    // folders and put the packs wherever it points.
    if (auto made = prepare_instance_folder(data, main); !made) {
        log_line("", fmt::format("WARN: {}", made.error().to_string()));
        return;
    }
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

RaceOutcome race_endpoints(const http::Client& client, const std::vector<std::string>& candidates,
                           std::chrono::milliseconds wait, std::stop_token stop) {
    RaceOutcome out;
    if (!candidates.empty()) out.picked = candidates.front();
    // The first success, or the end of the wait, stops the probes still
    // under way.
    std::stop_source race;
    std::stop_callback on_stop(stop, [&race] { race.request_stop(); });
    std::mutex mutex;
    std::optional<EndpointProbeResult> first;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A failed probe is no failure of the race: every body succeeds.
    (void)parallel_for(candidates.size(),
                       {.name = "ezu-endpoint-probe",
                        .workers = static_cast<unsigned>(candidates.size()),
                        .stop = race.get_token(),
                        .tick =
                            [&] {
                                if (std::chrono::steady_clock::now() >= deadline)
                                    race.request_stop();
                            },
                        .tick_every = std::chrono::milliseconds(20)},
                       [&](size_t i, std::stop_token probe_stop) -> Result<void> {
                           auto probe =
                               probe_endpoint(client, candidates[i], std::move(probe_stop));
                           if (!probe) return {};
                           std::lock_guard lock(mutex);
                           if (!first) {
                               first = std::move(*probe);
                               race.request_stop();
                           }
                           return {};
                       });
    if (first) {
        out.picked = std::move(first->candidate);
        out.latency_ms = first->latency_ms;
        out.answered = true;
        log_line("[endpoint-race] ",
                 fmt::format("picked {} (latency {}ms)", out.picked, out.latency_ms));
    } else {
        // Nothing was measured and nothing won: a "picked" line here would
        // tell whoever reads the log that the service is up.
        log_line("[endpoint-race] ", fmt::format("no endpoint answered; using {}", out.picked));
    }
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

LauncherApp::LauncherApp(AppOptions options) : s_(std::make_unique<AppSlices>(options)) {
    AppParts p(*this);
    // The thread that makes the application is the one that drives it.
    mark_gui_thread();
    // Small local files: read here, so that the first frame has them.
    move_legacy_layout(p.core.data);
    ConfigLoad loaded = load_config(p.core.data);
    p.core.config = std::move(loaded.config);

    // Everything that waits on the network, the credential store or a walk
    // of the pool is a job; its answer arrives through the state update.
    std::vector<std::string> candidates = options.endpoints;
    if (candidates.empty()) {
        candidates = {std::string(build_inputs::kWebOrigin),
                      std::string(build_inputs::kWebOriginAlt)};
    }
    // The start-up checks and the updater ask the service the endpoint race
    // picks: both start once it has (the state update's first step).
    p.window.start_board(p.core, std::move(options.startup_checks));
    p.settings.start(p.core, updater::install_root());
    // Until the race has picked, the first origin stands.
    p.core.config.backend_url = candidates.front();
    p.core.config.auth_url = auth_url_for(candidates.front());
    p.instances.start(p.core.config);
    // A session token an older version kept in "config.json" goes to the
    // token store ahead of the store's first read, unless the store holds
    // a session already (the session slice).
    p.session.start(p.core, candidates, std::move(loaded.old_token));
    if (options.install_care) p.install_care.start(p.core);

    (void)p.core.jobs.run<void>("ezu-pool-gc", [pool = pool_root(p.core.data),
                                                now = p.core.clock.wall_now()](std::stop_token) {
        gc_orphan_tmps(pool, now);
        return Result<void>();
    });
}

namespace {

// Whatever still runs for the app is told to stop; the game itself is left
// running.
void ask_jobs_to_stop(AppParts& p) {
    p.play.end_heartbeat();
    // A log-out just before the quit must reach the store, or the next
    // start would restore the session the player ended.
    p.core.settle_tokens();
    p.core.jobs.request_stop_all();
}

} // namespace

bool LauncherApp::end_jobs(std::chrono::milliseconds limit) {
    AppParts p(*this);
    ask_jobs_to_stop(p);
    return p.core.jobs.wait_idle(limit);
}

LauncherApp::~LauncherApp() {
    AppParts p(*this);
    ask_jobs_to_stop(p);
}

} // namespace ezu::app
