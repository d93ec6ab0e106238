#include "ui/shell/root_layout.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "model/instance_settings.h"
#include "ui/account/cape_expiry_modal.h"
#include "ui/account/pay_modal.h"
#include "ui/account/profile_page.h"
#include "ui/catalogue/remote_image.h"
#include "ui/catalogue/server_page.h"
#include "ui/kit/id.h"
#include "ui/kit/tooltip.h"
#include "ui/look/overlay_room.h"
#include "ui/look/page_frame.h"
#include "ui/look/theme.h"
#include "ui/pages/friends.h"
#include "ui/pages/login.h"
#include "ui/pages/register.h"
#include "ui/pages/settings.h"
#include "ui/shell/account_panel.h"
#include "ui/shell/ban_screen.h"
#include "ui/shell/dialogs.h"
#include "ui/shell/overlay.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/startup_pill.h"
#include "ui/shell/status_pill.h"

namespace ezu {

namespace {

using app::Page;

void placeholder_page(ui::Ui& ui, const ShellState& shell, const ui::Rect& area, Page page) {
    const PlaceholderText text = placeholder_text(page);
    ui::Painter p = ui.painter();
    const float left = area.min.x + page_frame::kMargin;
    const float width = std::max(area.width() - 2 * page_frame::kMargin, 0.0f);
    float y = page_title_line(ui, p, left, area.min.y + page_frame::kTitleTop, width, text.title,
                              text.description);
    y += 20;
    const ui::Rect panel = ui::Rect::from_min_size({left, y}, {std::min(width, 520.0f), 88});
    paint_rounded_panel(p, panel, ui::Radii::same(14), &shell.backdrop, panel_style::inset);
    p.text({panel.min.x + 22, panel.min.y + 26}, ui::Align2::left_top(), "Раздел скоро откроется",
           proportional(15), colors::text);
    p.text({panel.min.x + 22, panel.min.y + 50}, ui::Align2::left_top(),
           "Мы добавим его в одном из ближайших обновлений лаунчера.", proportional(12),
           colors::detail);
}

// Step 1 of every frame: the selected instance's theme into the palette.
void apply_theme(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell) {
    const InstanceInfo* inst = app::selected_instance(app);
    std::optional<SelectedTheme> selected;
    if (inst) {
        selected = SelectedTheme{inst->id, std::nullopt};
        if (inst->theme) selected->theme = theme_colors(*inst->theme);
    }
    // The background layer follows the selection on its own, so the
    // rebuild this reports needs no hand-over.
    (void)apply_instance_theme(shell.theme, selected ? &*selected : nullptr, ui);
}

// The player's skin and cape for the account page's preview, from the
// window's picture cache: the uploaded skin once it is there, else the
// built-in one; the cape only once its picture is there.
PlayerTextures look_textures(const app::LauncherApp& app, ui::Ui& ui,
                             const ui::RemoteImageCache* images, const AssetTextures& assets) {
    PlayerTextures out;
    const auto& session = app.session().session;
    if (session && images) {
        const std::string& base = app.config().backend_url;
        if (const auto version = app.account().skin_version; version && *version > 0) {
            const std::string url = app::skin_texture_url(base, session->uuid, *version);
            if (auto tex = images->texture(ui.textures(), url, "look_skin::" + url))
                out.skin = tex->texture->id();
            else
                out.skin_awaited = true;
        }
        if (const auto& cape = app.capes().cape_info; cape && cape->has_cape) {
            const std::string url = app::cape_texture_url(base, session->uuid, cape->uploaded_at);
            if (auto tex = images->texture(ui.textures(), url, "look_cape::" + url))
                out.cape = tex->texture->id();
        }
    }
    if (!out.skin) {
        if (const auto& steve = assets[Asset::DefaultSteve]) out.skin = steve->id();
    }
    return out;
}

// The sidebar, the page area (or the server page over it) and the account
// side panel.
void full_layout(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                 const ui::Rect& content, float frame_top, std::vector<app::Intent>& intents) {
    const float p = detail_progress(app, ui);
    const float side_w = sidebar_width(p);
    const float panel_w = account_panel_width(p, content.width());
    const ui::Rect side{content.min, {content.min.x + side_w, content.max.y}};
    // Banners share the window's picture cache.
    shell.pages.images = shell.background.images.get();
    ServerPages& pages = shell.pages;
    if (app.instances().open_instance) {
        pages.detail_last_id = app.instances().open_instance;
    } else if (p <= 0) {
        pages.detail_last_id.reset();
        pages.detail_source.reset();
        // However the page was left (its "Назад", the sidebar, another
        // page), the next one opened has its own way back.
        pages.opened_from_catalogue.reset();
        pages.lightbox.reset();
    }
    // While the update toast shows, the pages end above it: it stood over
    // whatever row the page had at its bottom, and the player read neither.
    const float bottom =
        content.max.y -
        (app.updates().toast && !app.updates().toast_dismissed ? kUpdateToastRoom : 0.0f);
    if (server_page_shown(app, pages, p)) {
        pages.pill_room = status_pill_room(app, ui);
        shell.line_room.reset();
        server_detail_page(app, ui, pages, &shell.backdrop,
                           {{content.min.x + 68, content.min.y}, {content.max.x, bottom}}, p,
                           intents);
    } else {
        // Nor does the status line in the corner cover a page's last row.
        // Its room stays while the page is open: a page scrolled to its end
        // would grow by it when the line goes and its content would jump
        // under the pointer.
        const Page page = app.window_state().page;
        const float line_room =
            std::max(content.max.y -
                         (status_line_corner_top(app, ui, content).value_or(content.max.y + 8) - 8),
                     0.0f);
        if (!shell.line_room || shell.line_room->page != page) shell.line_room = {page, 0};
        shell.line_room->room = std::max(shell.line_room->room, line_room);
        const ui::Rect area{
            {side.max.x, content.min.y},
            {content.max.x - panel_w, std::min(bottom, content.max.y - shell.line_room->room)}};
        // Every page stands on the same ground, up under the title bar.
        paint_page_ground(ui.painter(), area, frame_top);
        if (page == Page::Home)
            home_page(app, ui, shell.pages, &shell.backdrop, area, intents);
        else if (page == Page::Catalogue)
            browser_page(app, ui, shell.pages, &shell.backdrop, area, intents);
        else if (page == Page::Profile)
            profile_page(app, ui, shell.assets, &shell.backdrop, area,
                         look_textures(app, ui, shell.background.images.get(), shell.assets),
                         intents);
        else if (page == Page::Settings)
            settings_page(app, ui, &shell.backdrop, area, intents);
        else if (page == Page::Friends)
            friends_page(app, ui, shell.theme.palette, &shell.backdrop, area, intents);
        else
            placeholder_page(ui, shell, area, page);
    }
    sidebar(app, ui, shell.assets, side, p, intents);
    if (panel_w > 1)
        account_side_panel(app, ui, shell.assets, shell.background.images.get(), content, p,
                           intents);
}

void update_toast(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& frame,
                  std::vector<app::Intent>& intents) {
    const std::string label =
        app.updates().ready_version && !app.updates().ready_version->empty()
            ? fmt::format("Обновление {} готово — перезапустить", *app.updates().ready_version)
            : std::string("Обновление готово — перезапустить");
    const ui::FontId font = proportional(13);
    const float label_w = ui::Galley::text_width(ui.font(font), font.size, label);
    const float button_w = ui::Galley::text_width(ui.font(font), font.size, "Перезапустить") + 24;
    const float close_w = 20;
    const float w = 14 + label_w + 8 + button_w + 8 + close_w + 14;
    const float h = kUpdateToastHeight;
    const ui::Rect toast = ui::Rect::from_min_size(
        {frame.center().x - w / 2, frame.max.y - kUpdateToastGap - h}, {w, h});
    ui::Painter p = ui.painter();
    // Opaque: through the glass the card behind showed in its text.
    p.rect_filled(toast, ui::Radii::same(10), ui::Color32::rgb(20, 22, 24));
    p.rect_stroke(toast, ui::Radii::same(10), {1.0f, ui::Color32::premultiplied(42, 46, 51, 204)});
    float x = toast.min.x + 14;
    const float cy = toast.center().y;
    p.text({x, cy}, ui::Align2::left_center(), label, font, colors::text);
    x += label_w + 8;
    const ui::Rect button = ui::Rect::from_min_size({x, cy - 13}, {button_w, 26});
    const ui::Response b = ui.interact(button, ui::uid("update_toast_restart"));
    p.rect_filled(button, ui::Radii::same(8), b.hovered ? colors::accent_hover : colors::accent);
    p.text(button.center(), ui::Align2::center_center(), "Перезапустить", font,
           ui::Color32::hex(0x06150C));
    if (b.hovered) ui.set_pointer_hand();
    if (b.clicked) intents.push_back(app::intent::RestartForUpdate{});
    x += button_w + 8;
    const ui::Rect close = ui::Rect::from_min_size({x, cy - 10}, {close_w, 20});
    const ui::Response c = ui.interact(close, ui::uid("update_toast_close"));
    // The muted grey's lighter shade: the grey itself read 3.8:1 on the toast.
    p.text(close.center(), ui::Align2::center_center(), "✕", font, colors::muted);
    if (c.hovered) ui::tooltip("Скрыть");
    if (c.clicked) intents.push_back(app::intent::DismissUpdateToast{});
}

} // namespace

ThemeColors theme_colors(const ThemeInfo& theme) {
    auto color = [](const std::optional<std::string>& text) -> std::optional<ui::Color32> {
        if (auto rgb = parse_hex_color(text)) return ui::Color32::rgb(rgb->r, rgb->g, rgb->b);
        return std::nullopt;
    };
    return {color(theme.primary), color(theme.secondary), color(theme.tertiary),
            color(theme.on_accent), color(theme.base_bg)};
}

float detail_progress(const app::LauncherApp& app, ui::Ui& ui) {
    return std::clamp(ui.animate_value(ui::uid("detail_anim"),
                                       app.instances().open_instance ? 1.0f : 0.0f, 0.22f),
                      0.0f, 1.0f);
}

PlaceholderText placeholder_text(Page page) {
    switch (page) {
    case Page::Modpacks:
        return {"МОДПАКИ", "Каталог модпаков, установка одной кнопкой."};
    case Page::Installations:
        return {"УСТАНОВКИ", "Установленные у тебя версии, обновления, размер на диске."};
    case Page::About:
        return {"О ЛАУНЧЕРЕ", "quorvel — твой путь в лучшие Minecraft-проекты."};
    case Page::Login:
        return {"ВХОД", "Вход в аккаунт quorvel."};
    case Page::Register:
        return {"РЕГИСТРАЦИЯ", "Новый аккаунт quorvel."};
    case Page::Catalogue:
        return {"ПРОЕКТЫ", "Все серверы сети."};
    case Page::Settings:
        return {"НАСТРОЙКИ", "Память, папки и поведение лаунчера."};
    case Page::Friends:
        return {"ДРУЗЬЯ", "Друзья и заявки."};
    case Page::Profile:
        return {"ПРОФИЛЬ", "Аккаунт, кошелёк, скины и плащи."};
    case Page::Startup:
    case Page::Home:
        break;
    }
    return {"ГЛАВНАЯ", "Серверы сети."};
}

void draw_root_layout(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                      const ui::Rect& frame, std::vector<app::Intent>& intents,
                      ViewportCommands& commands) {
    apply_theme(app, ui, shell);
    shell.backdrop.texture = paint_window_background(app, ui, shell.background, frame);
    shell.backdrop.rect = frame;
    shell.backdrop.tint = shell.background.veil_tint;
    commands.round_corners = true;
    const ui::Rect content{{frame.min.x, frame.min.y + 18}, frame.max};
    // What was typed into the account page belongs to the account that left.
    if (!app.session().session) forget_profile_forms(ui);
    if (app.window_state().page == Page::Login) {
        login_page(app, ui, &shell.backdrop, content, intents);
    } else if (app.window_state().page == Page::Register) {
        register_page(app, ui, &shell.backdrop, content, intents);
    } else {
        full_layout(app, ui, shell, content, frame.min.y, intents);
    }
    // The payment of a renewal from the reminder opens over it. The
    // reminder dims the whole window, the title strip too, as the other
    // dialogs do; the window's buttons stay above it.
    if (app.capes().cape_modal)
        cape_expiry_modal(app, ui, frame,
                          look_textures(app, ui, shell.background.images.get(), shell.assets),
                          intents);
    pay_modal(app, ui, frame, intents);
    confirmation_dialogs(app, ui, &shell.backdrop, frame, intents);
    storage_confirm_dialog(app, ui, &shell.backdrop, frame, intents);
    status_pill(app, ui, frame, intents);
    status_line_corner(app, ui, frame);
    title_bar(ui, frame, intents, commands);
}

namespace {

void draw_frame_layers(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                       const ui::Rect& frame, std::vector<app::Intent>& intents,
                       ViewportCommands& commands) {
    // The pill shows only the logo: the other pictures (megabytes of PNG)
    // wait for the full window, so the pill is on screen at once.
    if (!app.board().opaque) {
        load_asset_texture(shell.assets, ui.textures(), Asset::Logo);
        startup_pill_view(app, ui, shell.assets, frame);
        return;
    }
    load_asset_textures(shell.assets, ui.textures());
    if (app.account().ban_text) {
        ban_screen(ui, frame, *app.account().ban_text, intents);
        return;
    }
    // The in-game overlay takes the whole window while its mode is on.
    if (app.window_state().overlay_mode) {
        overlay_window(app, ui, shell.assets, frame, intents);
        return;
    }
    draw_root_layout(app, ui, shell, frame, intents, commands);
    if (app.updates().toast && !app.updates().toast_dismissed)
        update_toast(app, ui, frame, intents);
}

} // namespace

void draw_window_frame(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                       const ui::Rect& frame, std::vector<app::Intent>& intents,
                       ViewportCommands& commands) {
    // Every frame counts, whichever layer it draws: a picture asked by the
    // last page frame before the ban screen or the in-game panel is not
    // drawn any more, and is let go after its while as off screen.
    if (shell.background.images) shell.background.images->next_frame();
    shell.background.painted = false;
    draw_frame_layers(app, ui, shell, frame, intents, commands);
    // What the frame's pages and background asked for, in one intent; a
    // frame that asks for nothing new hands in nothing, so an idle window
    // stays idle.
    app::ContentWants wants = std::exchange(shell.pages.wants, {});
    wants.append(std::exchange(shell.background.wants, {}));
    if (shell.background.images) wants.append(shell.background.images->take_wants());
    if (!wants.empty()) intents.push_back(app::intent::HandInContent{std::move(wants)});
}

ui::Color32 clear_color(const app::LauncherApp& app) {
    return app.board().opaque ? ui::Color32::rgb(2, 3, 3) : ui::Color32::transparent();
}

} // namespace ezu
