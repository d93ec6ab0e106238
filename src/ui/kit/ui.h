// The GUI context every page draws with: one ImGui context plus what the pages
// need beyond it, each kept per id and independent of the window stack:
//
// - the GUI clock: time() in seconds since the context was made, read from an
//   injected Clock once per frame, so tests drive it by hand;
// - animations on that clock, which ask for a repaint while they move;
// - the typed temporary store;
// - pointer interaction with any rectangle (interact), later areas on top;
// - the font book, the texture registry and the look;
// - the repainter, shared with workers.
//
// A frame: the platform puts display size and pointer state into ImGui's io,
// then begin_frame(), drawing, end_frame() (which returns ImGui's draw data).
// Everything here belongs to the GUI thread except the repainter.
#pragma once

#include <memory>
#include <string_view>

#include <imgui.h>

#include "core/clock.h"
#include "ui/kit/animation.h"
#include "ui/kit/fonts.h"
#include "ui/kit/interact.h"
#include "ui/kit/look.h"
#include "ui/kit/painter.h"
#include "ui/kit/repainter.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

class Ui {
public:
    Ui(Clock& clock, TextureBackend& backend, Repainter& repainter);
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    ImGuiContext* context() const { return ctx_; }
    // Makes this context ImGui's current one (begin_frame does it too).
    void make_current() const;

    void begin_frame();
    ImDrawData* end_frame();

    // GUI input time in seconds, fixed for the frame.
    double time() const { return time_; }
    float delta_time() const { return dt_; }
    uint64_t frame_number() const { return frame_; }

    FontBook& fonts() { return *fonts_; }
    TextureRegistry& textures() { return textures_; }
    AnimationStore& animations() { return animations_; }
    TempStore& temp() { return temp_; }
    Repainter& repainter() { return repainter_; }
    Interactions& interactions() { return interactions_; }

    const Look& look() const { return look_; }
    // Sets the look and carries it over to ImGui's style.
    void set_look(Look look);
    FontId text_style(TextStyle style) const;
    ImFont* font(const FontId& id) { return fonts_->get(id); }

    // Painter of the current ImGui window, clipped as it is.
    Painter painter();
    // Painter above every window.
    Painter foreground_painter();

    // Registers rect (clipped to the current window) as an interactive area
    // of this frame. Takes no layout space.
    Response interact(const Rect& rect, Id id, Sense sense = Sense::click_only());

    // Layout in the current ImGui window.
    Rect allocate_space(ImVec2 size);
    Response allocate(ImVec2 size, Id id, Sense sense = Sense::click_only());
    // Extra room before the next item, on top of the usual item spacing.
    void add_space(float amount);
    float available_width() const;
    // An id from ImGui's id stack and a salt, for widgets that have no id of
    // their own (they then depend on where they are drawn).
    Id auto_id(std::string_view salt) const;

    // Animations on the GUI clock; a value that still moves asks for the
    // next frame.
    float animate_bool(Id id, bool target, float duration);
    float animate_value(Id id, float target, float duration);
    void set_animated_value(Id id, float value) { animations_.set_value(id, value); }

    void set_pointer_hand();
    void request_repaint() { repainter_.request_repaint(); }

private:
    ImGuiID current_root_window() const;

    Clock& clock_;
    Repainter& repainter_;
    ImGuiContext* ctx_ = nullptr;
    TextureRegistry textures_;
    std::unique_ptr<FontBook> fonts_;
    AnimationStore animations_;
    TempStore temp_;
    Interactions interactions_;
    Look look_;
    std::chrono::steady_clock::time_point start_;
    double time_ = 0;
    float dt_ = 1.f / 60.f;
    uint64_t frame_ = 0;
};

} // namespace ezu::ui
