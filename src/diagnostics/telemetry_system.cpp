/*
 * Reads the machine's and a process's figures from /proc and a few system calls, and turns pairs
 * of readings into percentages. Text files are read whole and searched line by line by small
 * helpers, which give empty text or 0 for what is missing. The snapshot is built once per call,
 * while the CPU readers return raw running counters: the caller keeps the earlier reading and
 * passes both to the percentage functions. Nothing is cached between calls.
 */
#include "diagnostics/telemetry_system.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "launcher_version.h"

namespace ezu {

namespace {

// Reads to the end of the stream rather than by file size, because /proc files report a size of 0.
// A file that can't be opened gives an empty string.
std::string read_small(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Quotes are stripped along with white space, so the quoted values of os-release come out bare.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                          s.front() == '\r' || s.front() == '"'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                          s.back() == '\r' || s.back() == '"'))
        s.remove_suffix(1);
    return s;
}

// "key: value" or "key=value" lines: the value of the first line of `key`.
std::string field_of(const std::string& text, std::string_view key, char sep) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first separator, so later ones stay in the value. The key must match whole
        // after trimming; a prefix isn't enough.
        auto at = line.find(sep);
        if (at == std::string::npos) continue;
        if (trim(std::string_view(line).substr(0, at)) == key) {
            return std::string(trim(std::string_view(line).substr(at + 1)));
        }
    }
    return {};
}

// The parse stops at the unit: "16384000 kB" gives 16384000 × 1024 = 16777216000 bytes. A missing
// field gives 0.
uint64_t kib_field(const std::string& meminfo, std::string_view key) {
    std::string v = field_of(meminfo, key, ':');
    return std::strtoull(v.c_str(), nullptr, 10) * 1024;
}

// (physical, logical) core counts from /proc/cpuinfo.
std::pair<uint64_t, uint64_t> core_counts(const std::string& cpuinfo) {
    // Core ids repeat across sockets, so a core is the pair of both ids, and hardware threads of
    // one core collapse into one entry. Two sockets of 4 cores with 2 threads each list 16
    // processors but 8 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    uint64_t logical = 0;
    std::string physical_id;
    std::istringstream in(cpuinfo);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find(':');
        if (at == std::string::npos) continue;
        auto key = trim(std::string_view(line).substr(0, at));
        auto value = std::string(trim(std::string_view(line).substr(at + 1)));
        if (key == "processor") ++logical;
        // Remembered for the "core id" line that follows it in the same processor's block.
        if (key == "physical id") physical_id = value;
        if (key == "core id") cores.emplace(physical_id, value);
    }
    // Used when no "processor" line was found; sysconf returns -1 on error, so the count is held
    // at 1 or more.
    if (logical == 0) logical = static_cast<uint64_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // Some architectures list no core ids; the physical count then equals the logical one.
    return {cores.empty() ? logical : cores.size(), logical};
}

// Takes the first variable that is set and valid UTF-8, so the record can hold it as it is.
std::string locale_text() {
    for (const char* name : {"LANG", "LC_ALL"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && is_valid_utf8(v)) return v;
    }
    return "unknown";
}

std::string exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

} // namespace

json::Document collect_system_info(std::string_view hwid, std::chrono::system_clock::time_point now,
                                   const PathScrub& scrub) {
    utsname names{};
    const bool have_uname = ::uname(&names) == 0;
    const std::string os_release = read_small("/etc/os-release");
    const std::string cpuinfo = read_small("/proc/cpuinfo");
    const std::string meminfo = read_small("/proc/meminfo");
    const auto [physical, logical] = core_counts(cpuinfo);
    const std::string exe = exe_path();
    uint64_t disk_free = 0;
    {
        std::string folder = std::filesystem::path(exe).parent_path().string();
        // Without a known executable path the free space is measured for the working directory.
        if (folder.empty()) folder = ".";
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) == 0) {
            // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
            // 26214400 blocks of 4096 bytes give 100; a partial GiB is dropped.
            disk_free = (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize) >> 30;
        }
    }
    const std::string mhz = field_of(cpuinfo, "cpu MHz", ':');

    json::Document doc;
    doc["os_name"] = "Linux";
    doc["os_version"] = field_of(os_release, "PRETTY_NAME", '=');
    doc["kernel_version"] = have_uname ? std::string(names.release) : std::string();
    // The key stays for the service's record; the machine's name is no
    // business of it.
    doc["host_name"] = std::string();
    doc["cpu_brand"] = field_of(cpuinfo, "model name", ':');
    doc["cpu_cores_physical"] = physical;
    doc["cpu_cores_logical"] = logical;
    // An absent field parses as 0, and "2400.123" becomes 2400.
    doc["cpu_freq_mhz"] = static_cast<uint64_t>(std::strtod(mhz.c_str(), nullptr));
    doc["ram_total_mb"] = kib_field(meminfo, "MemTotal") >> 20;
    doc["ram_available_mb"] = kib_field(meminfo, "MemAvailable") >> 20;
    doc["launcher_version"] = std::string(kLauncherVersion);
    doc["launcher_exe_path"] = scrub.apply(exe);
    doc["locale"] = locale_text();
    doc["disk_free_gb"] = disk_free;
    doc["displays"] = json::Document::array();
    doc["gpus"] = json::Document::array();
    doc["hwid"] = std::string(hwid);
    doc["collected_at"] =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Texts the kernel or a file gave that are not UTF-8 would make the
    // record unwritable: they go empty instead.
    for (auto& [key, value] : doc.items()) {
        if (value.is_string() && !is_valid_utf8(value.get_ref<const std::string&>())) value = "";
    }
    return doc;
}

std::optional<CpuTimes> read_cpu_times() {
    std::ifstream in("/proc/stat");
    std::string label;
    // The first line, labelled "cpu", sums all processors; the per-processor lines have a number
    // after the label.
    if (!(in >> label) || label != "cpu") return std::nullopt;
    CpuTimes t;
    // user nice system idle iowait irq softirq steal
    uint64_t v[8] = {};
    for (uint64_t& x : v)
        if (!(in >> x)) break;
    // Waiting for I/O counts as idle. For 100 0 50 800 40 0 10 0 the total is 1000, idle 840 and
    // busy 160.
    const uint64_t idle = v[3] + v[4];
    for (uint64_t x : v)
        t.total += x;
    t.busy = t.total - idle;
    return t;
}

std::optional<std::pair<uint64_t, uint64_t>> read_memory() {
    const std::string meminfo = read_small("/proc/meminfo");
    const uint64_t total = kib_field(meminfo, "MemTotal");
    if (total == 0) return std::nullopt;
    return std::pair{total, kib_field(meminfo, "MemAvailable")};
}

// None when the process is gone, since its stat then reads as empty. If just statm can't be read,
// the ticks are still returned with a memory size of 0.
std::optional<ProcessFigures> read_process(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = read_small((base + "/stat").c_str());
    // The command name may hold spaces and parentheses: fields start after
    // the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    ProcessFigures f;
    // state(3) ... utime(14) stime(15)
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14 || i == 15) f.cpu_ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
    std::ifstream statm(base + "/statm");
    uint64_t size = 0, resident = 0;
    if (statm >> size >> resident) {
        // statm counts pages: 25600 resident pages of 4096 bytes are 100 MiB.
        f.rss_bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    }
    return f;
}

double cpu_total_pct(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return std::numeric_limits<double>::quiet_NaN();
    // A busy count that went backwards is taken as 0, as the unsigned difference would wrap. From
    // 160 of 1000 to 410 of 2000 the result is 25.
    const double busy = after.busy >= before.busy ? double(after.busy - before.busy) : 0.0;
    return 100.0 * busy / double(after.total - before.total);
}

double process_cpu_pct(uint64_t ticks_before, uint64_t ticks_after,
                       std::chrono::nanoseconds elapsed) {
    // Fewer ticks than before means the pid now belongs to another process, so the two readings
    // have no common base.
    if (elapsed.count() <= 0 || ticks_after < ticks_before) return 0;
    // At 100 ticks per second, 250 ticks are 2.5 s of processor time; over 5 s that is 50. Several
    // busy threads can exceed 100.
    const double seconds = double(ticks_after - ticks_before) / double(sysconf(_SC_CLK_TCK));
    return 100.0 * seconds / std::chrono::duration<double>(elapsed).count();
}

} // namespace ezu
