// The settings slice: the settings page's memory sliders (per selected
// instance), the update channel, the save and its answer, and the storage
// section: the install root, the folder choice, the move's confirmation,
// the move as a job and the restart into the new root.
//
// Pages read `SettingsView` and hand in `intent::Setting`s. The channel
// chosen on the page reaches the background updater at once; "✓ Сохранено"
// shows only once the configuration file holds the save. A move is refused
// while a game, a sync or an update runs, and once it is done the page
// offers only the restart: this process keeps running on the old data
// folder until then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/core.h"
#include "core/channel.h"
#include "model/instance.h"
#include "updater/storage_move.h"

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

// What the slice asks of the others, filled by the application.
struct SettingsContext {
    AppCore& core;
    const InstanceInfo* selected;
    // A game, a sync or an update runs: no move now.
    bool busy;
    class UpdatesSlice& updates;
    // Ends a running game before the restart.
    std::function<void()> end_game;
};

class SettingsSlice {
public:
    const SettingsView& view() const { return v_; }

    // Construction: the configuration's values and the install root.
    void start(AppCore& core, std::filesystem::path install_root);

    void apply(SettingsContext& cx, SettingCommand command);

    // The state update's step: the sliders follow the selected instance,
    // the save's answer, the chooser's answer and the move's events.
    void update(SettingsContext& cx);

    // Where the move job's repaint goes; tests shorten nothing here.
    updater::StorageMoveHooks move_hooks;

private:
    void save(SettingsContext& cx);
    void start_move(SettingsContext& cx);
    void restart(SettingsContext& cx);

    SettingsView v_;
    std::optional<uint64_t> save_ticket_;
    std::optional<Receiver<Result<std::optional<std::filesystem::path>>>> picker_rx_;
    std::optional<Receiver<updater::StorageMoveEvent>> move_rx_;
    std::optional<TimePoint> last_tick_;
};

// The rule of the page's "Сервер" row: the backend URL without its scheme
// ("https://", then "http://", each as often as it leads) and trailing "/".
std::string server_text(std::string_view url);

// The folder a move to `chosen` fills ("…/quorvel"), as text.
std::string move_target_text(const std::filesystem::path& chosen);

// The text itself when it has at most n characters, else its first n/2 - 1
// characters, "…" and its last n/2 - 1 characters.
std::string ellipsize_middle(std::string_view text, size_t n);

} // namespace ezu::app
