/*
 * Carries one play from the press of the button to the end of the game as a state machine in
 * road_.phase: sync, jar scan, verification, launch, running, then idle or failed. The slow steps
 * are jobs off the GUI thread; update() takes their answers without waiting and puts the next
 * phase in place. A phase owns the channel and the stop source of its job, so replacing the phase
 * is also what tells a job left behind to stop. The instance, the heartbeat and the time of the
 * press live beside the phase in road_, because they outlast a single step. The state, the view
 * and the busy level shown to pages are derived from that phase.
 */
#include "app/play.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "backend/clients.h"
#include "backend/user_errors.h"
#include "core/fs.h"
#include "core/job_slot.h"
#include "core/log.h"
#include "core/plural.h"
#include "core/text.h"
#include "diagnostics/telemetry.h"
#include "launch/game_process.h"
#include "launch/pipeline.h"
#include "model/paths.h"
#include "platform/open_path.h"
#include "sync/sync.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Pause between two looks at the game process. poll_running_game compares whole milliseconds with
// <=, so a look is skipped at exactly 400 ms and made from 401 ms on.
constexpr auto kGamePollInterval = 400ms;
// Folders below a pack folder looked into for jars; deeper is not a pack.
constexpr int kMaxScanDepth = 32;

// The folders of a pack in which a jar the manifest does not list blocks
// the launch.
constexpr std::string_view kJarFolders[] = {"mods",   "libraries",      "coremods",
                                            "config", "defaultconfigs", "datapacks",
                                            "kubejs", "scripts",        "resourcepacks"};

// Shared by the three steps that cannot go on when instance_dir gives no folder for the id.
std::string refused_instance_text(std::string_view id) {
    return fmt::format("Недопустимый идентификатор версии «{}»", id);
}

// The refusal text of an access answer, none when the instance is playable.
std::optional<std::string> access_refusal(const InstanceAccess& a) {
    // A bypass outranks the state, and an empty state counts as open, so an answer that says
    // nothing about it does not lock the server.
    if (a.bypass || a.play_state.empty() || a.play_state == "open") return std::nullopt;
    const std::string message(trim_unicode(a.play_message));
    if (a.play_state == "premiere") {
        return message.empty() ? "Сервер ещё не открыт. Скоро открытие!"
                               : fmt::format("Скоро открытие: {}", message);
    }
    // Whatever state is neither open nor a premiere ends up here, including a value this code does
    // not know, and is told as maintenance.
    return message.empty() ? "Сервер сейчас на технических работах. Загляните позже."
                           : fmt::format("Тех. работы: {}", message);
}

} // namespace

// Does nothing while a heartbeat is already held, so a play has one at most, and nothing without a
// session token to speak for. The job gets copies of the address, token and timing and reads no
// state of the GUI thread.
void PlaySlice::start_heartbeat(PlayContext& cx) {
    if (road_.heartbeat || !cx.session || cx.session->token.empty()) return;
    // The heartbeat ends with the play (its stop) or with the application.
    auto job = cx.core.jobs.run<void>(
        "ezu-play-session",
        [client = cx.core.client(&ServiceClients::play_session), url = cx.core.config.backend_url,
         token = cx.session->token,
         timing = cx.core.timings.play_session](std::stop_token stop) -> Result<void> {
            run_play_session(*client, url, token, stop, timing);
            return {};
        });
    // Only the stop source is kept, since nobody waits for the heartbeat's answer. Assigning an
    // empty StopSourceOnDrop over it is how fail_play and game_ended end the heartbeat.
    road_.heartbeat = StopSourceOnDrop(std::move(job.stop));
}

// Starts the sync job and returns the phase that watches it; the caller has to store it in
// road_.phase, because dropping the result stops the sync.
road::Syncing PlaySlice::start_sync(PlayContext& cx, const std::string& id,
                                    const fs::path& instance_folder) {
    // Everything the worker reads, copied on the GUI thread before the job starts, so that the
    // context and the config are not touched from another thread.
    struct Inputs {
        std::string backend_url;
        std::string instance_id;
        fs::path pack_dir;
        fs::path data_dir;
        std::chrono::milliseconds manifest_retry_base;
        std::chrono::milliseconds download_retry_base;
        std::chrono::milliseconds connect_check_timeout;
        std::chrono::milliseconds download_timeout;
        // The sync's pass ahead is a job of the app's set too.
        JobStarter jobs;
    };
    // The pack folder has to be the same "pack" subfolder that the jar scan and the verification
    // look at later; the game's own files live beside it in "profile".
    Inputs job{.backend_url = cx.core.config.backend_url,
               .instance_id = id,
               .pack_dir = instance_folder / "pack",
               .data_dir = cx.core.data,
               .manifest_retry_base = cx.core.timings.sync_manifest_retry_base,
               .download_retry_base = cx.core.timings.sync_download_retry_base,
               .connect_check_timeout = cx.core.timings.sync_connect_check_timeout,
               .download_timeout = cx.core.timings.sync_download_timeout,
               .jobs = cx.core.jobs.starter()};
    // A sync that cannot start closes its channel, which fails the play.
    auto stream = cx.core.jobs.stream<SyncEvent>(
        "ezu-sync",
        [job = std::move(job)](StreamSender<SyncEvent> tx, std::stop_token stop) mutable {
            // A cancel and the app's end both stop the sync.
            sync_instance(SyncJob{.events = tx.raw(),
                                  .backend_url = std::move(job.backend_url),
                                  .instance_id = std::move(job.instance_id),
                                  .pack_dir = std::move(job.pack_dir),
                                  .data_dir = std::move(job.data_dir),
                                  .stop = std::move(stop),
                                  .jobs = std::move(job.jobs),
                                  .manifest_retry_base = job.manifest_retry_base,
                                  .download_retry_base = job.download_retry_base,
                                  .connect_check_timeout = job.connect_check_timeout,
                                  .download_timeout = job.download_timeout});
        });
    // The receiver is what drain_sync_events empties. The stop source sits in the phase too, so
    // that leaving the phase in whatever way ends the download.
    return road::Syncing{.events = std::move(stream.rx),
                         .cancel = StopSourceOnDrop(std::move(stream.stop))};
}

// What the play pipeline reads, copied for its job.
struct PipelineInput {
    // Shared with the phase before and read-only; when null, the request goes out without a
    // pending manifest.
    std::shared_ptr<const Manifest> manifest;
    // The instance Play was pressed for. It can differ from selected_id below, as the player may
    // pick another server while the pack is loading.
    std::optional<std::string> play_instance;
    std::optional<std::string> selected_id;
    // A copy of its own: the request only points at the list, the session and the config, so these
    // have to stay alive until play_pipeline returns.
    std::vector<InstanceInfo> instances;
    std::optional<LoginResponse> session;
    Config config;
    fs::path data;
    http::ClientSettings whitelist;
    // What the verification reported; it reaches the pipeline as a separate argument, not through
    // the request.
    std::vector<FileMismatch> mismatches;
    std::shared_ptr<GameTelemetry> telemetry;
    std::shared_ptr<TelemetryState> telemetry_state;
    LaunchHooks hooks;
    // Used only for a game that started but was no longer wanted.
    std::chrono::milliseconds kill_after{};
    // Weak, so that the pipeline can tell whether a game being stopped is still there without
    // keeping it alive. It is empty when no game is being stopped.
    std::weak_ptr<const void> ending_game;
};

// Takes a snapshot of all inputs, starts the launch job and enters the Launching phase. Called
// from update() once the verification has answered.
void PlaySlice::start_pipeline(PlayContext& cx, std::shared_ptr<const Manifest> manifest,
                               std::vector<FileMismatch> mismatches) {
    // Taken here, on the GUI thread, because the session, the list and the config may change while
    // the pipeline works.
    PipelineInput input{.manifest = std::move(manifest),
                        .play_instance = road_.instance,
                        .selected_id = cx.instances.view().selected_id,
                        .instances = cx.instances.view().list,
                        .session = cx.session,
                        .config = cx.core.config,
                        .data = cx.core.data,
                        .whitelist = cx.core.timings.whitelist,
                        .mismatches = std::move(mismatches),
                        .telemetry =
                            cx.core.telemetry ? game_telemetry(cx.core.telemetry) : nullptr,
                        .telemetry_state = cx.core.telemetry,
                        .hooks = cx.core.launch_hooks,
                        .kill_after = cx.core.timings.stop_kill_after,
                        .ending_game = stopping_ ? stopping_->alive : nullptr};
    // A started game passes to the GUI thread through this object and not through the channel.
    // Both sides hold it, so a cancel that comes at the last moment still leaves one clear owner
    // of the process.
    auto handoff = std::make_shared<LaunchHandoff>();
    // The mods check asks the service for its whitelist and the game folder
    // is written: all of it off the GUI thread. The play's cancel stops it.
    auto stream = cx.core.jobs.stream<std::optional<PlayFailed>>(
        "ezu-launch",
        [input = std::move(input), handoff](StreamSender<std::optional<PlayFailed>> tx,
                                            std::stop_token stop) mutable {
            PlayRequest request;
            // The pipeline takes a manifest of its own, copied here.
            if (input.manifest) request.pending_manifest = *input.manifest;
            request.play_instance = input.play_instance;
            request.selected_id = input.selected_id;
            // Points into `input`, which the closure owns, so the pointers in the request hold for
            // the whole call below.
            request.instances = &input.instances;
            // No session becomes a null pointer; the pipeline is left to deal with it.
            request.session = input.session ? &*input.session : nullptr;
            request.config = &input.config;
            request.data_dir = input.data;
            request.whitelist_settings = input.whitelist;
            request.telemetry = input.telemetry;
            request.stop = stop;
            request.hooks = input.hooks;
            request.ending_game = input.ending_game;
            PlayOutcome outcome = play_pipeline(request, input.mismatches);
            auto* started = std::get_if<GameStarted>(&outcome);
            if (started == nullptr) {
                // A failure travels as a filled value. The game itself does not go through the
                // channel, so the handoff stays empty here.
                tx.send(std::move(std::get<PlayFailed>(outcome)));
                return;
            }
            // The stop token goes along, so the offer itself settles whether the game is still
            // wanted.
            if (handoff->offer(*started, stop)) {
                // An empty value means that the game waits in the handoff. It must be sent after
                // the offer: the other way round, update() could find the handoff empty and fail a
                // play that had succeeded.
                tx.send(std::nullopt);
                return;
            }
            // The offer was refused, so nobody else will take this process and the job ends it
            // itself. Nothing is sent, as the play it belonged to is over.
            end_unwanted_game(std::move(*started), input.kill_after, input.telemetry_state.get());
        });
    // Replaces the Verifying phase; the job and the phase each hold a share of the handoff, so
    // either may go first.
    road_.phase = road::Launching{.outcome = std::move(stream.rx),
                                  .stop = StopSourceOnDrop(std::move(stream.stop)),
                                  .handoff = std::move(handoff)};
}

// Splits what the pipeline returned between the new phase and the jobs around the game: a watcher,
// a reader of the log for the screen and, with telemetry on, a copy of the log.
void PlaySlice::game_started(PlayContext& cx, GameStarted started) {
    // Read first, because the process is moved into the phase at the end while the jobs and the
    // view need the number.
    const auto pid = static_cast<uint32_t>(started.process.pid());
    cx.core.status_text = std::move(started.status_text);
    (void)cx.core.jobs.run<void>(fmt::format("ezu-mc-watcher-{}", pid),
                                 [pid](std::stop_token stop) -> Result<void> {
                                     // The stop of this job is not kept, so unlike the two log
                                     // jobs the watcher is not tied to the Running phase.
                                     game_watcher(stop, static_cast<int>(pid));
                                     return {};
                                 });
    // The lines come without a wake: the running game's poll reads them.
    auto tail = cx.core.jobs.stream<std::string>(
        "ezu-mc-log-tail", [log = started.log, mask = started.mask](StreamSender<std::string> tx,
                                                                    std::stop_token stop) {
            mc_log_tail(tx.raw(), log, mask, stop);
        });
    // The copy for the telemetry is this game's: it ends with the game (its
    // stop comes with the end of the running phase), so that no later
    // game's log is copied by it. It holds the instance's log lock: the
    // next game of the instance truncates the log only once this copy has
    // made its last pass. The game lock is not the copy's: it goes with the
    // game, so a Play right after the end is not refused.
    StopSourceOnDrop copy;
    // Without telemetry no copy is made, and the log lock goes away with `started` when this call
    // ends.
    if (started.telemetry) {
        // Held through a shared pointer because the job's closure is const, and a lock captured by
        // value could not be released from inside it.
        auto log_lock = std::make_shared<FileLock>(std::move(started.log_lock));
        auto job = cx.core.jobs.run<void>("ezu-mc-log-copy",
                                          [log = started.log, mask = started.mask,
                                           telemetry = started.telemetry,
                                           log_lock](std::stop_token stop) -> Result<void> {
                                              mc_log_to_telemetry(log, *telemetry, mask, stop);
                                              // Comes after the last pass over the log. Releasing
                                              // it earlier would let the next game of the instance
                                              // truncate lines not yet copied.
                                              log_lock->release();
                                              return {};
                                          });
        copy = StopSourceOnDrop(std::move(job.stop));
    }
    // This ends the Launching phase, so the caller must not touch its reference afterwards. An
    // empty polled_at makes the first poll look at the process at once.
    road_.phase = road::Running{.process = std::move(started.process),
                                .pid = pid,
                                .game_lock = std::move(started.game_lock),
                                .log_lines = std::move(tail.rx),
                                .log_stop = StopSourceOnDrop(std::move(tail.stop)),
                                .log_copy = std::move(copy),
                                .ready = false,
                                .polled_at = std::nullopt};
}

// The instance of the running play: the one Play was pressed for.
std::string PlaySlice::current_instance(PlayContext& cx) const {
    // Falls back to the selection when the road names no instance. The result is empty when there
    // is neither, which after_sync_done checks for.
    if (road_.instance) return *road_.instance;
    const InstanceInfo* selected = cx.instances.selected();
    return selected != nullptr ? selected->id : std::string();
}

// Builds the text for a game that ended with an error code, and as a side effect opens a crash
// report or the game log in the background when one is found.
std::string PlaySlice::crash_text(PlayContext& cx, int code) {
    const std::string id = current_instance(cx);
    const std::optional<fs::path> folder = instance_dir(cx.core.data, id);
    // When the id gives no folder there is no log either: nothing is opened, and the text below
    // shows an empty path.
    const std::optional<fs::path> log =
        folder ? std::optional(*folder / "profile" / "minecraft.log") : std::nullopt;
    if (folder) {
        // What is found may be a crash report or the plain log, and the words for a failed opening
        // are chosen to match.
        if (auto report = crash_report_to_open(*folder / "profile", log, road_.pressed_at)) {
            cx.core.open_in_background(*report, is_crash_report(*report)
                                                    ? "Не удалось открыть отчёт о сбое"
                                                    : "Не удалось открыть лог игры");
        }
    }
    // The game writes its own log, and a game (or a mod) that prints its
    // arguments puts the session token there: the tail is shown on screen.
    const SecretMask mask(cx.session ? std::vector{cx.session->token} : std::vector<std::string>{});
    // The words for the exit code come first, because failure_headline later takes the first line
    // that is not blank for the status line.
    return fmt::format("{}\nЛог: {}\n\n--- последние строки ---\n{}", game_end_words(code),
                       log ? path_text(*log) : std::string(), mask.apply(game_log_tail(log)));
}

// Leaves the Running phase: exit code 0 leads to Idle with a closing text, any other code to
// Failed with the crash text.
void PlaySlice::game_ended(PlayContext& cx, int code) {
    // Built before anything changes, since it reads the instance and the press time of this play.
    // A normal end opens no file.
    const std::string text = code == 0 ? std::string() : crash_text(cx, code);
    // The game is over, so its play session stops being reported.
    road_.heartbeat = StopSourceOnDrop();
    // The window comes back from the tray or the task bar, whole (the
    // compact one stood beside the game), so the player sees how it ended.
    cx.window.show(cx.core);
    if (code == 0) {
        cx.core.status_text = "Minecraft завершён";
        // Ending the Running phase gives up the game lock and stops both log jobs. The text stays
        // in Idle, so the server's page can go on showing how the last play ended.
        road_.phase = road::Idle{cx.core.status_text};
        return;
    }
    // The status line has room for the headline only; the whole text goes into the phase.
    cx.core.status_text = failure_headline(text);
    road_.phase = road::Failed{text, std::nullopt};
}

// A play that fails ends its play session: no heartbeat speaks for a game
// that never started. The status line says the failure too, in place of
// whatever the play said last ("Загружаю…", "Запущено…"), which is no
// longer true.
void PlaySlice::fail_play(PlayContext& cx, std::string text, std::optional<std::string> detail) {
    // Must be read before the next line moves the text away.
    cx.core.status_text = failure_headline(text);
    road_.phase = road::Failed{std::move(text), std::move(detail)};
    road_.heartbeat = StopSourceOnDrop();
}

// A failure in raw words (a sync's): the player sees its user text, the
// technical text stays for the detail and the log.
void PlaySlice::fail_play(PlayContext& cx, const Error& error) {
    UserErrorText shown = user_error_for_failure(error);
    fail_play(cx, std::move(shown.text), std::move(shown.detail));
}

// The check for foreign jars, off the GUI thread: the walk of a pack
// folder can take long on a slow disk.
void PlaySlice::start_jar_scan(PlayContext& cx, Manifest manifest, SyncedPack synced) {
    // Works on the instance the play is for, not on whatever the player has selected since.
    const std::string id = current_instance(cx);
    const auto folder = instance_dir(cx.core.data, id);
    if (!folder) {
        fail_play(cx, refused_instance_text(id));
        return;
    }
    // One read-only manifest is shared by the scan job, the phases and the verification, so none
    // of them needs a copy.
    auto shared = std::make_shared<const Manifest>(std::move(manifest));
    auto job = cx.core.jobs.run<JarScan>(
        "ezu-jar-scan", [pack = *folder / "pack", manifest = shared](std::stop_token) {
            // Paths are brought to forward slashes, the form scan_jars_at produces: "mods\a.jar"
            // in the manifest becomes "mods/a.jar" and matches the file found on disk.
            std::set<std::string> known;
            for (const auto& f : manifest->files) {
                std::string p = f.path;
                std::replace(p.begin(), p.end(), '\\', '/');
                known.insert(std::move(p));
            }
            JarScan scan;
            // Only the listed folders are walked, so a jar lying directly in the pack folder is
            // not reported. A folder that is missing or whose status cannot be read adds nothing.
            for (std::string_view name : kJarFolders) {
                std::error_code ec;
                const fs::path sub = pack / name;
                if (fs::exists(fs::status(sub, ec))) scan_jars(sub, pack, known, scan.foreign);
            }
            return Result<JarScan>(std::move(scan));
        });
    // The manifest and the sync's results wait in the phase until the scan answers, because
    // jar_scan_done needs both.
    road_.phase = road::Scanning{
        .scan = std::move(job), .manifest = std::move(shared), .synced = std::move(synced)};
}

// One foreign jar is enough to fail the play; otherwise the verification starts.
void PlaySlice::jar_scan_done(PlayContext& cx, JarScan scan,
                              std::shared_ptr<const Manifest> manifest, SyncedPack synced) {
    if (!scan.foreign.empty()) {
        const std::vector<std::string>& foreign = scan.foreign;
        // At most five names are shown. With 7 foreign jars the text lists 5 and adds that there
        // are 2 more; with exactly 5 nothing is added.
        const std::string more =
            foreign.size() > 5 ? fmt::format("\n  …и ещё {}", foreign.size() - 5) : std::string();
        fail_play(cx, fmt::format("Запуск заблокирован: обнаружены посторонние "
                                  "jar-файлы в паке. Нажмите Играть ещё раз — "
                                  "лаунчер их удалит.\n\n  {}{}",
                                  fmt::join(foreign.begin(),
                                            foreign.begin() + std::min<size_t>(foreign.size(), 5),
                                            "\n  "),
                                  more));
        return;
    }
    const auto folder = instance_dir(cx.core.data, current_instance(cx));
    if (!folder) {
        fail_play(cx, refused_instance_text(current_instance(cx)));
        return;
    }
    // A job that cannot start closes its channel; the next frame fails the play.
    auto job = cx.core.jobs.run<std::vector<FileMismatch>>(
        "ezu-pack-verify", [manifest, pack = *folder / "pack",
                            synced = std::move(synced)](std::stop_token stop) mutable {
            // What the sync has already confirmed, and its pass ahead, are handed over here for
            // good, as they serve this one verification. A cancel reaches it through the stop
            // token.
            return verify_synced_pack(manifest->files, pack, std::move(synced), stop);
        });
    // The manifest stays with the phase, because the pipeline needs it next.
    road_.phase = road::Verifying{.result = std::move(job.rx),
                                  .stop = StopSourceOnDrop(std::move(job.stop)),
                                  .manifest = std::move(manifest)};
}

// Reads events until the channel has none waiting or one of them ends the sync. Both fail_play and
// after_sync_done replace the phase, after which `syncing` no longer exists, so each call is
// followed by a return.
void PlaySlice::drain_sync_events(PlayContext& cx, road::Syncing& syncing) {
    for (;;) {
        StreamRead<SyncEvent> got = read_stream(syncing.events);
        // The channel closed without a Done or Failed event before it, for instance because the
        // job could not start.
        if (got.ended) {
            fail_play(cx, "Загрузчик отключился");
            return;
        }
        if (!got.value) {
            // Progress comes without a wake; the bar moves at this pace.
            cx.core.window.request_repaint_after(80ms);
            return;
        }
        // The event lives in `got`, not in the phase, so it stays valid when the phase is replaced
        // below.
        SyncEvent& event = *got.value;
        if (auto* status = std::get_if<sync_event::Status>(&event)) {
            // Copied here and moved on the next line; swapping the two would leave the page an
            // empty text.
            syncing.shown = play::Preparing{status->text};
            cx.core.status_text = std::move(status->text);
        } else if (auto* started = std::get_if<sync_event::Started>(&event)) {
            // Only the totals are known at this point. Showing them at once switches the page from
            // the preparing text to the download bar before the first progress arrives.
            SyncProgress progress;
            progress.files_total = started->files;
            progress.bytes_total = started->total_bytes;
            syncing.shown = play::Downloading{std::move(progress)};
        } else if (auto* progress = std::get_if<sync_event::Progress>(&event)) {
            syncing.shown = play::Downloading{std::move(progress->progress)};
        } else if (auto* done = std::get_if<sync_event::Done>(&event)) {
            if (!done->manifest) {
                // A sync that ends without its manifest has nothing to launch.
                fail_play(cx, "Синхронизация завершилась без манифеста");
                return;
            }
            // From here on the manifest belongs to the play and passes from phase to phase.
            Manifest manifest = std::move(*done->manifest);
            SyncedPack synced{std::move(done->confirmed), std::move(done->ahead)};
            after_sync_done(cx, std::move(manifest), std::move(synced));
            return;
        } else if (auto* failed = std::get_if<sync_event::Failed>(&event)) {
            fail_play(cx, failed->error);
            return;
        }
    }
}

// Reads the game's log at each call but asks the process for its end less often. A game that ended
// or was lost replaces the phase, so `running` must not be used after that.
void PlaySlice::poll_running_game(PlayContext& cx, road::Running& running) {
    const TimePoint now = cx.core.clock.now();
    // Stands before the time check, so that log lines and the signs of readiness do not wait for
    // the next look at the process.
    drain_game_log(cx, running);
    if (running.polled_at) {
        // Should the clock show an earlier time than the last poll, the elapsed time counts as
        // zero instead of turning negative.
        const auto since =
            now > *running.polled_at ? now - *running.polled_at : std::chrono::nanoseconds(0);
        if (std::chrono::duration_cast<std::chrono::milliseconds>(since) <= kGamePollInterval) {
            // Asks for a frame just past the interval: 150 ms after the last look, the wait is 400
            // + 1 - 150 = 251 ms. Without the extra millisecond the frame could land on the limit
            // and be skipped again.
            cx.core.window.request_repaint_after(
                kGamePollInterval + 1ms -
                std::chrono::duration_cast<std::chrono::milliseconds>(since));
            return;
        }
    }
    running.polled_at = now;
    auto status = running.process.try_wait();
    // The question itself failed, which says nothing about whether the game still runs.
    if (!status) {
        // The game is lost to us: no compact window stays for it, and the
        // player sees why, as after the game's own end.
        cx.window.show(cx.core);
        fail_play(cx, fmt::format("wait: {}", status.error().to_string()));
        return;
    }
    // No exit code yet means that the game is running; the repaint makes sure of another look even
    // when nothing else wakes the window.
    if (!status->has_value()) {
        cx.core.window.request_repaint_after(500ms);
        return;
    }
    // Later samples must not read another process that gets the same id.
    if (cx.core.telemetry)
        telemetry_game_ended(*cx.core.telemetry, static_cast<int32_t>(running.pid));
    // The code is passed by value out of a local, so it survives the end of the phase that held
    // the process.
    game_ended(cx, **status);
}

// Runs through the refusals in order and begins the play only when none applies. A refusal leaves
// through fail_play, so it shows as a failed play and also drops a heartbeat still held.
void PlaySlice::start(PlayContext& cx) {
    const InstanceInfo* inst = cx.instances.selected();
    // A refusal is the pressed server's, not the one an earlier play was
    // for: only its page shows it.
    road_.instance = inst != nullptr ? std::optional(inst->id) : std::nullopt;
    if (!cx.session) {
        fail_play(cx, "Нет активной сессии");
        return;
    }
    if (inst == nullptr) {
        fail_play(cx, "Список версий ещё не загружен");
        return;
    }
    // A copy, so that the rest does not depend on the entry in the instance list.
    const std::string id = inst->id;
    // An instance without an access entry is let through here; only an answer that is present can
    // refuse.
    if (auto a = cx.instances.view().access.find(id); a != cx.instances.view().access.end()) {
        if (auto refusal = access_refusal(a->second)) {
            fail_play(cx, std::move(*refusal));
            return;
        }
    }
    const auto folder = instance_dir(cx.core.data, id);
    if (!folder) {
        fail_play(cx, refused_instance_text(id));
        return;
    }
    // Counted after the checks, so a refused press does not look like a new play.
    road_.generation->fetch_add(1);
    road_.instance = id;
    // Wall time, unlike the clock used for the double click. crash_text passes it to the search
    // for a report of this game.
    road_.pressed_at = cx.core.clock.wall_now();
    // Started before the sync, so the play session also covers the download. If a later step
    // fails, fail_play ends it.
    start_heartbeat(cx);
    road_.phase = start_sync(cx, id, *folder);
    cx.core.status_text = fmt::format("Загружаю «{}»…", id);
}

// Walks one folder and calls itself for those below, adding to `out` the jars missing from
// `known`. The folder given by the caller has depth 0. Errors are not reported: a folder that
// cannot be opened simply adds nothing.
static void scan_jars_at(const fs::path& folder, const fs::path& pack_root,
                         const std::set<std::string>& known, std::vector<std::string>& out,
                         int depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Stepping with an error code keeps a folder that turns unreadable halfway from throwing; what
    // was found up to then stays in `out`.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        std::error_code type_ec;
        // This test follows links, which is why the link check inside is needed as well.
        if (fs::is_directory(path, type_ec)) {
            // A linked folder is not entered: a link loop would keep the GUI
            // thread walking it.
            std::error_code link_ec;
            // Depth 31 still enters a folder and depth 32 does not, so 32 levels below the
            // starting folder are read.
            if (!fs::is_symlink(path, link_ec) && depth < kMaxScanDepth)
                scan_jars_at(path, pack_root, known, out, depth + 1);
            // A folder is done with here even when its own name ends in ".jar".
            continue;
        }
        const fs::path name = path.filename();
        // The case of the extension does not matter: "Mod.JAR" counts as a jar, while
        // "mod.jar.disabled" does not.
        if (name == ".." || !iequals_ascii(name.extension().native(), ".jar")) continue;
        // Worked out from the text of the paths without asking the disk: pack/mods/a.jar becomes
        // mods/a.jar.
        const fs::path rel = path.lexically_relative(pack_root);
        // A path that does not lie below the pack folder has no counterpart in the manifest and is
        // left out.
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string text = path_text(rel);
        std::replace(text.begin(), text.end(), '\\', '/');
        // The comparison is exact, so a file whose name differs from the manifest's only in case
        // is taken for a foreign one.
        if (!known.contains(text)) out.push_back(std::move(text));
    }
}

// Starts the walk at depth 0 and keeps the depth counter out of the callers' hands. Results are
// added to `out`, which is not cleared, so several folders can share one list.
void scan_jars(const fs::path& folder, const fs::path& pack_root,
               const std::set<std::string>& known, std::vector<std::string>& out) {
    scan_jars_at(folder, pack_root, known, out, 0);
}

// The download may have taken long, so the session is checked again before the next step.
void PlaySlice::after_sync_done(PlayContext& cx, Manifest manifest, SyncedPack synced) {
    if (!cx.session) {
        fail_play(cx, "Сессия пропала");
        return;
    }
    // Empty only when the road names no instance and nothing is selected.
    if (current_instance(cx).empty()) {
        fail_play(cx, "Нет выбранной версии");
        return;
    }
    start_jar_scan(cx, std::move(manifest), std::move(synced));
}

// Takes at most one step: a phase set during this call is first looked at by the next one. Idle
// and Failed have nothing to wait for and match no branch.
void PlaySlice::update(PlayContext& cx) {
    // A phase may replace itself (and so end the object the reference
    // names): every branch returns right after it does.
    PlayPhase& phase = road_.phase;
    if (auto* syncing = std::get_if<road::Syncing>(&phase)) {
        drain_sync_events(cx, *syncing);
    } else if (auto* scanning = std::get_if<road::Scanning>(&phase)) {
        // An empty answer means that the job is still working; an answer that holds an error means
        // that it failed.
        auto answer = take_answer(scanning->scan.rx, "jar scan");
        if (!answer) return;
        if (!*answer) {
            fail_play(cx, answer->error().to_string());
            return;
        }
        // Moved into locals first, because jar_scan_done replaces the phase these members belong
        // to.
        std::shared_ptr<const Manifest> manifest = std::move(scanning->manifest);
        SyncedPack synced = std::move(scanning->synced);
        jar_scan_done(cx, std::move(**answer), std::move(manifest), std::move(synced));
    } else if (auto* verifying = std::get_if<road::Verifying>(&phase)) {
        auto answer = take_answer(verifying->result, "pack verify");
        if (!answer) {
            cx.core.window.request_repaint_after(120ms);
            return;
        }
        if (!*answer) {
            // The technical text goes to the log only; the player gets a general sentence.
            log_line("", answer->error().to_string());
            fail_play(cx, "Внутренняя ошибка: проверка целостности прервана");
            return;
        }
        // Taken out of the phase before start_pipeline replaces it with Launching.
        std::shared_ptr<const Manifest> manifest = std::move(verifying->manifest);
        start_pipeline(cx, std::move(manifest), std::move(**answer));
    } else if (auto* launching = std::get_if<road::Launching>(&phase)) {
        StreamRead<std::optional<PlayFailed>> got = read_stream(launching->outcome);
        if (got.ended) {
            fail_play(cx, "Внутренняя ошибка: запуск прерван");
            return;
        }
        // Two layers of empty: no outer value means that the launch is still under way, while an
        // outer value with nothing inside means that the game has started.
        if (!got.value) return;
        if (std::optional<PlayFailed>& failed = *got.value) {
            fail_play(cx, std::move(failed->text), std::move(failed->detail));
            return;
        }
        // The channel only announced the game; this takes it over. An empty handoff has no process
        // to watch, so it fails the play.
        std::optional<GameStarted> started = launching->handoff->take();
        if (!started) {
            fail_play(cx, "Внутренняя ошибка: запуск прерван");
            return;
        }
        game_started(cx, std::move(*started));
    } else if (auto* running = std::get_if<road::Running>(&phase)) {
        poll_running_game(cx, *running);
    } else if (auto* clearing = std::get_if<road::Clearing>(&phase)) {
        clearing_done(cx, *clearing);
    }
}

// Empties the waiting log lines. Their text is used only to find out when the game has come up.
void PlaySlice::drain_game_log(PlayContext& cx, road::Running& running) {
    bool any = false;
    bool ready = false;
    for (;;) {
        StreamRead<std::string> got = read_stream(running.log_lines);
        // A closed channel and one with nothing waiting are treated alike: the process, not its
        // log, decides when the game is over.
        if (!got.value) break;
        any = true;
        const std::string& line = *got.value;
        // Either of the two lines is enough. Once `ready` is set in the phase, later matches are
        // ignored, so the window steps aside once per game.
        if (!running.ready && (line.find("Setting user:") != std::string::npos ||
                               line.find("OpenAL initialized") != std::string::npos)) {
            ready = true;
        }
    }
    // Done after the loop, so that all waiting lines are taken first.
    if (ready) {
        running.ready = true;
        cx.window.step_aside(cx.core);
    }
    // New lines are drawn at once; without any, the log is looked at again in 200 ms, since its
    // lines do not wake the window.
    if (any) {
        cx.core.window.request_repaint();
    } else {
        cx.core.window.request_repaint_after(200ms);
    }
}

// True for the steps that a press of the button cancels, the reinstall's clearing included. A
// running game is not busy: pressing stops it instead.
bool PlaySlice::busy() const {
    const PlayPhase& p = road_.phase;
    return std::holds_alternative<road::Syncing>(p) || std::holds_alternative<road::Scanning>(p) ||
           std::holds_alternative<road::Verifying>(p) ||
           std::holds_alternative<road::Launching>(p) || std::holds_alternative<road::Clearing>(p);
}

// Stricter than the opposite of busy(): a running game is neither busy nor quiet, and a game still
// being stopped prevents quiet even when the phase is already Idle.
bool PlaySlice::quiet() const {
    const PlayPhase& phase = road_.phase;
    return (std::holds_alternative<road::Idle>(phase) ||
            std::holds_alternative<road::Failed>(phase)) &&
           !stopping_;
}

// Translates the internal phase into the plain state that pages read, leaving out channels, locks
// and stop sources.
PlayState PlaySlice::state() const {
    return std::visit(
        [this](const auto& phase) -> PlayState {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, road::Idle>) {
                // A closing text is given only together with the instance it belongs to; without
                // one it could appear on the wrong server's page.
                if (!phase.ended || !road_.instance) return play::Idle{};
                return play::Idle{phase.ended, *road_.instance};
            } else if constexpr (std::is_same_v<P, road::Syncing>) {
                return phase.shown;
            } else if constexpr (std::is_same_v<P, road::Scanning> ||
                                 std::is_same_v<P, road::Verifying>) {
                // The player sees the jar scan and the verification as one step.
                return play::Verifying{};
            } else if constexpr (std::is_same_v<P, road::Launching>) {
                return play::Launching{};
            } else if constexpr (std::is_same_v<P, road::Running>) {
                return play::Running{phase.pid};
            } else if constexpr (std::is_same_v<P, road::Clearing>) {
                // The reinstall's clearing has no state of its own and is shown as preparation
                // with a fixed text.
                return play::Preparing{std::string(kReinstallClearing)};
            } else {
                // Failed is the one alternative left here, and the only one with these two
                // members.
                return play::Failed{phase.text, phase.detail};
            }
        },
        road_.phase);
}

// Idle reports no owner even though the road still remembers the instance, while a failed play
// keeps its owner, so that the failure stays on that server's page.
std::optional<std::string> PlaySlice::instance() const {
    if (std::holds_alternative<road::Idle>(road_.phase)) return std::nullopt;
    return road_.instance;
}

// A snapshot for one frame; busy_level is the value left by the last update_busy_level call.
PlayView PlaySlice::view() const {
    return PlayView({.state = state(),
                     .instance = instance(),
                     .busy = busy(),
                     .clearing = clearing(),
                     .game_running = game_running(),
                     .game_ready = game_ready(),
                     .heartbeat_running = heartbeat_running(),
                     .stopping = stopping(),
                     .quiet = quiet(),
                     .busy_level = busy_level_});
}

// Moves the level towards 1 when busy and 0 when not, covering a share of the remaining gap that
// depends on the time passed. From 0 with 0.016 s it reaches 1 - exp(-0.128), about 0.12.
float next_busy_level(float level, bool busy, double dt_seconds) {
    const float target = busy ? 1.0f : 0.0f;
    const float gap = std::abs(target - level);
    if (gap <= 0.001f) return level;
    // A long pause between frames counts as 0.1 s at most, so one step closes no more than about
    // 55 percent of the gap. A negative time counts as zero.
    const double dt = std::clamp(dt_seconds, 0.0, 0.1);
    const float next = level + (target - level) * float(1.0 - std::exp(-8.0 * dt));
    // The curve alone would only creep towards its target, so the last bit is closed in one jump.
    return std::abs(target - next) < 0.002f ? target : next;
}

// The first call, or a clock that has not moved forward, gives a step of zero and only records the
// time.
void PlaySlice::update_busy_level(AppCore& core) {
    const TimePoint now = core.clock.now();
    const double dt = busy_level_at_ && now > *busy_level_at_
                          ? std::chrono::duration<double>(now - *busy_level_at_).count()
                          : 0.0;
    busy_level_at_ = now;
    busy_level_ = next_busy_level(busy_level_, busy(), dt);
    // Frames are asked for while a play is busy and while the level fades. A full fade from 1 down
    // to 0.01 takes about 0.6 s, after which the requests stop.
    if (busy_level_ > 0.01f || busy()) core.window.request_repaint_after(16ms);
}

// Sets a failure from outside the play's own steps. Unlike fail_play it leaves the status line and
// the heartbeat alone, and it replaces the owner, even by none.
void PlaySlice::fail(std::string text, std::optional<std::string> instance) {
    road_.phase = road::Failed{std::move(text), std::nullopt};
    road_.instance = std::move(instance);
}

// Describes a state in one line of text; Idle gives an empty string.
std::string play_state_text(const PlayState& state) {
    if (auto* p = std::get_if<play::Preparing>(&state))
        return fmt::format("подготовка: {}", p->text);
    if (auto* d = std::get_if<play::Downloading>(&state)) {
        const SyncProgress& p = d->progress;
        // The word for "files" agrees with the total and not with the number done: 21 takes
        // "файл", 22 "файла" and 25 "файлов".
        return fmt::format("загрузка: {}/{} {}, {} из {}", p.files_done, p.files_total,
                           plural_ru(int64_t(p.files_total), "файл", "файла", "файлов"),
                           format_size(p.bytes_done), format_size(p.bytes_total));
    }
    if (is<play::Verifying>(state)) return "проверка файлов…";
    if (is<play::Launching>(state)) return "запуск…";
    if (auto* r = std::get_if<play::Running>(&state))
        return fmt::format("игра запущена (процесс {})", r->pid);
    if (auto* f = std::get_if<play::Failed>(&state)) return fmt::format("ошибка: {}", f->text);
    return {};
}

// Gives the first line that is not blank, trimmed: "\n  Ошибка\r\nЛог" gives "Ошибка". A text with
// no such line gives the general sentence at the end.
std::string failure_headline(std::string_view failure) {
    size_t at = 0;
    // Reaching the exact end is allowed: a text that ends in a line break has one more, empty line
    // there, and the search then stops.
    while (at <= failure.size()) {
        const size_t nl = failure.find('\n', at);
        std::string_view line =
            failure.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = trim_unicode(line);
        if (!trimmed.empty()) return std::string(trimmed);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return "Не удалось запустить";
}

// Tells whether `text` repeats what the play state already says on the page of `page_id`.
bool play_area_says(const PlayState& state, const std::optional<std::string>& owner,
                    std::string_view page_id, std::string_view text) {
    if (owner && *owner != page_id) {
        // On another server's page only the notice about a play under way counts; an idle or
        // failed play says nothing there.
        const bool working = !is<play::Idle>(state) && !is<play::Failed>(state);
        return working && text == kOtherPlayBusyText;
    }
    // An idle state comes without an owner, so the instance stored with the closing text decides
    // whose page it is on.
    if (const auto* idle = std::get_if<play::Idle>(&state))
        return idle->ended && idle->ended_instance == page_id && *idle->ended == text;
    // Compared by headline, because that is the part of a failure that the status line repeats.
    if (const auto* failed = std::get_if<play::Failed>(&state))
        return failure_headline(failed->text) == text;
    return false;
}

// One button with several meanings, so the order of the branches matters: a play of another server
// first, then starting, then the double click, then cancel and stop.
void PlaySlice::press(PlayContext& cx) {
    // A double click is one press: the second half must not cancel the play
    // the first half started (nor stop the game it launched). A press that
    // starts a play always counts.
    const auto now = cx.core.clock.now();
    const bool just_started =
        road_.started_by_press && now - *road_.started_by_press < kPressDebounce;
    const InstanceInfo* selected = cx.instances.selected();
    const PlayPhase& phase = road_.phase;
    const bool idle = std::holds_alternative<road::Idle>(phase);
    // With another server selected, or none, the press must not cancel or stop the play under way;
    // it only says that one is running.
    if (road_.instance && !idle && !std::holds_alternative<road::Failed>(phase) &&
        (selected == nullptr || selected->id != *road_.instance)) {
        cx.core.status_text = std::string(kOtherPlayBusyText);
    } else if (idle || std::holds_alternative<road::Failed>(phase)) {
        // Clears the old failure or closing text before the new attempt, which sets its own phase
        // if it is refused.
        road_.phase = road::Idle{};
        // Noted before start(), so that the second click finds it. After a refusal the phase is
        // Failed, and the next press starts again without waiting.
        road_.started_by_press = now;
        start(cx);
    } else if (just_started) {
        // Has to stand before the cancel and the stop, as those are what the second click would
        // otherwise trigger.
        return;
    } else if (busy()) {
        cancel(cx);
    } else if (std::holds_alternative<road::Running>(phase)) {
        stop(cx);
    }
}

} // namespace ezu::app
