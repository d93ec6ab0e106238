/*
 * Draws two pages in immediate mode: a scrolling home page with a hero panel and the server grid,
 * and a catalogue page with a fixed search line above a filtered grid. The app state is read
 * through a const reference, and what the player does goes out as intents appended to a vector.
 * What must outlast a frame sits in ServerPages (query, source of the opened page, content
 * requests) or in the UI's storage, under ids made from the instance id. Drawing a card also
 * queues its preview if that is due, so pictures turn up in later frames. The scroll height is set
 * last, because it comes from the height that the grid functions return.
 */
#include "ui/catalogue/home_page.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "app/view/messages.h"
#include "core/plural.h"
#include "model/paths.h"
#include "ui/catalogue/server_cards.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/backdrop.h"
#include "ui/look/names.h"
#include "ui/look/page_frame.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;

// Premultiplied colours: the channels already carry the alpha, so 13 at alpha 168 stands for about
// 20 at full opacity. When changing an alpha here, scale the channels with it.
constexpr Color32 kPanelFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kPanelHoverFill = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kPanelOutline = Color32::premultiplied(5, 6, 7, 156);
constexpr Color32 kBannerGround = Color32::hex(0x0E1011);
constexpr Color32 kMonogramHalo = Color32::premultiplied(8, 31, 12, 36);
constexpr Color32 kOnAccent = Color32::hex(0x06150C);
constexpr Color32 kHint = colors::hint;
constexpr Color32 kSearchFill = Color32::premultiplied(8, 9, 10, 210);
constexpr Color32 kSearchEdge = Color32::hex(0x737B80);

constexpr ui::Align2 kRightBottom{ui::Align::Max, ui::Align::Max};

// Each channel times f, no colour-space conversion (the corner note).
Color32 scaled(Color32 c, float f) {
    // The alpha comes from f alone and the input's own alpha is ignored, so this suits opaque
    // colours. f must stay within 0 to 1, since a float that doesn't fit uint8_t has no defined
    // conversion. With f = 0.5 a channel of 100 becomes 50 and the alpha 127.
    return Color32::premultiplied(uint8_t(float(c.r) * f), uint8_t(float(c.g) * f),
                                  uint8_t(float(c.b) * f), uint8_t(255 * f));
}

void paint_banner(const ui::Painter& p, const ui::Rect& b, const ui::RemoteTexture& tex) {
    // The UV window is worked out from the picture's size and the box's size, with the box height
    // held to at least 1 so that a collapsed box doesn't pass zero. tex.texture is dereferenced
    // unchecked, so it must be set.
    const ui::CoverUv uv = ui::cover_uv(float(tex.texture->width()), float(tex.texture->height()),
                                        b.width(), std::max(b.height(), 1.0f));
    p.rect_textured(b, {14, 14, 0, 0}, tex.texture->id(), {{uv.u0, uv.v0}, {uv.u1, uv.v1}},
                    Color32::white());
}

void paint_monogram(const ui::Painter& p, const ui::Rect& b, std::string_view name,
                    float halo_radius, float size) {
    // Takes the same box and corner radii as paint_banner, so a card's layout is the same with or
    // without a picture. The halo goes down before the letters, which would otherwise be tinted by
    // it.
    p.rect_filled(b, {14, 14, 0, 0}, kBannerGround);
    p.circle_filled(b.center(), halo_radius, kMonogramHalo);
    p.text(b.center(), ui::Align2::center_center(), monogram(name), proportional(size),
           colors::accent);
}

// The defaults are the catalogue card's look. home_card fills this by position, so reordering or
// inserting fields changes its pill without a compile error wherever the types still convert.
struct PillStyle {
    float size = 11;
    // Added to the text width for the whole pill, not per side. It has to exceed text_x, and the
    // difference is the room right of the text: 33 - 24 = 9.
    float pad_w = 33;
    float pad_h = 9;
    float dot_x = 13;
    float text_x = 24;
    // Used for a status that is neither online nor offline.
    Color32 checking = colors::detail;
    bool halo = false;
};

// The status pill with its bottom-right corner at `corner`.
void paint_status_pill(ui::Ui& ui, const ui::Painter& p, ImVec2 corner, const ServerStatus* status,
                       const PillStyle& style) {
    // status may be null, which is what status_of gives for a server with no recorded status.
    const StatusPillText pill = status_pill_text(status);
    const Color32 c = pill.kind == PillKind::Online    ? colors::accent
                      : pill.kind == PillKind::Offline ? colors::warning
                                                       : style.checking;
    const ui::FontId font = proportional(style.size);
    // The text is measured first because the pill is anchored at its right end and grows
    // leftwards. With the default style a text 40 wide gives a pill 73 wide, with the text running
    // from 24 to 64.
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, pill.text);
    const ImVec2 size{g.size().x + style.pad_w, g.size().y + style.pad_h};
    const ui::Rect r{corner - size, corner};
    const float cy = r.center().y;
    p.rect_filled(r, ui::Radii::same(size.y / 2), Color32::premultiplied(0, 0, 0, 175));
    p.rect_stroke(r, ui::Radii::same(size.y / 2), {1.0f, c.at_alpha(120)});
    // Painted before the dot so that the dot stays crisp on top of its halo.
    if (style.halo && pill.kind == PillKind::Online)
        p.circle_filled({r.min.x + style.dot_x, cy}, 7.5f, c.at_alpha(60));
    p.circle_filled({r.min.x + style.dot_x, cy}, 4, c);
    p.text({r.min.x + style.text_x, cy}, ui::Align2::left_center(), pill.text, font, colors::text);
}

const ServerStatus* status_of(const app::LauncherApp& app, const std::string& id) {
    // The result points into the app's status map, so use it within the frame and don't store it.
    // Null means that the map has no entry for this id.
    const auto it = app.instances().server_status.find(id);
    return it == app.instances().server_status.end() ? nullptr : &it->second;
}

// A ghost button painted at a fixed place; true when clicked.
bool placed_ghost_button(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r, ui::Id id,
                         std::string_view caption, const Backdrop* backdrop) {
    // Reports pointer clicks and nothing else. Callers that want keyboard use register the id as
    // focusable and test keyboard_activated themselves.
    const ui::Response resp = ui.interact(r, id, ui::Sense::click_only());
    // Pressed is tested first because a held button is normally hovered too, and would otherwise
    // keep its hover look.
    const GhostState state = resp.pressed   ? GhostState::Pressed
                             : resp.hovered ? GhostState::Hovered
                                            : GhostState::Normal;
    paint_ghost_button(p, r, caption, backdrop, state);
    if (resp.hovered) ui.set_pointer_hand();
    return resp.clicked;
}

// ---- Home -------------------------------------------------------------------

// What lies under a card: glints from its banner's edges, else a soft glow
// while hovered, and a shadow that deepens with the hover amount t.
void card_glow(const ui::Painter& glow, const ui::Rect& r,
               const std::optional<ui::RemoteTexture>& tex, float spread, float glint_base,
               float shadow_dy, float shadow_alpha, float t) {
    // With a banner the glints show even at rest and grow with the hover: a glint_base of 0.7
    // gives 0.7 at t = 0, 0.85 at t = 0.5 and 1 at t = 1. Without a banner nothing is painted at
    // rest.
    if (tex)
        paint_card_glints(glow, r, tex->edges, spread, glint_base + (1 - glint_base) * t, 14);
    else if (t > 0.01f)
        paint_soft_glow(glow, r, ui::Radii::same(14), spread, 0.6f * t);
    // The shadow lies under the card, so callers must paint the panel after this call. Its alpha
    // follows t: 90 at half hover gives 45.
    if (t > 0.01f)
        glow.rect_filled(r.translate({0, shadow_dy}), ui::Radii::same(14),
                         Color32::premultiplied(0, 0, 0, ui::u8(shadow_alpha * t)));
}

// Returns the card as drawn (lifted by the hover).
ui::Rect home_card(const app::LauncherApp& app, ui::Ui& ui, const ServerPages& pages,
                   const ui::Painter& p, const ui::Rect& c, const InstanceInfo& inst,
                   bool hovered) {
    // server_preview also queues a preview request when one is due, so being drawn is what makes a
    // card load its content.
    const std::optional<ui::RemoteTexture> tex =
        banner_texture(app, ui, pages, inst, server_preview(app, pages, inst.id));
    const ServerStatus* status = status_of(app, inst.id);
    // Keyed by the instance and not by its place in the grid, so a running hover stays with its
    // server when the order changes.
    const float t =
        ui.animate_value(instance_uid("card_v2", inst.id), hovered ? 1.0f : 0.0f, 0.15f);
    // The caller tests the pointer against the unlifted c. Testing the lifted l instead would make
    // the card flicker at its lower edge: it would rise away from the pointer, lose the hover, and
    // drop back under it.
    const ui::Rect l = c.translate({0, -5 * t});
    // The banner height of 140 is repeated in home_server_grid, where the card's banner part is
    // handed to the server page. Change both together.
    const ui::Rect b{l.min, {l.max.x, l.min.y + 140}};

    // The glow reaches outside the card, so it gets a wider clip of its own: 26 covers the 18 of
    // spread and the 8 of shadow drop, even added together.
    card_glow(p.with_clip(l.expand(26)), l, tex, 18, 0.7f, 8, 90, t);

    p.rect_filled(l, ui::Radii::same(14), ui::mix(kPanelFill, kPanelHoverFill, std::min(t, 1.0f)));
    p.rect_stroke(
        l, ui::Radii::same(14),
        ui::Stroke{1.0f, ui::mix(kPanelOutline, colors::accent, std::min(0.4f * t, 1.0f))});

    const std::string name = instance_display_name(inst);
    if (tex)
        paint_banner(p, b, *tex);
    else
        paint_monogram(p, b, name, 40, 42);
    if (inst.official)
        official_badge(ui, p, {{l.max.x - 32, l.min.y + 10}, {l.max.x - 10, l.min.y + 32}});
    // Values in PillStyle's field order: size, pad_w, pad_h, dot_x, text_x, checking, halo.
    paint_status_pill(ui, p, {l.max.x - 12, b.max.y - 10}, status,
                      {11.5f, 36, 10, 14, 26, Color32::premultiplied(161, 161, 161, 200), true});

    p.galley({l.min.x + 16, b.max.y + 14},
             card_text_fit(ui, home_card_title(name), proportional(15), l.width() - 32),
             Color32::white());
    p.text({l.min.x + 16, b.max.y + 36}, ui::Align2::left_top(), version_line(inst),
           proportional(11), colors::muted);

    // One corner serves two notes. The "open" hint takes it over as soon as the hover passes 0.05,
    // and the play state returns when the hover has faded. A play_state other than the two tested
    // leaves the corner empty at rest.
    const ImVec2 note{l.max.x - 16, l.max.y - 14};
    if (t > 0.05f) {
        // Fully opaque once the hover has settled: at 86 % it read too faint.
        p.text(note, kRightBottom, "ОТКРЫТЬ →", proportional(11),
               scaled(colors::accent, std::min(t, 1.0f)));
    } else if (inst.play_state == "premiere" || inst.play_state == "closed") {
        const bool premiere = inst.play_state == "premiere";
        const Color32 col = premiere ? colors::premiere : colors::warning;
        // The dot is placed from the rectangle the text really took, since the two captions differ
        // in length and are aligned to the right.
        const ui::Rect r = p.text(note, kRightBottom, premiere ? "Премьера" : "Тех. работы",
                                  proportional(11), col);
        const ImVec2 dot{r.min.x - 12, r.center().y};
        p.circle_filled(dot, 8.8f, col.at_alpha(40));
        p.circle_filled(dot, 4, col);
    }
    return l;
}

// The eight loading dots around (cx, cy).
void loading_dots(ui::Ui& ui, const ui::Painter& p, ImVec2 centre) {
    const double t = ui.time();
    for (int k = 0; k < 8; ++k) {
        // Eight dots 45 degrees apart, turning 4.5 radians per unit of ui.time(), which is a full
        // turn in about 1.4 units.
        const double a = 4.5 * t + k * std::numbers::pi / 4;
        // Alpha climbs from 30 for the first dot to 222 for the last (30 + 192.5, cut to a whole
        // number). The brightest dot has the largest angle and so leads the rotation, with the
        // others fading behind it.
        const auto alpha = uint8_t(30 + 27.5 * k);
        p.circle_filled({centre.x + 11 * float(std::cos(a)), centre.y + 11 * float(std::sin(a))}, 2,
                        colors::accent.at_alpha(alpha));
    }
}

void loading_panel(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r) {
    paint_rounded_panel(p, r, ui::Radii::same(14), nullptr, panel_style::inset);
    const ImVec2 c = r.center();
    loading_dots(ui, p, {c.x, c.y - 12});
    p.text({c.x, c.y + 22}, ui::Align2::center_center(), "Загружаем серверы…", proportional(13),
           colors::detail);
    // Each drawn frame asks for the next one. Without this the dots would stand still until
    // something else caused a repaint.
    ui.request_repaint();
}

// The failed list fetch: what went wrong in the player's words, the raw
// line behind "Подробнее" (a code means nothing to most players, but helps
// whoever they ask), and a retry.
void failure_panel(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r, const Backdrop* backdrop,
                   std::string_view shown, std::string_view raw, std::string_view id_prefix,
                   std::vector<app::Intent>& intents) {
    paint_rounded_panel(p, r, ui::Radii::same(14), backdrop, panel_style::card);
    // The bar is the panel's own rounded shape cut to its top 4 px, so it
    // bends with the corners instead of standing out of them.
    p.with_clip({r.min, {r.max.x, r.min.y + 4}})
        .rect_filled(r.shrink(1), ui::Radii::same(13), colors::warning);
    p.text({r.min.x + 24, r.min.y + 26}, ui::Align2::left_top(), "Не удалось загрузить серверы",
           proportional(15), colors::text);
    // 24 of margin on both sides, with a floor of 40 so that a very narrow panel doesn't ask for a
    // zero or negative text width.
    const float text_w = std::max(r.width() - 48, 40.0f);
    const ui::Galley g = card_text_fit(ui, shown, proportional(12), text_w);
    if (!g.empty()) p.galley({r.min.x + 24, r.min.y + 52}, g, colors::detail);
    const std::string detail = first_error_line(raw);
    // The link appears when there is a raw line that says something other than the message above
    // it. Otherwise unfolding would show nothing new.
    if (!raw.empty() && detail != shown) {
        const ui::Id unfold_id = ui::uid(id_prefix, "detail_unfolded");
        // The fold state lives in the UI's temporary storage, folded by default. Its id comes from
        // id_prefix, so the home and catalogue panels unfold separately.
        const bool unfolded = ui.temp().get_or<bool>(unfold_id, false);
        const ui::FontId link_font = proportional(11);
        const char* link_text = unfolded ? "Скрыть" : "Подробнее";
        // Laid out before painting, because the click area must be known to find the hover and the
        // hover picks the text colour. The extra 4 around it widens the click area, not the text.
        const ui::Rect link =
            ui::Galley::layout(ui.font(link_font), link_font.size, link_text)
                .rect_at({r.max.x - 24, r.max.y - 38}, ui::Align2::right_center());
        const ui::Id link_id = ui::uid(id_prefix, "detail");
        const ui::Response lr = ui.interact(link.expand(4), link_id, ui::Sense::click_only());
        ui.focusable(link_id);
        p.text(link.min, ui::Align2::left_top(), link_text, link_font,
               lr.hovered ? colors::text : colors::detail);
        if (lr.hovered) ui.set_pointer_hand();
        // unfolded was read earlier in this frame, so the flip shows from the next frame on.
        if (lr.clicked || ui::keyboard_activated(ui, link_id))
            ui.temp().insert(unfold_id, !unfolded);
        if (unfolded) {
            const ui::Galley d = card_text_fit(ui, detail, monospace(11), text_w);
            // Sits between the message at 52 and the button. In a panel 156 high the button starts
            // at 100, so this offset and the callers' panel height depend on each other.
            p.galley({r.min.x + 24, r.min.y + 72}, d, colors::detail);
        }
    }
    const ui::Rect button = ui::Rect::from_min_size({r.min.x + 24, r.max.y - 56}, {132, 36});
    const ui::Id id = ui::uid(id_prefix);
    ui.focusable(id);
    // Keep the button call on the left of the ||. It also paints the button, and would be skipped
    // on the frame of a key press if the keyboard test came first.
    if (placed_ghost_button(ui, p, button, id, "Повторить", backdrop) ||
        ui::keyboard_activated(ui, id))
        intents.push_back(app::intent::RetryInstances{});
}

// Returns the height the grid or its state panel took.
float home_server_grid(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                       const ui::Painter& p, const Backdrop* backdrop, ImVec2 at, float width,
                       std::vector<app::Intent>& intents) {
    // The heights returned below include this 26, because the caller adds them to the y it passed
    // in.
    at.y += 26;
    // Servers already in the list win over the loading and error states, so they stay on screen
    // while either is set. Loading is tested before the error, so a retry under way shows the dots
    // even if the old error is still stored.
    if (app.instances().list.empty()) {
        if (app.instances().loading) {
            loading_panel(ui, p, ui::Rect::from_min_size(at, {width, 140}));
            return 26 + 140;
        }
        if (app.instances().error) {
            failure_panel(ui, p, ui::Rect::from_min_size(at, {width, 156}), backdrop,
                          app.instances().error_shown.value_or("Сетевая ошибка"),
                          *app.instances().error, "home_retry", intents);
            return 26 + 156;
        }
        const ui::Rect r = ui::Rect::from_min_size(at, {width, 120});
        p.rect_filled(r, ui::Radii::same(14), kPanelFill);
        p.rect_stroke(r, ui::Radii::same(14), {1.0f, kPanelOutline});
        const ImVec2 c = r.center();
        p.text({c.x, c.y - 12}, ui::Align2::center_center(), "Серверов пока нет", proportional(15),
               Color32::white());
        p.text({c.x, c.y + 14}, ui::Align2::center_center(), empty_list_hint(), proportional(11),
               colors::muted);
        return 26 + 120;
    }
    const std::vector<InstanceInfo> sorted = home_order(app.instances().list);
    const HomeGrid grid = home_grid(width, sorted.size());
    // Points into sorted, which must therefore outlive it and stay unchanged after the loop.
    const std::string* clicked = nullptr;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const InstanceInfo& inst = sorted[i];
        // Column and row are animated as fractions, so cards glide to their new slots when the
        // order or column count changes. Card 5 sits at column 2, row 1 in three columns, and
        // moves to column 1, row 2 in two.
        const float col = ui.animate_value(instance_uid("grid_col", inst.id),
                                           float(int(i) % grid.columns), 0.28f);
        const float row = ui.animate_value(instance_uid("grid_row", inst.id),
                                           float(int(i) / grid.columns), 0.28f);
        // kHomeRowPitch is the full step from one row's top to the next, while the column step is
        // the card width plus the gap.
        const ui::Rect card = ui::Rect::from_min_size(
            {at.x + col * (grid.card_width + kHomeGap), at.y + row * kHomeRowPitch},
            {grid.card_width, kHomeCardHeight});
        const ui::Id id = instance_uid("grid_click", inst.id);
        // Must come before home_card, which needs the hover result to draw the lift.
        const ui::Response r = ui.interact(card, id, ui::Sense::click_only());
        ui.focusable(id);
        const ui::Rect drawn = home_card(app, ui, pages, p, card, inst, r.hovered);
        if (r.hovered) ui.set_pointer_hand();
        if (r.clicked || ui::keyboard_activated(ui, id)) {
            clicked = &inst.id;
            // The server page grows out of this card, and "Назад" comes
            // back here.
            pages.opened_from_catalogue.reset();
            // Stores the card as lifted on this frame, so the place handed over matches what the
            // player sees.
            pages.detail_source =
                DetailSource{inst.id, drawn, {drawn.min, {drawn.max.x, drawn.min.y + 140}}};
        }
    }
    // Pushed once after the loop, so the rest of the grid is still drawn in the frame of the
    // click. If two cards were activated in one frame, the later one wins.
    if (clicked) intents.push_back(app::intent::OpenServer{*clicked});
    return 26 + grid.height + 26;
}

} // namespace

ui::Id instance_uid(std::string_view prefix, const std::string& id) {
    // The prefix keeps a card's several ids apart (hover, column, row, click). Reusing one prefix
    // for two purposes, or equal name parts for two servers, would make them share UI state.
    return ui::uid(prefix, instance_name_part(id));
}

void ask_content(const app::LauncherApp& app, const ServerPages& pages, ContentKind kind,
                 const std::string& id) {
    // Nothing is fetched here: the request is only noted in wants. That list can be appended to
    // through a const ServerPages, which lets the card functions take pages as const and still ask
    // for content.
    if (app.content().due(kind, id, app.clock().now())) pages.wants.content.emplace_back(kind, id);
}

PreviewData server_preview(const app::LauncherApp& app, const ServerPages& pages,
                           const std::string& id) {
    // Asks first, then returns what the store gives right now. The caller draws with that and gets
    // newer content on a later frame.
    ask_content(app, pages, ContentKind::Preview, id);
    return app.content().preview_of(id);
}

std::optional<ui::RemoteTexture> banner_texture(const app::LauncherApp& app, ui::Ui& ui,
                                                const ServerPages& pages, const InstanceInfo& inst,
                                                const PreviewData& preview) {
    // With no image store the cards fall back to their monograms.
    if (!pages.images) return std::nullopt;
    const std::string key_id = instance_name_part(inst.id);
    // The preview's banner is preferred to the one in the server list. updated_at is part of the
    // key, so a changed preview asks under a new name, say banner-alpha-v8 after banner-alpha-v7,
    // and doesn't match the earlier picture.
    if (!preview.banner_url.empty())
        return pages.images->texture(ui.textures(),
                                     app::content_picture_url(app, preview.banner_url),
                                     fmt::format("banner-{}-v{}", key_id, preview.updated_at));
    if (inst.banner)
        return pages.images->texture(ui.textures(),
                                     app::content_file_url(app, inst.id, *inst.banner),
                                     fmt::format("banner-{}-{}", key_id, *inst.banner));
    return std::nullopt;
}

void home_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
               const Backdrop* backdrop, const ui::Rect& area, std::vector<app::Intent>& intents) {
    ui::ScrollArea scroll(ui, ui::uid("home_scroll"), area);
    const ui::Painter p = scroll.painter();
    // Every y below starts from this origin, and the final height subtracts it again, so the
    // result doesn't depend on the scroll position.
    const ImVec2 origin = scroll.content_origin();
    const float left = area.min.x + 28;
    const float width = std::max(area.width() - 56, 0.0f);
    // The hero stands where the other pages have their title line.
    float y = origin.y + page_frame::kTitleTop;

    const ui::Rect header = ui::Rect::from_min_size({left, y}, {width, 200});
    p.rect_filled(header, ui::Radii::same(18), kPanelFill);
    p.rect_stroke(header, ui::Radii::same(18), {1.0f, kPanelOutline});
    const float tx = header.min.x + 36;
    p.text({tx, header.min.y + 38}, ui::Align2::left_top(), "quorvel", proportional(54),
           Color32::white());
    p.text({tx, header.min.y + 92}, ui::Align2::left_top(), "ПРОЕКТ", proportional(16),
           colors::accent);
    // The 36 of inner margin on both sides, again with a floor of 40 for narrow windows.
    const float w = std::max(header.width() - 72, 40.0f);
    const ui::Galley line1 =
        card_text_fit(ui, "Открытая платформа Minecraft-серверов", proportional(15), w);
    if (!line1.empty()) p.galley({tx, header.min.y + 128}, line1, colors::muted);
    // No count before the list has come: "0 серверов" while it loads or
    // after it failed would say there are none.
    const ui::Galley line2 =
        card_text_fit(ui, home_header_line(app.instances()), proportional(12), w);
    if (!line2.empty()) p.galley({tx, header.min.y + 152}, line2, colors::muted);
    y = header.max.y + 28;

    const ui::Rect section = ui::Rect::from_min_size({left, y}, {width, 28});
    p.text({section.min.x, section.center().y}, ui::Align2::left_center(), "Серверы платформы",
           proportional(18), Color32::white());
    // The way to the whole catalogue, at the section's right end.
    const ui::FontId link_font = proportional(13);
    const ui::Rect link_text =
        ui::Galley::layout(ui.font(link_font), link_font.size, "Каталог →")
            .rect_at({section.max.x, section.center().y}, ui::Align2::right_center());
    const ui::Id link_id = ui::uid("home_catalogue_link");
    const ui::Response link = ui.interact(link_text.expand(4), link_id, ui::Sense::click_only());
    ui.focusable(link_id);
    p.text({section.max.x, section.center().y}, ui::Align2::right_center(), "Каталог →", link_font,
           link.hovered ? colors::accent_hover : colors::accent);
    if (link.hovered) ui.set_pointer_hand();
    if (link.clicked || ui::keyboard_activated(ui, link_id))
        intents.push_back(app::intent::Navigate{app::Page::Catalogue});
    y = section.max.y + 14;

    y += home_server_grid(app, ui, pages, p, backdrop, {left, y}, width, intents);
    y += 40;
    // Has to follow the grid, whose height depends on the state shown and the number of rows.
    scroll.set_content_height(y - origin.y);
}

// ---- Catalogue ----------------------------------------------------------------

namespace {

// One catalogue card; true when its connect button was pressed.
bool catalogue_card(const app::LauncherApp& app, ui::Ui& ui, const ServerPages& pages,
                    const ui::Painter& p, const ui::Rect& r0, const InstanceInfo& inst,
                    const InstanceInfo* active) {
    // The card itself senses hover and no clicks; connecting is left to the button. As on the home
    // page, the test uses the unlifted rectangle r0.
    const ui::Response hover =
        ui.interact(r0, instance_uid("browser_card", inst.id), ui::Sense::hover());
    const float t = ui.animate_value(instance_uid("browser_card_hover", inst.id),
                                     hover.hovered ? 1.0f : 0.0f, 0.15f);
    const ui::Rect r = r0.translate({0, -4 * t});
    const std::optional<ui::RemoteTexture> tex =
        banner_texture(app, ui, pages, inst, server_preview(app, pages, inst.id));
    const ui::Rect b{r.min, {r.max.x, r.min.y + 118}};

    card_glow(p.with_clip(r.expand(24)), r, tex, 16, 0.65f, 7, 80, t);
    p.rect_filled(r, ui::Radii::same(14), ui::mix(kPanelFill, kPanelHoverFill, t));
    p.rect_stroke(r, ui::Radii::same(14),
                  ui::Stroke{1.0f, ui::mix(kPanelOutline, colors::accent, 0.4f * t)});

    const std::string name = instance_display_name(inst);
    if (tex)
        paint_banner(p, b, *tex);
    else
        paint_monogram(p, b, name, 34, 36);
    if (inst.official)
        official_badge(ui, p, {{r.max.x - 32, r.min.y + 10}, {r.max.x - 10, r.min.y + 32}});
    // An empty PillStyle means the defaults: smaller text than on the home card and no halo.
    paint_status_pill(ui, p, {r.max.x - 12, b.max.y - 10}, status_of(app, inst.id), {});

    const ui::Galley title = card_text_fit(ui, name, proportional(15), r0.width() - 32);
    p.galley({r.min.x + 16, b.max.y + 10}, title, colors::text);
    p.text({r.min.x + 16, b.max.y + 32}, ui::Align2::left_top(), version_line(inst),
           proportional(11), colors::muted);

    // active may be null, in which case no card is marked as active.
    const bool is_active = active && active->id == inst.id;
    // Built from the lifted r, so the button's click area rises together with the card.
    const ui::Rect button{{r.max.x - 134, r.max.y - 42}, {r.max.x - 16, r.max.y - 14}};
    const ui::Id id = instance_uid("connect", inst.id);
    // The active server's button is a label: it senses hover alone, takes no keyboard focus and,
    // by the early return below, can't be chosen again.
    const ui::Response br =
        ui.interact(button, id, is_active ? ui::Sense::hover() : ui::Sense::click_only());
    if (!is_active) ui.focusable(id);
    const Color32 fill = is_active    ? Color32::premultiplied(15, 56, 23, 66)
                         : br.pressed ? colors::accent_pressed
                         : br.hovered ? colors::accent_hover
                                      : colors::accent;
    p.rect_filled(button, ui::Radii::same(14), fill);
    p.text(button.center(), ui::Align2::center_center(), is_active ? "Активен" : "Подключиться",
           semibold(12), is_active ? colors::accent : kOnAccent);
    if (is_active) return false;
    if (br.hovered) ui.set_pointer_hand();
    return br.clicked || ui::keyboard_activated(ui, id);
}

// The grid or one of the empty states; returns the content height.
float browser_list(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                   const ui::Painter& p, const Backdrop* backdrop, ImVec2 at, float width,
                   std::vector<app::Intent>& intents) {
    const float top = at.y;
    at.y += 8;
    if (!app.instances().list.empty()) {
        std::vector<InstanceInfo> kept;
        for (const auto& inst : app.instances().list)
            if (instance_matches_query(inst, pages.search_query)) kept.push_back(inst);
        // The list itself has entries here, so an empty result is due to the query and the reset
        // button is the way out. Clearing the query shows from the next frame, as kept is already
        // built.
        if (kept.empty()) {
            at.y += 70;
            const float cx = at.x + width / 2;
            p.text({cx, at.y}, {ui::Align::Center, ui::Align::Min}, "Ничего не нашлось по фильтру",
                   proportional(13), colors::muted);
            // Centred by half its width of 160; 13 is the text size above it and 14 the gap.
            const ui::Rect button = ui::Rect::from_min_size({cx - 80, at.y + 13 + 14}, {160, 34});
            const ui::Id id = ui::uid("browser_reset_filter");
            ui.focusable(id);
            if (placed_ghost_button(ui, p, button, id, "Сбросить фильтр", nullptr) ||
                ui::keyboard_activated(ui, id))
                pages.search_query.clear();
            // Measured from top, before the 8 of padding: 8 + 70 + 27 + 34 = 139.
            return button.max.y - top;
        }
        kept = catalogue_order(std::move(kept));
        const CatalogueGrid grid = catalogue_grid(width);
        const InstanceInfo* active = app::selected_instance(app);
        // Holds a copy of the id. The loop runs on after a press so that the remaining cards are
        // still drawn.
        std::optional<std::string> chosen;
        for (size_t i = 0; i < kept.size(); ++i) {
            // Slots are whole numbers here, without the home grid's gliding, so cards jump to
            // their places as the query changes.
            const size_t col = i % size_t(grid.columns);
            const size_t row = i / size_t(grid.columns);
            const ui::Rect r0 = ui::Rect::from_min_size(
                {at.x + float(col) * (grid.card_width + kCatalogueGap),
                 at.y + float(row) * (kCatalogueCardHeight + kCatalogueGap)},
                {grid.card_width, kCatalogueCardHeight});
            if (catalogue_card(app, ui, pages, p, r0, kept[i], active)) chosen = kept[i].id;
        }
        if (chosen) {
            // Home with the chosen server's page open: the player sees which
            // server "Подключиться" chose, and "Назад" brings them back here.
            pages.opened_from_catalogue = *chosen;
            // Keep this order: taken front to back, the server is selected and Home is the current
            // page before its server page is opened.
            intents.push_back(app::intent::Select{*chosen});
            intents.push_back(app::intent::Navigate{app::Page::Home});
            intents.push_back(app::intent::OpenServer{*chosen});
        }
        // Rounds up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows, and 6 cards give 2. The
        // height counts a gap after each row, so the last one leaves a margin at the bottom.
        const size_t rows = (kept.size() + size_t(grid.columns) - 1) / size_t(grid.columns);
        return 8 + float(rows) * (kCatalogueCardHeight + kCatalogueGap);
    }
    if (app.instances().loading) {
        loading_panel(ui, p, ui::Rect::from_min_size(at, {width, 140}));
        return 8 + 140;
    }
    if (app.instances().error_shown) {
        failure_panel(ui, p, ui::Rect::from_min_size(at, {width, 156}), backdrop,
                      *app.instances().error_shown, app.instances().error.value_or(""),
                      "browser_retry", intents);
        return 8 + 156;
    }
    p.text({at.x + width / 2, at.y + 80}, {ui::Align::Center, ui::Align::Min},
           "Официальных серверов пока нет", proportional(13), colors::muted);
    return 8 + 80 + 13;
}

} // namespace

void browser_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                  const Backdrop* backdrop, const ui::Rect& area,
                  std::vector<app::Intent>& intents) {
    // The title and search line use this painter, not the scroll area's, so they stay in place
    // while the cards scroll.
    ui::Painter p = ui.painter().with_clip(area);
    const float x0 = area.min.x + page_frame::kMargin;
    const float x1 = area.max.x - page_frame::kMargin;
    const float head_bottom =
        page_title_line(ui, p, x0, area.min.y + page_frame::kTitleTop, x1 - x0,
                        "Каталог официальных серверов", catalogue_count_line(app.instances()));

    const float search_cy = head_bottom + 24;
    const ui::Rect label = p.text({x0, search_cy}, ui::Align2::left_center(),
                                  "Поиск:", proportional(12), colors::muted);
    const float field_x = label.max.x + 10;
    // Takes what is left after the label, within 140 to 360: 500 left gives 360. On a very narrow
    // page the minimum wins, even if the field then passes the right margin.
    const float field_w = std::clamp(x1 - field_x - 8, 140.0f, 360.0f);
    // A field that shows where it is: room around its text and an edge that
    // stands out from the page at rest, brighter while typing.
    const float field_h = 30;
    const ui::Rect field =
        ui::Rect::from_min_size({field_x, search_cy - field_h / 2}, {field_w, field_h});
    const ui::Id search_id = ui::uid("browser_search");
    ui::TextFieldOptions opts;
    opts.font = proportional(13);
    opts.padding_x = 10;
    opts.rounding = 8;
    opts.fill = kSearchFill;
    opts.stroke = ui::Stroke{1, ui.has_focus(search_id) ? colors::accent : kSearchEdge};
    opts.hint = "название / описание / адрес…";
    opts.hint_color = kHint;
    // Edits search_query in place, and must run before browser_list so that the cards are filtered
    // by what was typed in the same frame.
    ui::text_field(ui, search_id, pages.search_query, field, opts);

    const ui::Rect list{{area.min.x, search_cy + field_h / 2 + 10}, area.max};
    ui::ScrollArea scroll(ui, ui::uid("browser_scroll"), list);
    const ui::Painter sp = scroll.painter();
    const ImVec2 origin = scroll.content_origin();
    // The cards keep the page's margin on both sides, under the title: their
    // glow is not cut by the list's edge, and the scrollbar sits beside them.
    const float h =
        browser_list(app, ui, pages, sp, backdrop, {origin.x + page_frame::kMargin, origin.y},
                     std::max(list.width() - 2 * page_frame::kMargin, 0.0f), intents);
    scroll.set_content_height(h);
}

} // namespace ezu
