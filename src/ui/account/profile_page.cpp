#include "ui/account/profile_page.h"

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

namespace ezu {

namespace {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;
using ui::Color32;
using ui::Rect;

constexpr Color32 kCardFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kCardHover = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kHint = colors::hint;

struct TabInfo {
    std::string_view key;
    std::string_view label;
    float width;
};
constexpr TabInfo kTabs[app::kProfileTabCount] = {
    {"overview", "Профиль", 48.3f},  {"stats", "Статистика", 69.0f},
    {"wallet", "Виспы", 55.2f},      {"security", "Безопасность", 82.8f},
    {"skins", "Внешний вид", 75.9f}, {"achievements", "Достижения", 69.0f},
};

// The texts the page's forms hold between frames.
struct ProfileForms {
    std::string email;
    std::string password_current;
    std::string password_new;
    std::string password_repeat;
    std::string topup_amount;
    int topup_chip = 0;
    uint32_t email_saved_seen = 0;
    uint32_t password_changed_seen = 0;
};

ProfileForms& profile_forms(ui::Ui& ui, const app::AccountPageView& v) {
    const ui::Id id = ui::uid("profile_forms");
    ProfileForms* forms = ui.temp().get<ProfileForms>(id);
    if (!forms) {
        ProfileForms fresh;
        fresh.email_saved_seen = v.email_saved;
        fresh.password_changed_seen = v.password_changed;
        ui.temp().insert(id, std::move(fresh));
        forms = ui.temp().get<ProfileForms>(id);
    }
    // A form whose change went through starts empty again.
    if (forms->email_saved_seen != v.email_saved) {
        forms->email.clear();
        forms->email_saved_seen = v.email_saved;
    }
    if (forms->password_changed_seen != v.password_changed) {
        forms->password_current.clear();
        forms->password_new.clear();
        forms->password_repeat.clear();
        forms->password_changed_seen = v.password_changed;
    }
    return *forms;
}

double seconds_since(const app::LauncherApp& app, app::TimePoint then) {
    return std::chrono::duration<double>(app.clock().now() - then).count();
}

void card_look(const ui::Painter& p, const Rect& r, Color32 fill = kCardFill) {
    p.rect_filled(r, ui::Radii::same(12), fill);
    p.rect_stroke(r, ui::Radii::same(12), {1.0f, colors::outline_dark});
}

// A section card: its frame is painted once its content's height is known,
// under the content (drawn into a split channel).
class SectionCard {
public:
    SectionCard(Column& col, std::string_view title) : col_(col), top_(col.y) {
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
    ~SectionCard() {
        col_.y += 18;
        col_.left = outer_.first;
        col_.right = outer_.second;
        ImDrawList* dl = col_.p.draw_list();
        dl->ChannelsSetCurrent(0);
        card_look(col_.p, {{outer_.first, top_}, {outer_.second, col_.y}});
        dl->ChannelsMerge();
    }
    SectionCard(const SectionCard&) = delete;
    SectionCard& operator=(const SectionCard&) = delete;

private:
    Column& col_;
    float top_;
    std::pair<float, float> outer_;
};

// A text at the column's left, moving the column down; broken into rows
// where the column is narrower than the text.
void label(Column& col, std::string_view text, float size, Color32 color, float indent = 0) {
    const ui::Galley g = wrapped(col.gui, proportional(size), text, col.width() - indent, 0);
    col.p.galley({col.left + indent, col.y}, g, color);
    col.y += g.size().y;
}

// A green button that does nothing while its form cannot be sent.
bool primary_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                    float h, bool enabled) {
    col.place(x);
    const ui::Response r = profile_primary_button(col.gui, salt, text, w, h);
    if (!enabled)
        col.p.rect_filled(r.rect, ui::Radii::same(h / 2), Color32::premultiplied(6, 7, 8, 150));
    if (r.hovered && enabled) col.gui.set_pointer_hand();
    return enabled && r.clicked;
}

bool ghost_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                  float h, bool enabled = true) {
    col.place(x);
    const ui::Response r = profile_ghost_button(col.gui, salt, text, w, h);
    if (!enabled)
        col.p.rect_filled(r.rect, ui::Radii::same(h / 2), Color32::premultiplied(6, 7, 8, 150));
    if (r.hovered && enabled) col.gui.set_pointer_hand();
    return enabled && r.clicked;
}

// A form's status line, already worded.
void status_row(Column& col, const std::optional<app::SectionNotice>& status) {
    if (!status) return;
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

// ---- Overview ---------------------------------------------------------------------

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
        InfoCard c{"Электронная почта", has ? *r.email : "не привязан", {}, {}};
        if (has) {
            c.subtitle = r.email_verified ? "Подтверждена" : "Не подтверждена";
            c.copy = *r.email;
        } else {
            c.subtitle = r.email_verified ? "Подтверждена" : "Добавь в разделе «Безопасность»";
        }
        cards.push_back(std::move(c));
    }
    {
        const bool has = r.hwid_hash && !r.hwid_hash->empty();
        InfoCard c{"Отпечаток устройства", has ? *r.hwid_hash : "—", {}, {}};
        c.subtitle = r.last_platform && !r.last_platform->empty()
                         ? fmt::format("Платформа: {}", *r.last_platform)
                         : std::string("Отображается короткий fingerprint");
        if (has) c.copy = *r.hwid_hash;
        cards.push_back(std::move(c));
    }
    cards.push_back({"Сессии Minecraft",
                     fmt::format("{} за неделю", r.mc_sessions_week),
                     fmt::format("{} за месяц", r.mc_sessions_month),
                     {}});
    {
        std::string value = "—";
        if (r.favorite_instance_name)
            value = *r.favorite_instance_name;
        else if (r.favorite_instance_id)
            value = *r.favorite_instance_id;
        else if (const InstanceInfo* inst = app::selected_instance(app))
            value = inst->id;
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

std::string_view role_text(const AccountMe& me, Color32& color) {
    color = colors::accent;
    if (me.is_super) return "Администратор";
    if (me.is_admin) return "Модератор";
    color = colors::muted;
    if (me.role.empty() || me.role == "user") return "Игрок";
    return me.role;
}

// The header card. In a wide page the avatar, the texts and "Выйти" stand
// side by side in 140 px; in a narrow one the button goes under the texts,
// and where even the texts would not fit beside the avatar, under it too.
// Long names are cut with "…", the UUID in its middle.
void header_card(const app::LauncherApp& app, Column& col, const AssetTextures& assets,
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
    const std::string_view role = role_text(r, role_color);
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
    const std::string uuid_text =
        uuid.empty() ? std::string()
                     : cut_middle(ui, proportional(11), fmt::format("UUID: {}", uuid), text_w);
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
    if (const auto& skin = assets[Asset::DefaultSteve]) {
        p.rect_textured(face, ui::Radii::same(10), skin->id(), {{0.125f, 0.125f}, {0.25f, 0.25f}},
                        Color32::white());
        p.rect_textured(face, ui::Radii::same(10), skin->id(), {{0.625f, 0.125f}, {0.75f, 0.25f}},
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
            ImGui::SetTooltip("Клик — скопировать");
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

void overview_tab(const app::LauncherApp& app, Column& col, const AssetTextures& assets,
                  const Backdrop* backdrop, std::vector<app::Intent>& intents) {
    col.y += 20;
    header_card(app, col, assets, backdrop, intents);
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

void achievements_tab(Column& col) {
    static constexpr std::pair<std::string_view, std::string_view> kAchievements[] = {
        {"Первый вход", "Запусти лаунчер впервые"}, {"Сто часов", "Наиграй 100 часов суммарно"},
        {"Завсегдатай", "Заходи 30 дней подряд"},   {"Сосед по серверу", "Добавь 5 друзей"},
        {"Меценат", "Пополни баланс впервые"},      {"Стиль есть", "Загрузи свой первый скин"},
    };
    col.y += 24;
    const bool wide = col.width() >= 560;
    const std::string_view soon =
        "Скоро здесь появятся достижения, награды и трофеи за игру на серверах quorvel";
    if (wide) {
        const Rect head = col.take(64);
        card_look(col.p, head);
        col.p.text({head.min.x + 20, head.min.y + 14}, Align2::left_top(), "Раздел в разработке",
                   proportional(15), colors::text);
        col.p.with_clip(head).text({head.min.x + 20, head.min.y + 36}, Align2::left_top(), soon,
                                   proportional(11), colors::muted);
    } else {
        // The notice's texts wrap and its card grows with them.
        const float w = col.width() - 40;
        const ui::Galley title = wrapped(col.gui, proportional(15), "Раздел в разработке", w, 0);
        const ui::Galley text = wrapped(col.gui, proportional(11), soon, w, 0);
        const Rect head = col.take(std::max(64.0f, 14 + title.size().y + 7 + text.size().y + 16));
        card_look(col.p, head);
        col.p.galley({head.min.x + 20, head.min.y + 14}, title, colors::text);
        col.p.galley({head.min.x + 20, head.min.y + 14 + title.size().y + 7}, text, colors::muted);
    }
    col.y += 18;
    // Three a row in a wide page; two, or one, in a narrow one, their texts
    // wrapped and each row as high as its tallest card.
    const size_t per_row = wide ? 3 : (col.width() - 14) / 2 >= 170 ? 2 : 1;
    const float w = (col.width() - 14 * float(per_row - 1)) / float(per_row);
    for (size_t i = 0; i < std::size(kAchievements); i += per_row) {
        const size_t n = std::min(per_row, std::size(kAchievements) - i);
        std::vector<std::pair<ui::Galley, ui::Galley>> texts;
        float h = 80;
        for (size_t k = 0; k < n && !wide; ++k) {
            const auto& [title, desc] = kAchievements[i + k];
            texts.emplace_back(wrapped(col.gui, proportional(13), title, w - 48 - 12, 2),
                               wrapped(col.gui, proportional(11), desc, w - 48 - 12, 3));
            h = std::max(h,
                         18 + texts.back().first.size().y + 11 + texts.back().second.size().y + 16);
        }
        for (size_t k = 0; k < n; ++k) {
            const auto& [title, desc] = kAchievements[i + k];
            const Rect r = Rect::from_min_size({col.left + float(k) * (w + 14), col.y}, {w, h});
            card_look(col.p, r);
            const ImVec2 c{r.min.x + 22, r.center().y};
            col.p.circle_filled(c, 14, kCardHover);
            col.p.text(c, Align2::center_center(), "·", proportional(18), colors::muted);
            const ui::Painter clip = col.p.with_clip(r.shrink(2));
            if (wide) {
                clip.text({r.min.x + 48, r.min.y + 18}, Align2::left_top(), title, proportional(13),
                          colors::muted);
                clip.text({r.min.x + 48, r.min.y + 42}, Align2::left_top(), desc, proportional(11),
                          colors::muted);
            } else {
                const auto& [t, d] = texts[k];
                clip.galley({r.min.x + 48, r.min.y + 18}, t, colors::muted);
                clip.galley({r.min.x + 48, r.min.y + 18 + t.size().y + 11}, d, colors::muted);
            }
        }
        col.y += h + 14;
    }
    col.y += 18;
}

// ---- Security ---------------------------------------------------------------------

ui::TextFieldOptions field_options(std::string_view hint = {}, bool password = false) {
    ui::TextFieldOptions o;
    o.hint = hint;
    o.password = password;
    o.hint_color = kHint;
    o.font = proportional(13);
    return o;
}

void email_card(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    SectionCard card(col, "ЭЛЕКТРОННАЯ ПОЧТА");
    const AccountMe r = profile_snapshot(v.me.data, app.session().session);
    const Rect cur = col.p.text({col.left, col.y}, Align2::left_top(), "Текущий:", proportional(12),
                                colors::muted);
    const bool has = r.email && !r.email->empty();
    const std::string email = has ? *r.email : "не привязан";
    // The address beside its label, or under it in a narrow page, cut in
    // its middle where even that row is too short.
    const bool wide = col.width() >= 438;
    const bool address_beside =
        wide || cur.width() + 8 + ui::Galley::text_width(col.gui.font(monospace(12)), 12, email) <=
                    col.width();
    const ImVec2 address_at =
        address_beside ? ImVec2{cur.max.x + 8, col.y} : ImVec2{col.left, cur.max.y + 4};
    const Rect address = col.p.text(
        address_at, Align2::left_top(),
        wide ? email : cut_middle(col.gui, monospace(12), email, col.right - address_at.x),
        monospace(12), colors::text);
    col.y = std::max(cur.max.y, address.max.y) + 12;
    // The field and its button side by side, or the button under the field.
    const auto [field, button] =
        wide ? std::pair{Rect::from_min_size({col.left, col.y}, {280, 34}),
                         Rect::from_min_size({col.left + 288, col.y}, {150, 34})}
             : field_and_button({col.left, col.y}, col.width(), 150, 34, 8);
    ui::text_field(col.gui, ui::uid("profile_email_input"), forms.email, field,
                   field_options("новый адрес"));
    const bool sendable = app::email_sendable(forms.email) && !v.email_busy();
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

void password_card(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                   std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    SectionCard card(col, "ИЗМЕНИТЬ ПАРОЛЬ");
    struct Row {
        std::string_view label;
        std::string_view id;
        std::string* text;
    };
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
            label(col, rows[i].label, 12, colors::muted);
            col.y += 6;
        }
        const Rect field = beside ? Rect::from_min_size({col.left + 130, col.y}, {220, 32})
                                  : Rect::from_min_size({col.left, col.y}, {col.width(), 32});
        ui::text_field(col.gui, ui::uid(rows[i].id), *rows[i].text, field, field_options({}, true));
        col.y = field.max.y;
    }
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
    col.y += 36;
    status_row(col, v.password_status);
}

// The green "Текущая" badge of the session this launcher holds.
void current_badge(const ui::Painter& p, const Rect& badge) {
    p.rect_filled(badge, ui::Radii::same(9), Color32::premultiplied(11, 43, 17, 50));
    p.rect_stroke(badge, ui::Radii::same(9), {1.0f, colors::accent});
    p.text(badge.center(), Align2::center_center(), "Текущая", proportional(10), colors::accent);
}

void session_row(Column& col, const SessionItem& s, bool wide) {
    std::string first = app::session_kind_label(s.kind);
    if (!s.user_agent.empty())
        first = fmt::format("{} · {}", first, truncate_chars(s.user_agent, 48));
    const std::string second =
        fmt::format("{}  ·  IP {}  ·  активна {}", app::short_session_id(s.id),
                    s.client_ip.empty() ? "—" : s.client_ip,
                    format_relative_time(std::max(s.created_at, s.last_used_at)));
    if (wide) {
        const Rect row = col.take(56);
        card_look(col.p, row);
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
        const bool badge_beside = inner - 96 >= 120;
        const float badge_h = s.current && !badge_beside ? 18 + 8 : 0;
        const ui::Galley a = wrapped(col.gui, proportional(13), first,
                                     s.current && badge_beside ? inner - 84 : inner, 2);
        const ui::Galley b = wrapped(col.gui, proportional(11), second, inner, 3);
        const Rect row = col.take(12 + badge_h + a.size().y + 9 + b.size().y + 11);
        card_look(col.p, row);
        if (s.current)
            current_badge(col.p,
                          Rect::from_min_size(badge_beside ? ImVec2{row.max.x - 90, row.min.y + 10}
                                                           : ImVec2{row.min.x + 12, row.min.y + 10},
                                              {61.5f, 18}));
        col.p.galley({row.min.x + 12, row.min.y + 12 + badge_h}, a, colors::text);
        col.p.galley({row.min.x + 12, row.min.y + 12 + badge_h + a.size().y + 9}, b, colors::muted);
    }
    col.y += 6;
}

void sessions_card(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& v = app.account_page();
    const auto& slot = v.sessions;
    SectionCard card(col, "АКТИВНЫЕ СЕССИИ");
    const bool have = slot.data && !slot.data->items.empty();
    if (slot.error) {
        section_failure(col, "sessions", *slot.error, have, app::AccountSection::Sessions, intents);
        if (!have) return;
    }
    if (!have) {
        if (slot.loading || !slot.data) {
            col.place(col.left);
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
                col.y = y;
                session_row(col, items[i], wide);
                return col.y;
            },
            [&](size_t) { return wide ? 62.0f : 68.0f; }, [](float) {});
    }
    col.y += 12;
    const std::string_view revoke = v.revoke_busy() ? "Отзываю…" : "Завершить все остальные сессии";
    const float revoke_w = std::min(280.0f, col.width());
    const float revoke_h = profile_button_height(col.gui, revoke, 12, revoke_w, 34);
    if (ghost_button(col, col.left, "revoke_others", revoke, revoke_w, revoke_h, !v.revoke_busy()))
        intents.push_back(app::intent::RevokeOtherSessions{});
    col.y += revoke_h;
    status_row(col, v.sessions_status);
}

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

// ---- Wallet -----------------------------------------------------------------------

void balance_card(Column& col, int64_t balance) {
    const Rect r = col.take(70);
    col.p.rect_filled(r, ui::Radii::same(20), Color32::premultiplied(3, 8, 5, 16));
    col.p.rect_filled(r.expand(8), ui::Radii::same(20), Color32::premultiplied(2, 5, 3, 10));
    col.p.rect_filled(r.expand(16), ui::Radii::same(20), Color32::premultiplied(1, 3, 2, 6));
    const Rect n = col.p.text(r.min, Align2::left_top(), fmt::format("{}", balance),
                              proportional(48), colors::accent);
    col.p.text({n.max.x + 14, r.min.y + 28}, Align2::left_top(), "виспов", proportional(16),
               colors::muted);
    // The note wraps under the number in a narrow page.
    const ui::Galley note =
        wrapped(col.gui, proportional(11), "Курс зависит от настроек — оплата через ЮKassa",
                col.width(), 0);
    col.p.galley({r.min.x, r.min.y + 56}, note, colors::muted);
    col.y += note.size().y - note.row_height();
}

void topup_form(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    const auto& acc = app.account();
    const bool typed = !trim_ascii(forms.topup_amount).empty();
    // The chips in one row, going on to a second where they do not fit.
    std::vector<float> widths;
    for (const int64_t chip : kTopupChips)
        widths.push_back(
            std::max(8.0f * float(ui::utf8_count(fmt::format("{} руб", chip))) + 28, 80.0f));
    const std::vector<Rect> chips = wrap_row({col.left, col.y}, col.width(), widths, 36, 8);
    for (int i = 0; i < 4; ++i) {
        const std::string text = fmt::format("{} руб", kTopupChips[i]);
        const Rect r = chips[size_t(i)];
        const ui::Response resp =
            col.gui.interact(r, ui::uid("profile_amount_chip", kTopupChips[i]));
        const bool selected = i == forms.topup_chip && !typed;
        const float h = std::clamp(col.gui.animate_bool(ui::uid("profile_amount_chip_hover", text),
                                                        resp.hovered && !selected, 0.1f),
                                   0.0f, 1.0f);
        const float s = std::clamp(
            col.gui.animate_bool(ui::uid("profile_amount_chip_active", text), selected, 0.16f),
            0.0f, 1.0f);
        const Color32 fill =
            ui::mix(ui::mix(kCardFill, kCardHover, h), Color32::premultiplied(15, 56, 23, 66), s);
        col.p.rect_filled(r, ui::Radii::same(18), fill);
        col.p.rect_stroke(r, ui::Radii::same(18),
                          {1.0f, ui::mix(colors::outline_dark, Color32::rgb(61, 220, 90), s)});
        col.p.text(r.center(), Align2::center_center(), text, proportional(13),
                   ui::mix(Color32::rgb(238, 240, 239), Color32::white(), s));
        if (resp.hovered) col.gui.set_pointer_hand();
        if (resp.clicked) {
            forms.topup_chip = i;
            forms.topup_amount.clear();
        }
    }
    col.y = chips.back().max.y + 12;
    // The field beside its caption, or under it in a narrow page.
    const std::string_view caption = "Другая сумма (руб):";
    const float caption_w = ui::Galley::text_width(col.gui.font(proportional(12)), 12, caption);
    const bool beside = caption_w + 8 + 110 <= col.width();
    if (!beside) {
        label(col, caption, 12, colors::muted);
        col.y += 6;
    }
    const Rect cap = beside ? col.p.text({col.left, col.y + 16}, Align2::left_center(), caption,
                                         proportional(12), colors::muted)
                            : Rect::from_min_size({col.left - 8, col.y}, {0, 0});
    const Rect field =
        Rect::from_min_size({cap.max.x + 8, col.y}, {std::min(110.0f, col.width()), 32});
    const ui::TextFieldResponse tf =
        ui::text_field(col.gui, ui::uid("profile_topup_amount"), forms.topup_amount, field,
                       field_options("например 750"));
    if (tf.changed) {
        std::erase_if(forms.topup_amount, [](char c) { return c < '0' || c > '9'; });
        if (!forms.topup_amount.empty()) forms.topup_chip = -1;
    }
    col.y = field.max.y;
    const int64_t amount = topup_amount(forms.topup_amount, forms.topup_chip);
    const auto problem = topup_amount_problem(amount);
    if (problem) {
        col.y += 4;
        label(col, *problem, 11, colors::warning);
    }
    col.y += 14;
    if (primary_button(col, col.left, "topup_submit",
                       acc.topup_busy ? "Создаю платёж…" : "Пополнить",
                       std::min(180.0f, col.width()), 38, !problem && !acc.topup_busy))
        intents.push_back(app::intent::TopUp{fmt::format("{}", amount)});
    if (acc.topup_notice) {
        const Color32 color = acc.topup_notice->kind == app::SectionNotice::Kind::Failed
                                  ? colors::warning
                                  : colors::muted;
        // Beside the button, or under it where that leaves too little room.
        if (col.width() - 190 >= 200) {
            col.p.with_clip({{col.left + 190, col.y}, {col.right, col.y + 38}})
                .text({col.left + 190, col.y + 19}, Align2::left_center(), acc.topup_notice->text,
                      proportional(12), color);
        } else {
            col.y += 38 + 8;
            label(col, acc.topup_notice->text, 12, color);
            col.y -= 38;
        }
    }
    col.y += 38;
}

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
        col.p.with_clip({{x, col.y}, {x + cw - 6, col.y + 18}})
            .text({x, col.y + 9}, Align2::left_center(), cells[i], proportional(size),
                  cell_colors[i]);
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

void history_list(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& slot = app.account_page().history;
    const bool have = slot.data && !slot.data->transactions.empty();
    if (slot.error) {
        section_failure(col, "history", *slot.error, have, app::AccountSection::History, intents);
        if (!have) return;
    }
    if (!have) {
        if (slot.loading || !slot.data) {
            ImGui::SetCursorScreenPos({col.left, col.y + 30});
            profile_spinner_row(col.gui, 0);
            col.y += 70;
            return;
        }
        label(col, "Транзакций пока нет", 12, colors::muted);
        return;
    }
    // A narrow table puts each entry on two rows: the date and the change
    // over the reason and the balance after it.
    const bool narrow = col.width() < 440;
    const float shares[] = {0.22f, 0.18f, 0.40f, 0.18f};
    table_head(col, narrow, shares, {"Дата", "Изменение", "Причина", "Баланс"});
    const auto& txs = slot.data->transactions;
    // The service may send tens of thousands: only the rows on screen are
    // drawn.
    col.y = ui::clipped_rows(
        col.gui, ui::uid("profile_history_rows"), txs.size(), col.width(), col.y,
        ui::visible_band(),
        [&](size_t i, float y) {
            col.y = y;
            const VispaTx& t = txs[i];
            const std::string date = format_date(t.created_at);
            const std::string delta =
                t.delta < 0 ? fmt::format("{}", t.delta) : fmt::format("+{}", t.delta);
            std::string reason = app::wallet_reason_label(t.reason);
            if (!t.ref_text.empty()) reason = fmt::format("{} · {}", reason, t.ref_text);
            const std::string after = fmt::format("{}", t.balance_after);
            const std::string_view cells[4] = {date, delta, reason, after};
            const Color32 c[4] = {colors::muted, t.delta < 0 ? colors::warning : colors::accent,
                                  colors::text, colors::muted};
            table_row(col, narrow, shares, cells, c, 12);
            col.y += narrow ? 8 : 4;
            return col.y;
        },
        [&](size_t) { return narrow ? 44.0f : 22.0f; }, [](float) {});
}

void wallet_tab(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    col.y += 24;
    balance_card(col, app.account().balance.value_or(0));
    col.y += 24;
    {
        SectionCard card(col, "ПОПОЛНИТЬ");
        topup_form(app, col, forms, intents);
    }
    col.y += 14;
    {
        SectionCard card(col, "ИСТОРИЯ ТРАНЗАКЦИЙ");
        history_list(app, col, intents);
    }
    col.y += 32;
}

// ---- Statistics -------------------------------------------------------------------

std::string hours_text(int64_t seconds) {
    return fmt::format("{:.1f}", double(seconds) / 3600.0);
}

std::string display_name(const PerServerStat& s) {
    return s.name.empty() ? s.instance_id : s.name;
}

void stats_tab(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& slot = app.account_page().stats;
    const AccountStats stats = slot.data.value_or(AccountStats{});
    col.y += 20;
    {
        const std::string_view caption = "часов в игре · всего";
        const Rect n =
            col.p.text({col.left, col.y}, Align2::left_top(),
                       hours_text(stats.total_playtime_seconds), proportional(36), colors::accent);
        const float caption_w = ui::Galley::text_width(col.gui.font(proportional(13)), 13, caption);
        // The caption beside the number and "Обновить" at the right; in a
        // narrow page the caption under the number, and the button under
        // both where it does not fit beside the number.
        const bool caption_beside = n.max.x + 10 + caption_w + 12 + 110 <= col.right;
        const bool button_beside = n.max.x + 12 + 110 <= col.right;
        if (caption_beside) {
            col.p.text({n.max.x + 10, n.center().y}, Align2::left_center(), caption,
                       proportional(13), colors::muted);
            col.y = n.max.y;
        } else {
            col.y = n.max.y + 2;
            label(col, caption, 13, colors::muted);
        }
        const float after = col.y;
        col.y = button_beside ? n.min.y : after + 10;
        if (ghost_button(col, button_beside ? col.right - 110 : col.left, "Обновить", "Обновить",
                         std::min(110.0f, col.width()), 30))
            intents.push_back(app::intent::RefreshAccountSection{app::AccountSection::Stats});
        col.y = button_beside ? after : after + 10 + 30;
    }
    col.y += 8;
    label(col,
          fmt::format("{} всего", count_ru(stats.total_sessions, "сессия", "сессии", "сессий")), 12,
          colors::muted);
    col.y += 20;
    const bool have = !stats.per_server.empty();
    if (slot.error) {
        section_failure(col, "stats", *slot.error, have, app::AccountSection::Stats, intents);
        if (!have) return;
    }
    if (!have) {
        if (slot.loading || !slot.data) {
            ImGui::SetCursorScreenPos({col.left, col.y + 80});
            profile_spinner_row(col.gui, 0);
            col.y += 120;
            return;
        }
        col.y += 60;
        const ui::Galley g = ui::Galley::layout(
            col.gui.font(proportional(13)), 13, "Сыграй первую сессию — статистика появится здесь",
            {.wrap_width = std::max(col.width(), 20.0f), .halign = ui::Align::Center});
        col.p.galley(
            g.rect_at({(col.left + col.right) / 2, col.y}, {ui::Align::Center, ui::Align::Min}).min,
            g, colors::muted);
        col.y += g.size().y - g.row_height() + 30;
        return;
    }
    {
        SectionCard card(col, "ТОП-5 СЕРВЕРОВ ПО ЧАСАМ");
        const std::vector<const PerServerStat*> top = top_servers(stats.per_server, 5);
        int64_t m = 1;
        for (const auto* s : top)
            m = std::max(m, s->playtime_seconds);
        // The bars grow again each time the chart reappears after a pause.
        const ui::Id chart = ui::uid("profile_stats_chart");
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
            const ui::Id bar = ui::uid("profile_bar_grow", s.instance_id, int(i));
            if (reset) col.gui.set_animated_value(bar, 0);
            const float target =
                std::clamp(float(double(s.playtime_seconds) / double(m)), 0.0f, 1.0f);
            const float v = std::clamp(col.gui.animate_value(bar, target, 0.55f), 0.0f, 1.0f);
            if (v > 0)
                col.p.rect_filled({{x0, cy - 5}, {x0 + len * v, cy + 5}}, ui::Radii::same(5),
                                  colors::accent);
        };
        for (size_t i = 0; i < top.size(); ++i) {
            const PerServerStat& s = *top[i];
            if (!beside) {
                const Rect name_row = col.take(18);
                const Rect hours = col.p.text(
                    {name_row.max.x, name_row.center().y}, Align2::right_center(),
                    hours_text(s.playtime_seconds) + " ч", proportional(12), colors::muted);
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
            col.p.with_clip({row.min, {row.min.x + 150, row.max.y}})
                .text({row.min.x, cy}, Align2::left_center(), truncate_chars(display_name(s), 22),
                      proportional(12), colors::text);
            const float x0 = row.min.x + 160;
            grow_bar(x0, std::max(row.max.x - 70 - x0, 10.0f), cy, s, i);
            col.p.text({row.max.x, cy}, Align2::right_center(),
                       hours_text(s.playtime_seconds) + " ч", proportional(12), colors::muted);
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
        table_head(col, narrow, shares, {"Сервер", "Время", "Сессий", "Последний раз"});
        const auto& rows = stats.per_server;
        // Only the rows on screen are drawn, however many the service sent.
        col.y = ui::clipped_rows(
            col.gui, ui::uid("profile_stats_rows"), rows.size(), col.width(), col.y,
            ui::visible_band(),
            [&](size_t i, float y) {
                col.y = y;
                const PerServerStat& s = rows[i];
                const std::string name = display_name(s);
                const std::string hours = hours_text(s.playtime_seconds) + " ч";
                const std::string sessions = fmt::format("{}", s.sessions);
                const std::string seen = format_relative_time(s.last_seen);
                const std::string_view cells[4] = {name, hours, sessions, seen};
                const Color32 c[4] = {colors::text, colors::muted, colors::muted, colors::muted};
                table_row(col, narrow, shares, cells, c, 12);
                col.y += narrow ? 8 : 4;
                return col.y;
            },
            [&](size_t) { return narrow ? 44.0f : 22.0f; }, [](float) {});
    }
    col.y += 32;
}

void skins_tab(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
               std::vector<app::Intent>& intents) {
    col.y += 20;
    const float top = col.y;
    // The cards beside the preview while they keep 240 px; else under it.
    if (col.width() >= 212 + 22 + 240) {
        const Rect panel = skins_preview_panel(app, col.gui, col.p, {col.left, top}, look);
        const float left = panel.max.x + 22;
        const float right = std::max(col.right, left + 240);
        const float bottom = skins_cards(app, col.gui, col.p, left, right, top, intents);
        col.y = std::max(panel.max.y, bottom) + 32;
        return;
    }
    const Rect panel = skins_preview_panel(app, col.gui, col.p, {col.left, top}, look,
                                           std::min(212.0f, col.width()));
    col.y = skins_cards(app, col.gui, col.p, col.left, col.right, panel.max.y + 22, intents) + 32;
}

// ---- Frame ------------------------------------------------------------------------

// The tab row from `top`: one row across a wide page, going on to a second
// (and third) row where the tabs do not fit the page's column. Returns the
// y of the line under it.
float tab_row(const app::LauncherApp& app, ui::Ui& ui, const Rect& area, float top,
              std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    const float extra = std::clamp((area.width() - 56 - 30 - 400.2f) / 6, 10.0f, 28.0f);
    std::vector<float> widths;
    for (const TabInfo& t : kTabs)
        widths.push_back(t.width + extra);
    // The column is never narrower than the widest tab.
    const std::vector<Rect> places =
        wrap_row({area.min.x + 28, top}, std::max(area.width() - 56, 100.0f), widths, 28, 6);
    for (uint8_t i = 0; i < app::kProfileTabCount; ++i) {
        const auto tab = ProfileTab(i);
        const TabInfo& t = kTabs[i];
        const Rect r = places[i];
        const bool current = app.account_page().tab == tab;
        const ui::Response resp = ui.interact(r, ui::uid("profile_tab_btn", t.key));
        const float h = std::clamp(
            ui.animate_bool(ui::uid("profile_tab_hover", t.key), resp.hovered && !current, 0.1f),
            0.0f, 1.0f);
        const float a = std::clamp(
            ui.animate_bool(ui::uid("profile_tab_active", t.key), current, 0.18f), 0.0f, 1.0f);
        const Color32 fill = ui::mix(ui::mix(Color32::transparent(), kCardHover, h),
                                     Color32::premultiplied(15, 55, 22, 64), a);
        p.rect_filled(r, ui::Radii::same(14), fill);
        const Color32 text =
            ui::mix(ui::mix(colors::muted, Color32::white(), 0.6f * h), colors::accent, a);
        p.text(r.center(), Align2::center_center(), t.label, proportional(12), text);
        if (resp.hovered && !current) ui.set_pointer_hand();
        if (resp.clicked && !current) intents.push_back(app::intent::SelectProfileTab{tab});
    }
    const float line_y = places.back().max.y + 3;
    p.line({area.min.x + 28, line_y}, {area.max.x - 28, line_y}, {1.0f, colors::outline_dark});
    return line_y;
}

// Multiplies what was drawn since `from` by an opacity (the colours are
// premultiplied, so every byte scales).
void fade_vertices(ImDrawList* dl, int from, float opacity) {
    if (opacity >= 1.0f) return;
    for (int i = from; i < dl->VtxBuffer.Size; ++i) {
        ImU32& c = dl->VtxBuffer[i].col;
        const auto ch = [&](int shift) {
            return ImU32(float((c >> shift) & 0xFF) * opacity) << shift;
        };
        c = ch(0) | ch(8) | ch(16) | ch(24);
    }
}

void notice_box(const app::LauncherApp& app, ui::Ui& ui, const Rect& area) {
    const auto& n = app.account_page().notice;
    if (!n) return;
    const double a = seconds_since(app, n->shown_at);
    if (a > 3.5) return;
    const float k = a < 0.2   ? float(std::max(a, 0.0) / 0.2)
                    : a > 3.0 ? float(std::max((3.5 - a) * 2, 0.0))
                              : 1.0f;
    const float w = profile_notice_width(n->text);
    const Rect box = Rect::from_min_size({area.max.x - 24 - w, area.max.y - 24 - 42}, {w, 42});
    const ui::Painter p = ui.layer_painter(ui::Layer::Overlay);
    const Color32 fill = n->is_error ? Color32::rgb(64, 20, 16) : Color32::rgb(20, 34, 16);
    p.rect_filled(box, ui::Radii::same(10), fill.times(220.0f / 255.0f * k));
    const Color32 line = n->is_error ? colors::warning : colors::accent;
    p.rect_stroke(box, ui::Radii::same(10), {1.0f, line.times(k)});
    p.text(box.center(), Align2::center_center(), n->text, proportional(12), colors::text.times(k));
    ui.repainter().request_repaint_after(16ms);
}

} // namespace

std::vector<const PerServerStat*> top_servers(const std::vector<PerServerStat>& all, size_t n) {
    std::vector<const PerServerStat*> top;
    if (n == 0) return top;
    top.reserve(n + 1);
    for (const PerServerStat& s : all) {
        if (top.size() == n && s.playtime_seconds <= top.back()->playtime_seconds) continue;
        // After every entry with at least its time: equal times keep their order.
        auto at = std::upper_bound(
            top.begin(), top.end(), s.playtime_seconds,
            [](int64_t t, const PerServerStat* e) { return t > e->playtime_seconds; });
        top.insert(at, &s);
        if (top.size() > n) top.pop_back();
    }
    return top;
}

std::string_view profile_tab_key(ProfileTab tab) {
    return kTabs[std::min<size_t>(size_t(tab), app::kProfileTabCount - 1)].key;
}
std::string_view profile_tab_label(ProfileTab tab) {
    return kTabs[std::min<size_t>(size_t(tab), app::kProfileTabCount - 1)].label;
}

int64_t topup_amount(std::string_view typed, int chip) {
    const std::string_view t = trim_ascii(typed);
    if (!t.empty()) {
        int64_t v = 0;
        std::string_view digits = t;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
        return v;
    }
    return kTopupChips[std::clamp(chip, 0, 3)];
}

std::optional<std::string> topup_amount_problem(int64_t amount) {
    if (amount < 1) return "Введите сумму больше нуля";
    if (amount < 50) return "Минимум — 50 руб";
    if (amount > 100000) return "Максимум — 100 000 руб за один платёж";
    return std::nullopt;
}

float profile_notice_width(std::string_view text) {
    return std::clamp(7.5f * float(ui::utf8_count(text)) + 36, 160.0f, 420.0f);
}

void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const Backdrop* backdrop, const Rect& area, std::vector<app::Intent>& intents) {
    PlayerTextures look;
    if (const auto& steve = assets[Asset::DefaultSteve]) look.skin = steve->id();
    profile_page(app, ui, assets, backdrop, area, look, intents);
}

void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const Backdrop* backdrop, const Rect& area, const PlayerTextures& look,
                  std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    // A darker ground under the page: its small muted texts are read over
    // it, not over the window's picture.
    p.rect_filled(area, ui::Radii::same(0), Color32::premultiplied(3, 4, 4, 215));
    if (!app.session().session) {
        p.text({area.center().x, area.min.y + area.height() * 0.4f},
               {ui::Align::Center, ui::Align::Min}, "Войдите в аккаунт, чтобы открыть профиль",
               proportional(14), colors::muted);
        return;
    }
    const auto& v = app.account_page();
    ProfileForms& forms = profile_forms(ui, v);

    // The title and the line under it wrap in a narrow page, moving the
    // tab row down.
    const float head_w = area.width() - 56;
    const ui::Galley title = wrapped(ui, proportional(22), "Личный кабинет", head_w, 0);
    const ui::Galley about =
        wrapped(ui, proportional(12), "Управление аккаунтом, статистикой и оплатами", head_w, 0);
    const float about_y = area.min.y + 54 + title.size().y - title.row_height();
    p.galley({area.min.x + 28, area.min.y + 26}, title, colors::text);
    p.galley({area.min.x + 28, about_y}, about, colors::muted);
    const float tabs_y = about_y + 24 + about.size().y - about.row_height();
    const float line_y = tab_row(app, ui, area, tabs_y, intents);

    double t = 1;
    if (v.tab_switched_at) t = std::clamp(seconds_since(app, *v.tab_switched_at) / 0.22, 0.0, 1.0);
    if (t < 1) ui.request_repaint();
    const float e = float(1 - std::pow(1 - t, 3));
    const float shift = (1 - e) * 18;
    const Rect body{{area.min.x, line_y + 1}, area.max};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first_vertex = dl->VtxBuffer.Size;
    {
        ui::ScrollArea scroll(ui, ui::uid("profile_scroll", profile_tab_key(v.tab)), body);
        const ImVec2 origin = scroll.content_origin();
        Column col{ui, scroll.painter(), body.min.x + 28 + shift, body.max.x - 28 + shift,
                   origin.y};
        switch (v.tab) {
        case ProfileTab::Overview:
            overview_tab(app, col, assets, backdrop, intents);
            break;
        case ProfileTab::Stats:
            stats_tab(app, col, intents);
            break;
        case ProfileTab::Wallet:
            wallet_tab(app, col, forms, intents);
            break;
        case ProfileTab::Security:
            security_tab(app, col, forms, intents);
            break;
        case ProfileTab::Skins:
            skins_tab(app, col, look, intents);
            break;
        case ProfileTab::Achievements:
            achievements_tab(col);
            break;
        }
        scroll.set_content_height(col.y - origin.y);
    }
    fade_vertices(dl, first_vertex, std::max(e, 0.05f));
    notice_box(app, ui, area);
}

} // namespace ezu
