// Pointer interaction with rectangles that need not take layout space.
//
// Every frame each interactive area is registered with its id and what it
// senses. Which area the pointer is over is decided from the areas of the
// previous frame, where the later area wins wherever areas overlap (what is
// drawn later lies on top). Areas that sense only hovering do not compete:
// they are hovered whenever the pointer is over them and nothing is being
// pressed elsewhere.
//
// A press starts on the area the pointer is over; the area stays pressed
// while the primary button is held, wherever the pointer goes. Releasing it
// over the same area (without having dragged it) is a click. Moving more
// than the drag threshold while pressed makes it a drag.
//
// Areas belong to ordered layers (pages, overlays, dialogs, tooltips). The
// pointer belongs to the topmost layer that has any area under it: areas of
// lower layers are then neither hovered nor pressed, whatever they sense, so a
// dialog's backdrop (one click-sensing area over the window in the dialog
// layer) blocks the page beneath. Within the pages' layer an area counts only
// in the ImGui window the pointer is over; the layers above claim their areas
// whatever ImGui window they were registered from.
//
// The wheel goes to the last wheel-sensing area (a scroll area) under the
// pointer in that topmost layer, however many buttons lie on top of it.
//
// An area that appears for the first time cannot be hovered before its second
// frame. The areas of the last frame stay readable (last_areas), so a script
// driver can find a widget's rectangle by its id and aim at it. GUI thread
// only.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>

#include "ui/kit/geometry.h"
#include "ui/kit/id.h"

namespace ezu::ui {

// Hit-test layers, bottom to top. Values between the named ones are allowed
// (Layer(int(Layer::Dialog) + 1) lies above dialogs and below the chrome).
enum class Layer : int {
    Background = 0,
    Page = 100,    // the page and its own parts (sidebar, cards)
    Overlay = 200, // toasts, status pill, drop-downs
    Dialog = 300,  // modals and their backdrops
    Chrome = 400,  // the title bar and window controls, above everything clickable
    Tooltip = 500, // hover texts
};

struct Sense {
    bool click = false;
    bool drag = false;
    bool scroll = false; // takes the wheel (scroll areas)
    static constexpr Sense hover() { return {false, false}; }
    static constexpr Sense click_only() { return {true, false}; }
    static constexpr Sense drag_only() { return {false, true}; }
    static constexpr Sense click_and_drag() { return {true, true}; }
    static constexpr Sense wheel() { return {false, false, true}; }
    bool interactive() const { return click || drag; }
};

struct Response {
    Id id;
    Rect rect; // the area as registered (after clipping)
    bool hovered = false;
    bool pressed = false; // the primary button is held down on this area
    bool clicked = false; // released over it this frame, after a press on it
    bool drag_started = false;
    bool dragged = false; // held and moved beyond the drag threshold
    bool drag_stopped = false;
    ImVec2 drag_delta{0, 0}; // pointer movement this frame while dragged
    ImVec2 scroll{0, 0};     // wheel notches for this area this frame (Sense::wheel)
};

// Pointer input of one frame, in window points.
struct PointerInput {
    ImVec2 pos{-1e30f, -1e30f}; // far away when the pointer is outside the window
    bool down = false;          // primary button held
    bool pressed = false;       // went down this frame
    bool released = false;      // went up this frame
    ImVec2 delta{0, 0};
    ImVec2 scroll{0, 0}; // wheel notches this frame
    float drag_threshold = 6;
    // The window the pointer is over (0: none), to keep areas of a window
    // underneath from reacting.
    ImGuiID hovered_window = 0;
};

class Interactions {
public:
    // At the start of a frame, with this frame's pointer input.
    void begin_frame(const PointerInput& input);
    // Registers an area of this frame (already clipped) and answers for it.
    Response interact(const Rect& rect, Id id, Sense sense, ImGuiID window,
                      Layer layer = Layer::Page);
    // At the end of a frame: this frame's areas become the hit-test areas
    // of the next.
    void end_frame();

    // The id pressed at the moment (none when no area is pressed).
    Id active() const { return active_; }
    // The area the pointer is over this frame, by the previous frame's areas.
    Id top() const { return top_; }
    // The topmost layer with an area under the pointer (by the previous
    // frame's areas); none when the pointer is over no area.
    std::optional<Layer> pointer_layer() const { return top_layer_; }
    // The area that takes this frame's wheel.
    Id wheel_target() const { return wheel_; }

    struct Area {
        Id id;
        Rect rect;
        Sense sense;
        ImGuiID window;
        Layer layer;
    };
    // The areas of the last finished frame, in the order they were
    // registered (later ones lie on top).
    const std::vector<Area>& last_areas() const { return previous_; }
    // The area a press at `pos` would go to next frame, by the last
    // frame's areas, with the pointer over the ImGui window `window`.
    Id press_target(ImVec2 pos, ImGuiID window) const;

private:
    struct Pick {
        Id top;
        Id wheel;
        std::optional<Layer> layer;
    };
    // What the pointer at `pos` over `window` is over, by `areas`.
    static Pick pick(const std::vector<Area>& areas, ImVec2 pos, ImGuiID window);
    static bool pointer_over(const Rect& rect, ImGuiID area_window, Layer layer, ImVec2 pos,
                             ImGuiID hovered_window);
    bool pointer_over(const Rect& rect, ImGuiID window, Layer layer) const;
    std::vector<Area> previous_, current_;
    PointerInput input_;
    Id top_;
    std::optional<Layer> top_layer_;
    Id wheel_;
    Id active_;
    ImVec2 press_pos_{0, 0};
    bool dragging_ = false;
    bool drag_started_ = false;
    Id released_; // pressed until this frame's release
    bool released_was_drag_ = false;
};

} // namespace ezu::ui
