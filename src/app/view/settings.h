// What the settings page reads of its slice, and what it hands in: the
// memory sliders, the update channel, the save, and the storage section
// with the install-folder move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ezu::app {

struct SettingsView {
    // The instance whose memory the sliders hold.
    std::optional<std::string> ram_instance_id;
    uint32_t min_ram_gb = 4;
    uint32_t max_ram_gb = 8;
    std::string channel = "stable";
    // Seconds left of "✓ Сохранено"; set once the save reached the file.
    std::optional<float> saved_notice;
    // Why the last save failed.
    std::optional<std::string> save_error;

    std::filesystem::path install_root;
    bool picker_open = false;
    // The desktop's folder chooser cannot open here: the page's path field
    // is the only way to choose.
    bool picker_unavailable = false;
    bool dialog_open = false;
    std::optional<std::filesystem::path> storage_target;
    bool moving = false;
    bool restart_needed = false;
    float progress = 0;
    std::optional<std::string> status;
    std::optional<std::string> error;
};

namespace setting {
struct SetMemory {
    uint32_t min_gb = 0;
    uint32_t max_gb = 0;
};
struct SetChannel {
    std::string channel;
};
struct Save {};
struct CheckUpdates {};
// Opens the desktop's folder chooser (a job).
struct BrowseFolder {};
// A folder chosen (by the chooser or typed in the page's field).
struct ChooseFolder {
    std::filesystem::path folder;
};
struct CloseMoveDialog {};
struct ConfirmMove {};
struct RestartIntoNewRoot {};
struct OpenInstallFolder {};
} // namespace setting

using SettingCommand =
    std::variant<setting::SetMemory, setting::SetChannel, setting::Save, setting::CheckUpdates,
                 setting::BrowseFolder, setting::ChooseFolder, setting::CloseMoveDialog,
                 setting::ConfirmMove, setting::RestartIntoNewRoot, setting::OpenInstallFolder>;

// The rule of the page's "Сервер" row: the backend URL without its scheme
// ("https://", then "http://", each as often as it leads) and trailing "/".
std::string server_text(std::string_view url);

// The folder a move to `chosen` fills ("…/quorvel"), as text.
std::string move_target_text(const std::filesystem::path& chosen);

} // namespace ezu::app
