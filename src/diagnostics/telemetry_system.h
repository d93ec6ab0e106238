// What telemetry reads of the machine: the snapshot "system.json" and the
// resource figures the sampler takes every few seconds, from /proc, /sys,
// /etc/os-release and uname. Nothing here fails: an unreadable figure is
// empty, 0 or none.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/path_scrub.h"
#include "json/writer.h"

namespace ezu {

// The snapshot, keys in the order the service reads them ("os_name",
// "os_version", "kernel_version", "host_name", "cpu_brand",
// "cpu_cores_physical", "cpu_cores_logical", "cpu_freq_mhz", "ram_total_mb",
// "ram_available_mb", "launcher_version", "launcher_exe_path", "locale",
// "disk_free_gb", "displays", "gpus", "hwid", "collected_at"). Only what
// the service needs: "host_name" stays empty, and "launcher_exe_path" is
// the path as `scrub` writes it.
json::Document collect_system_info(std::string_view hwid, std::chrono::system_clock::time_point now,
                                   const PathScrub& scrub);

// The figures of one moment; usages are computed between two of them.
struct CpuTimes {
    uint64_t busy = 0;  // jiffies spent working, all processors
    uint64_t total = 0; // all jiffies, all processors
};
struct ProcessFigures {
    uint64_t cpu_ticks = 0; // utime + stime, in clock ticks
    uint64_t rss_bytes = 0;
};

std::optional<CpuTimes> read_cpu_times();
// Total and available memory, in bytes.
std::optional<std::pair<uint64_t, uint64_t>> read_memory();
std::optional<ProcessFigures> read_process(int32_t pid);

// Processor usage in percent between two readings of the whole machine
// (NaN when no time passed) and of one process over `elapsed` wall time
// (100 = one logical processor).
double cpu_total_pct(const CpuTimes& before, const CpuTimes& after);
double process_cpu_pct(uint64_t ticks_before, uint64_t ticks_after,
                       std::chrono::nanoseconds elapsed);

} // namespace ezu
