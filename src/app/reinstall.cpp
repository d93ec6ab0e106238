#include "app/reinstall.h"

#include <array>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/parts.h"
#include "app/play.h"
#include "core/fs.h"
#include "core/log.h"
#include "model/paths.h"
#include "sync/pool.h"
#include "sync/runtime.h"
#include "sync/sync.h"

namespace ezu::app {

namespace {

namespace fs = std::filesystem;

constexpr std::array kRuntimeRows{RUNTIME_JAVA17, RUNTIME_JAVA21_H1, RUNTIME_JAVA21_FULL};

using Identity = std::pair<uint64_t, uint64_t>;

// The identities of the pack's regular files that have another name, that
// is, those that can be hard links of pool entries. A walk with its own
// stack that holds no folder open while it is below it: a pack thousands of
// levels deep runs neither the stack nor the descriptors out.
std::set<Identity> linked_files(const fs::path& pack, std::vector<std::string>& failures) {
    std::set<Identity> out;
    std::vector<fs::path> folders{pack};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            if (folder != pack || ec != std::errc::no_such_file_or_directory)
                failures.push_back(fmt::format("pack: {}", ec.message()));
            continue;
        }
        for (const auto& entry : entries) {
            const fs::file_status st = entry.symlink_status(ec);
            if (ec) continue;
            if (fs::is_directory(st)) {
                folders.push_back(entry.path());
                continue;
            }
            if (!fs::is_regular_file(st) || entry.hard_link_count(ec) < 2 || ec) continue;
            if (auto state = stat_entry(entry.path()); state && state->regular)
                out.emplace(state->device, state->inode);
        }
    }
    return out;
}

// Removes the pool entries (data/pack-pool/xx/key) that are one of `refs`.
void remove_pool_references(const fs::path& data, const std::set<Identity>& refs,
                            std::vector<std::string>& failures, const std::stop_token& stop) {
    if (refs.empty()) return;
    const fs::path root = pool_root(data);
    std::error_code ec;
    for (fs::directory_iterator shard(root, ec), end; !ec && shard != end; shard.increment(ec)) {
        if (stop.stop_requested()) return;
        if (!shard->is_directory(ec) || shard->is_symlink(ec)) continue;
        std::error_code inner;
        for (fs::directory_iterator entry(shard->path(), inner); !inner && entry != end;
             entry.increment(inner)) {
            auto st = stat_entry(entry->path());
            if (!st || !st->regular || !refs.contains({st->device, st->inode})) continue;
            if (auto removed = remove_file(entry->path()); !removed)
                failures.push_back(fmt::format("pool: {}", removed.error().to_string()));
        }
        if (inner && inner != std::errc::no_such_file_or_directory)
            failures.push_back(fmt::format("pool: {}", inner.message()));
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        failures.push_back(fmt::format("pool: {}", ec.message()));
}

void remove_named(std::string_view what, const fs::path& path, std::vector<std::string>& failures) {
    if (auto removed = remove_tree(path); !removed)
        failures.push_back(fmt::format("{}: {}", what, removed.error().to_string()));
}

} // namespace

ReinstallReport remove_instance_files(const fs::path& data, std::string_view id,
                                      const std::stop_token& stop) {
    ReinstallReport report;
    const std::optional<fs::path> folder = instance_dir(data, id);
    if (!folder) {
        report.failures.push_back(fmt::format("недопустимый идентификатор версии «{}»", id));
        return report;
    }
    const auto stopped = [&] {
        if (!stop.stop_requested()) return false;
        report.failures.emplace_back("отменено");
        return true;
    };
    const fs::path pack = *folder / "pack";
    // The references are read before the pack goes: its links are how they
    // are known.
    const std::set<Identity> refs = linked_files(pack, report.failures);
    if (stopped()) return report;
    remove_pool_references(data, refs, report.failures, stop);
    if (stopped()) return report;
    remove_named("pack", pack, report.failures);
    for (const RuntimeSpec& row : kRuntimeRows) {
        if (stopped()) return report;
        const size_t failed = report.failures.size();
        remove_named(fmt::format("runtime {}", row.dir), data / fs::path(row.dir), report.failures);
        // A full reinstall asks for every archive afresh, one refused before
        // included: the player asks for it, and the service may have mended
        // it. Where the row's folder could not be looked at, neither can its mark.
        if (report.failures.size() == failed)
            remove_named(fmt::format("runtime {}", row.dir), runtime_refusal_path(data, row),
                         report.failures);
    }
    const fs::path profile = *folder / "profile";
    remove_named("logs", profile / "logs", report.failures);
    remove_named("crash-reports", profile / "crash-reports", report.failures);
    return report;
}

ReinstallReport remove_instance_files_locked(const fs::path& data, std::string_view id,
                                             const std::stop_token& stop) {
    const std::optional<fs::path> folder = instance_dir(data, id);
    if (!folder) return remove_instance_files(data, id, stop);
    PackSyncLock lock;
    if (auto held = lock.acquire(*folder / "pack", stop); !held)
        return ReinstallReport{{fmt::format("pack: {}", held.error().to_string())}};
    return remove_instance_files(data, id, stop);
}

std::string reinstall_done_text(std::string_view id) {
    return fmt::format("Pack + pool + JRE очищены — скачиваем заново ({})", id);
}

std::string reinstall_failure_text(const ReinstallReport& report) {
    std::string joined;
    for (const auto& f : report.failures)
        joined += (joined.empty() ? "" : "; ") + f;
    return fmt::format("Не удалось очистить: {}. Закройте Minecraft если он запущен.", joined);
}

std::optional<std::string> reinstall_refusal(const LauncherApp& app, std::string_view id) {
    // No play of any instance is under way, and no game is still ending: a
    // game being stopped still holds its files, whichever instance it was.
    if (!app.play().quiet()) return std::string(kReinstallBusy);
    if (!instance_dir(app.data_dir(), id))
        return fmt::format("Недопустимый идентификатор версии «{}»", id);
    return std::nullopt;
}

void confirm_reinstall(LauncherApp& app) {
    AppParts p(app);
    p.window.set_reinstall_confirm(false);
    const InstanceInfo* target = p.instances.selected();
    const std::string id = target ? target->id : std::string();
    if (!p.play.quiet() || target) {
        auto refusal = reinstall_refusal(app, id);
        // Whatever runs keeps running: only the status line tells why not.
        if (refusal) {
            p.core.status_text = *refusal;
            return;
        }
    }
    if (!target) {
        p.play.fail(std::string(kReinstallNoInstance), std::nullopt);
        return;
    }
    // Thousands of files take seconds to go: off the GUI thread, with the
    // play road busy meanwhile. A job that cannot start ends without an
    // answer, which fails the play.
    auto removal = p.core.jobs.run<ReinstallReport>(
        "ezu-reinstall", [data = p.core.data, id](std::stop_token stop) -> Result<ReinstallReport> {
            ReinstallReport report = remove_instance_files_locked(data, id, stop);
            if (!report.ok()) log_line("reinstall: ", reinstall_failure_text(report));
            return report;
        });
    PlayContext cx = p.play_context();
    p.play.clear_then_play(cx, id, std::move(removal));
}

void PlaySlice::clear_then_play(PlayContext& cx, std::string instance,
                                Job<ReinstallReport> removal) {
    road_.generation->fetch_add(1);
    road_.instance = std::move(instance);
    road_.phase = road::Clearing{.removal = std::move(removal.rx),
                                 .stop = StopSourceOnDrop(std::move(removal.stop))};
    cx.core.status_text = std::string(kReinstallClearing);
}

void PlaySlice::clearing_done(PlayContext& cx, road::Clearing& clearing) {
    auto answer = take_answer(clearing.removal, "reinstall");
    if (!answer) return;
    const std::string id = road_.instance.value_or("");
    ReinstallReport report =
        *answer ? std::move(**answer) : ReinstallReport{{answer->error().to_string()}};
    if (!report.ok()) {
        fail_play(cx, reinstall_failure_text(report));
        return;
    }
    cx.core.status_text = reinstall_done_text(id);
    log_line("reinstall: ", cx.core.status_text);
    road_.phase = road::Idle{};
    // The player may have chosen another instance meanwhile: only the
    // one reinstalled plays.
    const InstanceInfo* selected = cx.instances.selected();
    if (selected && selected->id == id) start(cx);
}

} // namespace ezu::app
