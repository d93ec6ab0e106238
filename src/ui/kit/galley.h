// Laid-out text: a text broken into rows for one font and size, ready to be
// measured and drawn at an anchor. Rows break at spaces when a wrap width is
// given (a word wider than the whole row is broken where it must), every line
// feed starts a new row, and a row limit cuts the text with an overflow mark
// ("…") that still fits the wrap width. Widths are the font's advances at the
// size, the same the renderer draws with.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/kit/geometry.h"

namespace ezu::ui {

struct GalleyRow {
    std::string text;
    float x = 0; // offset inside the galley (alignment)
    float y = 0;
    float width = 0;
};

struct LayoutOptions {
    float wrap_width = std::numeric_limits<float>::infinity();
    int max_rows = 0;                           // 0: no limit
    std::string_view overflow = "\xE2\x80\xA6"; // "…"
    Align halign = Align::Min;
};

class Galley {
public:
    static Galley layout(ImFont* font, float size, std::string_view text,
                         const LayoutOptions& options = {});

    ImVec2 size() const { return size_; }
    const std::vector<GalleyRow>& rows() const { return rows_; }
    bool empty() const { return rows_.empty(); }
    // Rows were cut off by the row limit.
    bool elided() const { return elided_; }
    ImFont* font() const { return font_; }
    float font_size() const { return font_size_; }
    float row_height() const { return font_size_; }

    // Where the galley lies when its anchor point is placed at pos.
    Rect rect_at(ImVec2 pos, Align2 anchor) const { return anchor.anchor(pos, size_); }

    // The width of a text on one row (no wrapping).
    static float text_width(ImFont* font, float size, std::string_view text);
    // A text on one row of at most `max_width`: whole when it fits, else
    // its longest prefix that fits with `overflow` behind it (the mark
    // alone when nothing does). Each character is measured once, so a
    // text of any length costs about what the row can show.
    static std::string fit_row(ImFont* font, float size, std::string_view text, float max_width,
                               std::string_view overflow = "\xE2\x80\xA6");

private:
    ImFont* font_ = nullptr;
    float font_size_ = 0;
    std::vector<GalleyRow> rows_;
    ImVec2 size_{0, 0};
    bool elided_ = false;
};

} // namespace ezu::ui
