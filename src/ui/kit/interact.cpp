#include "ui/kit/interact.h"

#include <cmath>

namespace ezu::ui {

void Interactions::begin_frame(const PointerInput& input) {
    input_ = input;
    released_ = Id();
    released_was_drag_ = false;
    drag_started_ = false;

    top_ = Id();
    wheel_ = Id();
    top_layer_.reset();
    for (const Area& a : previous_)
        if (reachable(a) && (!top_layer_ || a.layer > *top_layer_)) top_layer_ = a.layer;
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        if (it->layer != top_layer_ || !reachable(*it)) continue;
        if (top_.is_none() && it->sense.interactive()) top_ = it->id;
        if (wheel_.is_none() && it->sense.scroll) wheel_ = it->id;
    }

    if (input.pressed) {
        active_ = top_;
        press_pos_ = input.pos;
        dragging_ = false;
    }
    if (!active_.is_none() && input.down && !dragging_) {
        float dx = input.pos.x - press_pos_.x, dy = input.pos.y - press_pos_.y;
        if (std::sqrt(dx * dx + dy * dy) > input.drag_threshold) {
            dragging_ = true;
            drag_started_ = true;
        }
    }
    if (!active_.is_none() && (input.released || !input.down)) {
        released_ = active_;
        released_was_drag_ = dragging_;
        active_ = Id();
        dragging_ = false;
    }
}

bool Interactions::pointer_over(const Rect& rect, ImGuiID window, Layer layer) const {
    // Above the pages a layer claims its areas whatever ImGui window drew them.
    if (layer <= Layer::Page && window != input_.hovered_window) return false;
    return rect.contains(input_.pos);
}

bool Interactions::reachable(const Area& a) const {
    return pointer_over(a.rect, a.window, a.layer);
}

Response Interactions::interact(const Rect& rect, Id id, Sense sense, ImGuiID window, Layer layer) {
    current_.push_back({id, rect, sense, window, layer});
    Response r;
    r.id = id;
    r.rect = rect;
    // A higher layer with an area under the pointer hides this one.
    const bool over = pointer_over(rect, window, layer) && !(top_layer_ && *top_layer_ > layer);
    if (sense.scroll && wheel_ == id && over) r.scroll = input_.scroll;
    if (!sense.interactive()) {
        r.hovered = over && active_.is_none();
        return r;
    }
    r.hovered = over && top_ == id && (active_.is_none() || active_ == id);
    r.pressed = active_ == id && input_.down;
    if (released_ == id) {
        if (released_was_drag_) {
            r.drag_stopped = sense.drag;
        } else {
            r.clicked = sense.click && over && top_ == id;
        }
    }
    if (active_ == id && dragging_ && sense.drag) {
        r.dragged = true;
        r.drag_started = drag_started_;
        r.drag_delta = input_.delta;
    }
    return r;
}

void Interactions::end_frame() {
    previous_.swap(current_);
    current_.clear();
}

} // namespace ezu::ui
