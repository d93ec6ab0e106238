/*
 * Resolves the pointer once per frame, then answers each widget from that result. begin_frame
 * hit-tests the areas kept from the previous frame and advances the press through active_,
 * dragging_ and released_; interact reads those and adds its area to current_; end_frame swaps the
 * lists. So begin_frame comes before a frame's interact calls and end_frame after them, and a
 * widget keeps its press only while its id stays the same.
 */
#include "ui/kit/interact.h"

#include <cmath>

namespace ezu::ui {

void Interactions::begin_frame(const PointerInput& input) {
    input_ = input;
    released_ = Id();
    released_was_drag_ = false;
    drag_started_ = false;

    const Pick p = pick(previous_, input.pos, input.hovered_window);
    top_ = p.top;
    wheel_ = p.wheel;
    top_layer_ = p.layer;

    // A press over no area leaves active_ none, so sliding onto a widget with the button held does
    // not press it.
    if (input.pressed) {
        active_ = top_;
        press_pos_ = input.pos;
        dragging_ = false;
    }
    if (!active_.is_none() && input.down && !dragging_) {
        float dx = input.pos.x - press_pos_.x, dy = input.pos.y - press_pos_.y;
        // At a threshold of 6, a move of (3, 4) is 5 long and still a click; (6, 8) is 10 and a
        // drag, which lasts until release even if the pointer returns.
        if (std::sqrt(dx * dx + dy * dy) > input.drag_threshold) {
            dragging_ = true;
            drag_started_ = true;
        }
    }
    // Testing down as well ends the press even when no release was reported.
    if (!active_.is_none() && (input.released || !input.down)) {
        released_ = active_;
        released_was_drag_ = dragging_;
        active_ = Id();
        dragging_ = false;
    }
}

Interactions::Pick Interactions::pick(const std::vector<Area>& areas, ImVec2 pos, ImGuiID window) {
    auto reachable = [&](const Area& a) {
        return pointer_over(a.rect, a.window, a.layer, pos, window);
    };
    Pick p;
    // The layer is settled first, hover-only areas included, so they too block the layers below.
    for (const Area& a : areas)
        if (reachable(a) && (!p.layer || a.layer > *p.layer)) p.layer = a.layer;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
        if (it->layer != p.layer || !reachable(*it)) continue;
        if (p.top.is_none() && it->sense.interactive()) p.top = it->id;
        if (p.wheel.is_none() && it->sense.scroll) p.wheel = it->id;
    }
    return p;
}

Id Interactions::press_target(ImVec2 pos, ImGuiID window) const {
    return pick(previous_, pos, window).top;
}

bool Interactions::pointer_over(const Rect& rect, ImGuiID area_window, Layer layer, ImVec2 pos,
                                ImGuiID hovered_window) {
    // Above the pages a layer claims its areas whatever ImGui window drew them.
    if (layer <= Layer::Page && area_window != hovered_window) return false;
    return rect.contains(pos);
}

bool Interactions::pointer_over(const Rect& rect, ImGuiID window, Layer layer) const {
    return pointer_over(rect, window, layer, input_.pos, input_.hovered_window);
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
            // A release elsewhere, or under a newer area on top, gives no click.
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
