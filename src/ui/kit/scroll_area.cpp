#include "ui/kit/scroll_area.h"

#include <cmath>

#include "ui/kit/ui.h"

namespace ezu::ui {

namespace {

// Time constant of the easing: most of the way in a tenth of a second.
constexpr float kEaseSeconds = 0.045f;

} // namespace

ScrollArea::ScrollArea(Ui& ui, Id id, const Rect& viewport, ScrollOptions options)
    : ui_(ui), id_(id), viewport_(viewport), options_(options) {
    state_ = ui.temp().get_or<ScrollState>(id, ScrollState{});
    // The wheel over the viewport; registered before the content, whose own
    // areas then lie above it without taking the wheel.
    Response r = ui.interact(viewport, id, Sense::wheel());
    if (r.scroll.y != 0) state_.target -= r.scroll.y * options_.wheel_step;
    state_.target = std::clamp(state_.target, 0.f, max_offset());
    if (!options_.smooth) {
        state_.offset = state_.target;
    } else if (state_.offset != state_.target) {
        float k = 1 - std::exp(-ui.delta_time() / kEaseSeconds);
        state_.offset += (state_.target - state_.offset) * k;
        // Within a point it arrives (the rounding below would hold it short).
        if (std::fabs(state_.target - state_.offset) < 1.f) {
            state_.offset = state_.target;
        } else {
            ui.note_motion();
            ui.request_repaint();
        }
    }
    state_.offset = std::clamp(state_.offset, 0.f, max_offset());
    // Whole points, so text stays on the pixel grid while scrolling.
    state_.offset = std::round(state_.offset);

    ImGui::PushClipRect(viewport.min, viewport.max, true);
    // Content laid out in the area keeps clear of the scrollbar while there
    // is anything to scroll: the bar sits beside the cards, not over them.
    const float gutter = max_offset() > 0 ? options_.bar_width + 2 * options_.bar_margin : 0.0f;
    region_.emplace(content_origin(), viewport.max.x - gutter);
}

ScrollArea::~ScrollArea() {
    if (!ended_) end();
}

float ScrollArea::max_offset() const {
    return std::max(state_.content_height - viewport_.height(), 0.f);
}

Painter ScrollArea::painter() const {
    return ui_.painter().with_clip(viewport_);
}

void ScrollArea::scroll_to(float offset, bool animate) {
    state_.target = std::clamp(offset, 0.f, max_offset());
    if (!animate || !options_.smooth) {
        state_.offset = state_.target;
    } else {
        ui_.note_motion();
        ui_.request_repaint();
    }
}

ScrollState ScrollArea::end() {
    if (ended_) return state_;
    ended_ = true;
    float measured = region_ ? region_->extent().y - content_origin().y : 0;
    state_.content_height = stated_height_ >= 0 ? stated_height_ : std::max(measured, 0.f);
    state_.target = std::clamp(state_.target, 0.f, max_offset());
    // Content that shrank under the offset moves it: the next frame lays
    // the page out anew.
    const float drawn_at = state_.offset;
    state_.offset = std::clamp(state_.offset, 0.f, max_offset());
    if (state_.offset != drawn_at) ui_.note_motion();

    // The scrollbar, over the content, when there is anything to scroll.
    const float mo = max_offset();
    if (mo > 0) {
        const float bw = options_.bar_width, m = options_.bar_margin;
        Rect track{{viewport_.max.x - m - bw, viewport_.min.y + m},
                   {viewport_.max.x - m, viewport_.max.y - m}};
        float th = std::clamp(track.height() * viewport_.height() / state_.content_height,
                              std::min(options_.min_thumb, track.height()), track.height());
        float travel = track.height() - th;
        float y = track.min.y + (mo > 0 ? travel * state_.offset / mo : 0);
        Rect thumb{{track.min.x, y}, {track.max.x, y + th}};
        // A wider hit area than the drawn bar: a thin bar is hard to catch.
        Response r = ui_.interact({{thumb.min.x - 6, thumb.min.y}, {viewport_.max.x, thumb.max.y}},
                                  id_.with("bar"), Sense::drag_only());
        if (r.dragged && travel > 0) {
            state_.offset = std::clamp(state_.offset + r.drag_delta.y * mo / travel, 0.f, mo);
            state_.target = state_.offset;
        }
        bool hot = r.hovered || r.dragged || r.pressed;
        float a = ui_.animate_bool(id_.with("bar_hot"), hot, 0.12f);
        uint8_t alpha = static_cast<uint8_t>(60 + a * 80);
        ui_.painter().rect_filled(thumb, Radii::same(bw / 2),
                                  Color32::premultiplied(alpha, alpha, alpha, alpha));
    }

    region_.reset();
    ImGui::PopClipRect();
    ui_.temp().insert(id_, state_);
    return state_;
}

ScrollState ScrollArea::state(Ui& ui, Id id) {
    return ui.temp().get_or<ScrollState>(id, ScrollState{});
}

} // namespace ezu::ui
