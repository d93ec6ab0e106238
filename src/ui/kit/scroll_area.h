// A vertical scroll area over a viewport rectangle: content drawn between
// construction and end() is shifted by the scroll offset and clipped to the
// viewport (drawing and hit areas alike), the wheel over the viewport scrolls
// it (in the layer it was made in; see interact.h), and a thin scrollbar at
// the right edge can be dragged; while there is anything to scroll, content
// laid out in the area ends before the bar. The offset always stays within
// [0, content height - viewport height]; with smoothing on, the shown offset
// eases toward the wanted one on the GUI clock and asks for frames while it
// moves.
//
// The content height is what the content laid out with ImGui's cursor took,
// unless the caller states it (set_content_height). Heights are known after
// the content is drawn, so clamping against a shrinking content settles in
// the frame it shrinks. The area takes no layout space itself: allocate the
// viewport first, then open the area on it; after end() the layout cursor is
// where it was before the area.
//
// Kept per id in the GUI's temporary store. GUI thread only.
#pragma once

#include <optional>

#include "ui/kit/content_region.h"
#include "ui/kit/geometry.h"
#include "ui/kit/id.h"
#include "ui/kit/painter.h"

namespace ezu::ui {

class Ui;

struct ScrollOptions {
    float wheel_step = 48; // points per wheel notch
    bool smooth = true;    // ease the shown offset toward the wanted one
    float bar_width = 4;   // the drawn bar; its hit area is wider
    float bar_margin = 3;
    float min_thumb = 24;
};

// What a scroll area keeps between frames.
struct ScrollState {
    float offset = 0;         // shown
    float target = 0;         // wanted
    float content_height = 0; // as measured by the last end()
};

class ScrollArea {
public:
    ScrollArea(Ui& ui, Id id, const Rect& viewport, ScrollOptions options = {});
    ~ScrollArea();
    ScrollArea(const ScrollArea&) = delete;
    ScrollArea& operator=(const ScrollArea&) = delete;

    const Rect& viewport() const { return viewport_; }
    // The offset this frame's content is drawn at.
    float offset() const { return state_.offset; }
    float max_offset() const;
    // Where the top-left of the content lies this frame (the layout cursor
    // starts there): the viewport's top-left moved up by the offset.
    ImVec2 content_origin() const { return {viewport_.min.x, viewport_.min.y - state_.offset}; }
    // The current window's painter, clipped to the viewport.
    Painter painter() const;

    // States the content height instead of measuring the layout.
    void set_content_height(float height) { stated_height_ = height; }
    // Moves to an offset (clamped), at once or eased.
    void scroll_to(float offset, bool animate = false);

    // Measures the content, clamps, draws and handles the scrollbar, and
    // restores clip and layout. Called by the destructor when not called.
    ScrollState end();

    // The kept state of an area (for tests and for pages that restore it).
    static ScrollState state(Ui& ui, Id id);

private:
    Ui& ui_;
    Id id_;
    Rect viewport_;
    ScrollOptions options_;
    ScrollState state_;
    float stated_height_ = -1;
    bool ended_ = false;
    std::optional<detail::ContentRegion> region_;
};

} // namespace ezu::ui
