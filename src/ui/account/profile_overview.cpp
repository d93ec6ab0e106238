// The account page's overview tab: the header card and the information cards.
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
#include "ui/kit/tooltip.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/names.h"
#include "ui/look/theme.h"

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

namespace {

struct InfoCard {
    std::string title;
    std::string value;
    std::optional<std::string> subtitle;
    std::optional<std::string> copy;
};

std::vector<InfoCard> info_cards(const app::LauncherApp& app, const AccountMe& r) {
    std::vector<InfoCard> cards;
    {
        InfoCard c{"Дата регистрации", r.created_at < 1 ? "—" : format_date(r.created_at), {}, {}};
        if (r.created_at >= 1) c.subtitle = format_relative_time(r.created_at);
        cards.push_back(std::move(c));
    }
    {
        const int64_t t = r.last_login_at.value_or(0);
        InfoCard c{"Последний вход", t < 1 ? "Сейчас" : format_relative_time(t), {}, {}};
        if (t >= 1) c.subtitle = format_date(t);
        cards.push_back(std::move(c));
    }
    {
        const bool has = r.email && !r.email->empty();
        InfoCard c{"Электронная почта", has ? *r.email : "не привязана", {}, {}};
        if (has) {
            c.subtitle = r.email_verified ? "Подтверждена" : "Не подтверждена";
            c.copy = *r.email;
        } else {
            c.subtitle = r.email_verified ? "Подтверждена" : "Добавь в разделе «Безопасность»";
        }
        cards.push_back(std::move(c));
    }
    {
        // The fingerprint itself is a string of hex digits no player reads:
        // the card says whether there is one and copies it on a click.
        const bool has = r.hwid_hash && !r.hwid_hash->empty();
        InfoCard c{"Отпечаток устройства", has ? "Сохранён" : "—", {}, {}};
        const std::string platform = app::platform_label(r.last_platform.value_or(""));
        if (!platform.empty())
            c.subtitle = fmt::format("Платформа: {}", platform);
        else if (has)
            c.subtitle = "Клик — скопировать";
        if (has) c.copy = *r.hwid_hash;
        cards.push_back(std::move(c));
    }
    cards.push_back({"Сессии Minecraft",
                     fmt::format("{} за неделю", r.mc_sessions_week),
                     fmt::format("{} за месяц", r.mc_sessions_month),
                     {}});
    {
        // A server by the name the pages give it; an id alone is no name.
        const auto named = [&](std::string_view id) -> std::string {
            for (const InstanceInfo& inst : app.instances().list)
                if (inst.id == id) return instance_display_name(inst);
            return "—";
        };
        std::string value = "—";
        if (r.favorite_instance_name && !trim_unicode(*r.favorite_instance_name).empty())
            value = *r.favorite_instance_name;
        else if (r.favorite_instance_id)
            value = named(*r.favorite_instance_id);
        else if (const InstanceInfo* inst = app::selected_instance(app))
            value = instance_display_name(*inst);
        InfoCard c{"Любимый сервер", value, {}, {}};
        if (r.favorite_instance_id && r.mc_sessions_month >= 1)
            c.subtitle = fmt::format("{} за месяц",
                                     count_ru(r.mc_sessions_month, "сессия", "сессии", "сессий"));
        cards.push_back(std::move(c));
    }
    return cards;
}

std::string upper(std::string_view s) {
    // The titles are Cyrillic and Latin: both cases mapped by hand, the
    // rest kept.
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += char(std::toupper(c));
            ++i;
            continue;
        }
        const size_t len = std::max<size_t>(utf8_sequence_length(s, i), 1);
        if (len == 2) {
            char32_t cp = (char32_t(c & 0x1f) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3f);
            if (cp >= 0x430 && cp <= 0x44F)
                cp -= 0x20;
            else if (cp == 0x451)
                cp = 0x401;
            append_utf8(out, cp);
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

// How an information card's texts lie. In a wide page the card is 110 px
// high and its texts one row each; in a narrow one the title and the
// subtitle wrap, a value that is copied (an address, a fingerprint) is cut
// in its middle, any other wraps, and the card grows to hold them.
struct InfoCardText {
    ui::Galley title;
    ui::Galley value;
    ui::Galley subtitle;
    float height = 110;
};

InfoCardText info_card_text(ui::Ui& ui, const InfoCard& c, float width) {
    const float w = width - 36;
    InfoCardText t;
    t.title = wrapped(ui, proportional(10), upper(c.title), w, 2);
    const float size = ui::utf8_count(c.value) < 31 ? 16 : 12;
    const std::string value = truncate_chars(c.value, 40);
    t.value =
        c.copy ? wrapped(ui, proportional(size), cut_middle(ui, proportional(size), value, w), w, 1)
               : wrapped(ui, proportional(size), value, w, 2);
    if (c.subtitle) t.subtitle = wrapped(ui, proportional(11), *c.subtitle, w, 3);
    const float value_y = 28 + t.title.size().y + 14;
    const float subtitle_y = value_y + std::max(t.value.size().y, 16.0f) + 16;
    t.height = std::max(110.0f, t.subtitle.empty() ? value_y + t.value.size().y + 26
                                                   : subtitle_y + t.subtitle.size().y + 15);
    return t;
}

void info_card(Column& col, const Rect& r, const InfoCard& c, const InfoCardText* narrow) {
    const ui::Id id = ui::uid("profile_info_card", c.title);
    const ui::Response resp = col.gui.interact(r, id);
    const float h = std::clamp(col.gui.animate_bool(ui::uid("profile_info_card_hover", c.title),
                                                    resp.hovered && c.copy.has_value(), 0.1f),
                               0.0f, 1.0f);
    card_look(col.p, r, ui::mix(kCardFill, kCardHover, h));
    if (narrow) {
        const ImVec2 title_at{r.min.x + 18, r.min.y + 28};
        const ImVec2 value_at{title_at.x, title_at.y + narrow->title.size().y + 14};
        col.p.galley(title_at, narrow->title, colors::muted);
        col.p.galley(value_at, narrow->value, colors::text);
        if (!narrow->subtitle.empty())
            col.p.galley({title_at.x, r.max.y - 15 - narrow->subtitle.size().y}, narrow->subtitle,
                         colors::muted);
    } else {
        col.p.text({r.min.x + 18, r.min.y + 28}, Align2::left_top(), upper(c.title),
                   proportional(10), colors::muted);
        const std::string value = truncate_chars(c.value, 40);
        const float size = ui::utf8_count(c.value) < 31 ? 16 : 12;
        col.p.with_clip(r.shrink(2))
            .text({r.min.x + 18, r.min.y + 52}, Align2::left_top(), value, proportional(size),
                  colors::text);
        if (c.subtitle)
            col.p.with_clip(r.shrink(2))
                .text({r.min.x + 18, r.max.y - 26}, Align2::left_top(), *c.subtitle,
                      proportional(11), colors::muted);
    }
    if (c.copy) {
        if (resp.hovered) col.gui.set_pointer_hand();
        if (resp.clicked) ImGui::SetClipboardText(c.copy->c_str());
    }
}

std::string role_text(const AccountMe& me, Color32& color) {
    color = colors::accent;
    if (me.is_super) return "Администратор";
    if (me.is_admin) return "Модератор";
    color = colors::muted;
    return app::role_label(me.role);
}

// The header card. In a wide page the avatar, the texts and "Выйти" stand
// side by side in 140 px; in a narrow one the button goes under the texts,
// and where even the texts would not fit beside the avatar, under it too.
// Long names are cut with "…", the UUID in its middle.
void header_card(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
                 const Backdrop* backdrop, std::vector<app::Intent>& intents) {
    ui::Ui& ui = col.gui;
    const ui::Painter& p = col.p;
    const auto& session = app.session().session;
    const auto& slot = app.account_page().me;
    const AccountMe r = profile_snapshot(slot.data, session);
    std::string name = r.username;
    if (name.empty()) name = r.minecraft_username;
    if (name.empty()) name = "—";
    std::string uuid = r.uuid_mc;
    if (uuid.empty() && session) uuid = session->uuid;
    Color32 role_color;
    const std::string role = role_text(r, role_color);
    const bool badge = slot.data && (r.is_super || r.is_admin || r.email_verified);

    // Where everything goes.
    const float top = col.y;
    const bool wide = col.width() >= 560;
    const bool beside = col.width() >= 300;
    const ImVec2 c{col.left + 78, top + 70};
    const float text_left = beside ? col.left + 148 : col.left + 24;
    const float button_left = col.right - 24 - 116;
    const float text_w = (wide ? button_left - 8 : col.right - 24) - text_left;
    float y = beside ? top + 28 : top + 70 + 51 + 18;
    const ui::Galley name_text = wrapped(ui, proportional(28), name, text_w, 1);
    const ImVec2 name_at{text_left, y};
    y += wide ? 36 : name_text.size().y + 8;
    const ImVec2 role_at{text_left, y};
    const float role_w = ui::Galley::text_width(ui.font(proportional(13)), 13, role);
    const bool badge_beside = wide || role_w + 14 + 87.5f <= text_w;
    const ImVec2 badge_at =
        badge_beside ? ImVec2{text_left + role_w + 14, y + 2} : ImVec2{text_left, y + 13 + 8};
    y += 13 + (badge && !badge_beside ? 8 + 18 : 0) + 14;
    // The UUID is a string of hex digits no player reads: the line offers
    // to copy it instead of showing it.
    const std::string uuid_text =
        uuid.empty() ? std::string() : cut_middle(ui, proportional(11), "Скопировать UUID", text_w);
    const Rect card{{col.left, top},
                    {col.right, wide ? top + 140 : y + (uuid.empty() ? 0 : 22 + 8) + 36 + 20}};
    const ImVec2 uuid_at{text_left, wide ? card.max.y - 36 : y};
    const Rect uuid_area{uuid_at,
                         wide ? ImVec2{std::min(card.max.x - 12, button_left - 8), card.max.y - 14}
                              : ImVec2{text_left + text_w, uuid_at.y + 22}};
    const Rect out =
        wide ? Rect::from_center_size({card.max.x - 24 - 58, card.center().y}, {116, 36})
             : Rect::from_min_size({text_left, card.max.y - 20 - 36},
                                   {std::min(116.0f, text_w), 36});
    col.y = card.max.y;

    // The card is painted without the backdrop picture: the blurred window
    // picture behind the name made it hard to read on light backgrounds.
    (void)backdrop;
    paint_rounded_panel(p, card, ui::Radii::same(14), nullptr, panel_style::card);
    const Rect frame = Rect::from_center_size(c, {102, 102});
    p.rect_filled(frame, ui::Radii::same(12), kCardHover);
    p.rect_stroke(frame, ui::Radii::same(12), {1.0f, colors::outline_dark});
    const Rect face = Rect::from_center_size(c, {96, 96});
    // The player's own skin once the picture cache has it (the spinner
    // until then), else the built-in one: the face, then the hat layer.
    if (look.skin_awaited) {
        draw_spinner(ui, c.x, c.y, 14);
    } else if (look.skin) {
        p.rect_textured(face, ui::Radii::same(10), *look.skin, {{0.125f, 0.125f}, {0.25f, 0.25f}},
                        Color32::white());
        p.rect_textured(face, ui::Radii::same(10), *look.skin, {{0.625f, 0.125f}, {0.75f, 0.25f}},
                        Color32::white());
    } else {
        p.rect_filled(face, ui::Radii::same(10), Color32::rgb(42, 58, 36));
        p.text(c, Align2::center_center(), "—", proportional(28), colors::muted);
    }

    const ui::Painter clipped =
        p.with_clip({{text_left, card.min.y}, {text_left + text_w, card.max.y}});
    clipped.galley(name_at, name_text, colors::text);
    if (slot.data) {
        clipped.text(role_at, Align2::left_top(), role, proportional(13), role_color);
        if (badge) {
            const Rect b = Rect::from_min_size(badge_at, {87.5f, 18});
            p.rect_filled(b, ui::Radii::same(9), Color32::premultiplied(11, 43, 17, 50));
            p.rect_stroke(b, ui::Radii::same(9), {1.0f, colors::accent});
            p.text(b.center(), Align2::center_center(), "Подтверждён", proportional(10),
                   colors::accent);
        }
    } else {
        p.rect_filled(
            Rect::from_min_size({text_left, role_at.y + 2}, {std::min(120.0f, text_w), 12}),
            ui::Radii::same(6), kCardHover);
    }

    if (!uuid.empty()) {
        clipped.text(uuid_at, Align2::left_top(), uuid_text, proportional(11), colors::muted);
        const ui::Response resp = ui.interact(uuid_area, ui::uid("profile_uuid_copy"));
        if (resp.hovered) {
            ui::tooltip("Клик — скопировать");
            ui.set_pointer_hand();
        }
        if (resp.clicked) {
            ImGui::SetClipboardText(uuid.c_str());
            intents.push_back(app::intent::ShowProfileNotice{"UUID скопирован", false});
        }
    }

    const ui::Response resp = ui.interact(out, ui::uid("profile_logout"));
    const float a = ui.animate_bool(ui::uid("profile_logout_hover"), resp.hovered, 0.12f);
    p.rect_filled(out, ui::Radii::same(18),
                  ui::mix(kCardFill, Color32::premultiplied(103, 59, 42, 51), a));
    p.rect_stroke(out, ui::Radii::same(18),
                  {1.0f, ui::mix(colors::outline_dark, Color32::rgb(215, 128, 95), 0.75f * a)});
    p.text(out.center(), Align2::center_center(), "Выйти", proportional(13),
           ui::mix(colors::muted, colors::warning, a));
    if (resp.hovered) ui.set_pointer_hand();
    if (resp.clicked) intents.push_back(app::intent::OpenLogoutConfirm{});
}

} // namespace

void overview_tab(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
                  const Backdrop* backdrop, std::vector<app::Intent>& intents) {
    col.y += 20;
    header_card(app, col, look, backdrop, intents);
    col.y += 28;
    // The account record could not be read again: what is shown is the
    // last good one (or the session's names), marked so, with a retry.
    if (const auto& error = app.account_page().me.error) {
        section_failure(col, "me", *error, app.account_page().me.data.has_value(),
                        app::AccountSection::Me, intents);
        col.y += 4;
    }
    const AccountMe r = profile_snapshot(app.account_page().me.data, app.session().session);
    const std::vector<InfoCard> cards = info_cards(app, r);
    // Two cards a row while each keeps its texts on one row; else one a row.
    if (const float w = (col.width() - 14) / 2; w >= 260) {
        for (size_t i = 0; i < cards.size(); i += 2) {
            for (size_t k = 0; k < 2 && i + k < cards.size(); ++k) {
                const Rect r2 =
                    Rect::from_min_size({col.left + float(k) * (w + 14), col.y}, {w, 110});
                info_card(col, r2, cards[i + k], nullptr);
            }
            col.y += 110 + 14;
        }
    } else {
        for (const InfoCard& c : cards) {
            const InfoCardText t = info_card_text(col.gui, c, col.width());
            info_card(col, col.take(t.height), c, &t);
            col.y += 14;
        }
    }
    col.y += 18;
}

} // namespace ezu::profile
