// What follows the pack verification of a "Play" press: with damaged files
// a repair, otherwise the launch. The repair deletes each damaged file from
// the instance's pack, its pool entry and the hard links of that same file
// in other instances' packs, then asks for another press (the next sync
// downloads what was deleted). The launch checks the session and the
// instance, checks the mods, prepares the game folder, builds the command
// for the pack's loader and starts java; following its log (and copying it
// to the telemetry) is the caller's, as jobs of its own (launch/game_process.h).
//
// Runs on the caller's thread and blocks it (file work, the whitelist
// request); the caller applies the outcome to its own state. A stop asked
// for ends the launch before its next step that waits (the pack's lock,
// the whitelist request, the game folder, the start of java); java is
// never started once it was asked for. The pack's sync lock and the
// instance's game lock are held from the launch's start until the outcome
// is handed over, so a roll-back or a newer play's sync waits for it. Promises: the
// repair deletes only files that are the damaged file or its pool entry
// (same file identity); a file of the same path in another instance that is
// a different file is never touched. "Java не найдена" is shown only when
// the java program itself could not be started. One game runs per
// instance at a time (kGameRunningText otherwise).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/auth.h"
#include "core/channel.h"
#include "core/file_lock.h"
#include "core/game_telemetry.h"
#include "launch/command.h"
#include "launch/game_process.h"
#include "launch/mods_check.h"
#include "model/config.h"
#include "model/instance.h"
#include "platform/process.h"
#include "sync/manifest.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu {

// Where tests step into a launch; the program leaves them empty.
struct LaunchHooks {
    // Called on the launching thread immediately before java is started,
    // with the launch's stop.
    std::function<void(const std::stop_token&)> before_java;
};

// What the pipeline reads of the application's state; borrowed.
struct PlayRequest {
    // Taken (left empty) by the pipeline.
    std::optional<Manifest> pending_manifest;
    // The instance the play was started for. Set, it alone is repaired or
    // launched, whatever is selected by now; unset, the selection rule
    // picks (`selected_id` when listed, else the first listed instance).
    std::optional<std::string> play_instance;
    std::optional<std::string> selected_id;
    const std::vector<InstanceInfo>* instances = nullptr;
    // None: no session.
    const LoginResponse* session = nullptr;
    const Config* config = nullptr;
    std::filesystem::path data_dir;
    // Tests shorten the whitelist request.
    http::ClientSettings whitelist_settings = mods_whitelist_settings();
    // Where the started game reports for telemetry; none: nowhere.
    std::shared_ptr<GameTelemetry> telemetry;
    // The player's cancel.
    std::stop_token stop;
    LaunchHooks hooks;
    // A game of this launcher that was stopped and is not yet reaped; while
    // it lives, the instance's held game lock is waited for, not refused.
    std::weak_ptr<const void> ending_game;
};

// A started game, to be kept by the caller: the process (which the caller
// polls and reaps), and what the caller's tail of its log and copy to the
// telemetry read.
struct GameStarted {
    ChildProcess process;
    std::string status_text; // "Запущено (процесс {})"
    // The game's "minecraft.log" as its readers follow it, and the mask
    // every line read from it goes through.
    GameLog log;
    SecretMask mask;
    // The telemetry the game reports to, running; none: no copy of the log.
    std::shared_ptr<GameTelemetry> telemetry;
    // Held for as long as the game runs (by whoever keeps the process): no
    // second game starts in the same instance, from this launcher or
    // another.
    FileLock game_lock;
    // Held by the copy of the log to the telemetry until its last pass:
    // the next game of the instance starts its log afresh only after it.
    FileLock log_lock;
    // The pack as the game was made from it; let go once the caller has
    // taken the game.
    PackSyncLock pack_lock;
};

// The refusal while the instance's game runs.
inline constexpr std::string_view kGameRunningText =
    "Игра этого сервера уже запущена. Закройте её, чтобы начать заново.";

// The instance folder's "game.lock".
std::filesystem::path game_lock_path(const std::filesystem::path& instance_folder);
// The instance folder's "log.lock", held by a game's log copy.
std::filesystem::path log_lock_path(const std::filesystem::path& instance_folder);

struct PlayFailed {
    std::string text;
    // The technical text behind a plain one.
    std::optional<std::string> detail = std::nullopt;
    // The launch stopped at the player's cancel.
    bool cancelled = false;
};

using PlayOutcome = std::variant<PlayFailed, GameStarted>;

PlayOutcome play_pipeline(PlayRequest& request, const std::vector<FileMismatch>& mismatches);

struct RepairReport {
    size_t bad = 0;
    size_t pack_deleted = 0;
    size_t pool_deleted = 0;
    size_t cross_deleted = 0;
    size_t cross_quarantined = 0;
    std::vector<std::string> errors;
};

// Deletes the damaged files of `instance_id` (its pack, the pool, the same
// files linked into the packs of `other_instances`).
RepairReport repair_pack(const std::filesystem::path& data_dir, std::string_view instance_id,
                         const std::vector<std::string>& other_instances,
                         const std::vector<FileMismatch>& mismatches);

// "Целостность пака нарушена (sha mismatch). ..." with the summary, the
// first five mismatches and how many more there are.
std::string repair_failed_text(const RepairReport& report,
                               const std::vector<FileMismatch>& mismatches);

// The failed state of a launch error: the Java message with the
// configured java_path when the program could not be started, "Недостаточно
// места на диске" (the chain as its detail) when the disk is full, else the
// error's whole chain.
PlayFailed launch_failure(const Error& error, bool program_unusable, std::string_view java_path);

// The command of the pack's loader ("vanilla" and any unknown type: the
// vanilla command); compared exactly.
Result<JavaCommand> build_launch_command(const LaunchFolders& folders, const LaunchCtx& ctx);

} // namespace ezu
