// How much slower than a quiet machine this run may go: the cores this
// process may run on (a CI pinned to two of them) and the load the machine
// carries. Tests whose length grows with the work they do (many Plays in
// one window) size that work by it, so that they end well inside ctest's
// limit; their waits stay on states.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace ezu::testing_support {

// The cores this process may run on.
inline int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// The machine's load over the last minute per online core.
inline double load_per_core() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    if (!(in >> load)) return 0;
    const long online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    return load / static_cast<double>(online);
}

// 1 on a quiet machine of four or more cores; 2 on two quiet cores; more
// while the machine runs more than it has cores for. Never above 8.
inline double machine_pace() {
    const double cores = std::max(1.0, 4.0 / usable_cores());
    const double load = std::max(1.0, load_per_core());
    return std::clamp(cores * load, 1.0, 8.0);
}

} // namespace ezu::testing_support
