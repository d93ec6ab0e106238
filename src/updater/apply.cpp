#include "updater/apply.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "updater/bin_dir.h"
#include "updater/verify.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> apply_staged_locked(const UpdaterSite& site, fs::file_time_type now) {
    auto staged = read_trimmed_file(site.bin, "staged.txt");
    if (!staged || staged->empty() || *staged == site.running_version) return std::nullopt;
    if (!is_safe_version(*staged)) return std::nullopt;
    if (is_quarantined(site.bin, *staged)) return std::nullopt;
    const fs::path core = core_exe_path(site.bin, *staged);
    std::error_code ec;
    if (!fs::exists(core, ec)) return std::nullopt;

    const fs::path guard = site.bin / "autoupdate-restart.txt";
    auto status = fs::status(guard, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        log_line("apply-staged: ",
                 fmt::format("loop-guard недоступен ({}) — пропускаем рестарт", ec.message()));
        return std::nullopt;
    }
    if (fs::exists(status)) {
        auto written = fs::last_write_time(guard, ec);
        if (ec) {
            log_line("apply-staged: ",
                     fmt::format("loop-guard недоступен ({}) — пропускаем рестарт", ec.message()));
            return std::nullopt;
        }
        if (written > now || now - written < kRestartGuard) {
            log_line("apply-staged: ", "недавняя попытка — пропускаем во избежание цикла");
            return std::nullopt;
        }
    }
    {
        auto fd = Fd::open(guard, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Result<void> wrote =
            fd ? write_all(fd->get(), *staged) : Result<void>(std::unexpected(fd.error()));
        if (!wrote) {
            log_line("apply-staged: ",
                     fmt::format("не записать loop-guard ({}) — пропускаем рестарт",
                                 wrote.error().to_string()));
            return std::nullopt;
        }
    }
    // The guard's time is the attempt's time, also when the clock of the
    // caller differs from the file system's.
    fs::last_write_time(guard, now, ec);
    if (!fs::exists(guard, ec)) {
        log_line("apply-staged: ", "loop-guard не персистентен — пропускаем рестарт");
        return std::nullopt;
    }

    // What was proven at download time is proven again: the files may have
    // changed since.
    if (auto proven = verify_staged_build(core, site.pubkey_hex, *staged); !proven) {
        log_line("apply-staged: ", fmt::format("staged {} не прошла проверку ({}) — отказ", *staged,
                                               proven.error().to_string()));
        return std::nullopt;
    }

    const fs::path host = host_exe_path(site.bin);
    if (fs::exists(host, ec) && !fs::exists(site.bin / "trampoline.txt", ec) &&
        !same_path(host, site.exe)) {
        log_line("apply-staged: ", fmt::format("перезапуск через хост для применения {}", *staged));
        return host;
    }
    auto applied = self_apply(site, *staged);
    if (!applied) {
        log_line("apply-staged: ",
                 fmt::format("самоприменение {} не удалось — остаёмся на текущей", *staged));
        return std::nullopt;
    }
    (void)write_text_atomic(site.bin, "current.txt", *staged);
    (void)remove_file(site.bin / "staged.txt");
    log_line("apply-staged: ",
             fmt::format("самоприменение {} → перезапуск {}", *staged, applied->native()));
    return applied;
}

} // namespace

std::optional<fs::path> apply_staged(const UpdaterSite& site, fs::file_time_type now) {
    auto lock = lock_bin_dir(site.bin);
    if (!lock) {
        log_line("apply-staged: ", lock.error().to_string());
        return std::nullopt;
    }
    return apply_staged_locked(site, now);
}

std::optional<std::array<char, 4>> exe_format(const fs::path& path) {
    auto fd = Fd::open(path, O_RDONLY);
    if (!fd) return std::nullopt;
    std::array<char, 4> head{};
    size_t got = 0;
    while (got < head.size()) {
        auto n = read_some(fd->get(), std::span(head.data() + got, head.size() - got));
        if (!n || *n == 0) return std::nullopt;
        got += *n;
    }
    return head;
}

bool same_exe_format(const fs::path& running, const fs::path& staged) {
    auto a = exe_format(running);
    auto b = exe_format(staged);
    if (!a || !b) return false;
    auto elf = [](const std::array<char, 4>& h) {
        return std::memcmp(h.data(),
                           "\x7f"
                           "ELF",
                           4) == 0;
    };
    auto pe = [](const std::array<char, 4>& h) { return h[0] == 'M' && h[1] == 'Z'; };
    return (elf(*a) && elf(*b)) || (pe(*a) && pe(*b));
}

std::optional<fs::path> self_apply(const UpdaterSite& site, std::string_view version) {
    const fs::path staged = core_exe_path(site.bin, version);
    std::error_code ec;
    if (fs::symlink_status(staged, ec).type() != fs::file_type::regular) return std::nullopt;
    auto side = read_trimmed_file(staged.parent_path(), kCoreShaName);
    if (!side) return std::nullopt;
    auto hash = updater_sha256_file(staged);
    if (!hash) return std::nullopt;
    if (side->empty() || *side != *hash) {
        log_line("self-apply: ", "sha staged не сходится с сайдкаром — отказ");
        return std::nullopt;
    }
    if (!same_exe_format(site.exe, staged)) {
        log_line("self-apply: ",
                 fmt::format("формат staged ({}) не совпадает с запущенным ({}) — отказ",
                             staged.native(), site.exe.native()));
        return std::nullopt;
    }
    const std::string name = site.exe.filename().string();
    const fs::path old =
        site.exe.parent_path() / fmt::format("{}.old", name.empty() ? "launcher" : name);
    (void)remove_file(old);
    if (auto moved = rename_replacing(site.exe, old); !moved) {
        log_line("self-apply: ", fmt::format("не переименовать запущенный exe ({}) — отказ",
                                             moved.error().to_string()));
        return std::nullopt;
    }
    if (auto copied = copy_file_keep_attrs(staged, site.exe); !copied) {
        log_line("self-apply: ",
                 fmt::format("не скопировать staged ({}) — откатываю", copied.error().to_string()));
        (void)rename_replacing(old, site.exe);
        return std::nullopt;
    }
    return site.exe;
}

void remove_old_executables(const fs::path& exe) {
    if (!exe.has_parent_path() || exe.filename().empty()) return;
    std::vector<std::string> names{exe.filename().string() + ".old",
                                   std::string(kCoreExeName) + ".old"};
    if (names[0] == names[1]) names.pop_back();
    for (const std::string& name : names) {
        const fs::path old = exe.parent_path() / name;
        if (same_path(old, exe)) continue;
        auto entry = stat_entry(old);
        if (!entry || !entry->regular) continue;
        if (auto removed = remove_file(old); removed) {
            log_line("cleanup: ", fmt::format("удалён устаревший {}", old.native()));
        } else {
            log_line("cleanup: ", fmt::format("не удалить {} ({}) — повторим позже", old.native(),
                                              removed.error().to_string()));
        }
    }
}

void ensure_trampoline(const UpdaterSite& site) {
    auto lock = lock_bin_dir(site.bin);
    if (!lock) return;
    const fs::path host = host_exe_path(site.bin);
    if (same_path(host, site.exe)) {
        (void)write_text_atomic(site.bin, "trampoline.txt", site.running_version);
        return;
    }
    std::error_code ec;
    const bool host_exists = fs::exists(host, ec);
    auto marker = read_trimmed_file(site.bin, "trampoline.txt");
    // A host program of our own is installed with the launcher and replaced
    // only by an update that carries it, never by a copy of a build.
    if (host_exists && !marker) return;
    if (host_exists && marker == site.running_version) return;
    if (auto copied = copy_file_keep_attrs(site.exe, host); !copied) {
        log_line("trampoline: ", fmt::format("не поставить {} ({}) — не критично", host.native(),
                                             copied.error().to_string()));
        return;
    }
    (void)write_text_atomic(site.bin, "trampoline.txt", site.running_version);
    log_line("trampoline: ", fmt::format("{} ← {} (старые ярлыки будут отскакивать сюда)",
                                         host.native(), site.running_version));
}

Result<void> restart_to_staged(const UpdaterSite& site, const std::function<bool()>& game_running,
                               const std::function<void()>& exit,
                               std::chrono::milliseconds lock_wait, std::stop_token stop) {
    if (game_running && game_running()) return fail("игра запущена — перезапуск после её выхода");
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto lock = FileLock::acquire(site.bin / ".update.lock", [&] {
        return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline;
    });
    if (!lock) {
        log_line("apply-staged: ", lock.error().to_string());
        if (lock.error().kind() == ErrorKind::Cancelled)
            return fail("обновление ещё загружается — попробуйте через минуту");
        return std::unexpected(std::move(lock.error()));
    }
    auto target = apply_staged_locked(site, std::filesystem::file_time_type::clock::now());
    if (!target) return fail("нет обновления, готового к применению");
    SpawnRequest request;
    request.program = *target;
    // The new copy (and the host program on its way) waits for this one to
    // end instead of raising it.
    request.env_set.push_back(restart_env_entry());
    request.stdout_fd = 1;
    request.stderr_fd = 2;
    auto child = spawn_process(request);
    if (!child) {
        return std::unexpected(std::move(child.error().error)
                                   .context(fmt::format("restart into {}", target->native())));
    }
    if (exit) {
        exit();
    } else {
        std::_Exit(0);
    }
    return {};
}

} // namespace ezu::updater
