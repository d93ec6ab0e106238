// The scripted run as the frame loop's observer: it feeds the script's
// input, and derives what scripts wait for ("frames_drawn", "video",
// "background", "games_ended", "corners", the frame times, ...) from the application, the shell and
// the loop's counts. Built only with the script driver.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/view/play.h"
#include "core/log.h"
#include "ui/account/profile_page.h"
#include "ui/catalogue/hero_card.h"
#include "ui/kit/contrast.h"
#include "ui/kit/image.h"
#include "ui/kit/tooltip.h"
#include "ui/look/status_line.h"
#include "ui/shell/frame_observer.h"
#include "ui/shell/script_driver.h"

namespace ezu {

namespace {

std::filesystem::path screenshot_dir() {
    const char* env = std::getenv("EZU_SCREENSHOT_DIR");
    return env && *env ? env : "screenshots";
}

Result<void> save_screenshot(ui::Window& window, const std::string& name) {
    auto shot = TRY(window.read_pixels());
    auto png = TRY(ui::encode_png(shot));
    const std::filesystem::path dir = screenshot_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Written beside and renamed, so a reader never finds half a picture.
    const std::filesystem::path target = dir / (name + ".png");
    const std::filesystem::path part = dir / (name + ".png.part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(png.data(), std::streamsize(png.size()));
        if (!out.flush()) return fail(fmt::format("cannot write {}", part.string()));
    }
    std::filesystem::rename(part, target, ec);
    if (ec) return fail(fmt::format("cannot write {}: {}", target.string(), ec.message()));
    fmt::print("screenshot: {}\n", (dir / (name + ".png")).string());
    std::fflush(stdout);
    return {};
}

std::string hex_of(ui::Color32 c) {
    return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
}

// The readability figures of the frame just rendered: a summary line and a
// line per text below the bar on standard output, every figure in a file
// beside the screenshots.
void report_contrast(const std::string& name, const std::vector<ui::ContrastResult>& results) {
    std::string all;
    int checked = 0, below = 0;
    for (const ui::ContrastResult& r : results) {
        if (!r.measured) continue;
        ++checked;
        const std::string line =
            fmt::format("{:.2f} {} {:.0f}px {} a{} drawn {} on {} at {:.0f},{:.0f} \"{}\"", r.ratio,
                        r.passes() ? ">=" : "<", r.size, hex_of(r.color), r.color.a,
                        hex_of(r.drawn), hex_of(r.behind), r.rect.min.x, r.rect.min.y, r.text);
        all += line + fmt::format(" (needs {:.1f})\n", r.needed);
        if (!r.passes()) {
            ++below;
            fmt::print("contrast-low {}: {} (needs {:.1f})\n", name, line, r.needed);
        }
    }
    fmt::print("contrast {}: {} checked, {} below\n", name, checked, below);
    std::fflush(stdout);
    const std::filesystem::path dir = screenshot_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / (name + ".contrast.txt"), std::ios::trunc);
    out << all;
}

// Where the status line drawn in the last frame stands, told by the areas
// of the frame: under the play button (below it, right edges aligned), at
// the window's bottom right, or elsewhere.
std::string status_line_place(const ui::Ui& ui, ImVec2 display) {
    const auto widgets = ui.widgets();
    auto find = [&](std::string_view name) -> const ui::WidgetInfo* {
        const auto it = std::find_if(widgets.rbegin(), widgets.rend(), [&](const auto& w) {
            return w.name == name && w.rect.is_positive();
        });
        return it == widgets.rend() ? nullptr : &*it;
    };
    const ui::WidgetInfo* line = find(kStatusLineId);
    if (!line) return "unnamed";
    if (const ui::WidgetInfo* button = find("hero_play_button");
        button && line->rect.min.y >= button->rect.max.y &&
        std::abs(line->rect.max.x - button->rect.max.x) <= 1)
        return "under_play_button";
    constexpr float kCorner = 60;
    if (display.x - line->rect.max.x <= kCorner && display.y - line->rect.max.y <= kCorner)
        return "bottom_right";
    return "elsewhere";
}

// The time of the last 300 drawn frames (or state updates), shown in the
// state dump as their median and slowest ("frame_p50_us", "frame_max_us";
// "update_p50_us", "update_max_us").
class FrameTimes {
public:
    explicit FrameTimes(std::string prefix) : prefix_(std::move(prefix)) {}

    void note(ScriptDriver& driver, std::chrono::nanoseconds took) {
        constexpr size_t kKept = 300;
        if (times_.size() < kKept)
            times_.push_back(took);
        else
            times_[slot_++ % kKept] = took;
        std::vector<std::chrono::nanoseconds> sorted = times_;
        std::sort(sorted.begin(), sorted.end());
        using Micros = std::chrono::microseconds;
        driver.set_fact(
            prefix_ + "_p50_us",
            std::to_string(std::chrono::duration_cast<Micros>(sorted[sorted.size() / 2]).count()));
        driver.set_fact(prefix_ + "_max_us",
                        std::to_string(std::chrono::duration_cast<Micros>(sorted.back()).count()));
    }
    void clear() {
        times_.clear();
        slot_ = 0;
    }

private:
    std::string prefix_;
    std::vector<std::chrono::nanoseconds> times_;
    size_t slot_ = 0;
};

class ScriptObserver final : public FrameObserver {
public:
    explicit ScriptObserver(ScriptDriver driver) : driver_(std::move(driver)) {}

    void attach(ui::Ui& ui) override {
        ui_ = &ui;
        driver_.attach(ui);
    }

    void before_input(const FrameView& view, ObservedInput& in) override {
        if (view.counts.raised > 0) driver_.set_fact("raised", "yes");
        // What the last frame handed in changes the page in this one: it is
        // not at rest yet.
        if (!in.intents.empty()) {
            driver_.set_fact("settled", "no");
            driver_.set_fact("still", "no");
        }
        DriverInput input;
        driver_.before_frame(view.app, input, in.intents);
        in.resize = driver_.take_resize();
        if (driver_.take_mark()) {
            frame_times_.clear();
            update_times_.clear();
        }
        in.fed = feed_.feed(input, in.queue);
    }

    void after_update(const FrameView& view) override {
        // The state update alone, drawn or not: what the play road and the
        // jobs' answers cost the GUI thread.
        update_times_.note(driver_, view.counts.update_took);
        note_game_end(view.app);
        if (view.counts.minimised > 0) driver_.set_fact("minimised", "yes");
        if (view.counts.updates_unseen > 0)
            driver_.set_fact("updates_unseen", std::to_string(view.counts.updates_unseen));
        // Whether this turn draws: a window hidden, minimised or off screen
        // runs only the state update.
        driver_.set_fact("drawing", view.counts.updates_unseen == unseen_before_ ? "yes" : "no");
        unseen_before_ = view.counts.updates_unseen;
        // Every state the update left, for a wait on one that passes before
        // the script looks: each phase of the play lasts one update at least.
        driver_.note_state(view.app);
    }

    void after_draw(const FrameView& view, ui::Window& window) override {
        const auto& background = view.shell.background;
        // The default video arrives at the network's pace, and its frames are
        // decoded on a job: a script waits for them rather than guessing a
        // frame count.
        if (background.default_video) {
            if (background.default_video->has_frames()) driver_.set_fact("video", "frames");
            driver_.set_fact("video_current",
                             background.default_video->shows_current(view.app.content()) ? "yes"
                                                                                         : "no");
        }
        // Likewise the selected instance's own video.
        if (const auto* own =
                std::get_if<std::shared_ptr<ui::VideoBackground>>(&background.instance);
            own && *own && (*own)->has_frames())
            driver_.set_fact("instance_video", "frames");
        // What the pages are drawn over: a check of their readability over
        // a picture waits for the picture, not for a guessed number of frames.
        driver_.set_fact("background", std::string(background.drawn));
        driver_.set_fact("lightbox", view.shell.pages.lightbox ? "open" : "closed");
        // The status line as drawn: its text, and where it stood.
        if (ui_) {
            const auto line = status_line_drawn(*ui_);
            driver_.set_fact("status_line", line ? *line : "none");
            driver_.set_fact("status_line_at",
                             line ? status_line_place(*ui_, ImGui::GetIO().DisplaySize) : "none");
        }
        // The server page's play button and download line, as drawn.
        if (ui_) {
            const auto play = play_texts_drawn(*ui_);
            driver_.set_fact("play_button", play ? play->button : "none");
            driver_.set_fact("play_pill", play && !play->pill.empty() ? play->pill : "none");
            driver_.set_fact("play_pill_speed", play && play->pill_speed ? "yes" : "no");
        }
        // The hover text shown, as drawn.
        if (ui_) driver_.set_fact("tooltip", ui::tooltip_drawn().value_or("none"));
        if (ui_) driver_.set_fact("profile_forms", profile_forms_typed(*ui_) ? "typed" : "empty");
        // Whether a server page is still on screen (it closes over a few
        // frames after the last one is closed).
        driver_.set_fact("detail_drawn", view.shell.pages.detail_last_id ? "yes" : "no");
        // Whether what the last frame showed stays: "settled" once nothing
        // is on its way (an animation, a fade, an eased scroll), no text size
        // waits to be baked (it is drawn with a stand-in until then), the
        // frame was not the first at a new size (laid out with what the last
        // one measured), no intent waits for the state update and no click
        // of the script is under way; "still" once it is settled and
        // moreover nothing asks for the next frame at once (a spinner
        // turning), no picture it shows is still coming and the backdrop is
        // no stand-in fill. A screenshot waits for one of them rather than
        // for a number of frames: a page that shows a spinner on purpose is
        // settled, never still.
        const ImVec2 drawn_at = ImGui::GetIO().DisplaySize;
        const std::string size = fmt::format("{}x{}", int(drawn_at.x), int(drawn_at.y));
        const bool resized = std::exchange(drawn_size_, size) != size;
        const bool settled = ui_ && !resized && !ui_->in_motion() && !ui_->fonts().has_pending() &&
                             !driver_.pressing() && !view.counts.intents_left;
        const bool pictures_coming = background.images && background.images->coming_on_screen() > 0;
        // A stand-in fill still waits for its picture; a frame that painted
        // no backdrop (the ban screen, the in-game panel) waits for none.
        const bool stand_in = background.painted && background.drawn == "fill";
        driver_.set_fact("settled", settled ? "yes" : "no");
        // The size the frame was drawn at, in points: a resize asked for is
        // done once a frame has it.
        driver_.set_fact("size", size);
        driver_.set_fact("still",
                         settled && !view.counts.wants_next_frame && !pictures_coming && !stand_in
                             ? "yes"
                             : "no");
        // What "still" waits for, for a dump of a wait that timed out.
        driver_.set_fact("still_waits_for", !settled                       ? "settling"
                                            : view.counts.wants_next_frame ? "next frame"
                                            : pictures_coming              ? "pictures"
                                            : stand_in                     ? "backdrop"
                                                                           : "nothing");
        if (view.counts.corners_cut)
            driver_.set_fact("corners",
                             view.window.corners_transparent() ? "transparent" : "shape");
        if (auto name = driver_.take_contrast()) report_contrast(*name, ui::contrast_take());
        // Sizes first drawn this frame are baked over the next few, drawn
        // with stand-ins until then: a picture waits for them (a bounded
        // number of frames, should some text never settle).
        constexpr int kMostFramesHeld = 30;
        if (ui_ && ui_->fonts().has_pending() && held_for_fonts_ < kMostFramesHeld) {
            ++held_for_fonts_;
            return;
        }
        held_for_fonts_ = 0;
        if (auto name = driver_.take_screenshot()) {
            if (auto saved = save_screenshot(window, *name); !saved)
                fmt::print(stderr, "screenshot {}: {}\n", *name, saved.error().to_string());
        }
    }

    void after_swap(const FrameView& view) override {
        driver_.set_fact("frames_drawn", std::to_string(view.counts.frames_drawn));
        frame_times_.note(driver_, view.counts.frame_took);
        if (view.counts.wm_move_asked) driver_.set_fact("wm_move", "asked");
        // And what the frame drew (the status line, ...).
        driver_.note_state(view.app);
    }

    std::optional<int> ends() const override {
        if (!driver_.quit()) return std::nullopt;
        return driver_.exit_code();
    }
    bool busy() const override { return driver_.busy(); }
    std::optional<std::chrono::steady_clock::time_point> wake_by() const override {
        return driver_.idle_until();
    }

    app::FilePicker file_picker() const { return driver_.file_picker(); }
    JobStartHook job_start_hook() const { return driver_.job_start_hook(); }

private:
    // Counts the games that ended by themselves or were stopped, as the play
    // goes from under way to idle with an end ("games_ended=N"). A script
    // that plays many times waits for the count: it stays, where a short
    // game's running state may come and go between two looks of a busy
    // machine's window, and the end it waits for is never the last game's.
    void note_game_end(const app::LauncherApp& app) {
        const app::PlayState state = app.play().state();
        const auto* idle = std::get_if<app::play::Idle>(&state);
        if (!idle) {
            play_under_way_ = true;
        } else {
            if (play_under_way_ && idle->ended) ++games_ended_;
            play_under_way_ = false;
        }
        driver_.set_fact("games_ended", std::to_string(games_ended_));
    }

    ScriptDriver driver_;
    ui::Ui* ui_ = nullptr;
    bool play_under_way_ = false;
    int games_ended_ = 0;
    int held_for_fonts_ = 0;
    std::string drawn_size_;
    uint64_t unseen_before_ = 0;
    DriverInputFeed feed_;
    FrameTimes frame_times_{"frame"};
    FrameTimes update_times_{"update"};
};

} // namespace

Result<WindowHooks> window_hooks() {
    auto clock = std::make_shared<DriverClock>();
    auto driver = TRY(ScriptDriver::from_environment(clock.get()));
    if (!driver) {
        // A person's window: the system's time.
        return WindowHooks{.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {}),
                           .observer = nullptr,
                           .pick_file = {},
                           .job_start_hook = {}};
    }
    auto observer = std::make_unique<ScriptObserver>(std::move(*driver));
    WindowHooks hooks{.clock = clock,
                      .observer = nullptr,
                      .pick_file = observer->file_picker(),
                      .job_start_hook = observer->job_start_hook()};
    hooks.observer = std::move(observer);
    return hooks;
}

} // namespace ezu
