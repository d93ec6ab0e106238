// The scripted driver of the window, for tests and the headless demo. A
// script (the file named by EZU_UI_SCRIPT) is a list of commands, one per
// line, run one step before each frame; "#" starts a comment.
//
// Controls are found by widget id, never by position: ID is the readable
// name the kit records for an id (see ui/kit/id.h: the uid prefix and its
// keys joined by "/", as in "login_submit", "sidebar_nav_btn/friends" or
// "grid_click/vanilla"), looked up among the widgets of the last frame.
//
//   click-id ID         moves the pointer onto the widget (its centre, or
//                       the nearest point of it no other area covers),
//                       presses for one frame and releases
//   hover-id ID         moves the pointer onto the widget, pressing nothing
//   focus-id ID         gives the keyboard focus to a text field or control,
//                       so that the following text and keys go there
//   wait-id ID MS       runs frames until the widget is drawn, failing
//                       after MS of real time
//   rect-id ID          prints where the widget is drawn
//                       ("rect: ID=x0 y0 x1 y1")
//   move X Y            puts the pointer at (X, Y) in window points (to
//                       move it off every control, never to aim at one)
//   press / release     the primary button, from this frame on
//   key NAME            Enter, Escape, Tab, Backspace, Delete, Left, Right,
//                       Up, Down, Home, End, ... (see key_from_name); with
//                       "Ctrl+" or "Shift+" before it, pressed with that
//                       key held ("key Ctrl+A" selects a field's whole
//                       text, which the next text then replaces; "key
//                       Shift+Tab")
//   text STRING         typed text (the rest of the line)
//   wheel N             turns the wheel N notches where the pointer is
//                       (negative: toward the page's end)
//   advance MS          moves the driver's clock forward
//   freeze / thaw       stops the driver's clock from following real time,
//                       and lets it follow again (from where it stood), so
//                       that frames between advances see exact times
//   hold-job NAME       holds every job named NAME at its start (one that
//                       starts later too) until release-job NAME or a stop:
//                       a passing state then stays long enough to be shot
//   release-job NAME    lets the held jobs of that name run
//   frames N            runs N frames
//   wait-file PATH MS   runs frames until the file PATH exists, failing
//                       after MS of real time (a watcher's go-ahead)
//   idle MS             lets the window run as it does for a person for MS
//                       of real time: it sleeps until input, a job's wake or
//                       a due timer, and draws only what those ask for
//   wait COND MS        runs frames until a line of the state dump starts
//                       with COND (for example "page=home"), or for
//                       "key>=N" holds a number of at least N, failing
//                       after MS of real time; it reads a frame drawn after
//                       the click or pointer move before it. "wait still=yes
//                       MS" waits until the window has settled and stays as
//                       it is: nothing on its way (an animation, a fade, an
//                       eased scroll), no text size waits to be baked, the
//                       size asked for is drawn, no intent is left, no click
//                       is under way, nothing asks for the next frame at
//                       once (no spinner turns), no picture it shows is
//                       still coming; "wait settled=yes MS" the same, but a
//                       spinner or a picture on its way may remain. Wait
//                       for the state a step brings first, then for the
//                       window to settle: a frame drawn before the step took
//                       effect is settled too (such a wait looks at a frame
//                       drawn after it began at the earliest). "size=WxH":
//                       the size last drawn at
//   wait-seen COND MS   like wait, but also met by a state that held at
//                       any state update or drawn frame since the script's
//                       last step that acts (anything but a wait, idle,
//                       frames, screenshot, contrast, dump or mark), or
//                       since it began: for a state that passes (a game
//                       running, a download's phase, a toast), which a busy
//                       machine's window may show between two looks of the
//                       driver, or while an earlier step still held it
//   screenshot NAME     saves the next rendered frame as NAME.png in the
//                       screenshot folder (EZU_SCREENSHOT_DIR)
//   contrast NAME       checks the readability of the texts and icons of
//                       the next frame (see ui/kit/contrast.h) and prints
//                       "contrast NAME: N checked, M below" with a line
//                       "contrast-low NAME: ..." per text below the bar;
//                       the figures go to NAME.contrast.txt beside the
//                       screenshots
//   resize W H          asks the window for a new size in points
//   dump                prints the state, one "state: key=value" per line
//   mark TEXT           prints "mark: TEXT" at once (for a watcher that
//                       times the script's steps); the frame and state
//                       update times of the dump start afresh
//   intent ...          hands an intent in, for actions no page draws a
//                       control for yet: "intent select ID", "intent play",
//                       "intent cancel" (the play under way), "intent
//                       navigate PAGE", "intent quit", "intent open
//                       [ID]" (a server page; the selected one without ID),
//                       "intent close" (the server page), "intent show" (the
//                       window, restored and raised), "intent reinstall",
//                       "intent logout" (their confirmations), "intent
//                       friends" (a friends refresh), "intent overlay" (the
//                       in-game overlay), "intent hotkey" (a press of the
//                       in-game hot key)
//   pick PATH           the answer of the next file chooser the program
//                       opens (the rest of the line); a chooser opened with
//                       no answer waiting is closed at once (cancelled)
//   quit                ends the program after this frame
//
// A command the driver does not know, a wrong number of words after it or a
// word that cannot be what it stands for (a number, a key name, an intent)
// fails when the script is read, before anything runs. click-id, hover-id
// and focus-id wait a few seconds for their widget to be drawn and within
// reach, then fail naming what stood in the way; a failing command or wait
// ends the program with exit code 3, so a test sees it.
//
// The driver is built only with the build option EZU_SCRIPT_DRIVER (on by
// default, off in a distribution build); without it EZU_UI_SCRIPT is
// ignored.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/core.h"
#include "app/intent.h"
#include "core/clock.h"
#include "core/result.h"
#include "ui/kit/ui.h"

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
// The clipboard's text is listed too ("clipboard=...") while a GUI context
// is current.
std::vector<std::string> state_dump(const app::LauncherApp& app);

// The key a script's "key" command names, with its modifiers.
struct DriverKey {
    ui::Key key = ui::Key::Unknown;
    ui::Mods mods;
};
std::optional<DriverKey> driver_key(std::string_view name);

struct DriverInput {
    // Pointer in window points; none: leave the real pointer alone.
    std::optional<std::pair<float, float>> pointer;
    bool button_down = false;
    std::vector<std::string> keys;
    std::string text;
    float wheel = 0; // notches; negative turns toward the page's end
};

// The script's input goes through the same queue as the window system's,
// as changes: a pointer that moved, a button that went down or up.
class DriverInputFeed {
public:
    // True when anything was fed: input a person gives a window they see.
    bool feed(const DriverInput& in, ui::InputQueue& queue);

private:
    std::optional<std::pair<float, float>> pointer_;
    bool down_ = false;
};

class ScriptDriver {
public:
    // None when EZU_UI_SCRIPT is unset (or the build has no driver); an
    // error when the file cannot be read or the script is not valid.
    static Result<std::optional<ScriptDriver>> from_environment(DriverClock* clock);
    static Result<ScriptDriver> parse(std::string_view script, DriverClock* clock);

    // The GUI context whose widgets the script finds by id; it starts
    // naming its widgets from here on. Before the first frame.
    void attach(ui::Ui& ui);
    // How long click-id, hover-id and focus-id wait for their widget (ten
    // seconds unless a test that expects it never to come says less).
    void set_find_wait(std::chrono::milliseconds wait) { find_wait_ = wait; }

    // Before a frame: runs commands until one that spends frames. Fills the
    // frame's input and intents.
    void before_frame(const app::LauncherApp& app, DriverInput& input,
                      std::vector<app::Intent>& intents);

    // A fact of the window beyond the app's state ("raised=yes"), shown in
    // the dump and waited for like the app's.
    void set_fact(std::string key, std::string value);
    // After each state update and each drawn frame: which of the script's
    // wait-seen conditions hold, remembered for the wait that comes.
    void note_state(const app::LauncherApp& app);

    // A screenshot asked for this frame, to be taken once it is rendered.
    std::optional<std::string> take_screenshot();
    // The name of the readability check armed for the frame just rendered.
    std::optional<std::string> take_contrast();
    // A window size asked for by "resize W H", to be applied by the window.
    std::optional<std::pair<int, int>> take_resize() {
        return std::exchange(resize_, std::nullopt);
    }
    // A mark was printed since the last call: timings kept for the dump
    // start afresh.
    bool take_mark() { return std::exchange(marked_, false); }
    // The file chooser the program uses while the script runs: the
    // answers "pick" queued, in order. None in a build without the driver.
    app::FilePicker file_picker() const;
    // The start hook of the application's jobs: "hold-job" holds there.
    JobStartHook job_start_hook() const { return holds_.hook(); }

    // The script holds the pointer's button down, or lets it go next frame:
    // a click under way, whose effect no frame shows yet.
    bool pressing() const { return button_down_ || release_next_; }
    // The script ended with "quit", or failed.
    bool quit() const { return quit_; }
    int exit_code() const { return exit_code_; }
    // Frames are due without waiting for input while the script runs,
    // except while it idles.
    bool busy() const { return !quit_ && next_ < commands_.size() && !idle_until_; }
    // When an "idle" ends: the window wakes then at the latest.
    std::optional<std::chrono::steady_clock::time_point> idle_until() const { return idle_until_; }

private:
    struct Verb;
    struct Command {
        const Verb* verb = nullptr;
        std::vector<std::string> args;
        std::string rest; // the line after the verb
        int line = 0;
    };
    // What a command did in this frame: done, the next one may run now;
    // done, and this frame is spent; not done, it runs again next frame.
    enum class Step { Next, Frame, Again };
    struct FrameWork;
    struct Target;
    static std::span<const Verb> verbs();
    Step fail(const Command& c, std::string why);
    // A widget of the last frame named `name` and the point to aim at, or
    // why there is none.
    std::variant<Target, std::string> find(std::string_view name, bool pressable) const;
    // Waits (for a few seconds) for `name` to be found, then runs `act`.
    Step with_widget(const Command& c, bool pressable,
                     const std::function<Step(const Target&)>& act);
    // The names of the widgets one can click or focus, to the error output.
    void print_widgets() const;
    // The state dump's lines and the window's facts.
    std::vector<std::string> dump_lines(const app::LauncherApp& app) const;

    std::vector<Command> commands_;
    size_t next_ = 0;
    DriverClock* clock_ = nullptr;
    ui::Ui* ui_ = nullptr;
    std::chrono::milliseconds find_wait_{10000};
    bool button_down_ = false;
    std::optional<std::pair<float, float>> pointer_;
    // The pointer the last frame was given.
    std::optional<std::pair<float, float>> fed_pointer_;
    bool release_next_ = false;
    bool just_released_ = false; // this frame lets a click's button go
    int frames_left_ = 0;
    std::optional<std::chrono::steady_clock::time_point> wait_deadline_;
    // When the command at next_ was first tried: a step that held the script
    // long says so, so that a run killed from outside still shows where its
    // time went.
    std::optional<std::chrono::steady_clock::time_point> step_began_;
    std::optional<std::chrono::steady_clock::time_point> idle_until_;
    std::optional<std::string> screenshot_;
    bool marked_ = false;
    std::optional<std::string> contrast_;
    std::optional<std::pair<int, int>> resize_;
    bool quit_ = false;
    int exit_code_ = 0;
    std::map<std::string, std::string> facts_;
    // The conditions of the script's wait-seen commands; for each, the last
    // note (counted by `notes_`) at which it held. A wait-seen is met by a
    // note after `acted_at_`, the count when the last step that acts ran.
    std::vector<std::string> seen_conds_;
    std::map<std::string, uint64_t> seen_at_;
    uint64_t notes_ = 0;
    uint64_t acted_at_ = 0;
    // Answers for the file chooser, taken from its job's thread.
    struct Picks {
        std::mutex mutex;
        std::vector<std::string> queued;
    };
    std::shared_ptr<Picks> picks_ = std::make_shared<Picks>();
    JobHolds holds_;
};

} // namespace ezu
