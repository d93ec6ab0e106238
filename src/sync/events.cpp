#include "sync/events.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace ezu {

void send_status(const SyncSender& tx, std::string text) {
    (void)tx.send(sync_event::Status{std::move(text)});
}

namespace {

struct PackLog {
    std::filesystem::path path;
    std::FILE* file = nullptr;
    std::vector<char> buffer;

    void close() {
        if (file) {
            std::fflush(file);
            std::fclose(file);
            file = nullptr;
        }
    }
};

std::mutex g_log_mutex;
PackLog g_log;

uint64_t unix_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

} // namespace

void launcher_log(const std::filesystem::path& pack_dir, std::string_view message) {
    const auto path = pack_dir / "launcher.log";
    const auto stamp = unix_millis();
    std::lock_guard lock(g_log_mutex);
    if (!g_log.file || g_log.path != path) {
        std::error_code ec;
        std::filesystem::create_directories(pack_dir, ec);
        // "e": close-on-exec, so the game never inherits the log.
        std::FILE* f = std::fopen(path.c_str(), "ae");
        if (!f) return;
        g_log.close();
        g_log.buffer.assign(64 * 1024, 0);
        std::setvbuf(f, g_log.buffer.data(), _IOFBF, g_log.buffer.size());
        g_log.file = f;
        g_log.path = path;
    }
    std::string line = fmt::format("[{}] {}\n", stamp, message);
    std::fwrite(line.data(), 1, line.size(), g_log.file);
}

void flush_launcher_log() {
    std::lock_guard lock(g_log_mutex);
    if (g_log.file) std::fflush(g_log.file);
}

std::string format_size(uint64_t bytes) {
    constexpr uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
    if (bytes < kKb) return fmt::format("{} B", bytes);
    if (bytes < kMb) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kKb);
    if (bytes < kGb) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMb);
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGb);
}

} // namespace ezu
