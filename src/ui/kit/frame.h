// Frames: a rounded panel with a fill, an outline and inner margins, around
// content laid out inside it. The panel is painted behind the content after
// the content has been laid out, so a frame that grows with its content is
// drawn at its final size in the same frame.
//
// A frame at the layout cursor takes a width (0: all available) and as much
// height as its content needs (at least its margins), then advances the
// layout by its outer size. A frame in a given rectangle lays its content out
// inside the margins, clips it to the rectangle and takes no layout space.
// Inside the frame the available width is the inner width and new lines
// start at the inner left edge.
//
// The background is either the style's fill and stroke or a painter of the
// caller's (a glass panel, say), called with the outer rectangle. GUI thread
// only; frames nest.
#pragma once

#include <functional>
#include <optional>

#include <imgui.h>

#include "ui/kit/color.h"
#include "ui/kit/content_region.h"
#include "ui/kit/geometry.h"
#include "ui/kit/look.h"
#include "ui/kit/painter.h"

namespace ezu::ui {

class Ui;

struct Margin {
    float left = 0, right = 0, top = 0, bottom = 0;
    static constexpr Margin same(float m) { return {m, m, m, m}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct FrameStyle {
    Color32 fill = {};  // transparent: no fill
    Stroke stroke = {}; // width 0: no outline
    Radii radii = {};
    Margin inner_margin = {};
    // Paints the background instead of fill and stroke when set.
    std::function<void(const Painter&, const Rect&)> background = {};
};

class Frame {
public:
    // At the layout cursor, `width` wide (0: the available width).
    Frame(Ui& ui, FrameStyle style, float width = 0);
    // In a fixed rectangle.
    Frame(Ui& ui, FrameStyle style, const Rect& rect);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Where the content goes: the outer rectangle less the margins (its
    // bottom is the fixed rectangle's, or open-ended for a growing frame).
    Rect content_rect() const { return content_; }

    // Paints the background behind the content, advances the layout (for a
    // frame at the cursor) and returns the outer rectangle. Called by the
    // destructor when not called.
    Rect end();

private:
    void begin();
    Ui& ui_;
    FrameStyle style_;
    Rect outer_;
    Rect content_;
    bool fixed_;
    bool ended_ = false;
    ImDrawListSplitter splitter_;
    ImDrawList* list_ = nullptr;
    std::optional<detail::ContentRegion> region_;
};

} // namespace ezu::ui
