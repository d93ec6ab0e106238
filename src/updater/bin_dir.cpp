/*
 * Finds the install folder around the running executable and keeps the updater's small state files
 * in it. The path from `current_exe` goes to `locate_bin_dir`, and the folder that comes out is
 * the base for the state files, builds and locks named here. State lives in files, not in memory,
 * so that separate processes can see it: text is read through `read_trimmed_file` and replaced
 * through `write_file_atomic`. Of the two lock files, `.update.lock` is acquired with a stop token
 * to cancel the wait, while `running.lock` is merely tried, because its being taken is itself the
 * answer.
 */
#include "updater/bin_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "launcher_version.h"

namespace ezu::updater {

const std::string_view kRunningVersion = kLauncherVersion;

namespace fs = std::filesystem;

// The ranges are spelled out, so the locale plays no part and bytes from 0x80 up fail. With '/'
// refused, the version stays a single path component: "1.2.0+b3" passes, "../x" stops at the
// slash.
bool is_safe_version(std::string_view version) {
    if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
    for (char c : version) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool is_bin_dir(const fs::path& dir) {
    std::error_code ec;
    // The two state files are asked for first; the folder is listed when neither is there.
    if (fs::exists(dir / "staged.txt", ec) || fs::exists(dir / "current.txt", ec)) return true;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::string name = it->path().filename().string();
        // "launcher-core" does not begin with "core-", so a build's own folder is not taken for
        // the bin folder because of the executable in it.
        if (is_valid_utf8(name) && name.starts_with(kCorePrefix)) return true;
    }
    return false;
}

// Works for an executable in the bin folder and for one a level below. For
// /opt/e/core-1.2/launcher-core, the folder core-1.2 normally holds no state file and no "core-"
// entry, so its parent /opt/e is the answer.
Result<fs::path> locate_bin_dir(const fs::path& exe) {
    if (const char* env = std::getenv("EZU_BIN_DIR"); env != nullptr && *env != '\0') {
        std::error_code ec;
        fs::path canonical = fs::canonical(env, ec);
        return ec ? fs::path(env) : canonical;
    }
    fs::path dir = exe.parent_path();
    if (dir.empty()) return failf("cannot determine bin dir for {}", exe.native());
    if (is_bin_dir(dir)) return dir;
    fs::path parent = dir.parent_path();
    // The parent of "/" is "/" itself, so equality means there is no level left to go up.
    if (parent.empty() || parent == dir)
        return failf("cannot determine bin dir for {}", exe.native());
    return parent;
}

std::optional<std::string> read_trimmed_file(const fs::path& dir, std::string_view name) {
    auto text = read_file_capped(dir / name, 64 * 1024);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::string(trim_unicode(*text));
}

bool is_quarantined(const fs::path& bin, std::string_view version) {
    auto text = read_trimmed_file(bin, "quarantine.txt");
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Whole lines are compared, so an entry "1.2.0" does not block "1.2". Trimming also takes
        // off a '\r' left by CRLF line ends.
        if (trim_unicode(line) == version) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

Result<void> add_to_quarantine(const fs::path& bin, std::string_view version) {
    if (is_quarantined(bin, version)) return {};
    std::string text = read_trimmed_file(bin, "quarantine.txt").value_or("");
    // Reading trimmed off the final newline, so one goes back before the new entry: "1.0\n" is
    // read as "1.0" and written as "1.0\n1.1\n".
    if (!text.empty()) text += '\n';
    text += version;
    text += '\n';
    return write_text_atomic(bin, "quarantine.txt", text);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
    fs::path parent = target.parent_path();
    // A bare file name has an empty parent; there is no folder to create then.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(Error::from_errno("", ec.value())
                                       .context(fmt::format("create {}", parent.native())));
        }
    }
    if (auto written = write_atomic(target, bytes); !written) {
        return std::unexpected(
            std::move(written.error()).context(fmt::format("write {}", target.native())));
    }
    return {};
}

Result<void> write_text_atomic(const fs::path& dir, std::string_view name, std::string_view text) {
    return write_file_atomic(dir / name, text);
}

// Joins the version in unchecked, so `is_safe_version` must already hold for text from outside.
fs::path core_exe_path(const fs::path& bin, std::string_view version) {
    return bin / fmt::format("{}{}", kCorePrefix, version) / kCoreExeName;
}

fs::path host_exe_path(const fs::path& bin) {
    return bin / kHostExeName;
}

std::string updater_sha256_hex(std::string_view bytes) {
    return sha256_hex(bytes);
}

Result<std::string> updater_sha256_file(const fs::path& path) {
    auto fd = TRY(Fd::open(path, O_RDONLY));
    auto hex = sha256_fd_hex(fd.get());
    if (!hex) return std::unexpected(std::move(hex.error()).context("read exe"));
    return hex;
}

namespace {
// Makes a path absolute and folds "." and ".." by text alone. Symbolic links are not resolved, so
// a link and its target count as different paths in the comparisons below.
fs::path normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    return abs.lexically_normal();
}
} // namespace

// Walks both paths in step; "/a/bin/" and "/a/bin" match, since the empty last component is
// skipped on either side.
bool same_path(const fs::path& a, const fs::path& b) {
    fs::path x = normal(a), y = normal(b);
    auto xi = x.begin(), yi = y.begin();
    for (; xi != x.end() && yi != y.end(); ++xi, ++yi) {
        if (xi->empty() && yi->empty()) continue;
        if (*xi != *yi) return false;
    }
    // A trailing separator leaves an empty last component.
    while (xi != x.end() && xi->empty())
        ++xi;
    while (yi != y.end() && yi->empty())
        ++yi;
    return xi == x.end() && yi == y.end();
}

// Each component of `dir` must open `inner` in the same order. The folder itself counts as within,
// and "/a/bin2/x" is not inside "/a/bin", as "bin2" and "bin" differ as whole components.
bool path_within(const fs::path& inner, const fs::path& dir) {
    fs::path x = normal(inner), d = normal(dir);
    auto xi = x.begin();
    for (auto di = d.begin(); di != d.end(); ++di) {
        if (di->empty()) continue;
        if (xi == x.end() || *xi != *di) return false;
        ++xi;
    }
    return true;
}

Result<fs::path> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error::from_errno("readlink /proc/self/exe", ec.value()));
    return exe;
}

Result<void> write_health_marker(const fs::path& bin,
                                 std::optional<std::string_view> launch_version,
                                 int64_t unix_seconds) {
    std::string version(kRunningVersion);
    if (launch_version && is_valid_utf8(*launch_version)) {
        std::string_view trimmed = trim_unicode(*launch_version);
        // The text comes from the environment and becomes part of a file name, hence the check
        // before it replaces the running version.
        if (!trimmed.empty() && is_safe_version(trimmed)) version = trimmed;
    }
    // The marker comes first: when writing it fails, TRY returns here and "launching.txt" stays in
    // place.
    TRY(write_text_atomic(bin, fmt::format("healthy-{}.txt", version),
                          fmt::format("{}", unix_seconds < 0 ? 0 : unix_seconds)));
    (void)remove_file(bin / "launching.txt");
    return {};
}

void mark_running_build_healthy() {
    auto exe = current_exe();
    if (!exe) return;
    auto bin = locate_bin_dir(*exe);
    if (!bin) return;
    // Only an install has a host program to read the marker; a build tree
    // would otherwise get markers written into the folder above it.
    std::error_code ec;
    if (!fs::exists(host_exe_path(*bin), ec)) return;
    const char* env = std::getenv("EZU_LAUNCH_VERSION");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    auto written = write_health_marker(
        *bin, env != nullptr ? std::optional<std::string_view>(env) : std::nullopt, seconds);
    if (!written) {
        log_line("updater: ",
                 fmt::format("write healthy marker failed: {}", written.error().to_string()));
    }
}

Result<FileLock> lock_bin_dir(const fs::path& bin, std::stop_token stop) {
    std::error_code ec;
    // An error in creating the folder is not reported from here; the caller gets the outcome of
    // the acquire.
    fs::create_directories(bin, ec);
    return FileLock::acquire(bin / ".update.lock", std::move(stop));
}

// The caller has to keep the returned lock alive for as long as it wants to count as running.
std::optional<FileLock> hold_running_lock() {
    auto exe = current_exe();
    if (!exe) return std::nullopt;
    auto bin = locate_bin_dir(*exe);
    std::error_code ec;
    if (!bin || !fs::exists(host_exe_path(*bin), ec)) return std::nullopt;
    auto lock = FileLock::try_acquire(*bin / "running.lock");
    if (!lock || !lock->held()) return std::nullopt;
    return std::move(*lock);
}

// The reverse test of `hold_running_lock`: a try that succeeds as a call but does not get the lock
// means somebody else has it. A missing file or a failed try counts as not running.
bool launcher_running(const fs::path& bin) {
    std::error_code ec;
    if (!fs::exists(bin / "running.lock", ec)) return false;
    auto lock = FileLock::try_acquire(bin / "running.lock");
    return lock && !lock->held();
}

} // namespace ezu::updater
