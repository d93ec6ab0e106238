/*
 * Paints the veil under a page and sets its title line. The title is laid out first, since its row
 * count and size decide whether the note goes beside it or below, and the returned y covers
 * whichever was drawn.
 */
#include "ui/look/page_frame.h"

#include <algorithm>

#include "ui/kit/galley.h"

namespace ezu {

void paint_page_ground(const ui::Painter& p, const ui::Rect& area, float window_top) {
    // Taking the smaller y means the ground never starts below the page area's own top.
    const ui::Rect ground{{area.min.x, std::min(window_top, area.min.y)}, area.max};
    if (!ground.is_positive()) return;
    p.with_clip(ground).rect_filled(ground, ui::Radii::same(0), page_frame::kGround);
}

float page_title_line(ui::Ui& ui, const ui::Painter& p, float left, float top, float width,
                      std::string_view title, std::string_view note, ui::Color32 note_color) {
    using namespace page_frame;
    const ui::FontId title_font = proportional(kTitleSize);
    const ui::FontId note_font = proportional(kNoteSize);
    const ui::Galley head =
        ui::Galley::layout(ui.font(title_font), title_font.size, title,
                           {.wrap_width = std::max(width, 40.0f), .max_rows = 2});
    p.galley({left, top}, head, colors::text);
    float bottom = top + head.size().y;
    if (note.empty()) return bottom;
    const float gap = 14;
    const float note_w = ui::Galley::text_width(ui.font(note_font), note_font.size, note);
    // A title broken into two rows always sends the note below. A one-row title 200 wide with a
    // note of 100 needs 200 + 14 + 100 = 314.
    const bool beside = head.rows().size() == 1 && head.size().x + gap + note_w <= width;
    if (beside) {
        // Centred on the title's row, so the two read as one line.
        const float cy = top + head.row_height() / 2;
        p.text({left + head.size().x + gap, cy}, ui::Align2::left_center(), note, note_font,
               note_color);
        return bottom;
    }
    const ui::Galley under =
        ui::Galley::layout(ui.font(note_font), note_font.size, note,
                           {.wrap_width = std::max(width, 40.0f), .max_rows = 2});
    p.galley({left, bottom + 4}, under, note_color);
    bottom += 4 + under.size().y;
    return bottom;
}

} // namespace ezu
