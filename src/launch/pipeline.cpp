/*
 * Turns a Play request whose pack has been verified into one outcome: a failure text or a running
 * game. The manifest is first taken out of the request; a list of mismatches then leads to
 * deletion, an empty one to the launch. The launch is a chain of gates that returns at the first
 * refusal, taking the pack lock, the game lock and the log lock in that order before any work on
 * the game folder. The locks live in local variables and move into the result only when the game
 * has started. The repair collects counts and errors in a report, whose errors decide the text the
 * player sees.
 */
#include "launch/pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backend/user_errors.h"
#include "core/file_lock.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "launch/fabric.h"
#include "launch/forge.h"
#include "launch/game_folder.h"
#include "launch/game_process.h"
#include "launch/sanitizer.h"
#include "launch/vanilla.h"
#include "model/paths.h"
#include "platform/file_identity.h"
#include "sync/pool.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// The pointer leads into the caller's list and is good only while that list is unchanged. A null
// list is treated as an empty one.
const InstanceInfo* find_instance(const std::vector<InstanceInfo>* list, std::string_view id) {
    if (list == nullptr) return nullptr;
    for (const auto& i : *list) {
        if (i.id == id) return &i;
    }
    return nullptr;
}

// A file that is missing or cannot be examined has no identity, so it can never match another
// file.
std::optional<FileIdentity> identity_of(const fs::path& p) {
    auto id = file_identity(p);
    if (!id) return std::nullopt;
    return *id;
}

// Looks at the link itself, so a dangling link still counts as present and can be removed. A path
// that cannot be examined counts as absent.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The digest part of a mismatch's expected text ("{sha256}" or
// "{sha256} ({size}B)").
std::string_view expected_digest(std::string_view expected) {
    // Without a space find() gives npos and the whole text is the digest; an empty text gives an
    // empty digest.
    return expected.substr(0, expected.find(' '));
}

// The errors after which a file that could not be deleted may still be moved aside by a rename.
bool is_lock_error(const Error& e) {
    auto err = e.sys_errno();
    return err && (*err == EACCES || *err == EPERM || *err == EBUSY || *err == ETXTBSY);
}

// A copy of a damaged file in another instance's pack.
struct CrossCopy {
    std::string instance;
    fs::path path;
};

// Tries deletion first and renames only when the file seems locked. Each call ends in one count,
// one recorded error, or nothing at all when the copy has already gone.
void remove_cross_copy(const CrossCopy& c, std::string_view rel, RepairReport& report) {
    std::error_code ec;
    // The size serves only the log line and has to be read before the file goes; if that fails, 0
    // is logged and the deletion still goes ahead.
    uintmax_t size = fs::file_size(c.path, ec);
    if (ec) size = 0;
    auto removed = remove_file(c.path);
    if (removed) {
        ++report.cross_deleted;
        log_line("", fmt::format("cross-repair: removed {} bytes from {}", size, c.instance));
        return;
    }
    if (removed.error().kind() == ErrorKind::NotFound) return;
    if (!is_lock_error(removed.error())) {
        report.errors.push_back(
            fmt::format("cross[{}] {}: {}", c.instance, rel, removed.error().to_string()));
        return;
    }
    std::string name = c.path.filename().native();
    // The name is formatted into text below, so one that is empty or not UTF-8 is replaced by a
    // plain word.
    if (name.empty() || !is_valid_utf8(name)) name = "file";
    // Staying in the same folder keeps the rename on one file system. With process id 4120,
    // "a.jar" becomes "a.jar.corrupt-4120", a name the pack's own path no longer reaches.
    fs::path quarantine = c.path.parent_path() / fmt::format("{}.corrupt-{}", name, ::getpid());
    fs::rename(c.path, quarantine, ec);
    if (!ec) {
        ++report.cross_quarantined;
        log_line("", fmt::format("cross-repair: quarantined locked file in {} -> {}", c.instance,
                                 quarantine.native()));
        return;
    }
    report.errors.push_back(fmt::format("cross[{}] {}: lock+rename failed: {}; {}", c.instance, rel,
                                        removed.error().to_string(), ec.message()));
}

// The instance this play works on.
std::string play_instance_id(const PlayRequest& r) {
    // An explicit play instance is returned even if it is not listed. The launch then refuses it
    // instead of quietly starting another one.
    if (r.play_instance) return *r.play_instance;
    if (r.selected_id && find_instance(r.instances, *r.selected_id)) return *r.selected_id;
    if (r.instances != nullptr && !r.instances->empty()) return r.instances->front().id;
    return {};
}

// Ends in PlayFailed even when every deletion worked, because the game does not start on this
// press. Without a config no other instances are known, and only the pack and the pool are
// repaired.
PlayOutcome repair(PlayRequest& r, const std::vector<FileMismatch>& mismatches) {
    const std::string id = play_instance_id(r);
    std::vector<std::string> others;
    if (r.config != nullptr) {
        for (const auto& [other, settings] : r.config->instances) {
            if (other != id) others.push_back(other);
        }
    }
    RepairReport report = repair_pack(r.data_dir, id, others, mismatches);
    return PlayFailed{repair_failed_text(report, mismatches)};
}

bool disk_full(const Error& e) {
    const std::optional<int> err = e.sys_errno();
    // An error without a system number compares unequal to both codes. An exhausted quota counts
    // as a full disk.
    return err == ENOSPC || err == EDQUOT;
}

// A folder that cannot be brought over is a warning, the game may start
// without it; a full disk is not: the game could write neither its log nor
// its files on it, and would only die with an empty log.
Result<void> prepare_game_folder(const LaunchFolders& f, const LaunchCtx& ctx) {
    for (const auto& folder : kSyncedFolders) {
        // After a failed folder the loop goes on with the next one, unless the disk is full.
        if (auto s = sync_pack_folder(f.pack, f.game, folder.name, folder.mirror); !s) {
            if (disk_full(s.error())) {
                return std::unexpected(
                    std::move(s.error()).context(fmt::format("sync {}/", folder.name)));
            }
            log_line("warn: ",
                     fmt::format("sync {}/ failed: {}", folder.name, s.error().message()));
        }
    }
    copy_seed_files(f.pack, f.game);
    if (!ctx.server_addr.empty()) write_servers_dat(f.game, ctx.server_name, ctx.server_addr);
    return {};
}

std::string started_text(pid_t pid) {
    return fmt::format("Запущено (процесс {})", pid);
}

PlayFailed cancelled() {
    return PlayFailed{.text = "отменено", .detail = std::nullopt, .cancelled = true};
}

// Waits, looking at `stop` between tries, until the lock beneath `root`
// is held; an unheld lock when stopped.
Result<FileLock> wait_lock_beneath(const fs::path& root, const fs::path& path,
                                   const std::stop_token& stop) {
    for (;;) {
        auto lock = FileLock::try_acquire_beneath(root, path);
        // The stop is looked at after a try, so at least one attempt is made. An unheld lock can
        // come back only when a stop was asked for, which callers must check before they use the
        // result.
        if (!lock || lock->held() || stop.stop_requested()) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The context built here borrows the session, the config and the manifest by pointer, so it must
// not outlive this call. The stop is checked again after each step that can take long, so a cancel
// is reported as a cancel and not as a failure.
PlayOutcome launch(PlayRequest& r, const Manifest& manifest) {
    if (r.session == nullptr) return PlayFailed{"Сессия пропала"};
    const InstanceInfo* inst = find_instance(r.instances, play_instance_id(r));
    if (inst == nullptr) return PlayFailed{"Нет выбранной версии"};

    // A launch needs a config, unlike a repair; the caller must have set it.
    const Config& config = *r.config;
    LaunchCtx ctx;
    ctx.config = &config;
    ctx.data_dir = r.data_dir;
    ctx.instance_id = inst->id;
    ctx.session = r.session;
    ctx.manifest = &manifest;
    ctx.server_addr = inst->server_addr;
    // The first non-empty of name, id and address, so the server gets a readable label whenever
    // one of them exists.
    ctx.server_name = !inst->name.empty() ? inst->name
                      : !inst->id.empty() ? inst->id
                                          : inst->server_addr;
    // Arguments made only of white space count as none. The rest pass the owner filter first and
    // then the sanitizer under the owner's rules.
    if (inst->jvm_args && !trim_unicode(*inst->jvm_args).empty()) {
        ctx.owner_jvm_args =
            sanitize_jvm_args(owner_jvm_args_filter(*inst->jvm_args), JvmArgSource::Owner);
    }

    auto fail_with = [&](const Error& e, bool program_unusable) {
        return launch_failure(e, program_unusable, config.java_path);
    };
    const std::stop_token& stop = r.stop;

    // The id becomes part of a path, so one that gives no valid folder ends the launch before
    // anything is touched.
    const auto instance_folder = instance_dir(r.data_dir, inst->id);
    if (!instance_folder) {
        return fail_with(Error(fmt::format("invalid instance id \"{}\"", inst->id)), false);
    }
    // Neither the instance's folder nor its game lock is opened through a
    // link.
    if (auto prepared = prepare_instance_folder(r.data_dir, *instance_folder); !prepared)
        return fail_with(prepared.error(), false);
    const LaunchFolders folders = LaunchFolders::of_instance(*instance_folder);
    std::error_code ec;
    if (!fs::exists(fs::status(folders.pack, ec)))
        return fail_with(Error(fmt::format("pack dir missing: {}", folders.pack.native())), false);

    // The pack stays as the game is made from it: a cancelled play's
    // roll-back and a newer play's sync wait until this launch has ended.
    PackSyncLock pack_lock;
    if (auto held = pack_lock.acquire(folders.pack, stop); !held) {
        // A cancelled wait arrives as an error of its own kind and must not be shown as a fault.
        if (held.error().kind() == ErrorKind::Cancelled) return cancelled();
        return fail_with(held.error(), false);
    }

    // One game per instance, across launchers: the lock goes with the
    // running game's process. A game the player has just stopped keeps it
    // until it is reaped, which a Play pressed meanwhile waits for.
    Result<FileLock> game_lock = std::unexpected(Error("game lock not tried"));
    for (;;) {
        // Read before the try on purpose. If the old game is reaped just after a failed try,
        // `ending` is still true and one more try follows; read afterwards, it would refuse a lock
        // that has just become free.
        const bool ending = !r.ending_game.expired();
        game_lock = FileLock::try_acquire_beneath(r.data_dir, game_lock_path(*instance_folder));
        if (!game_lock || game_lock->held() || !ending || stop.stop_requested()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Comes before the lock's result is judged, since a stop also breaks the loop with the lock
    // unheld.
    if (stop.stop_requested()) return cancelled();
    if (!game_lock) {
        return fail_with(
            open_refusal("замок игры", game_lock_path(*instance_folder), game_lock.error()), false);
    }
    // Neither an ending game nor a stop explains the unheld lock here, so a game is taken to be
    // running.
    if (!game_lock->held()) return PlayFailed{std::string(kGameRunningText)};
    // The last game's log copy makes its last pass before this game's log
    // starts afresh; that takes a moment after the game has ended.
    auto log_lock = wait_lock_beneath(r.data_dir, log_lock_path(*instance_folder), stop);
    // Past this check and the next one the log lock is held, as an unheld result comes only with a
    // stop.
    if (stop.stop_requested()) return cancelled();
    if (!log_lock) {
        return fail_with(
            open_refusal("замок лога игры", log_lock_path(*instance_folder), log_lock.error()),
            false);
    }

    // The folder is open to its owner alone, and it is made only once all three locks are held.
    if (auto made = make_dirs_beneath(*instance_folder, folders.game, 0700); !made) {
        return fail_with(std::move(made.error())
                             .context(fmt::format("create game dir {}", folders.game.native())),
                         false);
    }

    if (stop.stop_requested()) return cancelled();
    if (auto mods = check_mods(folders.pack, config.backend_url, inst->id, manifest.files,
                               r.whitelist_settings, stop);
        !mods) {
        // A stop during the whitelist request also comes back as an error, so the stop is asked
        // about first.
        if (stop.stop_requested()) return cancelled();
        return fail_with(mods.error(), false);
    }
    if (stop.stop_requested()) return cancelled();
    if (auto prepared = prepare_game_folder(folders, ctx); !prepared)
        return fail_with(prepared.error(), false);

    auto command = build_launch_command(folders, ctx);
    if (!command) return fail_with(command.error(), false);

    if (r.hooks.before_java) r.hooks.before_java(stop);
    // The last look at the stop before java starts; it follows the hook so that a stop made inside
    // the hook still counts.
    if (stop.stop_requested()) return cancelled();
    // The session token is what the mask hides. The same mask goes to the spawn and, in the
    // result, to whoever reads the log.
    const SecretMask mask({r.session->token});
    auto child = spawn_minecraft(*command, folders.game, mask, r.telemetry);
    // The only failure that can carry program_unusable as true; the earlier ones pass false, so
    // they cannot produce the Java message.
    if (!child) return fail_with(child.error().error, child.error().program_unusable);

    // Taken before the process is moved: the initializers below run in order, and the status text
    // would otherwise ask a process object that has already been given away.
    const pid_t pid = child->process.pid();
    std::shared_ptr<GameTelemetry> telemetry;
    // Telemetry that is not running at this moment is left out, so the caller gets none.
    if (r.telemetry && r.telemetry->running()) telemetry = r.telemetry;
    return GameStarted{.process = std::move(child->process),
                       .status_text = started_text(pid),
                       .log = std::move(child->log),
                       .mask = mask,
                       .telemetry = std::move(telemetry),
                       .game_lock = std::move(*game_lock),
                       .log_lock = std::move(*log_lock),
                       .pack_lock = std::move(pack_lock)};
}

} // namespace

fs::path game_lock_path(const fs::path& instance_folder) {
    return instance_folder / "game.lock";
}

// Separate from the game lock because the two end at different times: one goes with the game, the
// other with the copying of its log.
fs::path log_lock_path(const fs::path& instance_folder) {
    return instance_folder / "log.lock";
}

// Handles each mismatch on its own: a failure is added to the errors and the next file is still
// tried. Errors are texts for the player, not a reason to stop.
RepairReport repair_pack(const fs::path& data_dir, std::string_view instance_id,
                         const std::vector<std::string>& other_instances,
                         const std::vector<FileMismatch>& mismatches) {
    RepairReport report;
    report.bad = mismatches.size();
    const auto folder = instance_dir(data_dir, instance_id);
    const auto pack = folder ? std::optional(*folder / "pack") : std::nullopt;
    for (const auto& m : mismatches) {
        if (!pack) {
            report.errors.push_back(
                fmt::format("{}: no pack folder for instance \"{}\"", m.path, instance_id));
            continue;
        }
        // A path that is refused is reported and skipped before anything is deleted for it, in
        // this pack or in another.
        auto file = resolve_pack_path(*pack, m.path);
        if (!file) {
            report.errors.push_back(fmt::format("{}: {}", m.path, file.error().to_string()));
            continue;
        }
        const std::string_view digest = expected_digest(m.expected);
        std::optional<fs::path> entry;
        if (!digest.empty()) {
            // Without a usable digest there is no pool entry, so the pool is left alone and copies
            // elsewhere can match only the pack file itself.
            if (auto e = pool_entry_path(data_dir, digest)) entry = *e;
        }

        // Identities first: a copy elsewhere is deleted only when it is the
        // damaged file itself or its pool entry, linked there.
        const auto file_id = identity_of(*file);
        // Both identities must be read before the deletions below, after which there would be
        // nothing left to compare with.
        const auto entry_id = entry ? identity_of(*entry) : std::nullopt;
        std::vector<CrossCopy> cross;
        for (const auto& other : other_instances) {
            const auto other_folder = instance_dir(data_dir, other);
            if (!other_folder) continue;
            auto copy = resolve_pack_path(*other_folder / "pack", m.path);
            if (!copy) continue;
            auto copy_id = identity_of(*copy);
            if (!copy_id) continue;
            // Each side is tested for presence first. If the pack file has already gone, a copy
            // can still match the pool entry; if both are gone, no copy is touched.
            if ((file_id && *copy_id == *file_id) || (entry_id && *copy_id == *entry_id)) {
                cross.push_back({other, *copy});
            } else {
                log_line("", fmt::format("cross-repair: {} in {} is another file, left alone",
                                         m.path, other));
            }
        }

        // A file that was already gone counts as deleted, since the aim is reached either way;
        // pack_deleted can therefore be higher than the number of files removed here.
        if (auto r = remove_file(*file); r || r.error().kind() == ErrorKind::NotFound) {
            ++report.pack_deleted;
        } else {
            report.errors.push_back(fmt::format("{}: {}", m.path, r.error().to_string()));
        }
        if (entry && present(*entry)) {
            if (auto r = remove_file(*entry); r) {
                ++report.pool_deleted;
            } else if (r.error().kind() != ErrorKind::NotFound) {
                report.errors.push_back(
                    fmt::format("pool {}: {}", entry->native(), r.error().to_string()));
            }
        }
        for (const auto& c : cross)
            remove_cross_copy(c, m.path, report);
    }
    log_line("", fmt::format("verify: bad={} pack_deleted={} pool_deleted={} cross_deleted={} "
                             "cross_quarantined={} delete_errs={}",
                             report.bad, report.pack_deleted, report.pool_deleted,
                             report.cross_deleted, report.cross_quarantined, report.errors.size()));
    return report;
}

std::string repair_failed_text(const RepairReport& report,
                               const std::vector<FileMismatch>& mismatches) {
    std::vector<std::string> details;
    // Five entries are shown at most: with 7 mismatches, five are listed and the tail speaks of 2
    // more.
    for (size_t i = 0; i < mismatches.size() && i < 5; ++i) {
        const auto& m = mismatches[i];
        details.push_back(
            fmt::format("{}\n      expected={}\n      got={}", m.path, m.expected, m.got));
    }
    std::string tail = mismatches.size() > 5
                           ? fmt::format("\n  …и ещё {} поломанных файлов", mismatches.size() - 5)
                           : std::string();
    // Any error at all switches the text from "press Play again" to the request to close what
    // holds the files. The errors are listed in full, unlike the mismatches.
    std::string summary =
        report.errors.empty()
            ? fmt::format("Битые файлы ({}) удалены — нажмите Играть, лаунчер перекачает их.",
                          mismatches.size())
            : fmt::format("Не удалось удалить часть файлов ({}). Закройте Minecraft / антивирус и "
                          "попробуйте снова:\n  {}",
                          report.errors.size(), fmt::join(report.errors, "\n  "));
    return fmt::format("Целостность пака нарушена: файлы не совпадают с сервером. {}\n\n  {}{}",
                       summary, fmt::join(details, "\n  "), tail);
}

PlayFailed launch_failure(const Error& error, bool program_unusable, std::string_view java_path) {
    // Tested first, so an unusable java program gives the Java message whatever the error itself
    // holds.
    if (program_unusable)
        return PlayFailed{
            fmt::format("Java не найдена ({}). Проверь путь в Настройках.", java_path)};
    // An exhausted quota gets the same plain text as a full disk; the detail keeps the real error.
    if (disk_full(error)) {
        return PlayFailed{.text = std::string(*disk_error_text(ENOSPC)),
                          .detail = error.to_string()};
    }
    return PlayFailed{error.to_string()};
}

Result<JavaCommand> build_launch_command(const LaunchFolders& folders, const LaunchCtx& ctx) {
    const std::string& type = ctx.manifest->loader.type;
    if (type == "forge" || type == "neoforge") return build_forge_command(folders, ctx);
    if (type == "fabric" || type == "quilt") return build_fabric_like_command(folders, ctx, type);
    // Because the match is exact, a type such as "Forge" with a capital letter also ends up here.
    return build_vanilla_command(folders, ctx);
}

PlayOutcome play_pipeline(PlayRequest& request, const std::vector<FileMismatch>& mismatches) {
    // The exchange leaves the request's manifest truly empty, which a plain move of the optional
    // would not. A second call with the same request therefore fails at the next line, before any
    // repair or launch.
    std::optional<Manifest> manifest = std::exchange(request.pending_manifest, std::nullopt);
    if (!manifest) return PlayFailed{"internal: lost pending manifest"};
    if (!mismatches.empty()) return repair(request, mismatches);
    return launch(request, *manifest);
}

} // namespace ezu
