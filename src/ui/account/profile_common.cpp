#include "ui/account/profile_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "core/plural.h"
#include "core/text.h"
#include "ui/account/format.h"
#include "ui/account/player3d.h"
#include "ui/account/widgets.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/theme.h"

// The pieces the account page's tabs share.

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

double seconds_since(const app::LauncherApp& app, app::TimePoint then) {
    return std::chrono::duration<double>(app.clock().now() - then).count();
}

void card_look(const ui::Painter& p, const Rect& r, Color32 fill) {
    p.rect_filled(r, ui::Radii::same(12), fill);
    p.rect_stroke(r, ui::Radii::same(12), {1.0f, colors::outline_dark});
}

SectionCard::SectionCard(Column& col, std::string_view title) : col_(col), top_(col.y) {
    ImDrawList* dl = col.p.draw_list();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    outer_ = {col.left, col.right};
    col.left += 20;
    col.right -= 20;
    col.y += 18;
    col.p.text({col.left, col.y}, Align2::left_top(), title, proportional(10), colors::muted);
    col.y += 13 + 12;
}

SectionCard::~SectionCard() {
    col_.y += 18;
    col_.left = outer_.first;
    col_.right = outer_.second;
    ImDrawList* dl = col_.p.draw_list();
    dl->ChannelsSetCurrent(0);
    card_look(col_.p, {{outer_.first, top_}, {outer_.second, col_.y}});
    dl->ChannelsMerge();
}

// A text at the column's left, moving the column down; broken into rows
// where the column is narrower than the text.
void label(Column& col, std::string_view text, float size, Color32 color, float indent) {
    const ui::Galley g = wrapped(col.gui, proportional(size), text, col.width() - indent, 0);
    col.p.galley({col.left + indent, col.y}, g, color);
    col.y += g.size().y;
}

// A green button that does nothing while its form cannot be sent.
bool primary_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                    float h, bool enabled) {
    col.place(x);
    // The green button with its dark label in both states: a dark veil over
    // a button that cannot send yet left its label at 2.3:1 on a muted
    // green. It tells it is idle by not offering the pointing hand.
    const ui::Response r = profile_primary_button(col.gui, salt, text, w, h);
    if (r.hovered && enabled) col.gui.set_pointer_hand();
    return enabled && r.clicked;
}

bool ghost_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                  float h, bool enabled) {
    col.place(x);
    const ui::Response r = profile_ghost_button(col.gui, salt, text, w, h);
    if (!enabled)
        col.p.rect_filled(r.rect, ui::Radii::same(h / 2), Color32::premultiplied(6, 7, 8, 150));
    if (r.hovered && enabled) col.gui.set_pointer_hand();
    return enabled && r.clicked;
}

// A form's status line, already worded. A request under way is told by
// its button's label alone.
void status_row(Column& col, const std::optional<app::SectionNotice>& status) {
    if (!status || status->kind == app::SectionNotice::Kind::Progress) return;
    col.y += 6;
    const Color32 color = status->kind == app::SectionNotice::Kind::Done     ? colors::accent
                          : status->kind == app::SectionNotice::Kind::Failed ? colors::warning
                                                                             : colors::muted;
    label(col, status->text, 11, color);
}

// A section's failure: alone when nothing was fetched yet, else as a mark
// over the last good rows; both with a retry.
void section_failure(Column& col, std::string_view key, const std::string& error, bool have_rows,
                     app::AccountSection section, std::vector<app::Intent>& intents) {
    const std::string text = have_rows ? fmt::format("Не удалось обновить: {}", error)
                                       : fmt::format("Ошибка: {}", error);
    const float retry_w = 110;
    // The retry stands beside the text, or under it in a narrow page.
    if (col.width() - retry_w - 12 >= 240) {
        (void)col.p.with_clip({{col.left, col.y}, {col.right - retry_w - 12, col.y + 30}})
            .text({col.left, col.y + 15}, Align2::left_center(), text, proportional(12),
                  colors::warning);
        if (ghost_button(col, col.right - retry_w, fmt::format("retry_{}", key), "Повторить",
                         retry_w, 28))
            intents.push_back(app::intent::RefreshAccountSection{section});
        col.y += 30 + 10;
        return;
    }
    const ui::Galley g = wrapped(col.gui, proportional(12), text, col.width(), 4);
    col.p.galley({col.left, col.y}, g, colors::warning);
    col.y += g.size().y + 8;
    if (ghost_button(col, col.left, fmt::format("retry_{}", key), "Повторить",
                     std::min(retry_w, col.width()), 28))
        intents.push_back(app::intent::RefreshAccountSection{section});
    col.y += 28 + 10;
}

ui::TextFieldOptions field_options(const ui::Ui& /*ui*/, ui::Id /*id*/, std::string_view hint,
                                   bool password) {
    // The edge is the fields' own (the look's light rim, green with focus).
    ui::TextFieldOptions o;
    o.hint = hint;
    o.password = password;
    o.hint_color = kHint;
    o.font = proportional(13);
    return o;
}

namespace {

// A table's entry of four cells in a narrow column: the first cell at the
// left and the second at the right of one row, the third (wrapped) and the
// fourth under them.
void two_row_entry(Column& col, const std::string_view (&cells)[4], const Color32 (&cell_colors)[4],
                   float size) {
    const ui::FontId font = proportional(size);
    const float row_h = size + 6;
    const Rect second = col.p.text({col.right, col.y + row_h / 2}, Align2::right_center(), cells[1],
                                   font, cell_colors[1]);
    (void)col.p.with_clip({{col.left, col.y}, {second.min.x - 8, col.y + row_h}})
        .text({col.left, col.y + row_h / 2}, Align2::left_center(), cells[0], font, cell_colors[0]);
    col.y += row_h;
    const Rect fourth = col.p.text({col.right, col.y + 3}, {ui::Align::Max, ui::Align::Min},
                                   cells[3], font, cell_colors[3]);
    const ui::Galley third = wrapped(col.gui, font, cells[2], fourth.min.x - 8 - col.left, 3);
    col.p.galley({col.left, col.y + 3}, third, cell_colors[2]);
    col.y += std::max(third.size().y, fourth.height()) + 3;
}

} // namespace

// One row of a four-column table, each column its share of the width; in a
// narrow column the row takes two lines instead.
void table_row(Column& col, bool narrow, const float (&shares)[4],
               const std::string_view (&cells)[4], const Color32 (&cell_colors)[4], float size) {
    if (narrow) {
        two_row_entry(col, cells, cell_colors, size);
        return;
    }
    const float w = col.width();
    float x = col.left;
    for (int i = 0; i < 4; ++i) {
        const float cw = shares[i] * w;
        // A cell too long for its column ends in "…" inside it, not cut
        // mid-letter against the next column.
        const ui::Galley cell = wrapped(col.gui, proportional(size), cells[i], cw - 6, 1);
        col.p.galley({x, col.y + 9 - cell.size().y / 2}, cell, cell_colors[i]);
        x += cw;
    }
    col.y += 18;
}

// The head row of such a table and the rule under it.
void table_head(Column& col, bool narrow, const float (&shares)[4],
                const std::string_view (&head)[4]) {
    const Color32 muted4[4] = {colors::muted, colors::muted, colors::muted, colors::muted};
    table_row(col, narrow, shares, head, muted4, 10);
    col.y += 4;
    col.p.line({col.left, col.y}, {col.right, col.y}, {1.0f, colors::outline_dark});
    col.y += 6;
}

} // namespace ezu::profile
