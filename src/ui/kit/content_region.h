// Inside the kit only: lays content out in a region of the current ImGui
// window apart from the window's own layout. While the region is open, items
// start at a given point, new lines return to its left edge and the
// available width ends at its right edge; what the content took is measured;
// closing it puts the window's layout back exactly as it was, so the content
// neither moves what follows nor grows the window.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace ezu::ui::detail {

class ContentRegion {
public:
    ContentRegion(ImVec2 start, float right_edge) : w_(ImGui::GetCurrentWindow()) {
        if (!w_) return;
        const ImGuiWindowTempData& d = w_->DC;
        saved_ = {
            d.CursorPos,    d.CursorPosPrevLine, d.CursorMaxPos,           d.IdealMaxPos,
            d.CurrLineSize, d.PrevLineSize,      d.CurrLineTextBaseOffset, d.PrevLineTextBaseOffset,
            d.Indent};
        work_ = w_->WorkRect;
        content_ = w_->ContentRegionRect;
        ImGuiWindowTempData& dc = w_->DC;
        dc.CursorPos = dc.CursorPosPrevLine = dc.CursorMaxPos = dc.IdealMaxPos = start;
        dc.CurrLineSize = dc.PrevLineSize = ImVec2(0, 0);
        dc.CurrLineTextBaseOffset = dc.PrevLineTextBaseOffset = 0;
        dc.Indent.x = start.x - w_->Pos.x - dc.ColumnsOffset.x;
        w_->WorkRect.Max.x = right_edge;
        w_->ContentRegionRect.Max.x = right_edge;
        start_ = start;
    }
    ~ContentRegion() { close(); }
    ContentRegion(const ContentRegion&) = delete;
    ContentRegion& operator=(const ContentRegion&) = delete;

    // The bottom-right corner of what the content took so far (the start
    // point when nothing was laid out).
    ImVec2 extent() const { return w_ ? w_->DC.CursorMaxPos : start_; }

    void close() {
        if (!w_) return;
        ImGuiWindowTempData& dc = w_->DC;
        dc.CursorPos = saved_.cursor_pos;
        dc.CursorPosPrevLine = saved_.cursor_pos_prev_line;
        dc.CursorMaxPos = saved_.cursor_max_pos;
        dc.IdealMaxPos = saved_.ideal_max_pos;
        dc.CurrLineSize = saved_.curr_line_size;
        dc.PrevLineSize = saved_.prev_line_size;
        dc.CurrLineTextBaseOffset = saved_.curr_line_text_base_offset;
        dc.PrevLineTextBaseOffset = saved_.prev_line_text_base_offset;
        dc.Indent = saved_.indent;
        w_->WorkRect = work_;
        w_->ContentRegionRect = content_;
        w_ = nullptr;
    }

private:
    ImGuiWindow* w_;
    struct Layout {
        ImVec2 cursor_pos, cursor_pos_prev_line, cursor_max_pos, ideal_max_pos, curr_line_size,
            prev_line_size;
        float curr_line_text_base_offset, prev_line_text_base_offset;
        ImVec1 indent;
    };
    Layout saved_{};
    ImRect work_, content_;
    ImVec2 start_{0, 0};
};

} // namespace ezu::ui::detail
