// The account page's security tab: e-mail, password and the log-in sessions.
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

// Shows the address from the profile snapshot and lets the player type a new one. The typed text
// lives in `forms.email` and is sent by pushing a ChangeEmail intent; the address shown above the
// field comes from the snapshot, so typing does not change it. The wide layout starts at 438 px,
// which is the 280 px field, the 8 px gap and the 150 px button.
void email_card(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    // `card` has to be declared before anything is drawn and live to the end of the function: the
    // frame is painted once the height of the content is known.
    SectionCard card(col, "ЭЛЕКТРОННАЯ ПОЧТА");
    const AccountMe r = profile_snapshot(v.me.data, app.session().session);
    const Rect cur = col.p.text({col.left, col.y}, Align2::left_top(), "Текущий:", proportional(12),
                                colors::muted);
    // A missing address and an empty one are treated alike, and `*r.email` is read only after this
    // check.
    const bool has = r.email && !r.email->empty();
    const std::string email = has ? *r.email : "не привязан";
    // The address beside its label, or under it in a narrow page, cut in
    // its middle where even that row is too short.
    const bool wide = col.width() >= 438;
    // In a narrow column the address keeps its place beside the label while both fit. With a 50 px
    // label in a 300 px column, a 200 px address needs 258 px and stays; one of 260 px needs 318
    // px and goes under. The font and size measured here must be the ones it is drawn with.
    const bool address_beside =
        wide || cur.width() + 8 + ui::Galley::text_width(col.gui.font(monospace(12)), 12, email) <=
                    col.width();
    const ImVec2 address_at =
        address_beside ? ImVec2{cur.max.x + 8, col.y} : ImVec2{col.left, cur.max.y + 4};
    // The room for the cut is counted from where the address starts, so an address under its label
    // gets the full column.
    const Rect address = col.p.text(
        address_at, Align2::left_top(),
        wide ? email : cut_middle(col.gui, monospace(12), email, col.right - address_at.x),
        monospace(12), colors::text);
    // The address may end lower than the label or level with it, so the column goes on from the
    // lower of the two.
    col.y = std::max(cur.max.y, address.max.y) + 12;
    // The field and its button side by side, or the button under the field.
    const auto [field, button] =
        wide ? std::pair{Rect::from_min_size({col.left, col.y}, {280, 34}),
                         Rect::from_min_size({col.left + 288, col.y}, {150, 34})}
             : field_and_button({col.left, col.y}, col.width(), 150, 34, 8);
    const ui::Id email_id = ui::uid("profile_email_input");
    // The field edits `forms.email` in place. It comes before the checks below so that they judge
    // the text as it stands in this frame.
    ui::text_field(col.gui, email_id, forms.email, field,
                   field_options(col.gui, email_id, "новый адрес"));
    // A request still running blocks the button, so a second click cannot queue another change.
    const bool sendable = app::email_sendable(forms.email) && !v.email_busy();
    // `primary_button` is given an x but no y: it stands at `col.y`. The column is therefore moved
    // to the button's top first and to its bottom afterwards, which serves both layouts.
    col.y = button.min.y;
    if (primary_button(col, button.min.x, "email_save", v.email_busy() ? "Сохраняю…" : "Сохранить",
                       std::min(150.0f, button.width()), 34, sendable))
        intents.push_back(app::intent::ChangeEmail{forms.email});
    col.y = button.max.y;
    if (auto problem = app::validate_email(forms.email)) {
        col.y += 6;
        label(col, *problem, 11, colors::warning);
    }
    status_row(col, v.email_status);
}

// Draws three hidden-text fields from one table, then checks them together and offers the button.
// The fields are not cleared here after a click; the progress and the outcome come back through
// `password_busy` and `password_status` on the account page.
void password_card(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                   std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    SectionCard card(col, "ИЗМЕНИТЬ ПАРОЛЬ");
    struct Row {
        std::string_view label;
        std::string_view id;
        std::string* text;
    };
    // Each row points at its string in `forms`, so the loop edits the kept texts directly. The ids
    // must differ, as each field is told apart by its own.
    const Row rows[] = {{"Старый пароль", "profile_password_current", &forms.password_current},
                        {"Новый пароль", "profile_password_new", &forms.password_new},
                        {"Повторите новый", "profile_password_repeat", &forms.password_repeat}};
    // Each label beside its field, or above it in a narrow page.
    const bool beside = col.width() >= 350;
    for (size_t i = 0; i < std::size(rows); ++i) {
        if (i > 0) col.y += 8;
        if (beside) {
            col.p.text({col.left, col.y + 16}, Align2::left_center(), rows[i].label,
                       proportional(12), colors::muted);
        } else {
            // `label` moves the column down, so the field lands under it; the plain `text` call
            // above leaves `col.y` where it was, so the field lands level with it.
            label(col, rows[i].label, 12, colors::muted);
            col.y += 6;
        }
        // The label's 130 px and the field's 220 px make up the 350 px that `beside` asks for;
        // changing one means changing the threshold too.
        const Rect field = beside ? Rect::from_min_size({col.left + 130, col.y}, {220, 32})
                                  : Rect::from_min_size({col.left, col.y}, {col.width(), 32});
        const ui::Id id = ui::uid(rows[i].id);
        ui::text_field(col.gui, id, *rows[i].text, field, field_options(col.gui, id, {}, true));
        col.y = field.max.y;
    }
    // The check runs after the loop, on all three texts as edited in this frame. It gives the
    // words of the warning, while the button below follows `password_change_sendable`.
    const auto problem = app::validate_password_change(forms.password_current, forms.password_new,
                                                       forms.password_repeat);
    if (problem) {
        col.y += 6;
        label(col, *problem, 11, colors::warning);
    }
    col.y += 12;
    const bool sendable = app::password_change_sendable(forms.password_current, forms.password_new,
                                                        forms.password_repeat) &&
                          !v.password_busy();
    if (primary_button(col, col.left, "password_save",
                       v.password_busy() ? "Сохраняю…" : "Сменить пароль",
                       std::min(180.0f, col.width()), 36, sendable)) {
        intents.push_back(app::intent::ChangePassword{forms.password_current, forms.password_new,
                                                      forms.password_repeat});
    }
    // 36 is the height passed to the button, so the status line starts right under it.
    col.y += 36;
    status_row(col, v.password_status);
}

// The green "Текущая" badge of the session this launcher holds.
void current_badge(const ui::Painter& p, const Rect& badge) {
    p.rect_filled(badge, ui::Radii::same(9), Color32::premultiplied(11, 43, 17, 50));
    p.rect_stroke(badge, ui::Radii::same(9), {1.0f, colors::accent});
    p.text(badge.center(), Align2::center_center(), "Текущая", proportional(10), colors::accent);
}

// Draws one session and leaves `col.y` at the bottom of the row plus its gap, which the caller
// hands back to the row clipper. A wide row takes 56 + 6 = 62 px, the height `sessions_card` gives
// for it; a change here must be made there too.
void session_row(Column& col, const SessionItem& s, bool wide) {
    // The device and the client in words; the session's id says nothing to
    // a player and is left out.
    const std::string first = truncate_chars(app::session_title(s.kind, s.user_agent), 60);
    // The later of the two times is shown, so a session whose last use is earlier than its
    // creation, or zero, counts as active since it was created.
    const std::string second =
        fmt::format("IP {}  ·  активна {}", s.client_ip.empty() ? "—" : s.client_ip,
                    format_relative_time(std::max(s.created_at, s.last_used_at)));
    if (wide) {
        const Rect row = col.take(56);
        card_look(col.p, row);
        // The title is cut 96 px from the right edge on the current session, 6 px short of the
        // badge that starts at 90; other rows give it all but the last 8 px.
        const ui::Painter clip = col.p.with_clip(
            {{row.min.x, row.min.y}, {s.current ? row.max.x - 96 : row.max.x - 8, row.max.y}});
        clip.text({row.min.x + 12, row.min.y + 12}, Align2::left_top(), first, proportional(13),
                  colors::text);
        if (s.current)
            current_badge(col.p,
                          {{row.max.x - 90, row.min.y + 10}, {row.max.x - 28.5f, row.min.y + 28}});
        col.p.with_clip(row).text({row.min.x + 12, row.min.y + 34}, Align2::left_top(), second,
                                  proportional(11), colors::muted);
    } else {
        // The badge beside the first line while that keeps 120 px,
        // else above it; both lines wrap.
        const float inner = col.width() - 24;
        // 120 px are left from a column of 240 px up: 240 - 24 - 96 = 120.
        const bool badge_beside = inner - 96 >= 120;
        // A badge above the title adds its own 18 px and an 8 px gap to the row; beside the title
        // it adds nothing.
        const float badge_h = s.current && !badge_beside ? 18 + 8 : 0;
        // Starting at 12 px and wrapped to `inner - 84`, the title ends 96 px from the row's right
        // edge, again 6 px before the badge.
        const ui::Galley a = wrapped(col.gui, proportional(13), first,
                                     s.current && badge_beside ? inner - 84 : inner, 2);
        const ui::Galley b = wrapped(col.gui, proportional(11), second, inner, 3);
        // Both texts are laid out before the row is taken, because its height depends on how they
        // wrapped. With texts 16 and 14 px high and no badge above, the row is 12 + 16 + 9 + 14 +
        // 11 = 62 px; a badge above makes it 88.
        const Rect row = col.take(12 + badge_h + a.size().y + 9 + b.size().y + 11);
        card_look(col.p, row);
        if (s.current)
            current_badge(col.p,
                          Rect::from_min_size(badge_beside ? ImVec2{row.max.x - 90, row.min.y + 10}
                                                           : ImVec2{row.min.x + 12, row.min.y + 10},
                                              {61.5f, 18}));
        col.p.galley({row.min.x + 12, row.min.y + 12 + badge_h}, a, colors::text);
        // The offsets here repeat the sum that gave the row its height; the two must change
        // together.
        col.p.galley({row.min.x + 12, row.min.y + 12 + badge_h + a.size().y + 9}, b, colors::muted);
    }
    col.y += 6;
}

// Goes through the states of the fetched list in order: failure, nothing yet, empty, rows. The
// early returns leave out the button that ends the other sessions, while an empty list still shows
// it.
void sessions_card(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    const auto& slot = v.sessions;
    SectionCard card(col, "АКТИВНЫЕ СЕССИИ");
    const bool have = slot.data && !slot.data->items.empty();
    // A failed refresh keeps the rows fetched earlier: the failure is drawn over them and the list
    // follows. Without rows the failure stands alone.
    if (slot.error) {
        section_failure(col, "sessions", *slot.error, have, app::AccountSection::Sessions, intents);
        if (!have) return;
    }
    if (!have) {
        // No data and no error counts as loading, so the spinner also shows before the fetch has
        // been marked as started.
        if (slot.loading || !slot.data) {
            col.place(col.left);
            // The spinner is placed by the ImGui cursor, which does not follow `col`, so the
            // column is moved past it by hand.
            ImGui::SetCursorScreenPos({col.left, col.y + 30});
            profile_spinner_row(col.gui, 0);
            col.y += 30 + 40;
            return;
        }
        label(col, "Активна только текущая сессия", 12, colors::muted);
    } else {
        const bool wide = col.width() >= 520;
        const auto& items = slot.data->items;
        // The service may send thousands: only the rows on screen are drawn.
        col.y = ui::clipped_rows(
            col.gui, ui::uid("profile_sessions_rows"), items.size(), col.width(), col.y,
            ui::visible_band(),
            [&](size_t i, float y) {
                // The clipper chooses where each row starts, so `col.y` is set from `y` before
                // drawing. The bottom that is returned tells it the real height; the 68 px given
                // for narrow rows is an estimate, as their texts wrap.
                col.y = y;
                session_row(col, items[i], wide);
                return col.y;
            },
            [&](size_t) { return wide ? 62.0f : 68.0f; }, [](float) {});
    }
    col.y += 12;
    const std::string_view revoke = v.revoke_busy() ? "Отзываю…" : "Завершить все остальные сессии";
    const float revoke_w = std::min(280.0f, col.width());
    // The height is worked out from the words shown now and the width at hand, since both can
    // change; the button and the step below it use the same value.
    const float revoke_h = profile_button_height(col.gui, revoke, 12, revoke_w, 34);
    if (ghost_button(col, col.left, "revoke_others", revoke, revoke_w, revoke_h, !v.revoke_busy()))
        intents.push_back(app::intent::RevokeOtherSessions{});
    col.y += revoke_h;
    status_row(col, v.sessions_status);
}

} // namespace

// Stacks the three cards in one column. Each starts at the `col.y` the one before it left, and
// each has closed its frame by the time its function returns, so the 14 px gaps fall between the
// frames and not inside them.
void security_tab(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                  std::vector<app::Intent>& intents) {
    col.y += 20;
    email_card(app, col, forms, intents);
    col.y += 14;
    password_card(app, col, forms, intents);
    col.y += 14;
    sessions_card(app, col, intents);
    col.y += 14;
    label(col, "Двухфакторная аутентификация будет добавлена в ближайших обновлениях.", 11,
          colors::muted, 4);
    col.y += 32;
}

} // namespace ezu::profile
