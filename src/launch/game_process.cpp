#include "launch/game_process.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include <fcntl.h>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/fs.h"
#include "core/log.h"
#include "launcher_version.h"
#include "model/paths.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunk = 8192;

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        size_t len = b0 < 0x80             ? 1
                     : (b0 & 0xE0) == 0xC0 ? 2
                     : (b0 & 0xF0) == 0xE0 ? 3
                     : (b0 & 0xF8) == 0xF0 ? 4
                                           : 0;
        if (len != 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Reads complete lines of the log from `from` to its end, by position.
// For each it calls on_line(bytes consumed, line without its end); on_line
// returns false to stop. A last piece without "\n" is left for a later
// pass, unless it has grown to kMaxLogLine, which is handed on as a line of
// its own. A read error ends the pass as the end of the file does.
template <class OnLine> bool read_complete_lines(int fd, uint64_t from, OnLine&& on_line) {
    std::string pending;
    char buf[kReadChunk];
    uint64_t at = from;
    for (;;) {
        auto got = read_some_at(fd, std::span(buf, sizeof buf), at);
        if (!got || *got == 0) return true;
        at += *got;
        pending.append(buf, *got);
        size_t start = 0;
        for (;;) {
            size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) {
                if (pending.size() - start >= kMaxLogLine) {
                    if (!on_line(kMaxLogLine, std::string_view(pending).substr(start, kMaxLogLine)))
                        return false;
                    start += kMaxLogLine;
                    continue;
                }
                break;
            }
            std::string_view line = std::string_view(pending).substr(start, nl + 1 - start);
            if (!on_line(line.size(), line)) return false;
            start = nl + 1;
        }
        pending.erase(0, start);
    }
}

// The log's length now; none when it cannot be told.
std::optional<uint64_t> log_size(const GameLog& log) {
    auto st = stat_fd(log.fd->get());
    if (!st) return std::nullopt;
    return st->size;
}

// Waits one poll; false when the stop came first.
bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
    return sleep_unless_stopped(system_clock(), d, stop);
}

int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void start_telemetry(GameTelemetry& telemetry, pid_t pid, const JavaCommand& command,
                     const fs::path& game_dir, const SecretMask& mask) {
    const auto game_pid = static_cast<int32_t>(pid);
    if (!telemetry.game_started(game_pid)) return;
    telemetry.event("minecraft", "info",
                    fmt::format("mc process {}: pid=Some({})", "started", game_pid));
    telemetry.event("minecraft", "info",
                    mask.apply(fmt::format("spawned mc: java={} game_dir={}",
                                           path_text(command.program), path_text(game_dir))));
}

// The game's raw output may hold the token: the log is the user's alone,
// opened beneath the instance folder and never through a link planted at
// its name. A FIFO there would hold the start until someone read it: it
// gives way to a fresh file, as a link does. Opened for reading too: the
// launcher's readers follow this very file.
Result<Fd> open_game_log(const fs::path& game_dir, const fs::path& log) {
    auto fd = TRY(open_log_beneath(game_dir.parent_path(), log, O_RDWR | O_CREAT | O_TRUNC, 0600));
    // A log left by an earlier version keeps its mode through O_TRUNC.
    TRY(set_fd_mode(fd.get(), 0600));
    return fd;
}

} // namespace

SecretMask::SecretMask(std::vector<std::string> secrets) {
    for (auto& s : secrets) {
        if (!s.empty()) secrets_.push_back(std::move(s));
    }
}

std::string SecretMask::apply(std::string_view text) const {
    std::string out(text);
    for (const auto& secret : secrets_) {
        for (size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kRedacted.size())) {
            out.replace(at, secret.size(), kRedacted);
        }
    }
    return out;
}

std::string command_record_text(const JavaCommand& command, const fs::path& game_dir,
                                const SecretMask& mask) {
    std::string out;
    out += "# Generated by ezu-launcher v" EZU_LAUNCHER_VERSION "\n";
    out += fmt::format("# java exe: {}\n", path_text(command.program));
    out += fmt::format("# game dir: {}\n", path_text(game_dir));
    out += fmt::format("\"{}\"\n", path_text(command.program));
    std::string_view previous;
    for (const auto& a : command.args) {
        std::string shown;
        if (previous == "--session" || previous == "--accessToken" || previous == "--clientToken")
            shown = kRedacted;
        else if (a.starts_with("-Dezu.token="))
            shown = fmt::format("-Dezu.token={}", kRedacted);
        else
            shown = utf8_lossy(a);
        out += fmt::format("  {}\n", shown);
        previous = a;
    }
    return mask.apply(out);
}

Result<GameLog> open_game_log_for_reading(const fs::path& path) {
    Fd fd = TRY(open_log_for_reading(path));
    return GameLog{path, std::make_shared<const Fd>(std::move(fd))};
}

Error open_refusal(std::string_view what, const fs::path& path, const Error& e) {
    const std::optional<int> err = e.sys_errno();
    const std::string cause = err == ELOOP ? "на его месте ссылка, которую не убрать"
                              : err == EISDIR                 ? "на его месте папка"
                              : err == EACCES || err == EPERM ? "нет прав"
                                                              : e.to_string();
    return Error(fmt::format("Не удалось открыть {} {}: {}", what, path.native(), cause));
}

std::expected<SpawnedGame, SpawnError> spawn_minecraft(const JavaCommand& command,
                                                       const fs::path& game_dir,
                                                       const SecretMask& mask,
                                                       std::shared_ptr<GameTelemetry> telemetry) {
    if (auto w =
            write_atomic(game_dir / "jvm_args.txt", command_record_text(command, game_dir, mask));
        !w) {
        // On a full disk the game could not write its log either: it would
        // die at once with nothing to show for it.
        if (const auto err = w.error().sys_errno(); err == ENOSPC || err == EDQUOT) {
            return std::unexpected(
                SpawnError{std::move(w.error()).context("write jvm_args.txt"), false});
        }
        log_line("warn: ", fmt::format("write jvm_args.txt failed: {}", w.error().to_string()));
    }

    const fs::path log = game_dir / "minecraft.log";
    auto opened = open_game_log(game_dir, log);
    if (!opened) {
        const std::optional<int> err = opened.error().sys_errno();
        if (err == EISDIR || err == ELOOP || err == EACCES || err == EPERM)
            return std::unexpected(
                SpawnError{open_refusal("лог игры", log, opened.error()), false});
        return std::unexpected(SpawnError{
            std::move(opened.error()).context(fmt::format("open MC log {}", log.native())), false});
    }
    UniqueFd out_fd(opened->release());
    auto* out = &out_fd;
    auto err = duplicate_fd(*out);
    if (!err) {
        return std::unexpected(
            SpawnError{std::move(err.error()).context("dup MC log handle"), false});
    }
    auto reader = duplicate_fd(*out);
    if (!reader) {
        return std::unexpected(
            SpawnError{std::move(reader.error()).context("dup MC log handle"), false});
    }

    SpawnRequest req;
    req.program = command.program;
    req.args = command.args;
    req.working_dir = command.working_dir;
    req.env_remove = command.env_remove;
    req.stdout_fd = out->get();
    req.stderr_fd = err->get();
    auto child = spawn_process(req);
    if (!child) {
        child.error().error.context(fmt::format("spawn java (path: {})", command.program.native()));
        return std::unexpected(std::move(child.error()));
    }

    if (telemetry) start_telemetry(*telemetry, child->pid(), command, game_dir, mask);
    return SpawnedGame{std::move(*child),
                       GameLog{log, std::make_shared<const Fd>(reader->release())}};
}

std::optional<fs::path> mc_log_path(std::string_view instance_id) {
    auto dir = instance_dir(instance_id);
    if (!dir) return std::nullopt;
    return *dir / "profile" / "minecraft.log";
}

void mc_log_tail(const Sender<std::string>& lines, const GameLog& log, const SecretMask& mask,
                 std::stop_token stop, LogTailTiming timing) {
    if (!log.fd || stop.stop_requested()) return;
    uint64_t offset = 0;
    uint64_t last_size = 0;
    for (;;) {
        const std::optional<uint64_t> now = log_size(log);
        if (!now && last_size != 0) offset = 0;
        const uint64_t size = now.value_or(0);
        // Shrunk: the next start truncated it; its lines begin at 0 again.
        if (size < last_size) offset = 0;
        if (offset < size) {
            const bool receiver_alive = read_complete_lines(
                log.fd->get(), offset, [&](size_t consumed, std::string_view raw) {
                    if (!lines.send(mask.apply(utf8_lossy(strip_line_end(raw))))) return false;
                    offset += consumed;
                    return true;
                });
            if (!receiver_alive) return;
        }
        last_size = size;
        if (!pause(timing.poll, stop)) return;
    }
}

void mc_log_to_telemetry(const GameLog& log, GameTelemetry& telemetry, const SecretMask& mask,
                         std::stop_token stop, TelemetryCopyTiming timing) {
    if (!log.fd) return;
    // A stop during the first wait still leads to the last pass: a game
    // that ends that soon has written lines too.
    bool last = !pause(timing.first_wait, stop);
    uint64_t offset = 0;
    const auto hand_on = [&](std::string_view raw) {
        const std::string_view line = strip_line_end(raw);
        if (line.empty()) return true;
        return telemetry.game_line(unix_seconds_now(), mask.apply(utf8_lossy(line)));
    };
    for (;;) {
        if (!telemetry.running()) return;
        // Shorter than what was copied: the log was started afresh by
        // another game, whose lines are not this copy's. Reading it again
        // from its start would copy them once per earlier game.
        if (auto size = log_size(log); size && *size < offset) return;
        const bool alive =
            read_complete_lines(log.fd->get(), offset, [&](size_t consumed, std::string_view raw) {
                offset += consumed;
                return hand_on(raw);
            });
        if (!alive) return;
        if (last) {
            // The game has ended: a last line without its line end is
            // complete too (shorter than kMaxLogLine, or it would have gone).
            std::string rest(kMaxLogLine, '\0');
            size_t got = 0;
            while (got < rest.size()) {
                auto n = read_some_at(log.fd->get(), std::span(rest).subspan(got), offset + got);
                if (!n || *n == 0) break;
                got += *n;
            }
            rest.resize(got);
            if (!rest.empty()) (void)hand_on(rest);
            return;
        }
        last = !pause(timing.pass, stop);
    }
}

} // namespace ezu
