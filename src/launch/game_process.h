// Starting the game and following its log. `spawn_minecraft` records the
// command in "jvm_args.txt" in the game folder, sends the game's standard
// output and error into one fresh "minecraft.log" there and starts java.
// Two readers follow that log while the game runs, each a job body the
// caller runs with a stop token: `mc_log_tail` hands each complete line to
// the application, `mc_log_to_telemetry` hands each line to the game's
// telemetry (launch/game_telemetry.h). Both read the file the game writes
// into through a descriptor, never by its name again: whatever the game or
// a mod puts at that name later (a FIFO, say) neither stops nor misleads
// them, and no open of the log ever waits.
//
// Promises: the session token never appears in the clear in anything
// written or handed on here. `SecretMask` replaces every occurrence of each
// secret value (as a separate argument, after "=", or inside any text) by
// "***REDACTED***" in "jvm_args.txt", in the lines the tail hands on and in
// the telemetry copy; the process itself gets its arguments unchanged.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/fs.h"
#include "core/game_telemetry.h"
#include "launch/command.h"
#include "platform/process.h"

namespace ezu {

inline constexpr std::string_view kRedacted = "***REDACTED***";

// Replaces secret values wherever they occur.
class SecretMask {
public:
    SecretMask() = default;
    // Empty values are ignored.
    explicit SecretMask(std::vector<std::string> secrets);
    std::string apply(std::string_view text) const;
    bool empty() const { return secrets_.empty(); }

private:
    std::vector<std::string> secrets_;
};

// The text of "jvm_args.txt": four header lines, then "  {arg}" per
// argument. The value after "--session", "--accessToken" or "--clientToken"
// and the value of "-Dezu.token=" are redacted whatever they are, and so is
// every secret of the mask.
std::string command_record_text(const JavaCommand& command, const std::filesystem::path& game_dir,
                                const SecretMask& mask);

// The game's log as its readers follow it: the very file the game writes
// into, read by position through a descriptor of its own (the game's writes
// go on where they were). Copies share the descriptor.
struct GameLog {
    std::filesystem::path path;
    std::shared_ptr<const Fd> fd;
};

// An existing log opened for its readers (never waiting, never through a
// link, only a regular file).
Result<GameLog> open_game_log_for_reading(const std::filesystem::path& path);

// A file of the launch that cannot be opened (the instance's locks, the
// game's log) for what stands in its place, in the player's words: "Не
// удалось открыть {what} {path}: на его месте папка" (or "ссылка, которую
// не убрать", "нет прав"); any other failure keeps its own text.
Error open_refusal(std::string_view what, const std::filesystem::path& path, const Error& e);

struct SpawnedGame {
    ChildProcess process;
    GameLog log;
};

// Writes "jvm_args.txt" (a failure is logged and ignored, except a full
// disk: "write jvm_args.txt" with ENOSPC, and java is not started), opens
// game_dir/"minecraft.log" truncated (anything but a regular file or a
// folder at that name is replaced by a fresh file first; a folder, which may
// hold what the player keeps, stays and is told as open_refusal tells it,
// "лог игры"; other failures "open MC log {}"), duplicates
// it for standard error ("dup MC log handle") and starts the command
// ("spawn java (path: {})"). With a telemetry that is running it reports
// the game's process id and two events; the copy of the log is the
// caller's job (`mc_log_to_telemetry`), through the log returned here.
std::expected<SpawnedGame, SpawnError>
spawn_minecraft(const JavaCommand& command, const std::filesystem::path& game_dir,
                const SecretMask& mask, std::shared_ptr<GameTelemetry> telemetry = nullptr);

// The instance's game log: instance folder, "profile", "minecraft.log".
// None for an id that names no instance folder.
std::optional<std::filesystem::path> mc_log_path(std::string_view instance_id);

struct LogTailTiming {
    std::chrono::milliseconds poll{200};
};

// Longest line handed on; a longer run without a line end is handed on in
// pieces of this size, so no line can take unbounded memory.
inline constexpr size_t kMaxLogLine = size_t{64} << 10;

// Job body: sends every complete line of the log (without "\n" and "\r",
// invalid UTF-8 replaced, secrets masked) until `stop` is asked for or the
// receiver is gone. A log that shrinks (the next start truncated it) is
// read again from its start.
void mc_log_tail(const Sender<std::string>& lines, const GameLog& log, const SecretMask& mask,
                 std::stop_token stop, LogTailTiming timing = {});

struct TelemetryCopyTiming {
    std::chrono::milliseconds first_wait{800};
    std::chrono::milliseconds pass{500};
};

// Job body for one game: hands each complete, non-empty line of its log
// (invalid UTF-8 replaced, secrets masked) with its Unix seconds to the
// telemetry, each line once. The owner asks `stop` once the game has
// ended: a last pass then copies what the log holds by then (a last line
// without its line end too) and the copy ends. It also ends once the
// telemetry has stopped, and when the log has shrunk below what was
// copied: then it holds another game's lines, which are that game's copy
// to make.
void mc_log_to_telemetry(const GameLog& log, GameTelemetry& telemetry, const SecretMask& mask,
                         std::stop_token stop, TelemetryCopyTiming timing = {});

} // namespace ezu
