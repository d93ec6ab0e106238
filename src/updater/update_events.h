// What the updater threads report to the application object. The threads
// themselves are in updater/workers.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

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
// A build of this channel was staged: the owner of the configuration
// records it as the last channel (the updater never writes config.json).
struct LastChannel {
    std::string channel;
};
} // namespace updater_event

using UpdaterEvent =
    std::variant<updater_event::Status, updater_event::Progress, updater_event::NoUpdate,
                 updater_event::Restart, updater_event::Failed, updater_event::Ready,
                 updater_event::Note, updater_event::LastChannel>;

} // namespace ezu
