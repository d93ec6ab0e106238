/*
 * Reads the recorded install folder, decides whether it may serve as a root, and clears
 * temporaries that interrupted writes left behind. The path goes through two filters:
 * registry_install_location checks the text, then recorded_install_root asks mover::root_refusal
 * about the folder itself. Callers that skip the second step get a path nobody has vetted as a
 * root. The cleanup works separately, on the names next to the record.
 */
#include "platform/install_location.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "platform/folder_mover.h"
#include "platform/known_folders.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// The registry value was read through a buffer of this size; a longer value
// did not fit and counted as missing.
constexpr size_t kRecordLimit = 2048;

// The process id in a temporary's name ".InstallLocation.<pid>-<n>.tmp"
// (write_atomic's form); none for any other name.
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view record) {
    const std::string head = fmt::format(".{}.", record);
    if (!name.starts_with(head) || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_prefix(head.size());
    name.remove_suffix(4);
    // For ".InstallLocation.4711-2.tmp" the text left here is "4711-2", so the dash is at 4 and
    // the process id is 4711.
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
    const auto digits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    // A number too large for pid_t sets ec. Zero must not pass either, since kill would take it to
    // mean the caller's own process group.
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

bool process_runs(pid_t pid) {
    // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but
    // belongs to someone else, so it counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

bool is_plain_path_text(std::string_view text) {
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fall below 0x20;
        // the cast keeps non-ASCII paths acceptable.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::optional<fs::path> install_location_file() {
    auto folders = app_data_folders();
    if (!folders) return std::nullopt;
    return folders->roaming / "ezu-launcher" / "InstallLocation";
}

std::optional<fs::path> registry_install_location() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    auto text = read_file_capped(*file, kRecordLimit);
    if (!text) return std::nullopt;
    std::string& s = *text;
    // Only one line end is removed: "/opt/ezu\r\n" becomes "/opt/ezu", while a second newline or a
    // lone carriage return stays and makes the text check refuse the record.
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
        if (!s.empty() && s.back() == '\r') s.pop_back();
    }
    // A NUL would silently cut the path short at every system call, and a
    // line end would split it in every list of paths.
    if (s.empty() || !is_plain_path_text(s)) return std::nullopt;
    return fs::path(std::move(s));
}

std::optional<fs::path> recorded_install_root() {
    auto record = registry_install_location();
    if (!record) return std::nullopt;
    auto why = mover::root_refusal(*record);
    if (!why) return record;
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard guard(lock);
    // The set is keyed by path, so a record that changes to another refused folder is logged
    // again. The mutex covers callers on different threads.
    if (told.insert(record->native()).second) {
        log_line(
            "install-location: ",
            fmt::format("Папка {} не принята как папка лаунчера: {}. Лаунчер работает с папкой "
                        "по умолчанию, ничего не удалено.",
                        record->string(), *why));
    }
    return std::nullopt;
}

void remove_install_location_leftovers() {
    auto file = install_location_file();
    if (!file) return;
    const std::string record = file->filename().native();
    std::error_code ec;
    // A folder that is missing or cannot be read sets ec, which ends the loop without an
    // exception.
    for (auto it = fs::directory_iterator(file->parent_path(), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        auto writer = temporary_writer(name, record);
        if (!writer || process_runs(*writer)) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (auto r = remove_file(it->path()); !r) {
            log_line("install-location: ", r.error().to_string());
        } else {
            log_line("install-location: ", fmt::format("removed the leftover {}", name));
        }
    }
}

} // namespace ezu
