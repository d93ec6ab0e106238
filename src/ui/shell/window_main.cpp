#include "ui/shell/window_main.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app/app.h"
#include "app/desktop.h"
#include "app/frame.h"
#include "app/install_care.h"
#include "core/log.h"
#include "core/wake.h"
#include "ui/kit/contrast.h"
#include "ui/kit/embedded.h"
#include "ui/kit/image.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/look/theme.h"
#include "ui/shell/root_layout.h"
#include "ui/shell/script_driver.h"
#include "ui/shell/startup_pill.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;

// The app's window over the GLFW window. GLFW wants its calls on the thread
// that made the window, which is the GUI thread the state update runs on;
// only the repaint handle is called from workers.
class GlfwWindowPort final : public app::WindowPort {
public:
    GlfwWindowPort(ui::Window& window, ui::Repainter& repainter, Clock& clock)
        : window_(window), native_(window.native()), repainter_(repainter), clock_(clock),
          started_(clock.now()) {}
    ~GlfwWindowPort() override {
        std::lock_guard lock(wake_->mutex);
        wake_->alive = false;
    }

    void show() override {
        ui::Window::note_shown(native_);
        glfwRestoreWindow(native_);
        glfwShowWindow(native_);
        glfwFocusWindow(native_);
    }
    void hide() override { glfwHideWindow(native_); }
    void minimize() override {
        ++minimised_;
        window_.minimise();
    }
    // Minimise requests so far (a window manager may not honour one).
    int minimised() const { return minimised_; }
    void focus() override { glfwFocusWindow(native_); }
    // Sizes are asked in points; GLFW takes window units.
    int units(float points) const {
        return std::max(1, int(std::lround(points * window_.units_per_point())));
    }
    void resize(float width, float height) override {
        glfwSetWindowSize(native_, units(width), units(height));
    }
    void place(const app::WindowPlacement& p) override {
        glfwSetWindowSizeLimits(native_, units(float(p.min_width)), units(float(p.min_height)),
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
        glfwSetWindowAttrib(native_, GLFW_RESIZABLE, p.resizable ? GLFW_TRUE : GLFW_FALSE);
        glfwSetWindowAttrib(native_, GLFW_FLOATING, p.on_top ? GLFW_TRUE : GLFW_FALSE);
        const int w = units(float(p.width)), h = units(float(p.height));
        glfwSetWindowSize(native_, w, h);
        std::optional<std::pair<int, int>> monitor;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(m))
                monitor = std::pair{mode->width, mode->height};
        }
        const app::ScreenPoint at = app::centred_on(monitor, w, h);
        glfwSetWindowPos(native_, at.x, at.y);
    }
    bool has_tray() const override { return tray_; }
    void set_tray(bool tray) { tray_ = tray; }

    void request_repaint() override { repainter_.request_repaint(); }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        repainter_.request_repaint_after(delay);
    }
    Wake repaint_handle() override {
        // Workers may outlive the window: the handle asks for nothing then.
        return [wake = wake_] {
            std::lock_guard lock(wake->mutex);
            if (wake->alive) glfwPostEmptyEvent();
        };
    }
    double gui_time() override {
        return std::chrono::duration<double>(clock_.now() - started_).count();
    }
    std::optional<std::chrono::steady_clock::time_point> take_repaint_due() override {
        return repainter_.deadline();
    }

    // Moves the window with the pointer from a drag's start on the title
    // bar until the button is let go.
    void drag(bool start, bool held) {
        double cx = 0, cy = 0;
        glfwGetCursorPos(native_, &cx, &cy);
        if (start) drag_from_ = {cx, cy};
        if (!held) drag_from_.reset();
        if (!drag_from_) return;
        int wx = 0, wy = 0;
        glfwGetWindowPos(native_, &wx, &wy);
        glfwSetWindowPos(native_, wx + int(cx - drag_from_->first),
                         wy + int(cy - drag_from_->second));
    }

    bool shown() const { return glfwGetWindowAttrib(native_, GLFW_VISIBLE) == GLFW_TRUE; }

private:
    struct Liveness {
        std::mutex mutex;
        bool alive = true;
    };
    ui::Window& window_;
    GLFWwindow* native_;
    ui::Repainter& repainter_;
    Clock& clock_;
    const std::chrono::steady_clock::time_point started_;
    std::shared_ptr<Liveness> wake_ = std::make_shared<Liveness>();
    std::optional<std::pair<double, double>> drag_from_;
    bool tray_ = false;
    int minimised_ = 0;
};

// Wakes the frame loop once the window exists; a post before that is read
// by the first frame anyway.
struct LoopWaker {
    std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
    Wake fn() const {
        return [ready = ready] {
            if (ready->load()) ui::Window::wake();
        };
    }
};

// When an idling script ends, if one does.
std::optional<std::chrono::steady_clock::time_point>
driver_idle(const std::optional<ScriptDriver>& driver) {
    return driver ? driver->idle_until() : std::nullopt;
}

// How long the loop may sleep: until the earliest repaint asked for, an
// idling script's end, or else until something wakes it.
std::optional<std::chrono::nanoseconds>
sleep_time(const ui::Repainter& repainter,
           std::optional<std::chrono::steady_clock::time_point> idle_end) {
    std::optional<std::chrono::nanoseconds> wait = repainter.wait_time();
    if (idle_end) {
        const auto left = std::max<std::chrono::nanoseconds>(
            std::chrono::nanoseconds::zero(), *idle_end - std::chrono::steady_clock::now());
        wait = wait ? std::min(*wait, left) : left;
    }
    return wait;
}

// Keeps the time of the last 300 drawn frames (or state updates) and shows
// their median and slowest in the state dump ("frame_p50_us", "frame_max_us";
// "update_p50_us", "update_max_us").
void note_frame_time(ScriptDriver& driver, std::vector<std::chrono::nanoseconds>& times,
                     size_t& slot, std::chrono::nanoseconds took, const std::string& prefix) {
    constexpr size_t kKept = 300;
    if (times.size() < kKept)
        times.push_back(took);
    else
        times[slot++ % kKept] = took;
    std::vector<std::chrono::nanoseconds> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    using Micros = std::chrono::microseconds;
    driver.set_fact(
        prefix + "_p50_us",
        std::to_string(std::chrono::duration_cast<Micros>(sorted[sorted.size() / 2]).count()));
    driver.set_fact(prefix + "_max_us",
                    std::to_string(std::chrono::duration_cast<Micros>(sorted.back()).count()));
}

Result<void> save_screenshot(ui::Window& window, const std::string& name) {
    auto shot = TRY(window.read_pixels());
    auto png = TRY(ui::encode_png(shot));
    const char* env = std::getenv("EZU_SCREENSHOT_DIR");
    const std::filesystem::path dir = env && *env ? env : "screenshots";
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

// The class of the window that the desktop entry's StartupWMClass names
// (the installer writes it; the shortcuts repair writes the same).
constexpr const char* kWindowClass = "Quorvel.Launcher";

// The window's icon, the same built-in picture the tray shows; none when it
// cannot be decoded.
std::optional<ui::RgbaImage> program_icon() {
    auto icon = ui::decode_png(ui::find_embedded(ui::embedded_pictures(), "ezu-program-icon"));
    if (!icon) {
        log_line("", fmt::format("window icon: {}", icon.error().to_string()));
        return std::nullopt;
    }
    return std::move(*icon);
}

// The display scale, checked each frame before anything is drawn. Under a
// Wayland session the window runs through XWayland, which scales it by the
// session's factor itself: the zoom then cancels the system's scale so the
// picture is not scaled twice. EZU_UNIX_BACKEND=x11 says the window runs
// as on a plain X server, where the system's scale is the window's own.
void correct_zoom(ui::Window& window) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* backend = std::getenv("EZU_UNIX_BACKEND");
    if (wayland == nullptr || (backend != nullptr && std::string_view(backend) == "x11")) return;
    const std::optional<float> native = window.native_pixels_per_point();
    const float wanted = native ? 1.0f / std::max(*native, 0.1f) : 1.0f;
    if (std::fabs(wanted - window.zoom_factor()) > 0.001f) window.set_zoom_factor(wanted);
}

std::string debug_form(const std::optional<float>& v) {
    return v ? fmt::format("some({:.3f})", *v) : std::string("none");
}

std::string debug_form(const std::optional<std::pair<float, float>>& v) {
    return v ? fmt::format("some({:.3f}x{:.3f})", v->first, v->second) : std::string("none");
}

// One "[dpi]" line for each of the first three frames and whenever the
// pixels per point change.
void log_dpi(const ui::Window& window) {
    static std::atomic<uint64_t> frame{0};
    static std::atomic<uint32_t> last_bits{0};
    const uint64_t n = frame.fetch_add(1);
    const std::optional<float> native = window.native_pixels_per_point();
    const float ppp = window.pixels_per_point();
    const auto bits = std::bit_cast<uint32_t>(ppp);
    if (n < 3 || bits != last_bits.load()) {
        log_line("[dpi] ",
                 fmt::format("frame={} scale_factor={} native_ppp={:.3f} zoom_factor={:.3f} "
                             "pixels_per_point={:.3f} inner_size_logical={}",
                             n, debug_form(native), native.value_or(-1.0f), window.zoom_factor(),
                             ppp, debug_form(window.inner_size_points())));
    }
    last_bits.store(bits);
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
            fmt::format("{:.2f} {} {:.0f}px {} a{} on {} at {:.0f},{:.0f} \"{}\"", r.ratio,
                        r.passes() ? ">=" : "<", r.size, hex_of(r.color), r.color.a,
                        hex_of(r.behind), r.rect.min.x, r.rect.min.y, r.text);
        all += line + fmt::format(" (needs {:.1f})\n", r.needed);
        if (!r.passes()) {
            ++below;
            fmt::print("contrast-low {}: {} (needs {:.1f})\n", name, line, r.needed);
        }
    }
    fmt::print("contrast {}: {} checked, {} below\n", name, checked, below);
    std::fflush(stdout);
    const char* env = std::getenv("EZU_SCREENSHOT_DIR");
    const std::filesystem::path dir = env && *env ? env : "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / (name + ".contrast.txt"), std::ios::trunc);
    out << all;
}

} // namespace

int run_window(const WindowArgs& args) {
    if (app::hand_over_to_install_host()) return 0;
    // The window stays open beside the game. Pictures and video frames pass
    // through buffers of megabytes on the jobs' threads; left to itself the
    // C library raises its threshold for mapping such buffers to the largest
    // one freed so far, and from then on keeps them in its heaps, resident
    // long after they are gone (about 160 MB after visiting every page). A
    // fixed threshold returns each one to the system when it is freed.
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    LoopWaker waker;
    // One copy per user: a second one raises the first and ends.
    std::optional<app::DesktopLink> desktop = app::DesktopLink::claim(waker.fn());
    if (!desktop) return 0;
    if (args.started) args.started();

    auto clock = std::make_shared<DriverClock>();
    auto driver = ScriptDriver::from_environment(clock.get());
    if (!driver) {
        fmt::print(stderr, "{}\n", driver.error().to_string());
        return 3; // as a script that fails while it runs
    }

    ui::WindowOptions options;
    options.width = 420;
    options.height = 64;
    options.transparent = true;
    options.wm_class = kWindowClass;
    options.wm_instance = "quorvel";
    options.icon = program_icon();
    auto window = ui::Window::open(options);
    if (!window) {
        fmt::print(stderr, "the window cannot open: {}\n", window.error().to_string());
        return 1;
    }
    ui::Repainter repainter(*clock);
    auto ui = std::make_unique<ui::Ui>(*clock, (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);
    // The first frame is the pill: it bakes the pill's one font, and every
    // other size is baked when a page first draws with it.
    install_theme(*ui, false);
    ui->fonts().preload(startup_pill_font());
    if (*driver) (*driver)->attach(*ui);

    GlfwWindowPort port(**window, repainter, *clock);
    waker.ready->store(true);
    desktop->start(waker.fn(), ui::find_embedded(ui::embedded_pictures(), "ezu-program-icon"));
    port.set_tray(desktop->has_tray());
    app::AppOptions app_options;
    app_options.clock = clock;
    app_options.window = &port;
    app_options.telemetry = telemetry_current();
    if (args.service) app_options.endpoints = {*args.service};
    app_options.startup_checks = app::standard_startup_checks();
    app_options.install_care = true;
    if (*driver) app_options.pick_file = (*driver)->file_picker();
    int exit_code = 0;
    {
        app::LauncherApp app(std::move(app_options));
        // The pill's first geometry.
        port.place({420, 64, false, true});
        ShellState shell;
        // Counted for scripts: what the window drew, and the state updates
        // it ran unseen.
        uint64_t frames_drawn = 0;
        uint64_t updates_unseen = 0;
        std::vector<app::Intent> intents;
        DriverInputFeed feed;
        // The time of the last drawn frames, for scripts that measure them.
        std::vector<std::chrono::nanoseconds> frame_times, update_times;
        size_t frame_slot = 0, update_slot = 0;
        for (;;) {
            const auto frame_began = std::chrono::steady_clock::now();
            correct_zoom(**window);
            log_dpi(**window);
            (*window)->new_frame();
            DriverInput input;
            if (desktop->drain(intents) > 0 && *driver) (*driver)->set_fact("raised", "yes");
            if (*driver) {
                (*driver)->before_frame(app, input, intents);
                if (auto size = (*driver)->take_resize())
                    port.resize(float(size->first), float(size->second));
                if ((*driver)->take_mark()) {
                    frame_times.clear();
                    update_times.clear();
                    frame_slot = update_slot = 0;
                }
            }
            // A script's input is a person's: the window they act on is shown.
            if (feed.feed(input, ui->input_queue())) ui::Window::note_shown((*window)->native());
            if ((*window)->close_requested()) {
                glfwSetWindowShouldClose((*window)->native(), GLFW_FALSE);
                intents.push_back(app::intent::CloseWindow{});
            }
            const auto update_began = std::chrono::steady_clock::now();
            const app::NextFrame next = app::run_frame(app, std::exchange(intents, {}));
            // The state update alone, drawn or not: what the play road and
            // the jobs' answers cost the GUI thread.
            if (*driver)
                note_frame_time(**driver, update_times, update_slot,
                                std::chrono::steady_clock::now() - update_began, "update");
            if (*driver && port.minimised() > 0) (*driver)->set_fact("minimised", "yes");
            if (app.window_state().quit_requested || (*driver && (*driver)->quit())) {
                if (*driver) exit_code = (*driver)->exit_code();
                break;
            }
            // A window nobody sees (hidden to the tray, minimised, covered
            // whole by other windows) draws nothing: the state update runs on
            // a job's wake and at its own timers, and the loop sleeps in
            // between. Deadlines reached are served by this state update, so
            // they never wake the loop again. A scripted run draws what its
            // script asks for even when covered: its X server is shared with
            // other windows opened at the same place.
            const bool hidden = !app.window_state().window_visible && !port.shown();
            const bool covered = !*driver && (*window)->covered();
            if (hidden || covered || !(*window)->on_screen()) {
                repainter.frame_started();
                if (*driver) {
                    (*driver)->set_fact("updates_unseen", std::to_string(++updates_unseen));
                    if ((*driver)->busy()) continue;
                }
                (*window)->wait_events(sleep_time(repainter, driver_idle(*driver)));
                continue;
            }
            if (!app.window_state().window_visible) intents.push_back(app::intent::ShowWindow{});

            ui->begin_frame();
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(size);
            // The layers paint edge to edge: no padding, no border.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
            ImGui::Begin("ezu_root", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus);
            ViewportCommands commands;
            draw_window_frame(app, *ui, shell, {{0, 0}, size}, intents, commands);
            // The default video arrives at the network's pace: a script waits
            // for it rather than guessing a frame count.
            if (*driver && shell.background.default_video &&
                shell.background.default_video->has_frames())
                (*driver)->set_fact("video", "frames");
            // Whether the default video shows its current frame: its frames
            // are decoded on a job, so a script waits for one.
            if (*driver && shell.background.default_video)
                (*driver)->set_fact(
                    "video_current",
                    shell.background.default_video->shows_current(app.content()) ? "yes" : "no");
            // Likewise the selected instance's own video.
            if (const auto* own =
                    std::get_if<std::shared_ptr<ui::VideoBackground>>(&shell.background.instance);
                *driver && own && *own && (*own)->has_frames())
                (*driver)->set_fact("instance_video", "frames");
            if (*driver) {
                (*driver)->set_fact("lightbox", shell.pages.lightbox ? "open" : "closed");
                // Whether a server page is still on screen (it closes over a
                // few frames after the last one is closed).
                (*driver)->set_fact("detail_drawn", shell.pages.detail_last_id ? "yes" : "no");
            }
            ImGui::End();
            ImGui::PopStyleVar(2);
            if (commands.round_corners) {
                (*window)->round_corners();
                if (*driver)
                    (*driver)->set_fact("corners",
                                        (*window)->corners_transparent() ? "transparent" : "shape");
            }
            (*window)->render(ui->end_frame(), clear_color(app));
            if (*driver) {
                if (auto name = (*driver)->take_contrast())
                    report_contrast(*name, ui::contrast_take());
                if (auto name = (*driver)->take_screenshot()) {
                    if (auto saved = save_screenshot(**window, *name); !saved)
                        fmt::print(stderr, "screenshot {}: {}\n", *name, saved.error().to_string());
                }
            }
            (*window)->swap_buffers();
            ++frames_drawn;
            if (*driver) {
                (*driver)->set_fact("frames_drawn", std::to_string(frames_drawn));
                note_frame_time(**driver, frame_times, frame_slot,
                                std::chrono::steady_clock::now() - frame_began, "frame");
            }
            if (commands.minimise) port.minimize();
            // The window manager moves the window where it offers that;
            // else the window follows the pointer itself, but not a scripted
            // one, which is not the system's: the window then stays put.
            const bool moved_by_wm = commands.start_drag && (*window)->begin_system_move();
            if (moved_by_wm && *driver) (*driver)->set_fact("wm_move", "asked");
            if (!moved_by_wm && !*driver)
                port.drag(commands.start_drag, ImGui::IsMouseDown(ImGuiMouseButton_Left));
            // What the pages ask of the content slice changes nothing on
            // screen: the state update takes it now, and the loop sleeps
            // rather than drawing a frame for it.
            if (!intents.empty() &&
                std::all_of(intents.begin(), intents.end(), [](const app::Intent& i) {
                    return std::holds_alternative<app::intent::HandInContent>(i);
                }))
                (void)app::run_frame(app, std::exchange(intents, {}));
            if (!intents.empty() || (*driver && (*driver)->busy())) continue;
            std::optional<std::chrono::nanoseconds> wait =
                sleep_time(repainter, driver_idle(*driver));
            if (next.due) {
                const auto until =
                    std::max<std::chrono::nanoseconds>(0ns, *next.due - clock->now());
                wait = wait ? std::min(*wait, until) : until;
            }
            (*window)->wait_events(wait);
        }
        log_line("", "window closed");
    }
    binding.reset();
    ui.reset();
    return exit_code;
}

} // namespace ezu
