#include "app/construction.h"

#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "backend/clients.h"
#include "backend/endpoint_race.h"
#include "backend/token_store.h"
#include "build_inputs.h"
#include "core/fs.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/text.h"
#include "model/paths.h"
#include "platform/open_path.h"
#include "sync/pool.h"
#include "updater/workers.h"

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
    // The data folder and the instance folders are the user's alone.
    if (auto made = create_private_dirs(main); !made)
        log_line("", fmt::format("WARN: {}", made.error().to_string()));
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

namespace {

std::shared_ptr<Clock> clock_or_system(std::shared_ptr<Clock> clock) {
    if (clock) return clock;
    // The process's clock lives as long as the process.
    return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

} // namespace

LauncherApp::LauncherApp(AppOptions options)
    : clock_owner(clock_or_system(std::move(options.clock))), clock(*clock_owner),
      window(*options.window), timings(options.timings),
      data(options.data_dir ? *options.data_dir : data_dir()),
      tokens(options.token_store ? std::move(options.token_store) : system_token_store(data)),
      open_path(options.open_path ? std::move(options.open_path) : PathOpener(&ezu::open_path)),
      telemetry(std::move(options.telemetry)), jobs(window.repaint_handle()),
      config_saver(std::make_shared<ConfigSaver>()) {
    // The thread that makes the application is the one that drives it.
    mark_gui_thread();
    // Small local files: read here, so that the first frame has them.
    move_legacy_layout(data);
    ConfigLoad loaded = load_config(data);
    config = std::move(loaded.config);

    login_username = config.remember_username.value_or("");
    remember_me = config.remember_username.has_value();
    selected_id = config.selected_instance;

    // Everything that waits on the network, the credential store or a walk
    // of the pool is a job; its answer arrives through the state update.
    std::vector<std::string> candidates = options.endpoints;
    if (candidates.empty()) {
        candidates = {std::string(build_inputs::kWebOrigin),
                      std::string(build_inputs::kWebOriginAlt)};
    }
    board.started_at = clock.now();
    // Without checks there is no pill to show (the command line, and tests
    // of everything but the board): the window is full from the start.
    board.opaque = !options.startup_checks;
    if (options.startup_checks) {
        board.startup_rx =
            jobs.stream<StartupStep>("ezu-startup-checks",
                                     [checks = std::move(options.startup_checks),
                                      service = candidates.front()](StreamSender<StartupStep> tx,
                                                                    std::stop_token stop) {
                                         checks(service, std::move(tx), std::move(stop));
                                     })
                .rx;
    }
    // The updater asks the built-in origin; a build outside an install
    // (no host program beside it) answers NoUpdate at once.
    update_rx = updater::spawn_startup_updater(jobs, candidates.front(),
                                               {config.channel, config.last_channel})
                    .rx;
    bg_update_rx =
        updater::spawn_bg_updater(jobs, candidates.front(),
                                  std::make_shared<updater::ChannelSlot>(
                                      updater::ChannelChoice{config.channel, config.last_channel}))
            .rx;
    // Until the race has picked, the first origin stands.
    config.backend_url = candidates.front();
    config.auth_url = auth_url_for(candidates.front());
    race_rx = jobs.run<RaceOutcome>(
                      "ezu-endpoint-race",
                      [candidates, wait = timings.endpoint_race_wait](std::stop_token stop) {
                          return Result<RaceOutcome>(race_endpoints(
                              service_clients().endpoint_probe, candidates, wait, stop));
                      })
                  .rx;
    auth_mode = AuthMode::Restoring;
    status_text = "Восстановление сессии…";
    token_load_rx = jobs.run<std::optional<std::string>>(
                            "ezu-token-load",
                            [store = tokens](std::stop_token) {
                                return Result<std::optional<std::string>>(store->load());
                            })
                        .rx;

    (void)jobs.run<void>("ezu-pool-gc",
                         [pool = pool_root(data), now = clock.wall_now()](std::stop_token) {
                             gc_orphan_tmps(pool, now);
                             return Result<void>();
                         });
}

LauncherApp::~LauncherApp() {
    // Whatever still runs for this object is told to stop; the game itself
    // is left running.
    play.heartbeat = StopSourceOnDrop();
    jobs.request_stop_all();
}

} // namespace ezu::app
