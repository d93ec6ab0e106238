// What pages and the command line read of the play: the state behind the
// play button, the instance it belongs to, and whether a game runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "model/sync_progress.h"

namespace ezu::app {

// The state behind the play button, as pages and the command line see it.
namespace play {
struct Idle {
    // After a game that ended (by itself or stopped by the player): how it
    // ended, in words, and the instance it ran for; until the next play.
    std::optional<std::string> ended;
    std::string ended_instance;
};
struct Preparing {
    std::string text;
};
struct Downloading {
    SyncProgress progress;
};
struct Verifying {};
struct Launching {};
struct Running {
    uint32_t pid = 0;
};
struct Failed {
    std::string text;
    // The technical text behind it, for "Подробнее".
    std::optional<std::string> detail;
};
} // namespace play

using PlayState = std::variant<play::Idle, play::Preparing, play::Downloading, play::Verifying,
                               play::Launching, play::Running, play::Failed>;

template <class S> bool is(const PlayState& state) {
    return std::holds_alternative<S>(state);
}

// One line for a play state, as the command line prints it and tests
// compare it: "подготовка: …", "загрузка: …", "проверка файлов…",
// "запуск…", "игра запущена (процесс N)", "ошибка: …", "" for idle.
std::string play_state_text(const PlayState& state);

// How a game that did not end cleanly ended, in the player's words, from
// its exit code (a signal ends as 128 + its number): "Minecraft упал (код
// 1)", "Minecraft принудительно остановлен системой (сигнал 9) …".
std::string game_end_words(int code);

// A Play refused while another server's play is under way: the one text
// for it, on the server page and in the status line.
inline constexpr std::string_view kOtherPlayBusyText =
    "Идёт работа с другим проектом — вернись через мини-окно снизу";

// A failure's first line that is not blank, trimmed (without a trailing
// carriage return): what the failure pill and the status line say of it;
// "Не удалось запустить" when every line is blank.
std::string failure_headline(std::string_view failure);

// Whether the play area of the server page of `page_id` (the pill above
// its play button) already says `text`, with `owner` the instance the play
// belongs to: another server's play under way, how this server's game
// ended, or this server's failure. The line under the button leaves such a
// text out, so that one thing is said once.
bool play_area_says(const PlayState& state, const std::optional<std::string>& owner,
                    std::string_view page_id, std::string_view text);

// The next busy level after `dt_seconds` (taken as 0..0.1 s) from `level`
// toward 1 while `busy`, else toward 0: level + (target − level)·(1 − e^(−8·dt)),
// settling on the target once within 0.002 of it (and left alone within
// 0.001).
float next_busy_level(float level, bool busy, double dt_seconds);

// What pages and the command line read of the play, taken at one moment.
class PlayView {
public:
    struct Facts {
        PlayState state;
        std::optional<std::string> instance;
        bool busy = false;
        bool clearing = false;
        bool game_running = false;
        bool game_ready = false;
        bool heartbeat_running = false;
        bool stopping = false;
        bool quiet = true;
        float busy_level = 0;
    };
    explicit PlayView(Facts facts) : f_(std::move(facts)) {}

    // The play button's state.
    PlayState state() const { return f_.state; }
    // The instance the play belongs to; none while idle.
    std::optional<std::string> instance() const { return f_.instance; }
    // A play is under way and not yet running: preparing, downloading,
    // verifying or launching.
    bool busy() const { return f_.busy; }
    // A press of the play button cancels the play under way: busy, and not
    // the full reinstall's removal, which runs to its end.
    bool cancellable() const { return f_.busy && !f_.clearing; }
    // A game process is held (started and not yet reaped).
    bool game_running() const { return f_.game_running; }
    // The running game has shown its window (its log said so).
    bool game_ready() const { return f_.game_ready; }
    // The play-session heartbeat runs.
    bool heartbeat_running() const { return f_.heartbeat_running; }
    // A game asked to end has not been reaped yet.
    bool stopping() const { return f_.stopping; }
    // A game runs or is being stopped.
    bool game_held() const { return f_.game_running || f_.stopping; }
    // Nothing of any play is under way.
    bool quiet() const { return f_.quiet; }
    // 0..1: eases toward 1 while the play is busy and toward 0 otherwise,
    // so that the play button's busy look fades in and out.
    float busy_level() const { return f_.busy_level; }

private:
    Facts f_;
};

} // namespace ezu::app
