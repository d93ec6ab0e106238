#include "sync/events.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/fs.h"

namespace ezu {

void send_status(const SyncSender& tx, std::string text) {
    (void)tx.send(sync_event::Status{std::move(text)});
}

namespace {

constexpr size_t kLogBuffer = 4 * 1024;

struct PackLog {
    std::filesystem::path path;
    std::optional<BufferedWriter> file;
    // The open file's descriptor, to tell whether it still has a name.
    int raw = -1;
};

// A log whose folder was removed (a cancelled play's roll-back) has no name
// left: lines written to it would be lost.
bool unlinked(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

std::mutex g_log_mutex;
// Never destroyed: a sync still running when the program ends may write a
// line after the statics are torn down, and each line is already flushed.
PackLog& g_log = *new PackLog;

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
    if (!g_log.file || g_log.path != path || unlinked(g_log.raw)) {
        // The instance folder is the root: a link planted at the log or in
        // place of the pack folder never redirects the lines elsewhere, and
        // a FIFO there never holds the sync (both give way to a fresh file).
        // Close-on-exec like every descriptor core opens: the game never
        // inherits the log, which is the user's alone.
        const auto root = pack_dir.parent_path();
        if (!make_dirs_beneath(root, pack_dir, 0700)) return;
        auto fd = open_log_beneath(root, path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!fd) return;
        // A log left by an earlier version keeps its mode otherwise.
        (void)set_fd_mode(fd->get(), 0600);
        g_log.file.reset(); // writes out the previous folder's lines
        g_log.raw = fd->get();
        g_log.file.emplace(std::move(*fd), kLogBuffer);
        g_log.path = path;
    }
    // The log is best effort: a line that cannot be written is dropped.
    // Each line goes out whole before the call returns, so a run that is
    // killed or hangs leaves everything it did up to then.
    (void)g_log.file->write(fmt::format("[{}] {}\n", stamp, message));
    (void)g_log.file->flush();
}

void flush_launcher_log() {
    std::lock_guard lock(g_log_mutex);
    if (g_log.file) (void)g_log.file->flush();
}

std::string format_size(uint64_t bytes) {
    constexpr uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
    if (bytes < kKb) return fmt::format("{} Б", bytes);
    if (bytes < kMb) return fmt::format("{:.1f} КБ", static_cast<double>(bytes) / kKb);
    if (bytes < kGb) return fmt::format("{:.1f} МБ", static_cast<double>(bytes) / kMb);
    return fmt::format("{:.1f} ГБ", static_cast<double>(bytes) / kGb);
}

} // namespace ezu
