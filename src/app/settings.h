// The settings slice: the settings page's memory sliders (per selected
// instance), the update channel, the save and its answer, and the storage
// section: the install root, the folder choice, the move's confirmation,
// the move as a job and the restart into the new root.
//
// Pages read `SettingsView` and hand in `intent::Setting`s. The channel
// chosen on the page stays the page's until "Сохранить" or the update
// check hands it to the configuration and the background updater ("Назад"
// leaves both as they were); "✓ Сохранено" shows only once the
// configuration file holds the save. A move is refused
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
#include "app/view/settings.h"
#include "core/job_slot.h"
#include "model/instance.h"
#include "updater/storage_move.h"

namespace ezu::app {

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

private:
    void save(SettingsContext& cx);
    void start_move(SettingsContext& cx);
    void restart(SettingsContext& cx);
    void follow_data(SettingsContext& cx, const std::filesystem::path& new_root) const;
    std::filesystem::path data_after_move(const AppCore& core,
                                          const std::filesystem::path& new_root) const;

    SettingsView v_;
    std::optional<uint64_t> save_ticket_;
    JobSlot<std::optional<std::filesystem::path>> picker_;
    StreamSlot<updater::StorageMoveEvent> move_;
    std::optional<TimePoint> last_tick_;
};

} // namespace ezu::app
