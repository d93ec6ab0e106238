// What pages read of the updates: the status line, the download's progress,
// the staged version and the toast that offers the restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ezu::app {

inline constexpr std::string_view kCheckingText = "Проверка обновлений…";

struct UpdatesView {
    std::string status = std::string(kCheckingText);
    std::optional<std::pair<uint64_t, uint64_t>> progress;
    bool checking = true;
    std::optional<std::string> ready_version;
    bool toast = false;
    bool toast_dismissed = false;
    // The player asked for the check (its answer shows in the status line).
    bool check_by_user = false;
    // What the settings page says under its check button: the progress and
    // then the answer of the check the player asked for, or why none ran.
    // A start-up check that finds nothing says nothing.
    std::string check_line;
};

} // namespace ezu::app
