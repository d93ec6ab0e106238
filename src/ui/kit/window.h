// The native window: GLFW 3.3 with an OpenGL 3.3 core context, and our own
// renderer of ImGui's draw data. While a Ui is bound, GLFW's key, character,
// button, pointer and wheel callbacks push events into that Ui's input queue
// (input.h): the window's input takes the same road as a test driver's.
//
// The renderer blends premultiplied colours (source factor one), the way every
// colour and texture of the kit is stored; a vertex whose alpha is 0 draws
// nothing at all, which keeps ImGui's anti-aliasing fringes (colour kept,
// alpha zeroed) from adding light. Textures are made here for the kit's
// registry (TextureBackend).
//
// GLFW and OpenGL calls belong to the thread that opened the window; only
// wake() may be called from anywhere.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "ui/kit/color.h"
#include "ui/kit/image.h"
#include "ui/kit/textures.h"

struct GLFWwindow;
struct GLFWcursor;
struct ImDrawData;

namespace ezu::ui {

class Ui;
class Repainter;
class CoverWatch;

// What the renderer did with the frames it was given (layers.h).
struct RenderStats {
    uint64_t drawn = 0;       // frames drawn into the back buffer
    uint64_t skipped = 0;     // frames that would have drawn the same pixels
    uint64_t page_layers = 0; // times the page layer was drawn into its texture
    uint64_t composed = 0;    // frames composed of the backdrop and the page layer
};

struct WindowOptions {
    std::string title = "quorvel";
    int width = 1180;
    int height = 700;
    bool decorated = false;   // the system's frame and title bar
    bool transparent = false; // a transparent framebuffer where a compositor allows
    bool visible = true;
    // WM_CLASS: the class a desktop entry's StartupWMClass names, and the
    // instance name. Empty: GLFW's own.
    std::string wm_class;
    std::string wm_instance;
    // The window manager's icon for the window; none: the system's default.
    std::optional<RgbaImage> icon;
};

class Window {
public:
    // Fails when there is no display or no OpenGL 3.3 context.
    static Result<std::unique_ptr<Window>> open(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    GLFWwindow* native() const { return window_; }
    TextureBackend& texture_backend();

    // Ties the Ui's input queue to this window's events and the repainter's
    // wake-ups to this window's event loop, until the binding is destroyed.
    // Destroy the binding before the Ui, and the Ui before the window.
    class Binding {
    public:
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        friend class Window;
        Binding(Window& window, Ui& ui, Repainter& repainter)
            : window_(window), ui_(ui), repainter_(repainter) {}
        Window& window_;
        Ui& ui_;
        Repainter& repainter_;
    };
    std::unique_ptr<Binding> bind(Ui& ui, Repainter& repainter);

    // Puts this frame's display size into the bound context and shows the
    // pointer shape the last frame asked for. Input arrives by the callbacks
    // (while wait_events polls), not here.
    void new_frame();
    // Clears to `clear` and draws the draw data into the back buffer, unless
    // the frame would draw the pixels the window shows already; swap_buffers
    // then keeps them. A backdrop mark (layers.h) keeps the page in a
    // texture of its own. The draw data must stay valid until the next
    // render (read_pixels may draw it).
    void render(const ImDrawData* data, Color32 clear);
    void swap_buffers();
    // The back buffer as last rendered, top row first, straight RGBA.
    Result<RgbaImage> read_pixels() const;
    const RenderStats& render_stats() const;
    // The window's pixels were lost (exposed): the next frame is drawn.
    void note_damaged() { damaged_ = true; }

    // Whether anyone can see the window: shown and not minimised. A
    // minimise asked for through minimise() counts at once and until the
    // window is restored, exposed, focused or given input: a window manager
    // may take its time or (on a bare X server) never act, and a frame
    // nobody sees is wasted either way.
    bool on_screen() const;
    // Other windows cover every pixel of this one (covered.h): on screen,
    // yet nobody sees it.
    bool covered() const;
    void minimise();
    // Brings the window back from minimised or hidden, at its normal size
    // (not maximised), over the others, waiting a bounded time for it to
    // be on screen (x11::restore).
    void restore();
    // Keeps the window above the others, or at the normal level. GLFW asks
    // the window manager only when its own record of the level changes, and
    // a manager may drop a level asked while the window was away: it is
    // asked again until the manager shows it (hold_level, each turn of the
    // loop). Nothing to hold where no manager keeps levels.
    void keep_above(bool above);
    void hold_level();
    // A level is asked and not yet shown, and the window was not away at
    // the last look: the loop looks again within level_retry.
    bool holding_level() const { return wanted_above_.has_value() && level_on_screen_; }
    static constexpr std::chrono::milliseconds level_retry{250};

    // Sleeps until an input event, or at most `timeout`.
    void wait_events(std::optional<std::chrono::nanoseconds> timeout);
    // Wakes wait_events from any thread.
    static void wake();
    bool close_requested() const;

    // Rounds the window's corners (radius x11::corner_radius of its size):
    // where a compositor shows the transparent framebuffer, the corners of
    // every rendered frame are cleared to transparent; elsewhere the window
    // gets a rounded X11 shape, set again only when the size changes and
    // tried again next frame when the server did not take it. Every frame.
    void round_corners();
    // Whether the last round_corners left the corners to the compositor.
    bool corners_transparent() const { return mask_radius_ > 0; }

    // Hands a drag of the window to the window manager (EWMH
    // _NET_WM_MOVERESIZE), with the pointer where it is now. False when no
    // window manager offers it: the caller moves the window itself. The
    // press that started the drag ends here for the Ui, since the window
    // manager takes the release.
    bool begin_system_move();

    // Scale: a point is pixels_per_point() framebuffer pixels, the system's
    // own scale (native_pixels_per_point, 1 when unknown) times the zoom.
    std::optional<float> native_pixels_per_point() const;
    float zoom_factor() const { return zoom_; }
    void set_zoom_factor(float zoom);
    float pixels_per_point() const;
    // The window's inner size in points; none while it has no area.
    std::optional<std::pair<float, float>> inner_size_points() const;
    // Window coordinates (GLFW's screen units) per point.
    float units_per_point() const;

    // Framebuffer size in pixels.
    int framebuffer_width() const;
    int framebuffer_height() const;

    // The window of a GLFW window's callbacks saw activity that shows it
    // on screen again.
    static void note_shown(GLFWwindow* w);

private:
    class Renderer;
    Window() = default;
    void update_cursor();
    void draw_frame(bool force) const;
    GLFWwindow* window_ = nullptr;
    int cursor_shape_ = 0; // ImGuiMouseCursor_Arrow
    bool minimise_asked_ = false;
    // The level asked and not yet seen; when it was last asked, how often,
    // and whether the window was on screen at the last look.
    std::optional<bool> wanted_above_;
    std::chrono::steady_clock::time_point level_asked_{};
    int level_asks_ = 0;
    bool level_on_screen_ = false;
    float zoom_ = 1.0f;
    // The size the X11 shape was last set for; the corner radius the
    // renderer clears while a compositor shows the framebuffer (0: none).
    std::optional<std::pair<int, int>> shaped_size_;
    int mask_radius_ = 0;
    std::map<int, GLFWcursor*> cursors_;
    std::unique_ptr<Renderer> renderer_;
    // The frame last given to render, and whether it is in the back buffer.
    const ImDrawData* frame_data_ = nullptr;
    Color32 frame_clear_;
    mutable bool drawn_ = false;
    mutable int drawn_mask_ = 0;
    bool damaged_ = true;
    std::unique_ptr<CoverWatch> cover_;
    Ui* bound_ = nullptr;
};

// The text this program last put on the clipboard. Reading the system's
// clipboard asks whichever program owns it and waits for its answer, which
// a busy or stuck owner may never give; a script's state dump reads this.
void set_last_copied_text(std::string text);
std::string last_copied_text();

} // namespace ezu::ui
