// What pages read of the updates: the status line, the download's progress,
// the staged version and the toast that offers the restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ezu::app {

struct UpdatesView {
    std::string status = "Проверка обновлений…";
    std::optional<std::pair<uint64_t, uint64_t>> progress;
    bool checking = true;
    std::optional<std::string> ready_version;
    bool toast = false;
    bool toast_dismissed = false;
    // The player asked for the check (its answer shows in the status line).
    bool check_by_user = false;
};

} // namespace ezu::app
