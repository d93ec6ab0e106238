// The window's life: opening it with its OpenGL context, the frame's size,
// scale and pointer shape, the frames handed to the renderer
// (window_renderer.h), its corners, visibility and the event wait.
#include "ui/kit/window.h"

#include "ui/kit/window_renderer.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/covered.h"
#include "ui/kit/repainter.h"
#include "ui/kit/ui.h"
#include "ui/kit/window_registry.h"
#include "ui/kit/x11_window.h"

namespace ezu::ui {

namespace {

// GLFW reports errors through a callback; the last text is kept for the error
// value of the call that failed.
std::mutex g_glfw_mutex;
std::string g_glfw_error;
// GLFW is initialised once and stays so for the life of the process:
// terminating it unloads the GL driver, which a later window would load again,
// and whose leftover allocations could then no longer be traced to it.
bool g_glfw_ready = false;

void on_glfw_error(int code, const char* text) {
    std::lock_guard lock(g_glfw_mutex);
    g_glfw_error = std::to_string(code) + ": " + (text ? text : "");
}

std::string last_glfw_error() {
    std::lock_guard lock(g_glfw_mutex);
    return g_glfw_error.empty() ? "unknown error" : g_glfw_error;
}

// The window's own events: shown again, or its pixels lost.
void on_iconify(GLFWwindow* w, int iconified) {
    if (!iconified) Window::note_shown(w);
}

void on_focus(GLFWwindow* w, int focused) {
    if (focused) Window::note_shown(w);
}

void on_refresh(GLFWwindow* w) {
    Window::note_shown(w);
    if (auto it = window_registry().find(w); it != window_registry().end())
        it->second->note_damaged();
}

} // namespace

std::map<GLFWwindow*, Window*>& window_registry() {
    static std::map<GLFWwindow*, Window*> all;
    return all;
}

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
    glfwSetErrorCallback(on_glfw_error);
    {
        std::lock_guard lock(g_glfw_mutex);
        g_glfw_error.clear();
    }
    if (!g_glfw_ready) {
        if (!glfwInit()) return failf("open window: glfwInit: {}", last_glfw_error());
        g_glfw_ready = true;
    }
    auto w = std::unique_ptr<Window>(new Window());
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    if (!options.wm_class.empty())
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.wm_class.c_str());
    if (!options.wm_instance.empty())
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.wm_instance.c_str());
    w->window_ =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!w->window_) return failf("open window: {}", last_glfw_error());
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->pixels.size() == size_t(options.icon->width) * options.icon->height * 4) {
        GLFWimage image{options.icon->width, options.icon->height,
                        const_cast<unsigned char*>(options.icon->pixels.data())};
        glfwSetWindowIcon(w->window_, 1, &image);
    }
    glfwMakeContextCurrent(w->window_);
    glfwSwapInterval(1);
    auto renderer = Renderer::create();
    if (!renderer) return std::unexpected(std::move(renderer.error()).context("open window"));
    w->renderer_ = std::move(*renderer);
    window_registry()[w->window_] = w.get();
    glfwSetWindowIconifyCallback(w->window_, on_iconify);
    w->cover_ = std::make_unique<CoverWatch>(w->window_);
    glfwSetWindowFocusCallback(w->window_, on_focus);
    glfwSetWindowRefreshCallback(w->window_, on_refresh);
    return w;
}

Window::~Window() {
    if (window_) {
        window_registry().erase(window_);
        cover_.reset();
        glfwMakeContextCurrent(window_);
        renderer_.reset();
        glfwDestroyWindow(window_);
    }
    for (auto& [shape, cursor] : cursors_)
        if (cursor) glfwDestroyCursor(cursor);
}

TextureBackend& Window::texture_backend() {
    return *renderer_;
}

void Window::new_frame() {
    if (!bound_) return;
    bound_->make_current();
    ImGuiIO& io = ImGui::GetIO();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    const float ppp = pixels_per_point();
    io.DisplaySize = ImVec2(float(fw) / ppp, float(fh) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    update_cursor();
}

void Window::update_cursor() {
    // The shape the last frame asked for; made once per shape.
    ImGuiMouseCursor want = ImGui::GetMouseCursor();
    if (want == cursor_shape_) return;
    cursor_shape_ = want;
    int shape = GLFW_ARROW_CURSOR;
    switch (want) {
    case ImGuiMouseCursor_TextInput:
        shape = GLFW_IBEAM_CURSOR;
        break;
    case ImGuiMouseCursor_Hand:
        shape = GLFW_HAND_CURSOR;
        break;
    case ImGuiMouseCursor_ResizeNS:
        shape = GLFW_VRESIZE_CURSOR;
        break;
    case ImGuiMouseCursor_ResizeEW:
        shape = GLFW_HRESIZE_CURSOR;
        break;
    default:
        break;
    }
    if (want == ImGuiMouseCursor_Arrow || want == ImGuiMouseCursor_None) {
        glfwSetCursor(window_, nullptr);
        return;
    }
    GLFWcursor*& c = cursors_[shape];
    if (!c) c = glfwCreateStandardCursor(shape);
    glfwSetCursor(window_, c);
}

void Window::render(const ImDrawData* data, Color32 clear) {
    frame_data_ = data;
    frame_clear_ = clear;
    // Exposed again, the window's pixels may be gone; new corners change
    // every frame's pixels.
    const bool force = std::exchange(damaged_, false) || mask_radius_ != drawn_mask_;
    draw_frame(force);
}

void Window::draw_frame(bool force) const {
    glfwMakeContextCurrent(window_);
    drawn_ = renderer_->render(frame_data_, framebuffer_width(), framebuffer_height(), frame_clear_,
                               force);
    if (!drawn_) return;
    drawn_mask_ = mask_radius_;
    if (mask_radius_ > 0)
        renderer_->clear_corners(framebuffer_width(), framebuffer_height(),
                                 float(mask_radius_) * pixels_per_point() / units_per_point());
}

const RenderStats& Window::render_stats() const {
    return renderer_->stats();
}

void Window::round_corners() {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    const x11::Handles native = x11::handles(window_);
    void* display = native.display;
    const unsigned long xid = native.window;
    // GLFW answers true only while a compositing manager runs and the
    // framebuffer was made with alpha.
    if (glfwGetWindowAttrib(window_, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE) {
        mask_radius_ = w > 0 && h > 0 ? x11::corner_radius(w, h) : 0;
        if (shaped_size_) {
            x11::clear_shape(display, xid);
            shaped_size_.reset();
        }
        return;
    }
    mask_radius_ = 0;
    if (w <= 0 || h <= 0 || shaped_size_ == std::pair{w, h}) return;
    // Not taken: the size stays unremembered and the next frame tries again.
    if (x11::set_shape(display, xid, x11::rounded_rect_spans(w, h, x11::corner_radius(w, h))))
        shaped_size_ = std::pair{w, h};
}

bool Window::begin_system_move() {
    const x11::Handles native = x11::handles(window_);
    void* display = native.display;
    const unsigned long xid = native.window;
    if (!display || !xid || !x11::wm_supports(display, "_NET_WM_MOVERESIZE")) return false;
    double cx = 0, cy = 0;
    glfwGetCursorPos(window_, &cx, &cy);
    // A scripted pointer is not the system's: where GLFW has none, the
    // Ui's own pointer stands for it.
    if (bound_ != nullptr) {
        bound_->make_current();
        const ImVec2 p = ImGui::GetIO().MousePos;
        if (ImGui::IsMousePosValid(&p)) {
            cx = p.x * units_per_point();
            cy = p.y * units_per_point();
        }
    }
    int rx = 0, ry = 0;
    if (!x11::to_root(display, xid, int(cx), int(cy), rx, ry)) return false;
    if (!x11::request_move(display, xid, rx, ry, 1)) return false;
    // The window manager takes the button's release; the Ui would otherwise
    // hold the press until the next click.
    if (bound_ != nullptr) bound_->input_queue().pointer_button(PointerButton::Primary, false);
    return true;
}

std::optional<float> Window::native_pixels_per_point() const {
    float sx = 0, sy = 0;
    glfwGetWindowContentScale(window_, &sx, &sy);
    if (!(sx > 0) || !std::isfinite(sx)) return std::nullopt;
    return sx;
}

void Window::set_zoom_factor(float zoom) {
    if (zoom > 0 && std::isfinite(zoom)) zoom_ = zoom;
}

float Window::pixels_per_point() const {
    return native_pixels_per_point().value_or(1.0f) * zoom_;
}

float Window::units_per_point() const {
    // Framebuffer pixels per window unit (2 on a display that doubles). The
    // two sizes are two questions to the server: a window manager resizing
    // the window between them (as it does at once to meet new size limits)
    // made 420 units look like 760 pixels, and the window asked for
    // 1180x700 came out 760x700. A pair read while the size held is used.
    float density = 1.0f;
    for (int tries = 0; tries < 4; ++tries) {
        int w = 0, h = 0, again = 0;
        glfwGetWindowSize(window_, &w, &h);
        const int fw = framebuffer_width();
        glfwGetWindowSize(window_, &again, &h);
        if (w <= 0 || fw <= 0) break;
        density = float(fw) / float(w);
        if (again == w) break;
    }
    return pixels_per_point() / density;
}

std::optional<std::pair<float, float>> Window::inner_size_points() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    const float k = units_per_point();
    return std::pair{float(w) / k, float(h) / k};
}

void Window::swap_buffers() {
    // An unchanged frame was not drawn: the window keeps showing the last.
    if (!std::exchange(drawn_, false)) return;
    glfwSwapBuffers(window_);
}

Result<RgbaImage> Window::read_pixels() const {
    int w = framebuffer_width(), h = framebuffer_height();
    if (w <= 0 || h <= 0) return fail("read pixels: the window has no area");
    // After a frame left undrawn the back buffer holds nothing defined.
    if (!drawn_) draw_frame(true);
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    std::vector<uint8_t> flipped(img.pixels.size());
    glfwMakeContextCurrent(window_);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    if (GLenum err = glGetError(); err != GL_NO_ERROR)
        return failf("read pixels: GL error {}", err);
    // OpenGL counts rows from the bottom.
    size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
        std::copy_n(flipped.data() + size_t(h - 1 - y) * row, row,
                    img.pixels.data() + size_t(y) * row);
    return img;
}

void Window::wait_events(std::optional<std::chrono::nanoseconds> timeout) {
    if (!timeout) {
        glfwWaitEvents();
    } else if (*timeout <= std::chrono::nanoseconds::zero()) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
    }
}

void Window::note_shown(GLFWwindow* w) {
    auto it = window_registry().find(w);
    if (it != window_registry().end()) it->second->minimise_asked_ = false;
}

bool Window::on_screen() const {
    return !minimise_asked_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE &&
           glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_FALSE;
}

bool Window::covered() const {
    return cover_ && cover_->covered();
}

void Window::minimise() {
    // Events still queued from before (an expose, a focus, the pointer
    // entering) would read as the window being shown again.
    glfwPollEvents();
    minimise_asked_ = true;
    glfwIconifyWindow(window_);
}

void Window::restore() {
    minimise_asked_ = false;
    // GLFW's own show and restore wait for an event that says the window is
    // mapped, and while any other event is queued that wait never ends: a
    // hot key pressed as the window went down (a game's start minimises
    // it) left the launcher spinning, frozen, for good. This wait asks the
    // server and ends.
    const x11::Handles h = x11::handles(window_);
    (void)x11::restore(h.display, h.window, std::chrono::seconds(2));
}

void Window::keep_above(bool above) {
    wanted_above_ = above;
    // GLFW's own request, when it made one, is given its time first.
    level_asked_ = std::chrono::steady_clock::now();
    level_asks_ = 0;
    // Taken as on screen until a look says otherwise, so the loop looks.
    level_on_screen_ = true;
}

void Window::hold_level() {
    if (!wanted_above_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - level_asked_ < level_retry) return;
    const x11::Handles h = x11::handles(window_);
    if (!x11::wm_supports(h.display, "_NET_WM_STATE_ABOVE")) {
        wanted_above_.reset();
        return;
    }
    // Away, the window is looked at again when it is back: the manager
    // takes no level for it until then.
    const std::optional<bool> seen = x11::kept_above(h.display, h.window);
    level_on_screen_ = seen.has_value();
    if (!seen) return;
    // A manager that will not keep the level is not asked for ever.
    constexpr int kMostAsks = 20;
    if (*seen == *wanted_above_ || level_asks_ >= kMostAsks) {
        wanted_above_.reset();
        return;
    }
    x11::ask_above(h.display, h.window, *wanted_above_);
    level_asked_ = now;
    ++level_asks_;
}

void Window::wake() {
    glfwPostEmptyEvent();
}

bool Window::close_requested() const {
    return glfwWindowShouldClose(window_);
}

int Window::framebuffer_width() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return w;
}

int Window::framebuffer_height() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return h;
}

namespace {
std::mutex g_copied_mutex;
std::string g_copied;
} // namespace

void set_last_copied_text(std::string text) {
    std::lock_guard lock(g_copied_mutex);
    g_copied = std::move(text);
}

std::string last_copied_text() {
    std::lock_guard lock(g_copied_mutex);
    return g_copied;
}

} // namespace ezu::ui
