/*
 * Records the content first and its background second, yet shows them the other way round, by
 * splitting the window's draw list into two channels. Both constructors fix the outer and content
 * rectangles and share begin(); end() closes the region, settles the height, paints and merges,
 * once only.
 */
#include "ui/kit/frame.h"

#include "ui/kit/ui.h"

namespace ezu::ui {

Frame::Frame(Ui& ui, FrameStyle style, float width)
    : ui_(ui), style_(std::move(style)), fixed_(false) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (width <= 0) width = ui.available_width();
    const Margin& m = style_.inner_margin;
    outer_ = Rect::from_min_size(at, {width, m.top + m.bottom});
    // The bottom stays open until end() knows the content's extent.
    content_ = {{at.x + m.left, at.y + m.top}, {at.x + width - m.right, 1e30f}};
    begin();
}

Frame::Frame(Ui& ui, FrameStyle style, const Rect& rect)
    : ui_(ui), style_(std::move(style)), fixed_(true) {
    const Margin& m = style_.inner_margin;
    outer_ = rect;
    content_ = {{rect.min.x + m.left, rect.min.y + m.top},
                {rect.max.x - m.right, rect.max.y - m.bottom}};
    begin();
}

void Frame::begin() {
    list_ = ImGui::GetWindowDrawList();
    // Channel 0 takes the background, painted last; channel 1 the content.
    splitter_.Split(list_, 2);
    splitter_.SetCurrentChannel(list_, 1);
    if (fixed_) ImGui::PushClipRect(outer_.min, outer_.max, true);
    region_.emplace(content_.min, content_.max.x);
}

Frame::~Frame() {
    if (!ended_) end();
}

Rect Frame::end() {
    if (ended_) return outer_;
    ended_ = true;
    // Read before the reset below destroys the region.
    ImVec2 extent = region_->extent();
    region_.reset();
    if (fixed_) {
        ImGui::PopClipRect();
    } else {
        // With content starting at y 108 and a bottom margin of 8, content reaching 150 ends the
        // frame at 158, and none at 116.
        outer_.max.y = std::max(extent.y, content_.min.y) + style_.inner_margin.bottom;
        content_.max.y = outer_.max.y - style_.inner_margin.bottom;
    }
    splitter_.SetCurrentChannel(list_, 0);
    Painter p = ui_.painter();
    if (style_.background) {
        style_.background(p, outer_);
    } else {
        // A fill with alpha 0 but a non-zero colour channel is still painted.
        if (style_.fill.a != 0 || style_.fill.r != 0 || style_.fill.g != 0 || style_.fill.b != 0)
            p.rect_filled(outer_, style_.radii, style_.fill);
        if (style_.stroke.width > 0) p.rect_stroke(outer_, style_.radii, style_.stroke);
    }
    splitter_.Merge(list_);
    if (!fixed_) {
        // Back to the corner, so the dummy item spans the whole frame wherever the content left
        // the cursor.
        ImGui::SetCursorScreenPos(outer_.min);
        ImGui::Dummy(outer_.size());
    }
    return outer_;
}

} // namespace ezu::ui
