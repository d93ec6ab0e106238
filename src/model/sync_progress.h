// How far a pack sync has come: the files and bytes done of the total, the
// current file, the speed and the time left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ezu {

struct SyncProgress {
    std::string current_file;
    std::vector<std::string> recent_files; // last 12 done, oldest first
    uint64_t files_total = 0;
    uint64_t files_done = 0;
    uint64_t bytes_total = 0;
    uint64_t bytes_done = 0;
    uint64_t current_file_size = 0;
    uint64_t speed_bytes_per_s = 0;
    uint64_t eta_s = 0;
};

} // namespace ezu
