// What the updater threads report to the application object, and the
// start-up update check as far as this build has one. The release check,
// staging and the background updater are not part of this build: the
// start-up check reports at once that there is nothing to do, so that
// everything waiting for it goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/channel.h"

namespace ezu {

namespace updater_event {
struct Status {
    std::string text;
};
struct Progress {
    uint64_t done = 0;
    uint64_t total = 0;
};
struct NoUpdate {};
struct Restart {
    std::filesystem::path exe;
};
struct Failed {
    std::string text;
};
struct Ready {
    std::string version;
};
// A text no receiver acts on.
struct Note {
    std::string text;
};
} // namespace updater_event

using UpdaterEvent = std::variant<updater_event::Status, updater_event::Progress,
                                  updater_event::NoUpdate, updater_event::Restart,
                                  updater_event::Failed, updater_event::Ready, updater_event::Note>;

// Starts the thread "ezu-startup-updater" and hands back the receiving end
// of its channel. It reports NoUpdate and ends; when the thread cannot
// start, NoUpdate is sent from here.
Receiver<UpdaterEvent> spawn_startup_updater();

} // namespace ezu
