#include "ui/shell/window_main.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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
#include "ui/kit/embedded.h"
#include "ui/kit/image.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/look/assets.h"
#include "ui/look/theme.h"
#include "ui/shell/frame_observer.h"
#include "ui/shell/root_layout.h"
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
        window_.restore();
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
    std::optional<std::pair<float, float>> inner_size() override {
        int w = 0, h = 0;
        glfwGetWindowSize(native_, &w, &h);
        const float k = window_.units_per_point();
        if (w <= 0 || h <= 0 || k <= 0) return std::nullopt;
        return std::pair{float(w) / k, float(h) / k};
    }
    void place(const app::WindowPlacement& p) override {
        // Every size in one scale, taken before anything changes; and the
        // size before the limits: a window manager meets new limits at once
        // by resizing the window (the 420x64 pill to 760x540), which raced
        // the size asked for next and left one side at its limit.
        const float k = window_.units_per_point();
        const auto at_scale = [k](int points) {
            return std::max(1, int(std::lround(float(points) * k)));
        };
        const int w = at_scale(p.width), h = at_scale(p.height);
        glfwSetWindowSize(native_, w, h);
        glfwSetWindowSizeLimits(native_, at_scale(p.min_width), at_scale(p.min_height),
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
        glfwSetWindowAttrib(native_, GLFW_RESIZABLE, p.resizable ? GLFW_TRUE : GLFW_FALSE);
        glfwSetWindowAttrib(native_, GLFW_FLOATING, p.on_top ? GLFW_TRUE : GLFW_FALSE);
        window_.keep_above(p.on_top);
        glfwSetWindowSize(native_, w, h);
        std::optional<std::pair<int, int>> monitor;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(m))
                monitor = std::pair{mode->width, mode->height};
        }
        const app::ScreenPoint at = p.anchor == app::WindowPlacement::Anchor::TopRight
                                        ? app::compact_corner(monitor)
                                        : app::centred_on(monitor, w, h);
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

// The window's options: first the start-up pill.
ui::WindowOptions pill_window() {
    ui::WindowOptions options;
    options.width = 420;
    options.height = 64;
    options.transparent = true;
    options.wm_class = kWindowClass;
    options.wm_instance = "quorvel";
    options.icon = program_icon();
    return options;
}

app::AppOptions app_options(const WindowArgs& args, WindowHooks& hooks, GlfwWindowPort& port) {
    app::AppOptions options;
    options.clock = hooks.clock;
    options.window = &port;
    options.telemetry = telemetry_current();
    if (args.service) options.endpoints = {*args.service};
    options.clients = args.clients ? args.clients : make_service_clients();
    options.startup_checks = app::standard_startup_checks(
        family_client(options.clients, &ServiceClients::startup_probe));
    options.install_care = true;
    options.pick_file = std::move(hooks.pick_file);
    options.job_start_hook = std::move(hooks.job_start_hook);
    return options;
}

// What every turn of the loop works with.
struct WindowRun {
    ui::Window& window;
    ui::Ui& ui;
    Clock& clock;
    ui::Repainter& repainter;
    GlfwWindowPort& port;
    app::DesktopLink& desktop;
    FrameObserver* observer;
    app::LauncherApp& app;
    ShellState shell;
    LoopCounts counts;
    std::vector<app::Intent> intents;

    FrameView view() const { return {app, shell, window, counts}; }
};

using SteadyTime = std::chrono::steady_clock::time_point;

// How long the loop may sleep: until the earliest repaint asked for, the
// observer's wake, or the state update's next due time; none: until
// something wakes it.
std::optional<std::chrono::nanoseconds> sleep_time(const WindowRun& r,
                                                   std::optional<SteadyTime> due) {
    std::optional<std::chrono::nanoseconds> wait = r.repainter.wait_time();
    auto at_most = [&](std::chrono::nanoseconds left) {
        left = std::max<std::chrono::nanoseconds>(0ns, left);
        wait = wait ? std::min(*wait, left) : left;
    };
    if (auto by = r.observer ? r.observer->wake_by() : std::nullopt)
        at_most(*by - std::chrono::steady_clock::now());
    if (due) at_most(*due - r.clock.now());
    if (r.window.holding_level()) at_most(ui::Window::level_retry);
    return wait;
}

// The frame's input: a second start raising the window, the observer's
// input and intents, a close request.
void take_input(WindowRun& r) {
    r.counts.raised += r.desktop.drain(r.intents);
    if (r.observer) {
        ObservedInput in{r.ui.input_queue(), r.intents, false, std::nullopt};
        r.observer->before_input(r.view(), in);
        if (in.resize) r.port.resize(float(in.resize->first), float(in.resize->second));
        // Observed input is a person's: the window they act on is shown.
        if (in.fed) ui::Window::note_shown(r.window.native());
    }
    if (r.window.close_requested()) {
        glfwSetWindowShouldClose(r.window.native(), GLFW_FALSE);
        r.intents.push_back(app::intent::CloseWindow{});
    }
}

// Where a drawn frame's time went, logged when the frame is slow enough for
// a player to see the hitch.
struct FrameStages {
    std::chrono::nanoseconds prepare{0}, update{0}, begin{0}, build{0}, render{0}, swap{0};
};

void log_if_slow(const FrameStages& s, std::chrono::nanoseconds took) {
    using Ms = std::chrono::duration<double, std::milli>;
    if (took < 33ms) return;
    log_line("[frame] ",
             fmt::format("slow frame {:.1f} ms: prepare {:.1f}, update {:.1f}, begin {:.1f}, "
                         "build {:.1f}, render {:.1f}, swap {:.1f}",
                         Ms(took).count(), Ms(s.prepare).count(), Ms(s.update).count(),
                         Ms(s.begin).count(), Ms(s.build).count(), Ms(s.render).count(),
                         Ms(s.swap).count()));
}

// Draws the frame into the back buffer, the layers edge to edge: no
// padding, no border.
ViewportCommands draw_frame(WindowRun& r, FrameStages& stages) {
    auto mark = std::chrono::steady_clock::now();
    auto lap = [&mark](std::chrono::nanoseconds& into) {
        const auto now = std::chrono::steady_clock::now();
        into = now - mark;
        mark = now;
    };
    r.ui.begin_frame();
    lap(stages.begin);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("ezu_root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ViewportCommands commands;
    draw_window_frame(r.app, r.ui, r.shell, {{0, 0}, size}, r.intents, commands);
    ImGui::End();
    ImGui::PopStyleVar(2);
    r.counts.corners_cut = commands.round_corners;
    if (commands.round_corners) r.window.round_corners();
    ImDrawData* data = r.ui.end_frame();
    lap(stages.build);
    r.window.render(data, clear_color(r.app));
    lap(stages.render);
    return commands;
}

// What the drawn frame asked of the window itself.
void apply_commands(WindowRun& r, const ViewportCommands& commands) {
    if (commands.minimise) r.port.minimize();
    r.counts.minimised = r.port.minimised();
    // The window manager moves the window where it offers that; else the
    // window follows the pointer itself, but not in an observed run, whose
    // pointer is not the system's: the window then stays put.
    const bool moved_by_wm = commands.start_drag && r.window.begin_system_move();
    r.counts.wm_move_asked = r.counts.wm_move_asked || moved_by_wm;
    if (!moved_by_wm && !r.observer)
        r.port.drag(commands.start_drag, ImGui::IsMouseDown(ImGuiMouseButton_Left));
}

// One turn of the loop: input, the state update, a frame drawn unless
// nobody sees the window, then a sleep until something is due. The exit
// code once the loop ends.
std::optional<int> turn(WindowRun& r) {
    const auto began = std::chrono::steady_clock::now();
    correct_zoom(r.window);
    log_dpi(r.window);
    r.window.new_frame();
    r.window.hold_level();
    take_input(r);
    FrameStages stages;
    const auto update_began = std::chrono::steady_clock::now();
    stages.prepare = update_began - began;
    const app::NextFrame next = app::run_frame(r.app, std::exchange(r.intents, {}));
    r.counts.update_took = std::chrono::steady_clock::now() - update_began;
    stages.update = r.counts.update_took;
    r.counts.minimised = r.port.minimised();
    // A window nobody sees (hidden to the tray, minimised, covered whole by
    // other windows) draws nothing: the state update runs on a job's wake
    // and at its own timers, and the loop sleeps in between. Deadlines
    // reached are served by this state update, so they never wake the loop
    // again. An observed run draws even when covered: its X server is shared
    // with other windows opened at the same place.
    const bool hidden = !r.app.window_state().window_visible && !r.port.shown();
    const bool unseen = hidden || (!r.observer && r.window.covered()) || !r.window.on_screen();
    if (unseen) ++r.counts.updates_unseen;
    if (r.observer) r.observer->after_update(r.view());
    if (auto end = r.observer ? r.observer->ends() : std::nullopt) return end;
    if (r.app.window_state().quit_requested) return 0;
    const bool busy = r.observer && r.observer->busy();
    if (unseen) {
        r.repainter.frame_started();
        if (!busy) r.window.wait_events(sleep_time(r, std::nullopt));
        return std::nullopt;
    }
    if (!r.app.window_state().window_visible) r.intents.push_back(app::intent::ShowWindow{});
    const uint64_t asks_before = r.repainter.asks_now();
    const ViewportCommands commands = draw_frame(r, stages);
    r.counts.wants_next_frame = r.repainter.asks_now() != asks_before;
    r.counts.intents_left = std::any_of(r.intents.begin(), r.intents.end(), [](const auto& i) {
        return !std::holds_alternative<app::intent::HandInContent>(i);
    });
    if (r.observer) r.observer->after_draw(r.view(), r.window);
    const auto swap_began = std::chrono::steady_clock::now();
    r.window.swap_buffers();
    ++r.counts.frames_drawn;
    const auto swapped = std::chrono::steady_clock::now();
    stages.swap = swapped - swap_began;
    r.counts.frame_took = swapped - began;
    log_if_slow(stages, r.counts.frame_took);
    apply_commands(r, commands);
    if (r.observer) r.observer->after_swap(r.view());
    // What the pages ask of the content slice changes nothing on screen:
    // the state update takes it now, and the loop sleeps rather than
    // drawing a frame for it.
    if (!r.intents.empty() && std::all_of(r.intents.begin(), r.intents.end(), [](const auto& i) {
            return std::holds_alternative<app::intent::HandInContent>(i);
        }))
        (void)app::run_frame(r.app, std::exchange(r.intents, {}));
    if (r.intents.empty() && !(r.observer && r.observer->busy()))
        r.window.wait_events(sleep_time(r, next.due));
    return std::nullopt;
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
    auto hooks = window_hooks();
    if (!hooks) {
        fmt::print(stderr, "{}\n", hooks.error().to_string());
        return 3; // as a script that fails while it runs
    }
    auto window = ui::Window::open(pill_window());
    if (!window) {
        fmt::print(stderr, "the window cannot open: {}\n", window.error().to_string());
        return 1;
    }
    // The built-in pictures are decoded while the pill and the start-up
    // board show, not in the first full frame.
    std::jthread warm_up([] { warm_pictures(); });
    ui::Repainter repainter(*hooks->clock);
    auto ui = std::make_unique<ui::Ui>(*hooks->clock, (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);
    // The first frame is the pill: it bakes the pill's one font, and every
    // other size is baked when a page first draws with it.
    install_theme(*ui, false);
    ui->fonts().preload(startup_pill_font());
    if (hooks->observer) hooks->observer->attach(*ui);

    GlfwWindowPort port(**window, repainter, *hooks->clock);
    waker.ready->store(true);
    desktop->start(waker.fn(), ui::find_embedded(ui::embedded_pictures(), "ezu-program-icon"));
    port.set_tray(desktop->has_tray());
    int exit_code = 0;
    {
        app::LauncherApp app(app_options(args, *hooks, port));
        // The pill's first geometry.
        port.place({420, 64, false, true});
        WindowRun run{
            **window, *ui, *hooks->clock, repainter, port, *desktop, hooks->observer.get(), app, {},
            {},       {}};
        for (;;) {
            if (auto end = turn(run)) {
                exit_code = *end;
                break;
            }
        }
        // As the command line does: a download being rolled back or a
        // save under way ends before the exit rather than halfway.
        if (!app.end_jobs(std::chrono::seconds(5)))
            log_line("", "window closed while some jobs still ran after 5 s");
        log_line("", "window closed");
    }
    binding.reset();
    ui.reset();
    return exit_code;
}

} // namespace ezu
