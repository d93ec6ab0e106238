// The scripted driver of the window, for tests and the headless demo. A
// script (the file named by EZU_UI_SCRIPT) is a list of commands, one per
// line, run one step before each frame; "#" starts a comment.
//
//   move X Y            put the pointer at (X, Y) in window points
//   press / release     the primary button, from this frame on
//   click X Y           move, press for one frame, release
//   key NAME            Enter, Escape, Tab, Backspace, Left, Right, Up, Down
//   text STRING         typed text (the rest of the line)
//   advance MS          moves the driver's clock forward
//   freeze / thaw       stops the driver's clock from following real time,
//                       and lets it follow again (from where it stood), so
//                       that frames between advances see exact times
//   frames N            runs N frames
//   wait COND MS        runs frames until a line of the state dump starts
//                       with COND (for example "page=home"), failing after
//                       MS of real time
//   screenshot NAME     saves the next rendered frame as NAME.png in the
//                       screenshot folder (EZU_SCREENSHOT_DIR)
//   resize W H          asks the window for a new size in points
//   dump                prints the state, one "state: key=value" per line
//   intent ...          hands an intent in, for pages that have no drawing
//                       yet: "intent login USER PASSWORD", "intent select ID",
//                       "intent play", "intent navigate PAGE", "intent quit",
//                       "intent open [ID]" (a server page; the selected
//                       one without ID), "intent close" (the server page),
//                       "intent reinstall", "intent logout" (their
//                       confirmations), "intent friends" (a friends
//                       refresh), "intent overlay" (the in-game overlay)
//   quit                ends the program after this frame
//
// A failing wait or an unknown command ends the program with exit code 3,
// so a test sees it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "core/clock.h"
#include "core/result.h"

namespace ezu {

// The system's time plus whatever the script advanced: jobs keep running in
// real time while animations and timers can be jumped over.
class DriverClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override;
    void advance(std::chrono::milliseconds d);
    void freeze();
    void thaw();

private:
    std::mutex mutex_;
    std::chrono::milliseconds offset_{0};
    // While frozen: the real times the clock stands at.
    std::optional<std::chrono::steady_clock::time_point> frozen_steady_;
    std::optional<std::chrono::system_clock::time_point> frozen_wall_;
};

// One "state: key=value" line per fact.
std::vector<std::string> state_dump(const app::LauncherApp& app);

struct DriverInput {
    // Pointer in window points; none: leave the real pointer alone.
    std::optional<std::pair<float, float>> pointer;
    bool button_down = false;
    std::vector<std::string> keys;
    std::string text;
};

class ScriptDriver {
public:
    // None when EZU_UI_SCRIPT is unset; an error when the file cannot be read.
    static Result<std::optional<ScriptDriver>> from_environment(DriverClock* clock);
    static Result<ScriptDriver> parse(std::string_view script, DriverClock* clock);

    // Before a frame: runs commands until one that spends frames. Fills the
    // frame's input and intents.
    void before_frame(const app::LauncherApp& app, DriverInput& input,
                      std::vector<app::Intent>& intents);

    // A fact of the window beyond the app's state ("raised=yes"), shown in
    // the dump and waited for like the app's.
    void set_fact(std::string key, std::string value);

    // A screenshot asked for this frame, to be taken once it is rendered.
    std::optional<std::string> take_screenshot();
    // A window size asked for by "resize W H", to be applied by the window.
    std::optional<std::pair<int, int>> take_resize() {
        return std::exchange(resize_, std::nullopt);
    }
    // The script ended with "quit", or failed.
    bool quit() const { return quit_; }
    int exit_code() const { return exit_code_; }
    // Frames are due without waiting for input while the script runs.
    bool busy() const { return !quit_ && next_ < commands_.size(); }

private:
    struct Command {
        std::string verb;
        std::vector<std::string> args;
        std::string rest; // the line after the verb
        int line = 0;
    };
    void fail(const Command& c, std::string why);

    std::vector<Command> commands_;
    size_t next_ = 0;
    DriverClock* clock_ = nullptr;
    bool button_down_ = false;
    std::optional<std::pair<float, float>> pointer_;
    bool release_next_ = false;
    int frames_left_ = 0;
    std::optional<std::chrono::steady_clock::time_point> wait_deadline_;
    std::optional<std::string> screenshot_;
    std::optional<std::pair<int, int>> resize_;
    bool quit_ = false;
    int exit_code_ = 0;
    std::map<std::string, std::string> facts_;
};

} // namespace ezu
