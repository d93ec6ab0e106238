/*
 * Keeps the process-wide telemetry state and writes samples, events and game lines into its
 * session folder. A game's reports go through an adapter that holds the state weakly and passes
 * each report to the free functions here, which lock the state's mutex and append to a file.
 * Samples take a longer way: they wait in the state until a flush moves them out, formats them and
 * writes them together. The published pointer has a mutex of its own, apart from the state's.
 */
#include "diagnostics/telemetry.h"

#include <fcntl.h>

#include <bit>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/fs.h"
#include "diagnostics/path_scrub.h"
#include "json/writer.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

std::mutex g_slot_mutex;
// Readers get a copy of the pointer, so a state withdrawn while one of them works with it lives
// until that copy is dropped.
std::shared_ptr<TelemetryState> g_slot;

class StateGameTelemetry final : public GameTelemetry {
public:
    // None: the state published when the game starts.
    explicit StateGameTelemetry(std::weak_ptr<TelemetryState> given = {}, bool fixed = false)
        : given_(std::move(given)), fixed_(fixed) {}

    // Binds the adapter to a state. Until this has succeeded the other methods find no state:
    // events are dropped, and running() and game_line() give false.
    bool game_started(int32_t pid) override {
        std::shared_ptr<TelemetryState> state = fixed_ ? given_.lock() : telemetry_current();
        if (!state) return false;
        telemetry_game_started(*state, pid);
        // Weak: the log copy must not keep a withdrawn state alive.
        state_ = state;
        return true;
    }

    void event(std::string_view category, std::string_view level,
               std::string_view message) override {
        if (auto state = state_.lock()) telemetry_event(*state, category, level, message);
    }

    void game_ended(int32_t pid) override {
        if (auto state = state_.lock()) telemetry_game_ended(*state, pid);
    }

    // Tells whether the bound state is still alive, not whether the game is: game_ended() does not
    // change the answer.
    bool running() override { return !state_.expired(); }

    bool game_line(int64_t unix_seconds, std::string line) override {
        auto state = state_.lock();
        if (!state) return false;
        telemetry_game_line(*state, unix_seconds, std::move(line));
        return true;
    }

private:
    std::weak_ptr<TelemetryState> given_;
    // Tells a given state that is null or gone from no given state at all. Without it, such an
    // adapter would fall back to the published state.
    bool fixed_ = false;
    std::weak_ptr<TelemetryState> state_;
};

} // namespace

std::shared_ptr<TelemetryState> telemetry_current() {
    std::lock_guard lock(g_slot_mutex);
    return g_slot;
}

void telemetry_publish(std::shared_ptr<TelemetryState> state) {
    std::lock_guard lock(g_slot_mutex);
    g_slot = std::move(state);
}

std::string telemetry_session_id(std::chrono::system_clock::time_point now) {
    auto since = now.time_since_epoch();
    // A negative count would turn into a huge number in the unsigned casts below.
    if (since.count() < 0) since = {};
    const auto ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    const auto ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // Five seconds after the epoch is 5000000000 ns, or 0x12a05f200: the low half is 0x2a05f200,
    // and the high half 1 rotates to 0x2000. Their XOR is 0x2a05d200, so the id is
    // "s0000000000001388-2a05d200".
    const uint32_t mix = static_cast<uint32_t>(ns) ^ std::rotl(static_cast<uint32_t>(ns >> 32), 13);
    return fmt::format("s{:016x}-{:08x}", ms, mix);
}

namespace {

// Appends (or, with `truncate`, writes) the bytes to a file only the user
// may read; a link or a FIFO planted at its name gives way to a fresh file.
void write_private(const fs::path& file, std::string_view bytes, bool truncate = false) {
    // The file is opened anew for each write, so one removed in between is created again by the
    // next.
    auto fd = open_log_beneath(file.parent_path(), file,
                               O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0600);
    if (!fd) return;
    (void)write_all(fd->get(), bytes);
}

// JSON has no form for NaN or infinity, so such a value becomes null and the rest of the sample is
// kept.
json::Document number_or_null(double v) {
    return std::isfinite(v) ? json::Document(v) : json::Document(nullptr);
}

} // namespace

std::string metric_line(const MetricSample& m) {
    json::Document doc;
    doc["ts"] = m.ts;
    doc["cpu_total_pct"] = number_or_null(m.cpu_total_pct);
    doc["ram_free_mb"] = m.ram_free_mb;
    doc["ram_used_mb"] = m.ram_used_mb;
    doc["launcher_cpu_pct"] = number_or_null(m.launcher_cpu_pct);
    doc["launcher_ram_mb"] = m.launcher_ram_mb;
    doc["mc_cpu_pct"] = m.mc_cpu_pct ? number_or_null(*m.mc_cpu_pct) : json::Document(nullptr);
    doc["mc_ram_mb"] = m.mc_ram_mb ? json::Document(*m.mc_ram_mb) : json::Document(nullptr);
    return json::write_compact(doc).value_or(std::string());
}

void flush_metrics(TelemetryState& state) {
    std::vector<MetricSample> samples;
    std::filesystem::path folder;
    {
        // The first lock covers only the swap and the copy of the folder, so whoever adds samples
        // does not wait while the lines are formatted. The mutex is not recursive, and this block
        // must end before it is taken again for the write.
        std::lock_guard lock(state.mutex);
        samples.swap(state.pending);
        folder = state.folder;
    }
    if (samples.empty()) return;
    std::string text;
    for (const MetricSample& m : samples)
        text += metric_line(m) + '\n';
    // The uploader reads the file while it grows; the mutex keeps whole
    // lines together with the event writer's.
    std::lock_guard lock(state.mutex);
    write_private(folder / "metrics.jsonl", text);
}

void telemetry_event(TelemetryState& state, std::string_view category, std::string_view level,
                     std::string_view message) {
    // Taken before waiting for the lock, so it is the time of the event and not of the write.
    const int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    json::Document doc;
    doc["ts"] = ts;
    doc["category"] = std::string(category);
    doc["level"] = std::string(level);
    // Held from here to the end, because the scrub reads the state's folder and the append must
    // not mix with another thread's.
    std::lock_guard lock(state.mutex);
    doc["msg"] = telemetry_scrub(state.folder).apply(message);
    auto line = json::write_compact(doc);
    if (!line) return; // text that is not UTF-8 is not written
    write_private(state.folder / "events.jsonl", *line + '\n');
}

void telemetry_game_started(TelemetryState& state, int32_t pid) {
    std::lock_guard lock(state.mutex);
    state.game_pid = pid;
}

void telemetry_game_ended(TelemetryState& state, int32_t pid) {
    std::lock_guard lock(state.mutex);
    // With 200 recorded, the late end of game 100 changes nothing; with no id recorded the
    // comparison is false too.
    if (state.game_pid == pid) state.game_pid.reset();
}

void telemetry_game_line(TelemetryState& state, int64_t unix_seconds, std::string line) {
    std::lock_guard lock(state.mutex);
    write_private(
        state.folder / "minecraft.log",
        fmt::format("[{}] {}\n", unix_seconds, telemetry_scrub(state.folder).apply(line)));
    // Comes last because it moves the line away, which the scrub above still reads. The lock taken
    // at the top is the one this call requires.
    push_recent_game_line(state, unix_seconds, std::move(line));
}

std::shared_ptr<GameTelemetry> game_telemetry() {
    return std::make_shared<StateGameTelemetry>();
}

std::shared_ptr<GameTelemetry> game_telemetry(const std::shared_ptr<TelemetryState>& state) {
    return std::make_shared<StateGameTelemetry>(state, true);
}

void push_recent_game_line(TelemetryState& state, int64_t unix_seconds, std::string line) {
    // Dropping before adding keeps the bound exact: at 5000 lines the oldest goes, the new one
    // arrives and the size is 5000 again.
    if (state.recent_game_lines.size() >= kRecentGameLinesMax) state.recent_game_lines.pop_front();
    state.recent_game_lines.emplace_back(unix_seconds, std::move(line));
}

} // namespace ezu
