// How a game's end reads: the words for its exit code, the tail of its log
// and the report to open after a crash; and the watcher that wakes the
// frame the moment the game ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/play.h"
#include "app/view/play.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "launch/game_process.h"
#include "platform/process.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kTailLines = 40;
// The tail is taken from at most this much of the log's end.
constexpr std::streamoff kTailBytes = std::streamoff{1} << 20;
// Crash reports older than this belong to an earlier run.
constexpr auto kFileTimeSlack = 2s;

constexpr std::string_view kEmptyLogText = "<minecraft.log пуст или отсутствует>";

} // namespace

std::string game_end_words(int code) {
    // The exit code as the game's own number: a code above 2^31 - 1 shows
    // as a negative one, as Java reports it.
    const auto shown = static_cast<int32_t>(code);
    struct Signal {
        int number;
        std::string_view words;
    };
    // The signals a game dies of in practice; the kernel's out-of-memory
    // killer sends the first.
    static constexpr Signal kSignals[] = {
        {9, "Minecraft принудительно остановлен системой (сигнал 9) — возможно, не хватило "
            "памяти"},
        {15, "Minecraft остановлен системой (сигнал 15)"},
        {11, "Minecraft упал: ошибка доступа к памяти (сигнал 11)"},
        {6, "Minecraft аварийно прервал работу (сигнал 6)"},
    };
    if (shown > 128 && shown < 128 + 65) {
        const int number = shown - 128;
        for (const Signal& s : kSignals)
            if (s.number == number) return std::string(s.words);
        return fmt::format("Minecraft прерван сигналом {}", number);
    }
    return fmt::format("Minecraft упал (код {})", shown);
}

void game_watcher(std::stop_token stop, int pid) {
    // Looks again every half second so that the application's end stops it.
    while (!stop.stop_requested()) {
        auto ended = wait_for_exit_unowned(pid, std::chrono::milliseconds(500));
        if (!ended) {
            log_line("watcher: ", fmt::format("pid {}: {}", pid, ended.error().to_string()));
            return;
        }
        if (*ended) {
            log_line("watcher: ", fmt::format("pid {} exited", pid));
            return;
        }
    }
}

std::string game_log_tail(const std::optional<fs::path>& log) {
    if (!log) return std::string(kEmptyLogText);
    // Read through one descriptor opened without waiting and without
    // following a link: a FIFO the game or a mod put at the log's name
    // would hold this read (and the end of the play) until a writer came,
    // and a folder in its place would report any size at all.
    auto fd = open_log_for_reading(*log);
    if (!fd) return std::string(kEmptyLogText);
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || st.st_size < 0) return std::string(kEmptyLogText);
    const off_t size = st.st_size;
    const off_t from = size > kTailBytes ? size - kTailBytes : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd->get(), text.data() + got, text.size() - got,
                                  from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    // A cut start is no line of its own.
    if (from > 0) {
        const size_t first_end = text.find('\n');
        text.erase(0, first_end == std::string::npos ? text.size() : first_end + 1);
    }
    if (!is_valid_utf8(text)) return std::string(kEmptyLogText);

    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    std::string tail;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i != first) tail += '\n';
        tail += lines[i];
    }
    return tail.empty() ? std::string(kEmptyLogText) : tail;
}

namespace {
constexpr std::string_view kCrashReports = "crash-reports";
} // namespace

std::optional<fs::path> crash_report_to_open(const fs::path& game_dir,
                                             const std::optional<fs::path>& game_log,
                                             std::chrono::system_clock::time_point started) {
    std::optional<fs::path> newest;
    std::chrono::system_clock::time_point newest_time{};
    std::error_code ec;
    fs::directory_iterator it(game_dir / kCrashReports, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".txt") continue;
        std::error_code time_ec;
        auto written = it->last_write_time(time_ec);
        if (time_ec) continue;
        const auto when = std::chrono::file_clock::to_sys(written);
        // File times may be coarser than the clock: a little slack.
        if (when + kFileTimeSlack < started) continue;
        if (!newest || when > newest_time) {
            newest = it->path();
            newest_time = when;
        }
    }
    if (newest) return newest;
    const fs::path latest = game_dir / "logs" / "latest.log";
    if (fs::exists(latest, ec)) return latest;
    if (game_log && fs::exists(*game_log, ec)) return game_log;
    return std::nullopt;
}

bool is_crash_report(const fs::path& chosen) {
    return chosen.parent_path().filename() == kCrashReports;
}

} // namespace ezu::app
