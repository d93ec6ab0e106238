/*
 * Draws the account page from the application's account view and turns clicks into intents for the
 * caller, changing no application state itself. profile_page first checks for a session, then lays
 * the page out from the top: title line, tab row, the scrolled body of the chosen tab, the notice.
 * Each part's bottom edge is the next one's start, so the order of the calls matters. What is
 * typed lives in one ProfileForms entry of the GUI's temporary store, which profile_forms creates
 * or brings up to date before a tab draws. The notice's opacity function decides both whether the
 * box is painted and how much height the body gives up for it.
 */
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
#include "ui/account/profile_parts.h"
#include "ui/account/widgets.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/page_frame.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;
using namespace profile;
using app::ProfileTab;
using ui::Align2;
using ui::Color32;
using ui::Rect;

// The key goes into the ids of the tab's button, its animations and its scroll area, so two tabs
// must not share one. The width is a base in pixels, to which tab_row adds the same padding for
// each tab.
struct TabInfo {
    std::string_view key;
    std::string_view label;
    float width;
};
// The order must follow the values of ProfileTab, because tab_row casts the index to the enum. The
// widths add up to 400.2, a number tab_row repeats: change one and change it there too.
constexpr TabInfo kTabs[app::kProfileTabCount] = {
    {"overview", "Профиль", 48.3f},  {"stats", "Статистика", 69.0f},
    {"wallet", "Виспы", 55.2f},      {"security", "Безопасность", 82.8f},
    {"skins", "Внешний вид", 75.9f}, {"achievements", "Достижения", 69.0f},
};

} // namespace

// Drops the whole entry rather than blanking its fields; the next profile_forms call builds a new
// one.
void forget_profile_forms(ui::Ui& ui) {
    ui.temp().remove<ProfileForms>(ui::uid("profile_forms"));
}

// Only looks, and creates no entry: without one the answer is false. The fields are not trimmed,
// so a single space counts as typed.
bool profile_forms_typed(ui::Ui& ui) {
    const ProfileForms* f = ui.temp().get<ProfileForms>(ui::uid("profile_forms"));
    return f != nullptr &&
           !(f->email.empty() && f->password_current.empty() && f->password_new.empty() &&
             f->password_repeat.empty() && f->topup_amount.empty());
}

namespace {

ProfileForms& profile_forms(ui::Ui& ui, const app::AccountPageView& v) {
    const ui::Id id = ui::uid("profile_forms");
    ProfileForms* forms = ui.temp().get<ProfileForms>(id);
    if (!forms) {
        ProfileForms fresh;
        // A new entry takes over the view's present markers, so only a change reported after this
        // moment empties what the user types.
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
    // Kept apart from the e-mail's marker, so a changed password leaves a half-typed e-mail alone,
    // and the reverse.
    if (forms->password_changed_seen != v.password_changed) {
        forms->password_current.clear();
        forms->password_new.clear();
        forms->password_repeat.clear();
        forms->password_changed_seen = v.password_changed;
    }
    return *forms;
}

// ---- Frame ------------------------------------------------------------------------

// The tab row from `top`: one row across a wide page, going on to a second
// (and third) row where the tabs do not fit the page's column. Returns the
// y of the line under it.
float tab_row(const app::LauncherApp& app, ui::Ui& ui, const Rect& area, float top,
              std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    // Shares the spare width among the six tabs: 56 is the two side margins, 30 the five gaps of
    // 6. At 640 px it is (640 - 486.2) / 6, about 25.6 each. At 500 px the share of 2.3 is raised
    // to 10, the row needs 490.2 of the 444 px there are, and it wraps.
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
        // The hover tint is mixed first and the chosen tab's green over it, so a tab that was just
        // clicked goes from one to the other without a jump.
        const Color32 fill = ui::mix(ui::mix(Color32::transparent(), kCardHover, h),
                                     Color32::premultiplied(15, 55, 22, 64), a);
        p.rect_filled(r, ui::Radii::same(14), fill);
        // The chosen tab's label in the lighter green: the accent itself read
        // 4.64:1 on its tinted pill over a bright frame of the video.
        const Color32 text =
            ui::mix(ui::mix(colors::muted, Color32::white(), 0.6f * h), colors::accent_hover, a);
        p.text(r.center(), Align2::center_center(), t.label, proportional(12), text);
        if (resp.hovered && !current) ui.set_pointer_hand();
        if (resp.clicked && !current) intents.push_back(app::intent::SelectProfileTab{tab});
    }
    // The last tab stands in the lowest row, so its bottom edge places the line however many rows
    // there are.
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
        // Scales one byte and puts it back in its place, dropping the fraction: 201 at 0.5 becomes
        // 100. The opacity must not be negative.
        const auto ch = [&](int shift) {
            return ImU32(float((c >> shift) & 0xFF) * opacity) << shift;
        };
        c = ch(0) | ch(8) | ch(16) | ch(24);
    }
}

void notice_box(const app::LauncherApp& app, ui::Ui& ui, const Rect& area) {
    const auto& n = app.account_page().notice;
    const std::optional<float> shown =
        profile_notice_opacity(app.account_page(), app.clock().now());
    if (!n || !shown) return;
    const float k = *shown;
    const float w = profile_notice_width(n->text);
    // Its right edge lines up with the cards' (28 px in); the page keeps
    // the band it stands in clear of content while it shows.
    const Rect box = Rect::from_min_size({area.max.x - 28 - w, area.max.y - 24 - 42}, {w, 42});
    const ui::Painter p = ui.layer_painter(ui::Layer::Overlay);
    const Color32 fill = n->is_error ? Color32::rgb(64, 20, 16) : Color32::rgb(20, 34, 16);
    p.rect_filled(box, ui::Radii::same(10), fill.times(220.0f / 255.0f * k));
    const Color32 line = n->is_error ? colors::warning : colors::accent;
    p.rect_stroke(box, ui::Radii::same(10), {1.0f, line.times(k)});
    p.text(box.center(), Align2::center_center(), n->text, proportional(12), colors::text.times(k));
    // Asks for the next frame itself, so the notice fades and goes away even when no input
    // arrives.
    ui.repainter().request_repaint_after(16ms);
    if (k < 1) ui.note_motion();
}

} // namespace

std::optional<float> profile_notice_opacity(const app::AccountPageView& view, app::TimePoint now) {
    const auto& n = view.notice;
    if (!n) return std::nullopt;
    // A notice speaks of what was done on the tab it appeared over; on the
    // next tab it would stand over controls it has nothing to do with.
    if (view.tab_switched_at && *view.tab_switched_at > n->shown_at) return std::nullopt;
    // A clock reading before shown_at gives a negative age, which the fade-in below raises to 0.
    const double a = std::chrono::duration<double>(now - n->shown_at).count();
    if (a > 3.5) return std::nullopt;
    // At 0.1 s the result is 0.5, at 3.25 s it is (3.5 - 3.25) * 2 = 0.5 again. At exactly 0 or
    // 3.5 s it is 0 but still a value, so the page already, or still, keeps the notice's band
    // free.
    return a < 0.2   ? float(std::max(a, 0.0) / 0.2)
           : a > 3.0 ? float(std::max((3.5 - a) * 2, 0.0))
                     : 1.0f;
}

// The result points into `all`, which must outlive it and stay unchanged. With n = 2 and times 50,
// 80, 80, 90 the list goes 50; 80, 50; 80, 80; 90, 80, and the 80 that stays is the earlier one.
std::vector<const PerServerStat*> top_servers(const std::vector<PerServerStat>& all, size_t n) {
    std::vector<const PerServerStat*> top;
    if (n == 0) return top;
    top.reserve(n + 1);
    for (const PerServerStat& s : all) {
        // A full list turns away an entry that only equals its smallest, so the earlier one wins.
        // back() has an element here because n = 0 returned above.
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
    // A value past the last tab reads as the last one instead of running off the table.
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
        // from_chars accepts a minus but no plus, so one leading plus is taken off first.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The whole text must be a number that fits: "12a", "1 000", a lone "+" and an overflow
        // all give 0, not the chip's amount. "-5" does come back as -5; topup_amount_problem turns
        // down both.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
        return v;
    }
    return kTopupChips[std::clamp(chip, 0, 3)];
}

std::optional<std::string> topup_amount_problem(int64_t amount) {
    // Must come before the minimum check, which would otherwise catch 0 and negative amounts with
    // its own message.
    if (amount < 1) return "Введите сумму больше нуля";
    if (amount < 50) return "Минимум — 50 руб";
    if (amount > 100000) return "Максимум — 100 000 руб за один платёж";
    return std::nullopt;
}

float profile_notice_width(std::string_view text) {
    // Counts characters, not bytes, as a Cyrillic letter takes two bytes in UTF-8. 20 characters
    // give 186 px; under 17 the lower limit holds, over 51 the upper.
    return std::clamp(7.5f * float(ui::utf8_count(text)) + 36, 160.0f, 420.0f);
}

void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const Backdrop* backdrop, const Rect& area, std::vector<app::Intent>& intents) {
    PlayerTextures look;
    if (const auto& steve = assets[Asset::DefaultSteve]) look.skin = steve->id();
    profile_page(app, ui, assets, backdrop, area, look, intents);
}

// The built-in textures are in `look` already.
void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures&,
                  const Backdrop* backdrop, const Rect& area, const PlayerTextures& look,
                  std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    if (!app.session().session) {
        const Rect said =
            p.text({area.center().x, area.min.y + area.height() * 0.4f},
                   {ui::Align::Center, ui::Align::Min}, "Войдите в аккаунт, чтобы открыть профиль",
                   proportional(14), colors::muted);
        // The way in from here, not only the words.
        ImGui::SetCursorScreenPos({area.center().x - 80, said.max.y + 18});
        if (profile_primary_button(ui, "profile_login", "Войти", 160, 38).clicked)
            intents.push_back(app::intent::Navigate{app::Page::Login});
        return;
    }
    const auto& v = app.account_page();
    // Runs whichever tab is chosen, so a change that went through empties its fields even after
    // the user has moved to another tab.
    ProfileForms& forms = profile_forms(ui, v);

    // The title line wraps in a narrow page, moving the tab row down.
    const float head_bottom =
        page_title_line(ui, p, area.min.x + page_frame::kMargin, area.min.y + page_frame::kTitleTop,
                        area.width() - 2 * page_frame::kMargin, "Личный кабинет",
                        "Управление аккаунтом, статистикой и оплатами");
    const float tabs_y = head_bottom + 14;
    const float line_y = tab_row(app, ui, area, tabs_y, intents);

    double t = 1;
    if (v.tab_switched_at) t = std::clamp(seconds_since(app, *v.tab_switched_at) / 0.22, 0.0, 1.0);
    if (t < 1) {
        ui.note_motion();
        ui.request_repaint();
    }
    // Eases out: fast at first, slow at the end. Halfway, 0.11 s after the switch, e is 0.875 and
    // the body stands 2.25 px right of its place.
    const float e = float(1 - std::pow(1 - t, 3));
    const float shift = (1 - e) * 18;
    // A notice stands in a band of its own at the foot of the page, over
    // no control or text of the tab.
    const bool notice_shown = profile_notice_opacity(v, app.clock().now()).has_value();
    // 24 + 42 is the notice's bottom margin and height in notice_box, 10 the gap above it. The
    // lower bound leaves the body 39 px in a very short window.
    const Rect body{
        {area.min.x, line_y + 1},
        {area.max.x, std::max(area.max.y - (notice_shown ? 24 + 42 + 10 : 0.0f), line_y + 40)}};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // An index, not a pointer, since the vertex buffer may move as it grows. The title and tabs
    // are already drawn, so the fade leaves them out.
    const int first_vertex = dl->VtxBuffer.Size;
    {
        ui::ScrollArea scroll(ui, ui::uid("profile_scroll", profile_tab_key(v.tab)), body);
        const ImVec2 origin = scroll.content_origin();
        // Both edges move by the same shift, so the column keeps its width and texts do not wrap
        // anew during the slide.
        Column col{ui, scroll.painter(), body.min.x + 28 + shift, body.max.x - 28 + shift,
                   origin.y};
        switch (v.tab) {
        case ProfileTab::Overview:
            overview_tab(app, col, look, backdrop, intents);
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
        // The tab must leave col.y at the bottom of what it drew, as the scrolled height is taken
        // from it.
        scroll.set_content_height(col.y - origin.y);
    }
    fade_vertices(dl, first_vertex, std::max(e, 0.05f));
    // Drawn after the fade, so that the notice follows its own opacity and not the body's.
    notice_box(app, ui, area);
}

} // namespace ezu
