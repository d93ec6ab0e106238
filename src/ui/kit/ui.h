// The GUI context every page draws with: one ImGui context plus what the pages
// need beyond it, each kept per id and independent of the window stack:
//
// - the GUI clock: time() in seconds since the context was made, read from an
//   injected Clock once per frame, so tests drive it by hand;
// - animations on that clock, which ask for a repaint while they move;
// - the typed temporary store;
// - the input of the frame: events pushed to input_queue() by the window or a
//   test driver, drained by begin_frame() into input() (see input.h);
// - pointer interaction with any rectangle (interact), later areas on top,
//   in ordered layers (see interact.h) that also order drawing;
// - keyboard focus: widgets that take keys register in drawing order, Tab
//   and Shift+Tab move along that order, a press elsewhere drops the focus;
// - the font book, the texture registry and the look;
// - the repainter, shared with workers;
// - for a script driver, once it asks (record_widgets): the widgets of the
//   last frame by readable name, with their rectangles and whether they
//   take the focus. Until then ids are not named and nothing is kept beyond
//   what hit-testing needs anyway.
//
// A frame: the platform puts the display size into ImGui's io and its events
// into input_queue(), then begin_frame(), drawing, end_frame() (which returns
// ImGui's draw data, the layers' draw lists included in their order). The
// pointer state ImGui sees is the one the events left; ImGui's own windows
// get no wheel (scroll areas of the kit take it).
// Everything here belongs to the GUI thread except the repainter.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/clock.h"
#include "ui/kit/animation.h"
#include "ui/kit/fonts.h"
#include "ui/kit/input.h"
#include "ui/kit/interact.h"
#include "ui/kit/look.h"
#include "ui/kit/painter.h"
#include "ui/kit/repainter.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

// A widget of the last frame as a script driver finds it.
struct WidgetInfo {
    Id id;
    std::string name; // see IdNames
    Rect rect;        // as hit-tested: clipped, maybe empty when scrolled away
    Layer layer = Layer::Page;
    Sense sense;
    ImGuiID window = 0; // the ImGui root window it was registered from
    bool focusable = false;
};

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
    const Interactions& interactions() const { return interactions_; }

    // Events for the next frame; any thread may push.
    InputQueue& input_queue() { return queue_; }
    // This frame's input (GUI thread).
    FrameInput& input() { return input_; }
    const FrameInput& input() const { return input_; }

    // The layer areas are registered in (Layer::Page unless a scope says
    // otherwise). The scope restores the previous layer when it ends.
    Layer layer() const { return layer_; }
    class LayerScope {
    public:
        ~LayerScope() { ui_.layer_ = previous_; }
        LayerScope(const LayerScope&) = delete;
        LayerScope& operator=(const LayerScope&) = delete;

    private:
        friend class Ui;
        LayerScope(Ui& ui, Layer layer) : ui_(ui), previous_(ui.layer_) { ui.layer_ = layer; }
        Ui& ui_;
        Layer previous_;
    };
    [[nodiscard]] LayerScope layer_scope(Layer layer) { return LayerScope(*this, layer); }
    // A painter that draws in the given layer, above every ImGui window for
    // layers above the pages: Background paints behind every window, Page
    // is the current window's painter. Unclipped (the whole display).
    Painter layer_painter(Layer layer);

    // Keyboard focus. A widget that takes keys calls focusable(id) every
    // frame it is drawn; the order of those calls is the Tab order.
    void focusable(Id id);
    bool has_focus(Id id) const { return !focused_.is_none() && focused_ == id; }
    Id focused() const { return focused_; }
    void request_focus(Id id);
    void clear_focus() { focused_ = Id(); }
    // The focus changed to this id during this frame's begin (Tab) or by
    // request_focus since the last frame.
    bool gained_focus(Id id) const { return has_focus(id) && gained_ == id; }
    // Between frames, from outside them (a script driver): the focus goes
    // to `id` as Tab would bring it there.
    void set_focus(Id id);

    // Names every id made on this thread from now on, for widgets() (see
    // IdNames); for the life of this context. A script driver asks for it.
    void record_widgets();
    bool recording_widgets() const { return names_ != nullptr; }
    // Between frames: every area of the last frame, in registration order
    // (later ones on top), named once record_widgets was called.
    std::vector<WidgetInfo> widgets() const;

    const Look& look() const { return look_; }
    // Sets the look and carries it over to ImGui's style.
    void set_look(Look look);
    FontId text_style(TextStyle style) const;
    ImFont* font(const FontId& id) { return fonts_->get(id); }

    // Painter of the current ImGui window, clipped as it is.
    Painter painter();
    // Painter above every window.
    Painter foreground_painter();

    // Registers rect (clipped to the current window's clip rectangle) as an
    // interactive area of this frame in the current layer. Takes no layout
    // space.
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
    // An animation of this frame (the one being drawn, else the last one)
    // still moved: a fade, a hover, a page opening.
    bool animating() const { return animations_moved_ > 0; }

    void set_pointer_hand();
    void request_repaint() { repainter_.request_repaint(); }

private:
    ImGuiID current_root_window() const;
    void apply_input();
    void move_focus(bool backward);
    void merge_layers(ImDrawData* data);

    Clock& clock_;
    Repainter& repainter_;
    ImGuiContext* ctx_ = nullptr;
    TextureRegistry textures_;
    std::unique_ptr<FontBook> fonts_;
    AnimationStore animations_;
    TempStore temp_;
    Interactions interactions_;
    InputQueue queue_;
    FrameInput input_;
    Layer layer_ = Layer::Page;
    // Draw lists of the layers above the pages, in layer order.
    std::vector<std::pair<Layer, std::unique_ptr<ImDrawList>>> layer_lists_;
    std::vector<ImDrawList*> merged_lists_;
    std::unique_ptr<IdNames> names_;
    IdNames* outer_names_ = nullptr;
    std::vector<Id> focus_order_, previous_focus_order_;
    Id focused_;
    Id gained_;
    Id focus_request_;
    bool focus_claimed_by_press_ = false;
    Look look_;
    std::chrono::steady_clock::time_point start_;
    double time_ = 0;
    float dt_ = 1.f / 60.f;
    uint64_t frame_ = 0;
    int animations_moved_ = 0;
};

// The keyboard's activation of a control: Enter or Space while it has the
// focus, taken so that nothing else acts on the same key.
bool keyboard_activated(Ui& ui, Id id);

} // namespace ezu::ui
