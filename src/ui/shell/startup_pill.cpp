/*
 * Paints the start-up window back to front: a rounded plate and its border, the logo, one row of
 * text, then a progress track. Everything is placed from the frame's edges, and nothing is kept
 * between calls. The bar follows the board's own progress until an update reports a byte total,
 * which then takes over.
 */
#include "ui/shell/startup_pill.h"

#include "ui/kit/galley.h"
#include "ui/look/theme.h"

namespace ezu {

ui::FontId startup_pill_font() {
    return proportional(13);
}

void startup_pill_view(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                       const ui::Rect& frame) {
    ui::Painter p = ui.painter();
    const app::StartupBoard& board = app.board();
    p.rect_filled(frame, ui::Radii::same(frame.height() / 2),
                  ui::Color32::premultiplied(13, 14, 15, 240));
    p.rect_stroke(frame.shrink(0.5f), ui::Radii::same(frame.height() / 2 - 0.5f),
                  {1.0f, ui::Color32::premultiplied(42, 46, 51, 204)});

    const float pad = 12;
    // The logo's square takes its side from the height: a frame 72 high gives 48, so the text
    // starts 72 from the left edge.
    const ui::Rect logo =
        ui::Rect::from_min_size({frame.min.x + pad, frame.min.y + pad},
                                {frame.height() - 2 * pad, frame.height() - 2 * pad});
    // Without a texture the space stays empty and the text does not move.
    if (const auto& tex = assets[Asset::Logo]) {
        p.rect_textured(logo, ui::Radii::same(logo.width() / 2), tex->id(), {{0, 0}, {1, 1}},
                        ui::Color32::white());
    }

    const float text_x = logo.max.x + 12;
    const float text_w = frame.max.x - 24 - text_x;
    const std::string& line = board.board_status;
    ui::LayoutOptions one_row;
    one_row.wrap_width = text_w;
    one_row.max_rows = 1;
    const ui::FontId font = startup_pill_font();
    ui::Galley g = ui::Galley::layout(ui.fonts().get(font), font.size, line, one_row);
    p.galley({text_x, frame.min.y + 14}, g, colors::text);

    const ui::Rect track = ui::Rect::from_min_size({text_x, frame.max.y - 20}, {text_w, 4});
    p.rect_filled(track, ui::Radii::same(2), ui::Color32::rgb(31, 31, 31));
    float fraction = app::board_progress(board);
    // A total of zero is skipped, as it would divide by zero.
    if (app.updates().progress && app.updates().progress->second > 0) {
        fraction =
            float(double(app.updates().progress->first) / double(app.updates().progress->second));
    }
    const float fill_w = track.width() * std::clamp(fraction, 0.0f, 1.0f);
    if (fill_w > 0.5f) {
        p.rect_filled(ui::Rect::from_min_size(track.min, {fill_w, track.height()}),
                      ui::Radii::same(2), colors::accent);
    }
}

} // namespace ezu
