/*
 * Draws the player's figure from textured quads, and builds the skins tab's preview panel and
 * column of cards around it. The cards work in immediate mode: they show the application's state,
 * and a click appends an intent without changing that state. A single `y` passes by reference
 * through cards and text helpers and moves down as things are drawn, so drawing order is also
 * layout order. What must outlive a frame, such as the preview's angles, a typed path or the card
 * a notice belongs to, is kept in the interface's temporary store.
 */
#include "ui/account/player3d.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/plural.h"
#include "ui/account/format.h"
#include "ui/account/widgets.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/text_field.h"
#include "ui/look/fit.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Align2;
using ui::Color32;
using ui::Rect;

constexpr Color32 kCardFill = Color32::premultiplied(13, 14, 15, 168);
// The page's own greys and accents, so that the skins tab reads like the
// other tabs (its secondary grey once stayed at the darker first one).
constexpr Color32 kCardOutline = colors::outline_dark;
constexpr Color32 kSecondary = colors::muted;
constexpr Color32 kMain = colors::text;
constexpr Color32 kGreen = colors::accent;
constexpr Color32 kOrange = colors::warning;

constexpr float kTau = 2 * std::numbers::pi_v<float>;

void push(std::vector<app::Intent>& intents, app::SkinCommand c) {
    intents.push_back(app::intent::Skin{std::move(c)});
}

// Fetches the preview's angles and zoom, creating them on first use. The reference points into the
// temporary store, so changes made through it last to the next frame.
PreviewView& preview_view(ui::Ui& ui) {
    const ui::Id id = ui::uid("skins_preview_view");
    if (!ui.temp().get<PreviewView>(id)) ui.temp().insert(id, PreviewView{});
    return *ui.temp().get<PreviewView>(id);
}

// A card of the column: the frame goes under the content once its height
// is known.
class Card {
public:
    // Opens a card at `y` and draws its title. From here until the destructor runs, what is drawn
    // on this draw list goes to the upper channel, and `y` has to be advanced past it.
    Card(const ui::Painter& p, float left, float right, float& y, std::string_view title)
        : p_(p), left_(left), right_(right), y_(y), top_(y) {
        ImDrawList* dl = p.draw_list();
        // A draw list cannot be split again while it is split, so one card must be destroyed
        // before the next is made. That is why each card below sits in its own block.
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        y += 18;
        p.text({left + 20, y}, Align2::left_top(), title, proportional(10), kSecondary);
        y += 13 + 12;
    }
    // Adds the bottom padding and draws the frame at the height now known. The frame goes into
    // channel 0, which the merge places under the content although it was drawn last. The caller's
    // `y` ends at the card's lower edge.
    ~Card() {
        y_ += 18;
        ImDrawList* dl = p_.draw_list();
        dl->ChannelsSetCurrent(0);
        const Rect r{{left_, top_}, {right_, y_}};
        p_.rect_filled(r, ui::Radii::same(12), kCardFill);
        p_.rect_stroke(r, ui::Radii::same(12), {1.0f, kCardOutline});
        dl->ChannelsMerge();
    }
    // A copy would run the destructor twice, padding `y` again and merging channels that are
    // already merged.
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Content keeps 20 px from both side edges, which is why the width loses 40.
    float x() const { return left_ + 20; }
    float width() const { return std::max(right_ - left_ - 40, 0.0f); }

private:
    // The painter and `y` are held by reference and must outlive the card.
    const ui::Painter& p_;
    float left_, right_;
    float& y_;
    float top_;
};

// A text at x across a card's inner `width`, moving y below it; broken
// into rows where it is longer, so the card's padding stays clear.
void line(const ui::Painter& p, float x, float& y, float width, std::string_view text,
          const ui::FontId& font, Color32 color) {
    ui::LayoutOptions o;
    // Keeps the wrap width usable when a narrow window leaves the card almost no inner width.
    o.wrap_width = std::max(width, 20.0f);
    const ui::Galley g = ui::Galley::layout(p.fonts()->get(font), font.size, text, o);
    p.galley({x, y}, g, color);
    y += g.size().y;
}

// The places of a two-button row at (x, y) across `available`: side by
// side, or one under the other across the width where they do not fit.
struct ButtonRow {
    Rect first;
    Rect second;
    // The lower of the two buttons, so it holds for both arrangements; callers that leave out the
    // second button use first.max.y instead.
    float bottom() const { return std::max(first.max.y, second.max.y); }
};
// The first button takes 58 % of the width within 120..220 px and the second the rest within
// 76..150. With 260 px available they get about 146 and 106 side by side. With 190 px the minimums
// need 120 + 8 + 76 = 204, so they are stacked at full width.
ButtonRow button_row(float x, float y, float available, float h = 36) {
    const float w = std::max(available - 8, 120.0f);
    const float first = std::clamp(0.58f * w, 120.0f, 220.0f);
    const float second = std::clamp(w - first, 76.0f, 150.0f);
    // Half a pixel of tolerance, so that rounding in the float sums does not stack a pair that
    // fits exactly.
    if (first + 8 + second <= available + 0.5f)
        return {Rect::from_min_size({x, y}, {first, h}),
                Rect::from_min_size({x + first + 8, y}, {second, h})};
    return {Rect::from_min_size({x, y}, {available, h}),
            Rect::from_min_size({x, y + h + 8}, {available, h})};
}

// Places the shared button widget at a given rectangle and returns whether it was clicked. It
// knows nothing of busy states: callers test those after the call, so the button is still drawn.
bool primary(ui::Ui& ui, const Rect& at, std::string_view id, std::string_view label) {
    // The widget is given a size but no position, so the ImGui cursor has to be set first.
    ImGui::SetCursorScreenPos(at.min);
    const ui::Response r = profile_primary_button(ui, id, label, at.width(), at.height());
    if (r.hovered) ui.set_pointer_hand();
    return r.clicked;
}

bool ghost(ui::Ui& ui, const Rect& at, std::string_view id, std::string_view label) {
    ImGui::SetCursorScreenPos(at.min);
    const ui::Response r = profile_ghost_button(ui, id, label, at.width(), at.height());
    if (r.hovered) ui.set_pointer_hand();
    return r.clicked;
}

// A segment of the model switch; returns whether it was clicked.
bool segment(ui::Ui& ui, const ui::Painter& p, const Rect& r, std::string_view key,
             std::string_view label, bool selected) {
    // The interaction is keyed by `key`, the two fades below by `label`, so both must differ
    // between segments.
    const ui::Response resp = ui.interact(r, ui::uid("profile_skin_segment", std::string(key)));
    // A selected segment does not aim for the hover look, so its hover colour fades out as the
    // active one fades in.
    const float h =
        std::clamp(ui.animate_bool(ui::uid("profile_skin_segment_hover", std::string(label)),
                                   resp.hovered && !selected, 0.1f),
                   0.0f, 1.0f);
    const float a =
        std::clamp(ui.animate_bool(ui::uid("profile_skin_segment_active", std::string(label)),
                                   selected, 0.16f),
                   0.0f, 1.0f);
    const Color32 rest = kCardFill;
    const Color32 hover = Color32::premultiplied(21, 22, 24, 192);
    const Color32 active = Color32::premultiplied(13, 50, 20, 58);
    // Hover is mixed over the resting colour first and the active colour over that, so a fully
    // selected segment shows the active fill whatever the hover fade still holds.
    p.rect_filled(r, ui::Radii::same(15), ui::mix(ui::mix(rest, hover, h), active, a));
    p.rect_stroke(r, ui::Radii::same(15),
                  {1.0f, ui::mix(kCardOutline, Color32::premultiplied(61, 220, 90, 255), a)});
    // Selection takes the label all the way to white, hovering only 60 % of the way.
    p.text(r.center(), Align2::center_center(), label, proportional(11),
           ui::mix(kSecondary, Color32::white(), std::max(a, 0.6f * h)));
    if (resp.hovered) ui.set_pointer_hand();
    return resp.clicked;
}

// Text wrapped to `width` at x, moving y below it.
void wrapped_text(const ui::Painter& p, float x, float& y, std::string_view text, float size,
                  float width, Color32 color) {
    ui::LayoutOptions o;
    // The width is used as given, without the lower bound that line() applies.
    o.wrap_width = width;
    const ui::Galley g = ui::Galley::layout(p.fonts()->get(proportional(size)), size, text, o);
    p.galley({x, y}, g, color);
    y += g.size().y;
}

// Which cape card the last action started here belongs to: the picture's
// (upload, delete) or, by default, the subscription's (renewals, also those
// from the reminder).
struct CapeNoticeCard {
    bool picture = false;
};

// The path typed where the desktop's chooser cannot open.
struct PathFieldText {
    std::string text;
};

} // namespace

// Projects the figure into `rect` and paints it quad by quad, clipped to that area. Without a skin
// nothing is drawn.
void player3d_draw(const ui::Painter& painter, const Rect& rect, const SkinParams& params,
                   const player::Pose& pose, float opacity, float zoom) {
    if (!params.skin) return;
    const ui::Painter p = painter.with_clip(rect);
    // The last field tells the model whether there is a cape, so it depends on the texture being
    // present and not on the subscription.
    const player::Params model{params.legacy, params.slim, params.cape.has_value()};
    const auto quads = player::player_quads(
        model, pose, {rect.min.x, rect.min.y, rect.width(), rect.height()}, zoom, opacity);
    ui::Mesh mesh;
    // Two triangles sharing the diagonal from corner 0 to corner 2. The indices fit every quad, so
    // a single mesh is refilled in the loop.
    mesh.indices = {0, 1, 2, 0, 2, 3};
    mesh.vertices.resize(4);
    // No depth is compared here: a later quad paints over an earlier one, so the order from
    // player_quads must be kept.
    for (const player::Quad& q : quads) {
        // Reading the cape relies on cape quads appearing only for a model that was told it has
        // one.
        mesh.texture = q.is_cape ? *params.cape : params.skin;
        const Color32 c = Color32::premultiplied(q.grey, q.grey, q.grey, q.alpha);
        const ImVec2 uv[4] = {
            {q.u_min, q.v_min}, {q.u_max, q.v_min}, {q.u_max, q.v_max}, {q.u_min, q.v_max}};
        for (int k = 0; k < 4; ++k)
            mesh.vertices[k] = {{q.points[k].x, q.points[k].y}, uv[k], c};
        p.mesh(mesh);
    }
}

// Combines the loaded textures with the application's records into what the figure needs. Without
// a skin record both model flags stay false.
SkinParams skin_params(const app::LauncherApp& app, const PlayerTextures& textures) {
    const auto& skin = app.account().skin_info.record;
    SkinParams params;
    // A missing skin becomes null, which player3d_draw takes as nothing to draw.
    params.skin = textures.skin.value_or(nullptr);
    // The figure wears the cape as the servers show it: only while the
    // subscription runs and the picture is not hidden by a moderator.
    const auto& cape = app.capes().cape_info;
    if (cape && cape->subscription_active && cape->moderation != "blocked")
        params.cape = textures.cape;
    params.slim = skin && skin->model == "slim";
    // Skins 32 px high use the older texture layout, which the model has to be told about.
    params.legacy = skin && skin->height == 32;
    return params;
}

// Draws the panel, applies dragging and the wheel to the stored view, then draws the figure with
// it. The returned rectangle is 420 px high in all cases, so the page does not shift while a skin
// loads.
Rect skins_preview_panel(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& painter,
                         ImVec2 at, const PlayerTextures& textures, float width) {
    const Rect panel = Rect::from_min_size(at, {width, 420});
    painter.rect_filled(panel, ui::Radii::same(14), kCardFill);
    painter.rect_stroke(panel, ui::Radii::same(14), {1.0f, kCardOutline});
    PreviewView& view = preview_view(ui);
    const ui::Response r =
        ui.interact(panel, ui::uid("skins_preview"), ui::Sense{true, true, true});
    // Zero movement is ignored, so merely holding the button does not count as touching the view.
    if (r.dragged && (r.drag_delta.x * r.drag_delta.x + r.drag_delta.y * r.drag_delta.y) > 0) {
        view.touched = true;
        // Half a degree per pixel: dragging 100 px to the right lowers the yaw by 50. The yaw may
        // grow without limit, while the pitch is held to -35..55.
        view.yaw += -0.5f * r.drag_delta.x;
        view.pitch = std::clamp(view.pitch + 0.35f * r.drag_delta.y, -35.0f, 55.0f);
    }
    if (r.hovered) {
        // The wheel's notches in points, as a scroll area would move.
        const float dy = r.scroll.y * 50;
        if (std::abs(dy) > 0.01f) {
            view.touched = true;
            // One notch is 50 points, so it multiplies the zoom by 1.13. Multiplying makes a notch
            // feel alike at any zoom, and the clamp holds the result within 0.7..4.
            view.zoom = std::clamp(view.zoom * (1 + 0.0026f * dy), 0.7f, 4.0f);
        }
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // A double click restores the angles and zoom but leaves `touched` as it is.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            view.yaw = 152;
            view.pitch = 5;
            view.zoom = 1;
        }
    }
    // Comes after the gestures, which therefore work on the stored view even while there is no
    // figure to show.
    if (!app.session().session) return panel;
    if (!textures.skin) {
        draw_spinner(ui, panel.center().x, panel.center().y, 16);
        return panel;
    }
    const SkinParams params = skin_params(app, textures);
    const float t = float(ui.time());
    player::Pose pose;
    // Until the user first moves the view, the figure swings 16 degrees to either side over 15 s;
    // afterwards it holds the chosen angle.
    pose.yaw = view.yaw + (view.touched ? 0.0f : 16 * std::sin(kTau * t / 15));
    pose.pitch = view.pitch;
    pose.cape_angle = 6 + 1.2f * std::sin(kTau * t / 5);
    player3d_draw(painter, panel.shrink(18), params, pose, 1.0f, view.zoom);
    // The cape keeps swaying after the idle turn has stopped, so frames are still needed.
    ui.request_repaint();
    return panel;
}

// Lays the cards out from top to bottom between `left` and `right` and returns the y where the
// last one ends. Session and busy checks guard the button actions, and what a click changes
// appears once the application's state does.
float skins_cards(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p, float left,
                  float right, float y, std::vector<app::Intent>& intents) {
    const app::SkinsView& s = app.skins();
    const app::AccountView& acc = app.account();
    const app::CapesView& capes = app.capes();
    const bool session = app.session().session.has_value();
    const auto& skin = acc.skin_info.record;
    {
        Card card(p, left, right, y, "ТЕКУЩИЙ СКИН");
        const float x = card.x(), w = card.width();
        if (!skin) {
            line(p, x, y, w, "Скин не загружен — игроки видят стандартный скин игры",
                 proportional(12), kSecondary);
        } else {
            // The size comes from the uploaded skin's record, but the arm type from the model
            // chosen in the application's state.
            line(p, x, y, w,
                 fmt::format("{}×{}  ·  руки: {}", skin->width, skin->height,
                             s.skin_model == "slim" ? "тонкие" : "обычные"),
                 proportional(13), kMain);
            y += 4;
            line(p, x, y, w, fmt::format("Загружен {}", format_relative_time(skin->uploaded_at)),
                 proportional(11), kSecondary);
        }
        y += 14;
        // The two segments side by side, or one under the other where each
        // would be narrower than 96 px.
        const std::vector<Rect> segs =
            flow({x, y}, w, 2, std::numeric_limits<float>::max(), 96, 30, 8);
        // `selected` is read from the application's state, so a click moves the highlight only
        // after the command has changed skin_model.
        if (segment(ui, p, segs[0], "classic", "Обычные · 4px", s.skin_model == "classic"))
            push(intents, app::skin::SetModel{"classic"});
        if (segment(ui, p, segs[1], "slim", "Тонкие · 3px", s.skin_model == "slim"))
            push(intents, app::skin::SetModel{"slim"});
        y = segs[1].max.y + 14;
        const bool busy = s.upload_busy;
        const ButtonRow skin_row = button_row(x, y, w);
        // The button is called first in the condition because that call also draws it. With `busy`
        // or `session` in front, && would skip the call and the button would vanish.
        if (primary(ui, skin_row.first, "skin_upload", busy ? "Загрузка…" : "Загрузить PNG") &&
            !busy && session) {
            push(intents, app::skin::Upload{});
        }
        // Here the test does come first on purpose: without a skin, or during an upload or
        // deletion, the delete button is not drawn at all.
        const bool removable = skin && !busy && !s.delete_busy;
        if (removable && ghost(ui, skin_row.second, "skin_delete", "Удалить") && session)
            push(intents, app::skin::Delete{});
        // A stacked delete button counts towards the height only when it was drawn; otherwise an
        // empty row would be left.
        y = (removable ? skin_row.bottom() : skin_row.first.max.y) + 6;
        if (s.picker_unavailable) {
            // The chooser cannot open here: the path is typed instead.
            const ui::Id field_id = ui::uid("skin_path_text");
            // The field edits this string in place, so it has to exist before the call and survive
            // between frames.
            if (!ui.temp().get<PathFieldText>(field_id))
                ui.temp().insert(field_id, PathFieldText{});
            auto& field = *ui.temp().get<PathFieldText>(field_id);
            ui::TextFieldOptions o;
            o.hint = "Путь к PNG-файлу";
            o.font = monospace(12);
            const ButtonRow path_row = button_row(x, y, w, 30);
            auto f = ui::text_field(ui, ui::uid("skin_path_field"), field.text, path_row.first, o);
            // The button or submitting the field starts the upload. The text field was already
            // drawn above, so || cannot skip it, and an empty path sends nothing.
            if ((ghost(ui, path_row.second, "skin_path_upload", "Загрузить") || f.submitted) &&
                !field.text.empty() && !busy && session) {
                push(intents, app::skin::Upload{std::filesystem::path(field.text)});
            }
            y = path_row.bottom() + 6;
        }
        line(p, x, y, w, "Требования: PNG 64×64 или 64×32, не больше 64 КБ", proportional(11),
             kSecondary);
    }
    y += 14;
    if (capes.cape_info) {
        const CapeInfo& cape = *capes.cape_info;
        // The section's one notice goes to the card whose action it
        // answers: "Плащ обновлён" under "Не оформлена" read as if the
        // subscription had changed.
        const ui::Id notice_card_id = ui::uid("cape_notice_card");
        // Read once before both cards, so that they agree within a frame and the notice shows in
        // one of them. With nothing stored it goes to the subscription card.
        const bool picture_notice = ui.temp().get_or(notice_card_id, CapeNoticeCard{}).picture;
        {
            Card card(p, left, right, y, "ПОДПИСКА НА ПЛАЩ");
            const float x = card.x(), w = card.width();
            if (cape.subscription_active) {
                line(p, x, y, w,
                     fmt::format("Активна · осталось {} дн.", cape.days_left.value_or(0)),
                     proportional(13), kGreen);
            } else if (cape.expires_at) {
                // An expiry date without an active subscription means it ran out; without a date
                // there was no term to speak of.
                line(p, x, y, w, "Истекла — плащ снят на всех серверах", proportional(13), kOrange);
            } else {
                line(p, x, y, w, "Не оформлена", proportional(13), kSecondary);
            }
            y += 4;
            wrapped_text(
                p, x, y,
                "30 дней, действует сразу на всех серверах. Продление прибавляется к остатку — "
                "оплаченные дни не сгорают.",
                11, w, kSecondary);
            y += 14;
            const ButtonRow buy = button_row(x, y, w);
            // A rouble order under way says so on its own button.
            const bool ordering = capes.cape_busy && capes.cape_notice &&
                                  capes.cape_notice->kind == app::SectionNotice::Kind::Progress;
            const std::string rub =
                ordering
                    ? std::string(app::kCapeReminderPreparing)
                    : fmt::format("{} · {} руб", cape.subscription_active ? "Продлить" : "Оформить",
                                  cape.price_rub);
            if (primary(ui, buy.first, "cape_buy_rub", rub) && !capes.cape_busy && session) {
                intents.push_back(app::intent::OrderCapeRub{});
                // Records which card the coming answer belongs to. `picture_notice` was read
                // above, so this takes effect on the next frame.
                ui.temp().insert(notice_card_id, CapeNoticeCard{false});
            }
            const std::string vispa =
                cape.price_vispa <= 0 ? std::string("За виспы") : vispa_amount(cape.price_vispa);
            // As with the rouble button, the call comes first so that the button stays drawn while
            // it is inert.
            if (ghost(ui, buy.second, "cape_buy_vispa", vispa) && !capes.cape_busy && session) {
                intents.push_back(app::intent::RenewCapeVispa{});
                ui.temp().insert(notice_card_id, CapeNoticeCard{false});
            }
            y = buy.bottom();
            // While the order gets ready its button says so: once is enough.
            if (auto text = app::notice_text(capes.cape_notice);
                text && !picture_notice && !ordering) {
                y += 8;
                line(p, x, y, w, *text, proportional(11), kSecondary);
            }
        }
        y += 14;
        {
            Card card(p, left, right, y, "КАРТИНКА ПЛАЩА");
            const float x = card.x(), w = card.width();
            if (cape.moderation != "blocked") {
                if (cape.has_cape) {
                    line(p, x, y, w, fmt::format("{}×{}", cape.width, cape.height),
                         proportional(13), kMain);
                    y += 4;
                    line(p, x, y, w,
                         fmt::format("Загружена {}", format_relative_time(cape.uploaded_at)),
                         proportional(11), kSecondary);
                } else {
                    line(p, x, y, w, "Картинка не загружена", proportional(12), kSecondary);
                }
            } else {
                line(p, x, y, w, "Плащ скрыт модератором", proportional(13), kOrange);
                // The reason is optional, and its line takes up space only when there is one.
                if (cape.blocked_reason) {
                    y += 2;
                    line(p, x, y, w, fmt::format("Причина: {}", *cape.blocked_reason),
                         proportional(11), kSecondary);
                }
                y += 2;
                // The subscription card says whether it runs; an ended one
                // has no term going on.
                wrapped_text(p, x, y,
                             cape.subscription_active
                                 ? "Срок подписки продолжает идти. Загрузите другую картинку — "
                                   "блокировка снимется."
                                 : "Загрузите другую картинку — блокировка снимется.",
                             11, w, kSecondary);
            }
            y += 14;
            const bool busy = capes.cape_busy;
            // Only an upload says "Загрузка…": an order or a renewal under
            // way leaves the button inert but does not claim a picture is
            // going up.
            const bool uploading = busy && capes.cape_action == app::CapeAction::Updated;
            const ButtonRow picture_row = button_row(x, y, w);
            if (primary(ui, picture_row.first, "cape_upload",
                        uploading ? "Загрузка…" : "Загрузить PNG") &&
                !busy && session) {
                push(intents, app::skin::UploadCape{});
                ui.temp().insert(notice_card_id, CapeNoticeCard{true});
            }
            // Deleting needs a stored picture and no cape action under way, else the button is
            // left out and the row below moves up.
            const bool removable = !busy && cape.has_cape;
            if (removable && ghost(ui, picture_row.second, "cape_delete", "Удалить") && session) {
                push(intents, app::skin::DeleteCape{});
                // Sends the answer to the picture card, where the button that caused it is.
                ui.temp().insert(notice_card_id, CapeNoticeCard{true});
            }
            y = (removable ? picture_row.bottom() : picture_row.first.max.y) + 6;
            line(p, x, y, w,
                 "Требования: PNG 64×32 (или 128×64, 256×128, 512×256), не больше 64 КБ",
                 proportional(11), kSecondary);
            // The counterpart of the test in the subscription card: opposite values of
            // `picture_notice` keep the same notice from appearing twice.
            if (auto text = app::notice_text(capes.cape_notice); text && picture_notice) {
                y += 8;
                line(p, x, y, w, *text, proportional(11), kSecondary);
            }
        }
    } else {
        Card card(p, left, right, y, "ПЛАЩ");
        const float x = card.x(), w = card.width();
        // Without cape information, busy means the state is still being read. Otherwise the
        // reading failed and a retry is offered.
        if (capes.cape_busy) {
            line(p, x, y, w, "Читаем состояние…", proportional(12), kSecondary);
        } else {
            line(p, x, y, w, "Не удалось получить состояние подписки.", proportional(12),
                 kSecondary);
            y += 10;
            if (ghost(ui, Rect::from_min_size({x, y}, {std::min(140.0f, w), 34}), "cape_retry",
                      "Повторить"))
                intents.push_back(app::intent::RetryCapeInfo{});
            // ghost() draws at a fixed place and does not move `y`, so the button's 34 px are
            // added by hand before the card closes.
            y += 34;
        }
    }
    // The last card's block has ended by now, so its destructor has already added the bottom
    // padding to `y`.
    return y;
}

} // namespace ezu
