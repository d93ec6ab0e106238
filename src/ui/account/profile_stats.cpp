// The account page's statistics tab.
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

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

namespace {

// A server's play time as the chart measures it: unknown counts as none.
int64_t chart_seconds(const PerServerStat& s) {
    // A time below zero or above `kMaxPlaySeconds` gives an empty bar. Because the scale is taken
    // from the same function, one such record cannot stretch it and flatten the other bars.
    return s.playtime_seconds < 0 || s.playtime_seconds > kMaxPlaySeconds ? 0 : s.playtime_seconds;
}

// A server without a name is shown by its id, so its row is not left blank.
std::string display_name(const PerServerStat& s) {
    return s.name.empty() ? s.instance_id : s.name;
}

} // namespace

// Draws the totals, the chart of the top servers and the full table from one fetched record.
// Without a record it stops at a spinner or a failure; with a record but no servers it stops after
// the totals. A new fetch is asked for by pushing an intent, and its result is seen when a later
// frame reads the slot again.
void stats_tab(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& slot = app.account_page().stats;
    col.y += 20;
    // Before the first record (loading, or failed) there are no totals to
    // show: zeros would read as an account that never played.
    if (!slot.data) {
        if (slot.error) {
            section_failure(col, "stats", *slot.error, false, app::AccountSection::Stats, intents);
        } else {
            // The spinner follows the ImGui cursor, not the column, so both are moved: the cursor
            // to the spinner's place and `col.y` past it.
            ImGui::SetCursorScreenPos({col.left, col.y + 80});
            profile_spinner_row(col.gui, 0);
            col.y += 120;
        }
        return;
    }
    const AccountStats& stats = *slot.data;
    {
        const std::string figure = play_hours_figure(stats.total_playtime_seconds).value_or("—");
        const std::string caption =
            fmt::format("{} в игре · всего", play_hours_noun(stats.total_playtime_seconds));
        // The rectangle the number really took is kept, since the places of the caption and the
        // button are measured from it.
        const Rect n = col.p.text({col.left, col.y}, Align2::left_top(), figure, proportional(36),
                                  colors::accent);
        const float caption_w = ui::Galley::text_width(col.gui.font(proportional(13)), 13, caption);
        // The caption beside the number and "Обновить" at the right; in a
        // narrow page the caption under the number, and the button under
        // both where it does not fit beside the number.
        const bool caption_beside = n.max.x + 10 + caption_w + 12 + 110 <= col.right;
        // Take a column from 0 to 300, a number ending at 80 and a caption 120 px wide. The
        // caption needs 80 + 10 + 120 + 12 + 110 = 332 and goes under; the button needs 80 + 12 +
        // 110 = 202 and stays beside the number.
        const bool button_beside = n.max.x + 12 + 110 <= col.right;
        if (caption_beside) {
            col.p.text({n.max.x + 10, n.center().y}, Align2::left_center(), caption,
                       proportional(13), colors::muted);
            col.y = n.max.y;
        } else {
            col.y = n.max.y + 2;
            label(col, caption, 13, colors::muted);
        }
        // `after` remembers the end of the number and caption, because `col.y` is about to be
        // moved to the button's top.
        const float after = col.y;
        col.y = button_beside ? n.min.y : after + 10;
        if (ghost_button(col, button_beside ? col.right - 110 : col.left, "Обновить", "Обновить",
                         std::min(110.0f, col.width()), 30))
            intents.push_back(app::intent::RefreshAccountSection{app::AccountSection::Stats});
        // A button beside the number adds no height. One placed under it does: with `after` at 100
        // it runs from 110 to 140.
        col.y = button_beside ? after : after + 10 + 30;
    }
    col.y += 8;
    // A count outside 0 to `kMaxPlayCount` is shown as a dash instead of a number.
    const int64_t total = stats.total_sessions;
    label(col,
          total < 0 || total > kMaxPlayCount
              ? std::string("Сессий всего: —")
              : fmt::format("{} всего", count_ru(total, "сессия", "сессии", "сессий")),
          12, colors::muted);
    col.y += 20;
    // From here on the per-server rows decide, not the record: it can be there with its totals and
    // still list no servers.
    const bool have = !stats.per_server.empty();
    if (slot.error) {
        section_failure(col, "stats", *slot.error, have, app::AccountSection::Stats, intents);
        if (!have) return;
    }
    if (!have) {
        if (slot.loading) {
            ImGui::SetCursorScreenPos({col.left, col.y + 80});
            profile_spinner_row(col.gui, 0);
            col.y += 120;
            return;
        }
        col.y += 60;
        // The wrap width is kept at 20 px or more, so a very narrow column still gives the layout
        // a positive width.
        const ui::Galley g = ui::Galley::layout(
            col.gui.font(proportional(13)), 13, "Сыграй первую сессию — статистика появится здесь",
            {.wrap_width = std::max(col.width(), 20.0f), .halign = ui::Align::Center});
        col.p.galley(
            g.rect_at({(col.left + col.right) / 2, col.y}, {ui::Align::Center, ui::Align::Min}).min,
            g, colors::muted);
        // One row of text moves the column by 30 px, and further rows add their own height: 32 px
        // of text with 16 px rows gives 32 - 16 + 30 = 46.
        col.y += g.size().y - g.row_height() + 30;
        return;
    }
    {
        SectionCard card(col, "ТОП-5 СЕРВЕРОВ ПО ЧАСАМ");
        const std::vector<const PerServerStat*> top = top_servers(stats.per_server, 5);
        // Starting from 1 keeps the division in `grow_bar` defined when every server's time counts
        // as zero.
        int64_t m = 1;
        for (const auto* s : top)
            m = std::max(m, chart_seconds(*s));
        // The bars grow again each time the chart reappears after a pause.
        const ui::Id chart = ui::uid("profile_stats_chart");
        // The store keeps the time of the last frame that drew the chart, so it must be read
        // before it is overwritten. Drawn at 10.00 and again at 10.02, the chart goes on; drawn
        // next at 10.40, it starts over. The first drawing, with nothing stored, and a clock that
        // went back start over too.
        const double last = col.gui.temp().get_or<double>(chart, -1.0);
        const double now = col.gui.time();
        col.gui.temp().insert(chart, now);
        const bool reset = last < 0 || now < last || now - last > 0.25;
        // The name left of its bar, or over it where the bar would be too
        // short beside it.
        const bool beside = col.width() - 160 - 70 >= 100;
        // A server's bar, `len` long from `x0`, growing to its share of the
        // most played server's time.
        const auto grow_bar = [&](float x0, float len, float cy, const PerServerStat& s, size_t i) {
            col.p.rect_filled({{x0, cy - 5}, {x0 + len, cy + 5}}, ui::Radii::same(5), kCardHover);
            // The id holds the server and its place in the list, so a server that changes place
            // gets another animation value.
            const ui::Id bar = ui::uid("profile_bar_grow", s.instance_id, int(i));
            // Must come before `animate_value`, which then grows the bar from zero and not from
            // where it last stood.
            if (reset) col.gui.set_animated_value(bar, 0);
            // The share is relative to the longest time shown: 3 hours against 12 give 0.25, or 50
            // px of a 200 px bar.
            const float target =
                std::clamp(float(double(chart_seconds(s)) / double(m)), 0.0f, 1.0f);
            const float v = std::clamp(col.gui.animate_value(bar, target, 0.55f), 0.0f, 1.0f);
            if (v > 0)
                col.p.rect_filled({{x0, cy - 5}, {x0 + len * v, cy + 5}}, ui::Radii::same(5),
                                  colors::accent);
        };
        for (size_t i = 0; i < top.size(); ++i) {
            const PerServerStat& s = *top[i];
            if (!beside) {
                const Rect name_row = col.take(18);
                // The hours are drawn first because the name may only run to 8 px before their
                // left edge.
                const Rect hours = col.p.text(
                    {name_row.max.x, name_row.center().y}, Align2::right_center(),
                    play_hours_short(s.playtime_seconds), proportional(12), colors::muted);
                col.p.galley({name_row.min.x, name_row.center().y - 6},
                             wrapped(col.gui, proportional(12), display_name(s),
                                     hours.min.x - 8 - name_row.min.x, 1),
                             colors::text);
                const Rect bar_row = col.take(16);
                grow_bar(bar_row.min.x, bar_row.width(), bar_row.center().y, s, i);
                col.y += 8;
                continue;
            }
            const Rect row = col.take(28);
            const float cy = row.center().y;
            // The name is cut twice: to 22 characters, and by the clip at 150 px, since 22 wide
            // letters can still reach past that and into the bar at 160.
            col.p.with_clip({row.min, {row.min.x + 150, row.max.y}})
                .text({row.min.x, cy}, Align2::left_center(), truncate_chars(display_name(s), 22),
                      proportional(12), colors::text);
            const float x0 = row.min.x + 160;
            // The bar lies between the 160 px of the name and the 70 px kept for the hours: a 400
            // px row leaves 170. These are the numbers `beside` was worked out from.
            grow_bar(x0, std::max(row.max.x - 70 - x0, 10.0f), cy, s, i);
            col.p.text({row.max.x, cy}, Align2::right_center(),
                       play_hours_short(s.playtime_seconds), proportional(12), colors::muted);
            col.y += 2;
        }
    }
    col.y += 14;
    {
        SectionCard card(col, "ПОДРОБНО ПО СЕРВЕРАМ");
        // A narrow table: the server and its hours over the sessions and
        // when it was last played.
        const bool narrow = col.width() < 440;
        const float shares[] = {0.42f, 0.20f, 0.18f, 0.20f};
        // The head gets the same `shares` and `narrow` as the rows, which keeps the columns in
        // line.
        table_head(col, narrow, shares, {"Сервер", "Время", "Сессий", "Последний раз"});
        const auto& rows = stats.per_server;
        // Read once before the rows, so that all of them measure "last played" from the same
        // moment.
        const int64_t now_seconds =
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
        // Only the rows on screen are drawn, however many the service sent.
        col.y = ui::clipped_rows(
            col.gui, ui::uid("profile_stats_rows"), rows.size(), col.width(), col.y,
            ui::visible_band(),
            [&](size_t i, float y) {
                col.y = y;
                const ServerStatCells t = server_stat_cells(rows[i], now_seconds);
                // The cells are views, so `t` has to stay alive until `table_row` has drawn them.
                const std::string_view cells[4] = {t.name, t.hours, t.sessions, t.last_seen};
                const Color32 c[4] = {colors::text, colors::muted, colors::muted, colors::muted};
                table_row(col, narrow, shares, cells, c, 12);
                // The gap belongs to the row: it is included in the bottom handed back to the
                // clipper.
                col.y += narrow ? 8 : 4;
                return col.y;
            },
            [&](size_t) { return narrow ? 44.0f : 22.0f; }, [](float) {});
    }
    col.y += 32;
}

} // namespace ezu::profile
