#include "ui/pages/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "launcher_version.h"
#include "model/config.h"
#include "ui/kit/id.h"
#include "ui/kit/painter.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/text_field.h"
#include "ui/kit/tooltip.h"
#include "ui/look/fit.h"
#include "ui/look/names.h"
#include "ui/look/overlay_room.h"
#include "ui/look/page_frame.h"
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
constexpr Color32 kHint = Color32::hex(0xA4AAAC);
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

} // namespace

std::optional<std::string> memory_lowered_line(const RamResolution& r,
                                               std::optional<uint32_t> machine_gb) {
    std::vector<std::string> said;
    if (r.above_machine && machine_gb) {
        said.push_back(fmt::format("Сохранено {} ГБ, а в компьютере всего {} ГБ — значения "
                                   "снижены до {} ГБ, половины его памяти.",
                                   r.stored_max, *machine_gb, r.max));
    }
    if (r.min_above_max) {
        said.push_back(
            fmt::format("Сохранённый минимум больше максимума — минимум снижен до {} ГБ.", r.min));
    }
    if (said.empty()) return std::nullopt;
    // The file keeps what it had until the player saves: the page says so
    // rather than writing it behind the player's back.
    said.push_back("В файле настроек прежние значения останутся до нажатия «Сохранить».");
    return fmt::format("{}", fmt::join(said, " "));
}

std::string settings_scope_line(const InstanceInfo* inst) {
    // Only the memory is kept per server; the rest is the launcher's own.
    if (!inst) return "для всего лаунчера";
    return fmt::format("память — для сервера «{}», остальное — для всего лаунчера",
                       instance_display_name(*inst));
}

float ram_scale_position(uint32_t gib, uint32_t scale_max) {
    const uint32_t lo = kRamScale.first;
    const uint32_t hi = std::max(scale_max, lo + 1);
    return float(std::clamp(gib, lo, hi) - lo) / float(hi - lo);
}

namespace {

// A memory slider whose value stays within min..max, drawn on the scale
// both sliders share: on scales of their own, "Максимум" 8 over 4..64 stood
// left of "Минимум" 4 over 1..32. Returns the value the pointer set, if
// it did.
std::optional<uint32_t> ram_slider(ui::Ui& ui, const ui::Painter& p, float x, float y, float w,
                                   const char* label, uint32_t value, uint32_t min, uint32_t max,
                                   uint32_t scale_max) {
    constexpr uint32_t scale_min = kRamScale.first;
    scale_max = std::max(scale_max, scale_min + 1);
    p.text({x, y}, ui::Align2::left_top(), label, proportional(12), kHint);
    p.text({x + w, y}, ui::Align2{ui::Align::Max, ui::Align::Min}, fmt::format("{} ГБ", value),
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
        set = std::clamp(
            static_cast<uint32_t>(std::lround(scale_min + (scale_max - scale_min) * t)), min, max);
    }
    const uint32_t v = std::clamp(set.value_or(value), min, max);
    const float cy = track.center().y;
    p.rect_filled(ui::Rect{{left, cy - 2}, {left + span, cy + 2}}, ui::Radii::same(2), kTrack);
    const float k = left + span * ram_scale_position(v, scale_max);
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
// of the application), and the outcome line. In a wide page the buttons
// stand right of the texts; in a narrow one (a small window) everything is
// stacked, so nothing runs over anything else. Returns the card's height.
float skin_card(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p, float x, float y,
                float w, bool wide, std::vector<app::Intent>& intents) {
    const app::SkinsView& s = app.skins();
    const auto& skin = app.account().skin_info.record;
    const bool session = app.session().session.has_value();
    const bool busy = s.upload_busy;
    const bool removable = skin && !busy;
    const float cw = w - 40;
    const ImVec2 c{x + 20, y + 18 + 24};
    const float right = x + w - 20;

    // Where everything goes.
    const std::vector<ui::Rect> segs = wide ? flow({c.x + 62, c.y}, 266, 2, 130, 0, 28, 6)
                                            : flow({c.x, c.y + 22}, cw, 2, 130, 120, 28, 6);
    const float text_w = wide ? cw - (removable ? 290 : 172) : cw;
    const std::string status =
        skin ? fmt::format("Текущий скин: {}×{} · {}", skin->width, skin->height,
                           s.skin_model == "slim" ? "тонкие руки" : "обычные руки")
             : "Скин не загружен — игроки видят стандартный скин игры";
    const ui::Galley status_text = wrapped(ui, proportional(12), status, text_w, wide ? 1 : 3);
    const ui::Galley rules = wrapped(
        ui, proportional(10), "Принимаются PNG 64×64 или 64×32, до 64 КБ", text_w, wide ? 1 : 2);
    const ImVec2 status_at{c.x, wide ? c.y + 42 : segs.back().max.y + 12};
    const ImVec2 rules_at{c.x, status_at.y + (wide ? 20 : status_text.size().y + 6)};
    std::vector<ui::Rect> buttons;
    if (wide) {
        const float bx = right - (removable ? 160 + 8 + 110 : 160);
        buttons = {ui::Rect::from_min_size({bx, c.y + 34}, {160, 32}),
                   ui::Rect::from_min_size({bx + 168, c.y + 34}, {110, 32})};
    } else {
        buttons =
            flow({c.x, rules_at.y + rules.size().y + 12}, cw, removable ? 2 : 1, 160, 110, 32, 8);
    }
    const float below_buttons = (removable ? buttons[1] : buttons[0]).max.y;
    const auto [path_field, path_button] =
        wide ? std::pair{ui::Rect::from_min_size({right - 278, c.y + 70}, {196, 26}),
                         ui::Rect::from_min_size({right - 74, c.y + 70}, {74, 26})}
             : field_and_button({c.x, below_buttons + 8}, cw, 74, 26, 8);
    const float outcome_y =
        wide ? c.y + 78 : (s.picker_unavailable ? path_button.max.y : below_buttons) + 10;
    const ui::Galley outcome =
        s.skin_status ? wrapped(ui, proportional(11), ellipsize_middle(*s.skin_status, 70),
                                wide && s.picker_unavailable ? cw - 290 : cw, wide ? 1 : 2)
                      : ui::Galley();
    const float height =
        wide ? kSkinCardHeight : outcome_y + (outcome.empty() ? 0 : outcome.size().y + 4) + 8 - y;

    (void)card(p, x, y, w, height, "СКИН");
    p.text({c.x, wide ? c.y + 7 : c.y}, ui::Align2::left_top(), "Модель", proportional(12), kMuted);
    const std::pair<const char*, const char*> models[] = {{"Классический (4px)", "classic"},
                                                          {"Тонкие руки (3px)", "slim"}};
    for (size_t i = 0; i < 2; ++i) {
        const auto [label, value] = models[i];
        const bool selected = s.skin_model == value;
        if (segment(ui, p, segs[i], value, label, selected) && !selected)
            push_skin(intents, app::skin::SetModel{value});
    }
    p.galley(status_at, status_text, skin ? Color32::white() : kMuted);
    p.galley(rules_at, rules, kMuted);

    if (button(ui, p, buttons[0], "skin_upload", busy ? "Загрузка…" : "Загрузить PNG", true) &&
        !busy && session) {
        push_skin(intents, app::skin::Upload{});
    }
    if (removable && button(ui, p, buttons[1], "Удалить", "Удалить", false) && session)
        push_skin(intents, app::skin::Delete{});
    // The path field where no chooser opens.
    if (s.picker_unavailable) {
        const ui::Id field_id = ui::uid("skin_path_text");
        if (ui.temp().get<SkinPathText>(field_id) == nullptr)
            ui.temp().insert(field_id, SkinPathText{});
        auto& field = *ui.temp().get<SkinPathText>(field_id);
        ui::TextFieldOptions o;
        o.hint = "Путь к PNG-файлу (выбор файла недоступен)";
        o.font = monospace(12);
        auto f = ui::text_field(ui, ui::uid("skin_path_field"), field.text, path_field, o);
        if ((button(ui, p, path_button, "skin_path_upload", "Загрузить", false) || f.submitted) &&
            !field.text.empty() && !busy && session) {
            push_skin(intents, app::skin::Upload{std::filesystem::path(field.text)});
        }
    }
    if (!outcome.empty()) p.galley({c.x, outcome_y}, outcome, kMuted);
    return height;
}

// The update check's outcome stands beside its button only where it gets
// this much width.
constexpr float kStatusLeastWidth = 180;

// What every card of the page lays itself out by.
struct PageFrame {
    const app::LauncherApp& app;
    ui::Ui& ui;
    const ui::Painter& p;
    const app::SettingsView& s;
    const InstanceInfo* inst;
    float x;
    float w;
    // The cards' inner width.
    float cw;
    // Below this width the cards stack their parts rather than set them
    // side by side, which would run over each other.
    bool wide;
    // A half-width card's width (the whole width in a narrow page).
    float half;
};

constexpr const char* kMemoryTip =
    "Совет: -Xmx больше половины свободной ОЗУ обычно даёт нестабильные паузы GC.";
constexpr const char* kChannelWhen =
    "Применится при следующей проверке обновлений (~10 мин) или перезапуске.";

// The two sliders and the tip under them.
ui::Galley memory_tip(const PageFrame& f) {
    return wrapped(f.ui, proportional(11), kMemoryTip, f.half - 40, 3);
}

// What the memory the settings file keeps for the page's instance comes to
// on this machine: the sliders stop at the machine's memory, and a stored
// value the game is not given as it stands (above the machine, a minimum
// above the maximum) is lowered, which the player is told.
struct MemoryLimits {
    uint32_t min_ceiling = 32;
    uint32_t max_ceiling = 64;
    std::optional<std::string> lowered;
};

MemoryLimits memory_limits(const PageFrame& f) {
    MemoryLimits l;
    const std::optional<uint32_t> machine = machine_ram_gb();
    if (machine) {
        l.min_ceiling = std::clamp(*machine, 1u, l.min_ceiling);
        l.max_ceiling = std::clamp(*machine, 1u, l.max_ceiling);
    }
    l.lowered = memory_lowered_line(
        resolve_ram_gb(f.app.config(), f.inst ? f.inst->id : std::string(), machine), machine);
    return l;
}

std::optional<ui::Galley> memory_note(const PageFrame& f, const MemoryLimits& l) {
    if (!l.lowered) return std::nullopt;
    return wrapped(f.ui, proportional(11), *l.lowered, f.half - 40, 8);
}

float memory_height(const PageFrame& f) {
    // Title, both sliders, 12 px, the note when there is one and 6 px, the
    // tip, the card's bottom margin.
    const std::optional<ui::Galley> note = memory_note(f, memory_limits(f));
    return 42 + 82 + 12 + (note ? note->size().y + 6 : 0.0f) + memory_tip(f).size().y + 18;
}

// ПАМЯТЬ, at `y`, half the width in a wide page; `h` tall (the channel's
// height beside it, so the row of two cards ends level).
void memory_card(const PageFrame& f, float y, float h, std::vector<app::Intent>& intents) {
    const auto& [app, ui, p, s, inst, x, w, cw, wide, half] = f;
    ImVec2 c = card(p, x, y, half, h, "ПАМЯТЬ");
    const float sw = half - 40;
    const MemoryLimits limits = memory_limits(f);
    uint32_t min = std::min(s.min_ram_gb, limits.min_ceiling);
    uint32_t max = std::min(s.max_ram_gb, limits.max_ceiling);
    if (auto v = ram_slider(ui, p, c.x, c.y, sw, "Минимум", min, 1, limits.min_ceiling,
                            limits.max_ceiling))
        min = *v;
    if (auto v = ram_slider(ui, p, c.x, c.y + 46, sw, "Максимум", std::max(max, min), min,
                            limits.max_ceiling, limits.max_ceiling))
        max = *v;
    max = std::max(max, min);
    if (min != s.min_ram_gb || max != s.max_ram_gb) push(intents, set::SetMemory{min, max});
    float y_tip = c.y + 82 + 12;
    if (const std::optional<ui::Galley> note = memory_note(f, limits)) {
        p.galley({c.x, y_tip}, *note, colors::warning);
        // Where the line lies, for whoever reads the layout back; it takes
        // no input.
        (void)ui.interact(ui::Rect::from_min_size({c.x, y_tip}, note->size()),
                          ui::uid("settings_memory_note"), ui::Sense::hover());
        y_tip += note->size().y + 6;
    }
    p.galley({c.x, y_tip}, memory_tip(f), kHint);
}

// КАНАЛ ОБНОВЛЕНИЙ, beside the memory in a wide page, else under it; at
// least `least_h` tall. Returns its height.
float channel_card(const PageFrame& f, float y, float least_h, std::vector<app::Intent>& intents) {
    const auto& [app, ui, p, s, inst, x, w, cw, wide, half] = f;
    const ImVec2 at{wide ? x + half + 16 : x, y};
    const bool running = app.updates().checking && app.updates().check_by_user;
    const std::string& status = app.updates().check_line;
    const bool ok = status.starts_with("✓");
    const bool status_shown = !status.empty();
    // Beside the button where a line of it has room, else under it: beside
    // a half-width card it was squeezed to "✓ Уже посл…".
    const bool status_beside = wide && half - 40 - 220 >= kStatusLeastWidth;
    const float status_w = status_beside ? half - 40 - 220 : half - 40;
    const ui::Galley status_text =
        status_shown ? wrapped(ui, proportional(11), status, status_w, 2) : ui::Galley();
    const ui::Galley when = wrapped(ui, proportional(11), kChannelWhen, half - 40, 3);
    // Three segments share the card's inner width (none runs past its
    // edge), or stand one under another where they would not fit.
    const std::vector<ui::Rect> seg_rects =
        flow({at.x + 20, at.y + 42}, half - 40, 3, 96, 72, 28, 8);
    const float segs_extra = seg_rects.back().max.y - seg_rects.front().max.y;
    // The warning's row is kept for every channel, so the button does not
    // jump when the channel changes.
    const float button_y = at.y + 42 + 36 + segs_extra + 18 + when.size().y + 10;
    const float own_h = button_y + 30 - at.y + 18 +
                        (status_beside || status_text.empty() ? 0 : status_text.size().y + 8);
    const float channel_h = std::max(own_h, least_h);
    ImVec2 c = card(p, at.x, at.y, half, channel_h, "КАНАЛ ОБНОВЛЕНИЙ");
    const std::pair<const char*, const char*> segs[] = {
        {"Стабильный", "stable"}, {"Бета", "beta"}, {"Тест", "test"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto [label, value] = segs[i];
        const bool selected = s.channel == value;
        if (segment(ui, p, seg_rects[i], value, label, selected) && !selected)
            push(intents, set::SetChannel{value});
    }
    const float cy = c.y + 36 + segs_extra;
    if (s.channel != "stable") {
        p.galley(
            {c.x, cy},
            wrapped(ui, proportional(11), "Бета/тест: возможны нестабильные сборки.", half - 40, 1),
            colors::premiere);
    }
    p.galley({c.x, cy + 18}, when, kHint);
    if (button(ui, p, ui::Rect::from_min_size({c.x, button_y}, {std::min(210.0f, half - 40), 30}),
               "check_updates", running ? "Проверяю…" : "Проверить обновления", false) &&
        !running) {
        push(intents, set::CheckUpdates{});
    }
    if (!status_text.empty()) {
        p.galley(status_beside ? ImVec2{c.x + 220, button_y + 8} : ImVec2{c.x, button_y + 38},
                 status_text, ok ? colors::accent : kHint);
    }
    return channel_h;
}

// ХРАНИЛИЩЕ; the failure lines take room only when there is a failure.
// Returns its height.
float storage_card(const PageFrame& f, float y, std::vector<app::Intent>& intents) {
    const auto& [app, ui, p, s, inst, x, w, cw, wide, half] = f;
    const bool failed = s.error && !s.restart_needed && !s.moving;
    const ui::Galley about =
        wrapped(ui, proportional(11),
                "Перенесёт все файлы лаунчера (игры, Java и сам лаунчер) в новую папку "
                "без потерь.",
                cw, 5);
    const ui::Galley error_text =
        failed ? wrapped(ui, proportional(11),
                         ellipsize_middle(fmt::format("Не удалось перенести: {}", *s.error), 110),
                         cw, 2)
               : ui::Galley();
    // The description's rows past its first, and the failure's lines.
    // A narrow card puts the folder under its label, and its buttons and
    // the path field one under another where they do not fit beside.
    const bool path_beside = cw >= 300;
    const std::vector<ui::Rect> button_rects = flow({0, 0}, cw, 2, 150, 140, 34, 10);
    const auto [field_at, choose_at] = field_and_button({0, 0}, cw, 100, 34, 10);
    const float extra = about.size().y - about.row_height() + (path_beside ? 0 : 20) +
                        (button_rects[1].min.y - button_rects[0].min.y) +
                        (choose_at.min.y - field_at.min.y) +
                        (failed ? 36 + error_text.size().y - error_text.row_height() : 0);
    const float storage_h = 176 + extra;
    ImVec2 c = card(p, x, y, w, storage_h, "ХРАНИЛИЩЕ");
    p.text(c, ui::Align2::left_top(), "Текущая папка", proportional(12), kHint);
    const std::string root = s.install_root.string();
    const float path_x = path_beside ? 100 : 0;
    const ui::Rect rt =
        p.text({c.x + path_x, c.y + (path_beside ? 0 : 20)}, ui::Align2::left_top(),
               ellipsize_middle(root, mono_chars(ui, monospace(12), cw - path_x, 60)),
               monospace(12), colors::text);
    if (ui.interact(rt, ui::uid("storage_root_text"), ui::Sense::hover()).hovered)
        ui::tooltip(root);
    float cy = c.y + 24 + (path_beside ? 0 : 20);
    if (s.restart_needed) {
        p.text({c.x, cy}, ui::Align2::left_top(), "✓ Папка изменена — перезапустите лаунчер",
               proportional(13), Color32::hex(0x79BD6A));
        if (button(ui, p, ui::Rect::from_min_size({c.x, cy + 24}, {170, 38}), "storage_restart",
                   "Перезапустить", true))
            push(intents, set::RestartIntoNewRoot{});
        // A restart that failed, or a move that could not record its new
        // place, says why under the button.
        if (s.error) {
            const ui::Galley why =
                wrapped(ui, proportional(11), ellipsize_middle(*s.error, 160), cw, 2);
            p.galley({c.x, cy + 70}, why, colors::warning);
            (void)ui.interact(ui::Rect::from_min_size({c.x, cy + 70}, why.size()),
                              ui::uid("storage_restart_error"), ui::Sense::hover());
        }
    } else if (s.moving) {
        p.galley({c.x, cy},
                 wrapped(ui, proportional(13), fmt::format("⟳ {}", s.status.value_or("Переносим…")),
                         cw, 1),
                 colors::accent);
        const float prog = ui.animate_value(ui::uid("storage_progress"),
                                            std::clamp(s.progress, 0.0f, 1.0f), 0.35f);
        const ui::Rect bar = ui::Rect::from_min_size({c.x, cy + 26}, {cw, 6});
        p.rect_filled(bar, ui::Radii::same(3), kTrack);
        p.rect_filled(ui::Rect::from_min_size(bar.min, {cw * prog, 6}), ui::Radii::same(3),
                      colors::accent);
        ui.request_repaint();
    } else {
        p.galley({c.x, cy}, about, kHint);
        cy += 18 + about.size().y - about.row_height();
        const ImVec2 row{c.x, cy};
        if (button(ui, p, button_rects[0].translate(row), "storage_browse",
                   s.picker_open ? "Выбор…" : "Обзор…", true))
            push(intents, set::BrowseFolder{});
        if (button(ui, p, button_rects[1].translate(row), "storage_open", "Открыть папку", false))
            push(intents, set::OpenInstallFolder{});
        cy += button_rects[1].min.y;
        // The path typed by hand, on a row of its own so that a long path
        // and the hint both fit: where no desktop chooser opens, and for
        // whoever prefers typing.
        cy += 42;
        const ui::Id field_id = ui::uid("storage_path_text");
        if (ui.temp().get<StorageFieldText>(field_id) == nullptr)
            ui.temp().insert(field_id, StorageFieldText{});
        auto& field = *ui.temp().get<StorageFieldText>(field_id);
        const ui::Rect fr = field_at.translate({c.x, cy});
        ui::TextFieldOptions o;
        const ui::FontId field_font = monospace(12);
        o.font = field_font;
        o.hint = s.picker_unavailable ? "Путь к новой папке (выбор папки недоступен)"
                                      : "или путь к новой папке";
        // A field too narrow for the whole hint shows its short form
        // rather than a cut one.
        if (ui::Galley::text_width(ui.font(field_font), field_font.size, o.hint) >
            fr.width() - 2 * o.padding_x)
            o.hint = "путь к папке";
        o.hint_color = colors::hint;
        auto f = ui::text_field(ui, ui::uid("storage_path_field"), field.text, fr, o);
        if ((button(ui, p, choose_at.translate({c.x, cy}), "storage_choose", "Выбрать", false) ||
             f.submitted) &&
            !field.text.empty()) {
            push(intents, set::ChooseFolder{field.text});
        }
        cy += choose_at.min.y;
        if (failed) {
            p.galley({c.x, cy + 44}, error_text, colors::warning);
            p.text({c.x, cy + 46 + error_text.size().y}, ui::Align2::left_top(),
                   "Данные остались на прежнем месте.", proportional(11), kHint);
        }
    }
    return storage_h;
}

// ИНФОРМАЦИЯ, in two columns where they fit. Returns its height.
float info_card(const PageFrame& f, float y) {
    const auto& [app, ui, p, s, inst, x, w, cw, wide, half] = f;
    const size_t columns = wide ? 2 : 1;
    const float col_w = wide ? (cw - 32) / 2 : cw;

    std::vector<std::pair<std::string, std::string>> rows = {{"Версия", "v" EZU_LAUNCHER_VERSION}};
    if (const auto& session = app.session().session) {
        rows.emplace_back("Игрок", !session->display_username.empty()
                                       ? session->display_username
                                       : session->minecraft_username);
    }
    rows.emplace_back("Сервер", app::server_text(app.config().backend_url));
    rows.emplace_back("Папка", ellipsize_middle(s.install_root.string(), 36));
    if (inst) {
        rows.emplace_back(
            "Папка пака",
            ellipsize_middle((app.data_dir() / "instances" / inst->id / "pack").string(), 36));
    }
    const float lines = float((rows.size() + columns - 1) / columns);
    ImVec2 c = card(p, x, y, w, 42 + lines * 20, "ИНФОРМАЦИЯ");
    for (size_t i = 0; i < rows.size(); ++i) {
        float cy = c.y + float(i / columns) * 20;
        // A value is cut in its middle to what fits beside its label.
        const auto& [label, value] = rows[i];
        const float label_w = ui::Galley::text_width(ui.font(proportional(12)), 12, label);
        info_row(p, c.x + float(i % columns) * (col_w + 32), cy, col_w, label,
                 ellipsize_middle(value, mono_chars(ui, monospace(12), col_w - label_w - 16, 200)));
    }
    return 42 + lines * 20;
}

// The save row, its buttons one under the other where they do not fit
// beside each other, and the outcome of the last save. Returns the bottom
// of what it drew.
float save_row(const PageFrame& f, float y, std::vector<app::Intent>& intents) {
    const auto& [app, ui, p, s, inst, x, w, cw, wide, half] = f;
    const bool row_fits = w >= 270;
    const ui::Rect save_at = ui::Rect::from_min_size({x, y}, {row_fits ? 140 : w, 40});
    const ui::Rect back_at = row_fits ? ui::Rect::from_min_size({x + 150, y}, {120, 40})
                                      : ui::Rect::from_min_size({x, y + 48}, {w, 40});
    if (button(ui, p, save_at, "settings_save", "Сохранить", true)) push(intents, set::Save{});
    if (button(ui, p, back_at, "settings_back", "Назад", false)) {
        intents.push_back(
            app::intent::Navigate{app.session().session ? app::Page::Home : app::Page::Login});
    }
    // The outcome beside the buttons, or under them in a narrow page.
    const bool beside = w >= 420;
    const ImVec2 note_at = beside ? ImVec2{x + 290, y + 12} : ImVec2{x, back_at.max.y + 10};
    if (s.saved_notice) {
        const float a = std::min(*s.saved_notice, 1.6f) / 1.6f;
        p.text(note_at, ui::Align2::left_top(), "✓ Сохранено", proportional(13),
               colors::accent.times(a));
    } else if (s.save_error) {
        p.galley(note_at,
                 wrapped(ui, proportional(12), ellipsize_middle(*s.save_error, 80),
                         beside ? w - 290 : w, 2),
                 colors::warning);
    }
    return back_at.max.y + 16 + (beside ? 0 : 34);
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
    float y = page_title_line(ui, p, x, top + page_frame::kTitleTop, w, "Настройки",
                              settings_scope_line(inst), kHint) +
              14;

    const bool wide = w >= 560;
    y += skin_card(app, ui, p, x, y, w, wide, intents) + 10;

    // ПАМЯТЬ and КАНАЛ side by side keep a wide page within the window.
    const PageFrame f{app, ui, p, s, inst, x, w, cw, wide, wide ? (w - 16) / 2 : w};
    const float memory_h = memory_height(f);
    if (wide) {
        const float row_h = channel_card(f, y, memory_h, intents);
        memory_card(f, y, row_h, intents);
        y += row_h + 10;
    } else {
        memory_card(f, y, memory_h, intents);
        y += memory_h + 10;
        y += channel_card(f, y, 0, intents) + 10;
    }

    // ХРАНИЛИЩЕ; the failure lines take room only when there is a failure.
    y += storage_card(f, y, intents) + 16;

    // ИНФОРМАЦИЯ, in two columns where they fit.
    y += info_card(f, y) + 10;

    // The update toast stands over the page's bottom: the save row can be
    // scrolled above it rather than stay under it.
    const bool toast = app.updates().toast && !app.updates().toast_dismissed;
    scroll.set_content_height(save_row(f, y, intents) - top + (toast ? kUpdateToastRoom : 0));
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
    const std::string dest = ellipsize_middle(app::move_target_text(*s.storage_target), 56);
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
