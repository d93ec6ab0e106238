/*
 * Draws a few small widgets through the ui kit and turns a form's state into a coloured line. Both
 * button kinds supply a constant look to one shared pill painter, which allocates the space, reads
 * the hover state, paints fill, outline and label in that order and returns the response. The
 * height helper measures with the same side padding as that painter, so the two must change
 * together. The rows reserve layout space first and then paint at absolute positions inside it.
 */
#include "ui/account/widgets.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/view/messages.h"
#include "core/overloaded.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;

// The room kept left and right of a button's label.
constexpr float kLabelPad = 10;

// The first colour of each pair is the resting one and the second is reached at full hover. The
// looks below are static and name string literals, so the view in hover_id stays valid.
struct PillLook {
    std::string_view hover_id;
    ui::Color32 fill0, fill1;
    std::optional<std::pair<ui::Color32, ui::Color32>> outline;
    float label_size;
    ui::Color32 label;
};

ui::Response pill_button(ui::Ui& ui, const PillLook& look, std::string_view salt,
                         std::string_view label, float width, float height) {
    // The id comes from the look and the salt, not the label, so a label that changes between
    // frames keeps the button's identity and its hover animation. Buttons of one kind need
    // different salts.
    const ui::Id id = ui::uid(look.hover_id, salt);
    const ui::Response r = ui.allocate({width, height}, id, ui::Sense::click_only());
    const float h = ui.animate_bool(id.with("hover"), r.hovered, 0.12f);
    const ui::Radii radii = ui::Radii::same(height / 2);
    ui::Painter p = ui.painter();
    p.rect_filled(r.rect, radii, ui::mix(look.fill0, look.fill1, h));
    if (look.outline)
        p.rect_stroke(r.rect, radii, {1.0f, ui::mix(look.outline->first, look.outline->second, h)});
    // A label longer than a narrow button goes on two rows, centred.
    const ui::FontId font = proportional(look.label_size);
    // A width of 120 leaves 100 for the text. A width of 30 would leave 10, so the floor of 20
    // applies, which also keeps the wrap width positive.
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, label,
                                            {.wrap_width = std::max(width - 2 * kLabelPad, 20.0f),
                                             .max_rows = 2,
                                             .halign = ui::Align::Center});
    p.galley(g.rect_at(r.rect.center(), ui::Align2::center_center()).min, g, look.label);
    return r;
}

} // namespace

ui::Color32 spinner_dot_color(double t, int i) {
    // The 0.6 phase step makes the pulse travel along the dots: at t = 0 they get about 0.50, 0.78
    // and 0.97. The floor of 0.2 keeps a dot from vanishing.
    const double k = std::clamp(0.5 + 0.5 * std::sin(3 * t + 0.6 * i), 0.2, 1.0);
    // Colour and alpha shrink by the same factor because the result is premultiplied. At k = 0.5
    // the bytes are 53, 56, 58 and 127, the fraction being cut off.
    auto byte = [&](double v) { return uint8_t(std::clamp(v * k, 0.0, 255.0)); };
    return ui::Color32::premultiplied(byte(107), byte(113), byte(117), byte(255));
}

void draw_spinner(ui::Ui& ui, float x, float y, float spacing) {
    ui::Painter p = ui.painter();
    for (int i = 0; i < 3; ++i)
        p.circle_filled({x + float(i - 1) * spacing, y}, spacing / 4,
                        spinner_dot_color(ui.time(), i));
    // Without this request the dots would stand still until something else caused a frame.
    ui.repainter().request_repaint_after(16ms);
}

void profile_spinner_row(ui::Ui& ui, float space_above) {
    ui.add_space(space_above);
    // The spinner takes plain coordinates and reserves no space, so the row is allocated here to
    // keep later widgets from landing on it.
    const ui::Rect row = ui.allocate_space({ui.available_width(), 40});
    draw_spinner(ui, row.center().x, row.center().y, 14);
}

ui::Response profile_primary_button(ui::Ui& ui, std::string_view salt, std::string_view label,
                                    float width, float height) {
    static const PillLook look{
        "profile_primary_hover",   colors::accent, colors::accent_hover, std::nullopt, 13,
        ui::Color32::hex(0x0A0A0A)};
    return pill_button(ui, look, salt, label, width, height);
}

ui::Response profile_ghost_button(ui::Ui& ui, std::string_view salt, std::string_view label,
                                  float width, float height) {
    static const PillLook look{
        "profile_ghost_hover",
        ui::Color32::premultiplied(13, 14, 15, 168),
        ui::Color32::premultiplied(21, 22, 24, 192),
        std::pair{colors::outline_dark, ui::Color32::premultiplied(42, 46, 51, 204)},
        12,
        ui::Color32::white()};
    return pill_button(ui, look, salt, label, width, height);
}

float profile_button_height(ui::Ui& ui, std::string_view label, float label_size, float width,
                            float height) {
    const ui::FontId font = proportional(label_size);
    // With width 120, height 32 and label size 13, a text up to 100 wide keeps 32 and a wider one
    // gets 49. Pass the size the button kind draws with: 13 for primary, 12 for ghost.
    if (ui::Galley::text_width(ui.font(font), font.size, label) <= width - 2 * kLabelPad)
        return height;
    return height + label_size + 4;
}

std::optional<StatusLine> status_line(const FormStatus& status) {
    return std::visit(
        Overloaded{
            [](const form_status::None&) -> std::optional<StatusLine> { return std::nullopt; },
            [](const form_status::Pending& s) -> std::optional<StatusLine> {
                return StatusLine{s.text, colors::muted};
            },
            [](const form_status::Ok& s) -> std::optional<StatusLine> {
                return StatusLine{s.text, colors::accent};
            },
            [](const form_status::Err& s) -> std::optional<StatusLine> {
                // The raw text stays in the form's state and is mapped anew on each call.
                return StatusLine{app::shown_request_error(s.text), colors::warning};
            },
        },
        status);
}

void profile_status_row(ui::Ui& ui, const FormStatus& status) {
    const auto line = status_line(status);
    // Leaving before the space is added means a form without a status takes up no height here.
    if (!line) return;
    ui.add_space(6);
    const ui::FontId font = proportional(11);
    const float h = font.size * 1.3f;
    const ui::Rect row = ui.allocate_space({ui.available_width(), h});
    ui.painter().text(row.min, ui::Align2::left_top(), line->text, font, line->color);
}

} // namespace ezu
