#include "ui/pages/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "ui/kit/id.h"
#include "ui/kit/painter.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/text_field.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

namespace set = app::setting;
using ui::Color32;

constexpr Color32 kCardFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kCardOutline = Color32::premultiplied(5, 6, 7, 156);
constexpr Color32 kTrack = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kMuted = colors::muted;
// Small grey text over the translucent cards is hard to read against a
// bright backdrop: the lines that explain something use the lighter grey.
constexpr Color32 kHint = Color32::hex(0x9AA0A2);
constexpr float kSkinCardHeight = 134;

void push(std::vector<app::Intent>& intents, app::SettingCommand c) {
    intents.push_back(app::intent::Setting{std::move(c)});
}

// A card of the given height at y; the content's top-left.
ImVec2 card(const ui::Painter& p, float x, float y, float w, float h, const char* title) {
    const ui::Rect r = ui::Rect::from_min_size({x, y}, {w, h});
    p.rect_filled(r, ui::Radii::same(12), kCardFill);
    p.rect_stroke(r, ui::Radii::same(12), ui::Stroke{1, kCardOutline});
    p.text({x + 20, y + 18}, ui::Align2::left_top(), title, proportional(10), kMuted);
    return {x + 20, y + 18 + 24};
}

// One segment of a segmented choice (skin model, update channel); true when
// clicked.
bool segment(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r, const char* value,
             const char* label, bool selected) {
    const ui::Response b = ui.interact(r, ui::uid("settings_segment", value));
    p.rect_filled(r, ui::Radii::same(14),
                  selected ? Color32::premultiplied(12, 44, 18, 51) : kCardFill);
    p.rect_stroke(r, ui::Radii::same(14), ui::Stroke{1, selected ? colors::accent : kCardOutline});
    p.text(r.center(), ui::Align2::center_center(), label, proportional(11),
           selected || b.hovered ? colors::text : kHint);
    if (b.hovered) ui.set_pointer_hand();
    return b.clicked;
}

bool button(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r, std::string_view id_text,
            std::string_view label, bool primary) {
    const ui::Response b = ui.interact(
        r, ui::uid(primary ? "settings_primary" : "settings_ghost", std::string(id_text)));
    const float h =
        ui.animate_bool(ui::uid("settings_btn_hover", std::string(id_text)), b.hovered, 0.12f);
    const ui::Radii radii = ui::Radii::same(r.height() / 2);
    if (primary) {
        p.rect_filled(r, radii, ui::mix(colors::accent, colors::accent_hover, h));
    } else {
        p.rect_filled(r, radii, ui::mix(kCardFill, kTrack, h));
        p.rect_stroke(
            r, radii,
            ui::Stroke{1, ui::mix(kCardOutline, Color32::premultiplied(42, 46, 51, 204), h)});
    }
    p.text(r.center(), ui::Align2::center_center(), label, proportional(13),
           primary ? Color32::hex(0x0A0A0A) : colors::text);
    if (b.hovered) ui.set_pointer_hand();
    return b.clicked || ui::keyboard_activated(ui, b.id);
}

// The slider; returns the value the pointer set, if it did.
std::optional<uint32_t> ram_slider(ui::Ui& ui, const ui::Painter& p, float x, float y, float w,
                                   const char* label, uint32_t value, uint32_t min, uint32_t max) {
    p.text({x, y}, ui::Align2::left_top(), label, proportional(12), kHint);
    p.text({x + w, y}, ui::Align2{ui::Align::Max, ui::Align::Min}, fmt::format("{} GiB", value),
           proportional(13), colors::text);
    const ui::Rect track = ui::Rect::from_min_size({x, y + 20}, {w, 16});
    const ui::Response r =
        ui.interact(track, ui::uid("settings_slider", label), ui::Sense::click_and_drag());
    const float left = track.min.x + 7;
    const float span = std::max(1.0f, track.width() - 14);
    std::optional<uint32_t> set;
    if (r.pressed || r.dragged || r.clicked) {
        const float px = ui.input().pointer().pos.x;
        const float t = std::clamp((px - left) / span, 0.0f, 1.0f);
        set = static_cast<uint32_t>(std::lround(min + (max - min) * t));
    }
    const uint32_t v = std::clamp(set.value_or(value), min, max);
    const float cy = track.center().y;
    p.rect_filled(ui::Rect{{left, cy - 2}, {left + span, cy + 2}}, ui::Radii::same(2), kTrack);
    const float k = left + span * static_cast<float>(v - min) / std::max<float>(max - min, 1);
    p.rect_filled(ui::Rect{{left, cy - 2}, {k, cy + 2}}, ui::Radii::same(2), colors::accent);
    const float h =
        ui.animate_bool(ui::uid("settings_slider_knob", label), r.hovered || r.dragged, 0.12f);
    p.circle_filled({k, cy}, 7 + 1.5f * h, ui::mix(colors::accent, colors::accent_hover, h));
    if (r.hovered) ui.set_pointer_hand();
    return set;
}

void info_row(const ui::Painter& p, float x, float& y, float w, std::string_view label,
              std::string_view value) {
    p.text({x, y}, ui::Align2::left_top(), label, proportional(12), kHint);
    p.text({x + w, y}, ui::Align2{ui::Align::Max, ui::Align::Min}, value, monospace(12),
           colors::text);
    y += 22;
}

struct StorageFieldText {
    std::string text;
};

struct SkinPathText {
    std::string text;
};

void push_skin(std::vector<app::Intent>& intents, app::SkinCommand c) {
    intents.push_back(app::intent::Skin{std::move(c)});
}

// The skin card: the arm model, the current skin, upload and removal (jobs
// of the application), and the outcome line. Laid out in two halves so the
// page keeps within the window.
void skin_card(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p, float x, float y,
               float w, std::vector<app::Intent>& intents) {
    const app::SkinsView& s = app.skins();
    const auto& skin = app.account().skin_info.record;
    const bool session = app.session().session.has_value();
    const ImVec2 c = card(p, x, y, w, kSkinCardHeight, "СКИН");
    // Left half: the model row, the current skin, the requirements.
    p.text({c.x, c.y + 7}, ui::Align2::left_top(), "Модель", proportional(12), kMuted);
    float sx = c.x + 50 + 12;
    const std::pair<const char*, const char*> models[] = {{"Классический (4px)", "classic"},
                                                          {"Тонкие руки (3px)", "slim"}};
    for (auto [label, value] : models) {
        const bool selected = s.skin_model == value;
        if (segment(ui, p, ui::Rect::from_min_size({sx, c.y}, {130, 28}), value, label, selected) &&
            !selected)
            push_skin(intents, app::skin::SetModel{value});
        sx += 130 + 6;
    }
    if (skin) {
        p.text({c.x, c.y + 42}, ui::Align2::left_top(),
               fmt::format("Текущий скин: {}×{} · {}", skin->width, skin->height, s.skin_model),
               proportional(12), Color32::white());
    } else {
        p.text({c.x, c.y + 42}, ui::Align2::left_top(),
               "Скин не загружен — игроки видят дефолтного Steve/Alex", proportional(12), kMuted);
    }
    p.text({c.x, c.y + 62}, ui::Align2::left_top(), "Принимаются PNG 64×64 или 64×32, до 64KB",
           proportional(10), kMuted);

    // Right, under the model row: the buttons, and the path field where no
    // chooser opens; the outcome line at the foot.
    const float right = x + w - 20;
    const bool busy = s.upload_busy;
    const float bx = right - (skin && !busy ? 160 + 8 + 110 : 160);
    if (button(ui, p, ui::Rect::from_min_size({bx, c.y + 34}, {160, 32}), "skin_upload",
               busy ? "Загрузка…" : "Загрузить PNG", true) &&
        !busy && session) {
        push_skin(intents, app::skin::Upload{});
    }
    if (skin && !busy &&
        button(ui, p, ui::Rect::from_min_size({bx + 168, c.y + 34}, {110, 32}), "Удалить",
               "Удалить", false) &&
        session) {
        push_skin(intents, app::skin::Delete{});
    }
    const float sy = c.y + 70;
    if (s.picker_unavailable) {
        const ui::Id field_id = ui::uid("skin_path_text");
        if (ui.temp().get<SkinPathText>(field_id) == nullptr)
            ui.temp().insert(field_id, SkinPathText{});
        auto& field = *ui.temp().get<SkinPathText>(field_id);
        ui::TextFieldOptions o;
        o.hint = "Путь к PNG-файлу (выбор файла недоступен)";
        o.font = monospace(12);
        const ui::Rect fr = ui::Rect::from_min_size({right - 278, sy}, {196, 26});
        auto f = ui::text_field(ui, ui::uid("skin_path_field"), field.text, fr, o);
        if ((button(ui, p, ui::Rect::from_min_size({right - 74, sy}, {74, 26}), "skin_path_upload",
                    "Загрузить", false) ||
             f.submitted) &&
            !field.text.empty() && !busy && session) {
            push_skin(intents, app::skin::Upload{std::filesystem::path(field.text)});
        }
    }
    if (s.skin_status) {
        p.text({c.x, c.y + 78}, ui::Align2::left_top(), app::ellipsize_middle(*s.skin_status, 70),
               proportional(11), kMuted);
    }
}

} // namespace

void settings_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* /*backdrop*/,
                   const ui::Rect& area, std::vector<app::Intent>& intents) {
    const app::SettingsView& s = app.settings();
    const InstanceInfo* inst = app::selected_instance(app);
    // A short window scrolls the page rather than cutting off its save row.
    ui::ScrollArea scroll(ui, ui::uid("settings_scroll"), area);
    const ui::Painter p = scroll.painter();
    const float x = area.min.x + 28;
    const float w = std::min(area.width() - 56, 760.0f);
    const float cw = w - 40;
    const float top = scroll.content_origin().y;
    float y = top + 16;

    p.text({x, y}, ui::Align2::left_top(), "Настройки", proportional(22), colors::text);
    std::string who = "—";
    if (inst) {
        const std::string display = inst->server_display_name.value_or("");
        const auto first = display.find_first_not_of(" \t");
        who = first != std::string::npos
                  ? display.substr(first, display.find_last_not_of(" \t") - first + 1)
              : !inst->name.empty() ? inst->name
                                    : inst->id;
    }
    p.text({x + 130, y + 8}, ui::Align2::left_top(), fmt::format("для проекта «{}»", who),
           proportional(12), kHint);
    y += 28;

    skin_card(app, ui, p, x, y, w, intents);
    y += kSkinCardHeight + 10;

    // ПАМЯТЬ and КАНАЛ side by side keep the page within the window.
    const float half = (w - 16) / 2;
    {
        ImVec2 c = card(p, x, y, half, 132, "ПАМЯТЬ");
        const float sw = half - 40;
        uint32_t min = s.min_ram_gb, max = s.max_ram_gb;
        if (auto v = ram_slider(ui, p, c.x, c.y, sw, "Минимум", min, 1, 32)) min = *v;
        if (auto v = ram_slider(ui, p, c.x, c.y + 46, sw, "Максимум", std::max(max, min), min, 64))
            max = *v;
        max = std::max(max, min);
        if (min != s.min_ram_gb || max != s.max_ram_gb) push(intents, set::SetMemory{min, max});
    }
    {
        ImVec2 c = card(p, x + half + 16, y, half, 132, "КАНАЛ ОБНОВЛЕНИЙ");
        float sx = c.x;
        // Three segments share the card's inner width: none runs past its edge.
        const float seg_w = std::min(96.0f, (half - 40 - 16) / 3);
        const std::pair<const char*, const char*> segs[] = {
            {"Стабильный", "stable"}, {"Бета", "beta"}, {"Тест", "test"}};
        for (auto [label, value] : segs) {
            const bool selected = s.channel == value;
            if (segment(ui, p, ui::Rect::from_min_size({sx, c.y}, {seg_w, 28}), value, label,
                        selected) &&
                !selected)
                push(intents, set::SetChannel{value});
            sx += seg_w + 8;
        }
        float cy = c.y + 36;
        if (s.channel != "stable") {
            p.text({c.x, cy}, ui::Align2::left_top(), "Бета/тест: возможны нестабильные сборки.",
                   proportional(11), colors::premiere);
        }
        cy += 18;
        const bool running = app.updates().checking && app.updates().check_by_user;
        if (button(ui, p, ui::Rect::from_min_size({c.x, cy}, {210, 30}), "check_updates",
                   running ? "Проверяю…" : "Проверить обновления", false) &&
            !running) {
            push(intents, set::CheckUpdates{});
        }
        if ((!app.updates().status.empty() && app.updates().check_by_user) ||
            app.updates().status.starts_with("✓")) {
            p.text({c.x + 220, cy + 8}, ui::Align2::left_top(), app.updates().status,
                   proportional(11),
                   app.updates().status.starts_with("✓") ? colors::accent : kHint);
        }
    }
    y += 142;

    // ХРАНИЛИЩЕ; the failure lines take room only when there is a failure.
    const float storage_h = s.error && !s.restart_needed && !s.moving ? 212 : 176;
    {
        ImVec2 c = card(p, x, y, w, storage_h, "ХРАНИЛИЩЕ");
        p.text(c, ui::Align2::left_top(), "Текущая папка", proportional(12), kHint);
        const std::string root = s.install_root.string();
        const ui::Rect rt = p.text({c.x + 100, c.y}, ui::Align2::left_top(),
                                   app::ellipsize_middle(root, 60), monospace(12), colors::text);
        if (ui.interact(rt, ui::uid("storage_root_text"), ui::Sense::hover()).hovered)
            ImGui::SetTooltip("%s", root.c_str());
        float cy = c.y + 24;
        if (s.restart_needed) {
            p.text({c.x, cy}, ui::Align2::left_top(), "✓ Папка изменена — перезапустите лаунчер",
                   proportional(13), Color32::hex(0x79BD6A));
            if (button(ui, p, ui::Rect::from_min_size({c.x, cy + 24}, {170, 38}), "storage_restart",
                       "Перезапустить", true))
                push(intents, set::RestartIntoNewRoot{});
        } else if (s.moving) {
            p.text({c.x, cy}, ui::Align2::left_top(),
                   fmt::format("⟳ {}", s.status.value_or("Переносим…")), proportional(13),
                   colors::accent);
            const float prog = ui.animate_value(ui::uid("storage_progress"),
                                                std::clamp(s.progress, 0.0f, 1.0f), 0.35f);
            const ui::Rect bar = ui::Rect::from_min_size({c.x, cy + 26}, {cw, 6});
            p.rect_filled(bar, ui::Radii::same(3), kTrack);
            p.rect_filled(ui::Rect::from_min_size(bar.min, {cw * prog, 6}), ui::Radii::same(3),
                          colors::accent);
            ui.request_repaint();
        } else {
            p.text({c.x, cy}, ui::Align2::left_top(),
                   "Перенесёт все файлы лаунчера (game_data, runtime, бинарники) в новую папку "
                   "без потерь.",
                   proportional(11), kHint);
            cy += 18;
            if (button(ui, p, ui::Rect::from_min_size({c.x, cy}, {150, 34}), "storage_browse",
                       s.picker_open ? "Выбор…" : "Обзор…", true))
                push(intents, set::BrowseFolder{});
            if (button(ui, p, ui::Rect::from_min_size({c.x + 160, cy}, {150, 34}), "storage_open",
                       "Открыть папку", false))
                push(intents, set::OpenInstallFolder{});
            // The path typed by hand, on a row of its own so that a long path
            // and the hint both fit: where no desktop chooser opens, and for
            // whoever prefers typing.
            cy += 42;
            const ui::Id field_id = ui::uid("storage_path_text");
            if (ui.temp().get<StorageFieldText>(field_id) == nullptr)
                ui.temp().insert(field_id, StorageFieldText{});
            auto& field = *ui.temp().get<StorageFieldText>(field_id);
            const ui::Rect fr = ui::Rect::from_min_size({c.x, cy}, {cw - 110, 34});
            ui::TextFieldOptions o;
            o.hint = s.picker_unavailable ? "Путь к новой папке (выбор папки недоступен)"
                                          : "или путь к новой папке";
            o.font = monospace(12);
            o.hint_color = colors::hint;
            auto f = ui::text_field(ui, ui::uid("storage_path_field"), field.text, fr, o);
            if ((button(ui, p, ui::Rect::from_min_size({fr.max.x + 10, cy}, {100, 34}),
                        "storage_choose", "Выбрать", false) ||
                 f.submitted) &&
                !field.text.empty()) {
                push(intents, set::ChooseFolder{field.text});
            }
            if (s.error) {
                p.text(
                    {c.x, cy + 44}, ui::Align2::left_top(),
                    app::ellipsize_middle(fmt::format("Не удалось перенести: {}", *s.error), 110),
                    proportional(11), colors::warning);
                p.text({c.x, cy + 60}, ui::Align2::left_top(), "Данные остались на прежнем месте.",
                       proportional(11), kHint);
            }
        }
    }
    y += storage_h + 16;

    // ИНФОРМАЦИЯ, in two columns.
    {
        std::vector<std::pair<std::string, std::string>> rows = {{"Версия", "v0.1.91"}};
        if (const auto& session = app.session().session) {
            rows.emplace_back("Игрок", !session->display_username.empty()
                                           ? session->display_username
                                           : session->minecraft_username);
        }
        rows.emplace_back("Сервер", app::server_text(app.config().backend_url));
        rows.emplace_back("Папка", app::ellipsize_middle(s.install_root.string(), 36));
        if (inst) {
            rows.emplace_back("Папка пака",
                              app::ellipsize_middle(
                                  (app.data_dir() / "instances" / inst->id / "pack").string(), 36));
        }
        const float lines = float((rows.size() + 1) / 2);
        ImVec2 c = card(p, x, y, w, 42 + lines * 20, "ИНФОРМАЦИЯ");
        const float col_w = (cw - 32) / 2;
        for (size_t i = 0; i < rows.size(); ++i) {
            float cy = c.y + float(i / 2) * 20;
            info_row(p, c.x + float(i % 2) * (col_w + 32), cy, col_w, rows[i].first,
                     rows[i].second);
        }
        y += 42 + lines * 20 + 10;
    }

    // The save row.
    if (button(ui, p, ui::Rect::from_min_size({x, y}, {140, 40}), "settings_save", "Сохранить",
               true))
        push(intents, set::Save{});
    if (button(ui, p, ui::Rect::from_min_size({x + 150, y}, {120, 40}), "settings_back", "Назад",
               false)) {
        intents.push_back(
            app::intent::Navigate{app.session().session ? app::Page::Home : app::Page::Login});
    }
    if (s.saved_notice) {
        const float a = std::min(*s.saved_notice, 1.6f) / 1.6f;
        p.text({x + 290, y + 12}, ui::Align2::left_top(), "✓ Сохранено", proportional(13),
               colors::accent.times(a));
    } else if (s.save_error) {
        p.text({x + 290, y + 12}, ui::Align2::left_top(), app::ellipsize_middle(*s.save_error, 80),
               proportional(12), colors::warning);
    }
    scroll.set_content_height(y + 40 + 16 - top);
}

void storage_confirm_dialog(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                            const ui::Rect& frame, std::vector<app::Intent>& intents) {
    const app::SettingsView& s = app.settings();
    const ui::Id fade_id = ui::uid("storage_dialog_fade");
    if (!s.dialog_open || !s.storage_target) {
        (void)ui.animate_value(fade_id, 0, 0);
        return;
    }
    const float f = ui.animate_value(fade_id, 1, 0.16f);
    const float e = 1 - std::pow(1 - f, 3.0f);
    // Above the pages and their overlays, as every modal.
    const auto scope = ui.layer_scope(ui::Layer::Dialog);
    ui::Painter p = ui.layer_painter(ui::Layer::Dialog);
    p.rect_filled(frame, ui::Radii::same(0),
                  Color32::premultiplied(0, 0, 0, static_cast<uint8_t>(std::min(255.0f, 160 * e))));
    const ui::Rect card = ui::Rect::from_center_size(frame.center(), {480, 230});
    const ui::Response cover = ui.interact(frame, ui::uid("storage_dialog_cover"));
    (void)ui.interact(card, ui::uid("storage_dialog_card"), ui::Sense::click_only());
    paint_rounded_panel(p, card, ui::Radii::same(16), backdrop, panel_style::card);
    // An opaque layer under the texts: whatever the backdrop shows, they
    // stay readable.
    p.rect_filled(card.shrink(1), ui::Radii::same(15), Color32::premultiplied(10, 11, 12, 215));
    const float cx = card.center().x;
    const std::string dest = app::ellipsize_middle(app::move_target_text(*s.storage_target), 56);
    p.text({cx, card.min.y + 34}, ui::Align2{ui::Align::Center, ui::Align::Min},
           "Сменить папку хранения", semibold(20), Color32::hex(0xEEF0EF));
    p.text({cx, card.min.y + 76}, ui::Align2{ui::Align::Center, ui::Align::Min},
           "Все файлы лаунчера будут перенесены сюда:", proportional(12), kHint);
    p.text({cx, card.min.y + 100}, ui::Align2{ui::Align::Center, ui::Align::Min}, dest,
           monospace(12), colors::text);
    p.text({cx, card.min.y + 126}, ui::Align2{ui::Align::Center, ui::Align::Min},
           "Данные не потеряются. После переноса нужен перезапуск.", proportional(11), kHint);
    const float by = card.max.y - 20 - 40;
    if (button(ui, p, ui::Rect::from_min_size({cx - 7 - 190, by}, {190, 40}), "move_cancel",
               "Отмена", false)) {
        push(intents, set::CloseMoveDialog{});
    } else if (button(ui, p, ui::Rect::from_min_size({cx + 7, by}, {190, 40}), "move_confirm",
                      "Перенести", true)) {
        push(intents, set::ConfirmMove{});
    } else if (cover.clicked && !card.contains(ui.input().pointer().pos)) {
        push(intents, set::CloseMoveDialog{});
    }
}

} // namespace ezu
