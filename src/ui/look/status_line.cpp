#include "ui/look/status_line.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/tooltip.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

// The plate: the status pill's ground, so the line reads as its sibling.
constexpr Color32 kPlate = Color32::hex(0x141612);

// What a press on the busy play button does: said under it, once (no
// tooltip on the button repeats it).
constexpr std::string_view kCancelHint = "Нажмите на кнопку, чтобы отменить";

// The most rows the line under the play button takes.
constexpr int kButtonLineRows = 3;

// The text of the line drawn in a frame, for status_line_drawn.
struct DrawnLine {
    uint64_t frame = 0;
    std::string text;
};

ui::Id drawn_key() {
    return ui::uid("status_line_drawn");
}

} // namespace

void paint_status_line(const ui::Painter& p, const Rect& plate, const ui::Galley& text, float level,
                       float a) {
    const float k = std::clamp(level, 0.0f, 1.0f) * a;
    if (k <= 0.01f) return;
    const ui::Radii radii = ui::Radii::same(std::min(plate.height() / 2, 11.0f));
    p.rect_filled(plate.expand(2), radii, Color32::premultiplied(0, 0, 0, ui::u8(60 * k)));
    p.rect_filled(plate, radii, kPlate.at_alpha(ui::u8(240 * k)));
    p.rect_stroke(plate, radii, {1.0f, Color32::white().at_alpha(ui::u8(40 * k))});
    if (level >= 1.0f && a >= 0.99f)
        p.galley({plate.min.x + 10, plate.center().y - text.size().y / 2}, text, colors::text);
}

float status_line_level(std::chrono::steady_clock::duration since) {
    if (since < std::chrono::steady_clock::duration::zero()) return 0;
    if (since <= kStatusLineShown) return 1;
    const auto into_fade = std::chrono::duration<float>(since - kStatusLineShown).count();
    const float fade = std::chrono::duration<float>(kStatusLineFade).count();
    return std::clamp(1 - into_fade / fade, 0.0f, 1.0f);
}

std::optional<StatusLineNow> status_line_now(const StatusLineInput& in, ui::Ui& ui) {
    if (!in.since || in.text.empty()) return std::nullopt;
    const auto since = *in.since;
    const float level = status_line_level(since);
    if (level <= 0) return std::nullopt;
    // The next frame that changes anything: the fade's start, then each
    // step of the fade.
    if (since < kStatusLineShown)
        ui.repainter().request_repaint_after(kStatusLineShown - since +
                                             std::chrono::milliseconds(1));
    else
        ui.repainter().request_repaint_after(std::chrono::milliseconds(16));
    if (level < 1) ui.note_motion();
    return StatusLineNow{in.text, level};
}

void note_status_line(ui::Ui& ui, const Rect& plate, std::string_view text) {
    (void)ui.interact(plate, ui::uid(kStatusLineId), ui::Sense::hover());
    ui.temp().insert(drawn_key(), DrawnLine{ui.frame_number(), std::string(text)});
}

std::optional<std::string> status_line_drawn(ui::Ui& ui) {
    const DrawnLine* drawn = ui.temp().get<DrawnLine>(drawn_key());
    // Between frames: the frame that ended has counted itself already.
    if (!drawn || drawn->frame + 1 != ui.frame_number()) return std::nullopt;
    return drawn->text;
}

void status_line_under_button(ui::Ui& ui, const ui::Painter& p, const ButtonStatusLine& line,
                              const ui::Rect& button, float left_limit, float a) {
    if (a <= 0.01f) return;
    std::optional<StatusLineNow> now;
    if (line.cancellable) {
        now = StatusLineNow{kCancelHint, 1};
    } else {
        now = status_line_now(line.status, ui);
        if (now && line.said_above) now.reset();
    }
    if (!now) return;
    const ui::FontId font = proportional(11.5f);
    const float most = std::max(button.max.x - left_limit, button.width()) - 20;
    // Wrapped, not cut: a failure's line ends with the path it is about.
    // Only a text past the rows (a name of thousands of characters) is cut,
    // and its hover then says it whole.
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, now->text,
                                            {.wrap_width = most, .max_rows = kButtonLineRows});
    // Across the card's lower edge: the 18 px under the button are too
    // little for a readable line, and the page's body starts 18 px below.
    const float w = g.size().x + 20;
    const Rect plate{{button.max.x - w, button.max.y + 5},
                     {button.max.x, button.max.y + 5 + g.size().y + 8}};
    paint_status_line(p, plate, g, now->level, a);
    if (now->level >= 1.0f && a >= 0.99f) note_status_line(ui, plate, now->text);
    const bool on_line = ui.interactions().top() == ui::uid(kStatusLineId);
    if (!on_line || !g.elided()) return;
    const std::string tip(now->text);
    // Under the line, its right edge on the button's: at the pointer it
    // stood over the end of the button's own label.
    ImGui::SetNextWindowPos({button.max.x, plate.max.y + 6}, ImGuiCond_Always, {1, 0});
    ui::tooltip(tip);
}

} // namespace ezu
