/*
 * Draws one server's page over the current one and decides where its parts lie. Open progress is
 * turned into a frame rectangle and opacities, the layout function splits that frame, and the
 * resulting rectangles go to the hero card, news, reviews and body drawers. Two openings share
 * this path: a morph out of a recorded source card, clipped to the growing card, and a plain zoom
 * about the page centre. The launcher is only read here: closing and navigating are queued as
 * intents, while `ServerPages` carries what must last between frames.
 */
#include "ui/catalogue/server_page.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/catalogue/hero_card.h"
#include "ui/catalogue/media_lightbox.h"
#include "ui/catalogue/news_reviews.h"
#include "ui/catalogue/server_body.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;

// The pointer leads into the launcher's own list, so it holds only until that list is replaced;
// null means the server is no longer listed.
const InstanceInfo* find_instance(const app::LauncherApp& app, const std::string& id) {
    for (const auto& inst : app.instances().list)
        if (inst.id == id) return &inst;
    return nullptr;
}

void back_button(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages, const ui::Rect& page,
                 float a, std::vector<app::Intent>& intents) {
    // Its own layer above the page, so the morph's clip never hides it.
    auto scope = ui.layer_scope(ui::Layer::Overlay);
    const ui::Painter p = ui.layer_painter(ui::Layer::Overlay);
    const ui::Rect b = ui::Rect::from_min_size({page.min.x + 8, page.min.y + 8}, {86, 32});
    const ui::Id id = ui::uid("pd_back");
    const ui::Response r = ui.interact(b, id, ui::Sense::click_only());
    ui.focusable(id);
    const float h = ui.animate_bool(ui::uid("pd_back_hover"), r.hovered, 0.12f);
    p.rect_filled(b, ui::Radii::same(8),
                  ui::mix(Color32::premultiplied(18, 18, 18, ui::u8(200 * a)),
                          Color32::premultiplied(21, 22, 24, 192), h));
    p.rect_stroke(b, ui::Radii::same(8), {1.0f, colors::outline_dark});
    const ImVec2 c = b.center();
    const Color32 ink = colors::text.times(a);
    ui::Mesh arrow;
    // A left-pointing triangle 6 wide and 9 high; the button is 86 wide, so its tip lies 16 points
    // from the left edge.
    for (const ImVec2 v :
         {ImVec2{c.x - 21, c.y - 4.5f}, ImVec2{c.x - 21, c.y + 4.5f}, ImVec2{c.x - 27, c.y}})
        arrow.vertices.push_back({v, {0, 0}, ink});
    arrow.indices = {0, 1, 2};
    p.mesh(arrow);
    p.text({c.x + 8, c.y}, ui::Align2::center_center(), "Назад", proportional(13), ink);
    if (r.hovered) ui.set_pointer_hand();
    if (r.clicked || ui::keyboard_activated(ui, id)) {
        // Queued, not applied here, so `open_instance` still names the closing server for the
        // comparison below; a record left by another server does not lead to the catalogue.
        intents.push_back(app::intent::CloseServer{});
        // Back where the page was opened from.
        if (pages.opened_from_catalogue &&
            pages.opened_from_catalogue == app.instances().open_instance)
            intents.push_back(app::intent::Navigate{app::Page::Catalogue});
        pages.opened_from_catalogue.reset();
    }
}

} // namespace

bool server_page_shown(const app::LauncherApp& app, const ServerPages& pages, float progress) {
    return app.instances().open_instance || progress > 0 || pages.detail_source;
}

ServerPageLayout server_page_layout(const ui::Rect& page, float t, float bottom_room) {
    ServerPageLayout l;
    const float x0 = page.min.x, y0 = page.min.y, x1 = page.max.x, y1 = page.max.y;
    l.wide = page.width() > 760;
    const float side = l.wide ? 376 : 0;
    l.hero = {{x0 + 24, y0 + 48}, {x1 - 24 - side, y0 + 328}};
    // The wide page's body ends left of the pill; a narrow one ends above
    // it, unless that would leave the body almost no height at all.
    const float body_bottom =
        l.wide ? y1 - 24 : std::max(y1 - std::max(24.0f, bottom_room), std::min(y1 - 24, y0 + 466));
    // Example for a narrow page 600 high with `bottom_room` 200: 400 would leave 54 points, so the
    // bottom moves to 466 and the body gets 120.
    l.body = {{x0 + 24, y0 + 346}, {x1 - 24 - side, body_bottom}};
    if (!l.wide) return l;
    // The column is 360 wide with a 16-point gap to the hero, hence 376. Its left edge travels
    // from x1 - 8 at t = 0 to x1 - 384 at t = 1.
    const float slide = 376 * (1 - t);
    const float left = x1 - 384 + slide;
    const float right = x1 - 24 + slide;
    const float top = y0 + 48;
    const float bottom = y1 - std::max(24.0f, bottom_room);
    const float height = bottom - top;
    if (height < 360) {
        l.news = ui::Rect{{left, top}, {right, bottom}};
        return l;
    }
    // A height of 600 gives the news 323, the gap 12 and the reviews 265.
    const float split = top + std::floor((height - 12) * 0.55f);
    l.news = ui::Rect{{left, top}, {right, split}};
    l.reviews = ui::Rect{{left, split + 12}, {right, bottom}};
    return l;
}

void server_detail_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                        const Backdrop* backdrop, const ui::Rect& page, float progress,
                        std::vector<app::Intent>& intents) {
    // While the page closes no server is open, so the last shown id keeps it drawn.
    const std::optional<std::string>& id =
        app.instances().open_instance ? app.instances().open_instance : pages.detail_last_id;
    if (!id) return;
    const InstanceInfo* found = find_instance(app, *id);
    if (!found) {
        if (app.instances().open_instance) intents.push_back(app::intent::CloseServer{});
        return;
    }
    // The list may be replaced by a state update while the page is drawn.
    const InstanceInfo inst = *found;
    const float t = std::clamp(progress, 0.0f, 1.0f);
    // Cubic ease-out: t = 0.5 already gives 0.875.
    const float e = 1 - (1 - t) * (1 - t) * (1 - t);

    // A source card recorded for another server is ignored, and the page zooms instead.
    const bool morph = pages.detail_source && pages.detail_source->id == *id;
    ui::Rect frame = page;
    HeroOptions hero;
    std::optional<ui::Rect> clip;
    if (morph) {
        const ui::Rect m = lerp_rect(pages.detail_source->card, page, e);
        const float ghost = std::clamp(1 - e, 0.0f, 1.0f);
        if (ghost > 0.01f) {
            const ui::Painter p = ui.painter();
            const ui::Radii r = ui::Radii::same(std::max(0.0f, 14 - 14 * e));
            p.rect_filled(m, r, Color32::premultiplied(13, 14, 15, 168).times(ghost));
            p.rect_stroke(m, r, {1.0f, colors::outline_dark.times(ghost)});
        }
        clip = m;
        // Content stays hidden until e passes 0.3, then fades in: e = 0.65 gives 0.5.
        hero.content_opacity = std::clamp((e - 0.3f) / 0.7f, 0.0f, 1.0f);
        hero.frame_opacity = 1;
        hero.radii = {14 + 4 * e, 14 + 4 * e, 18 * e, 18 * e};
    } else {
        const float s = 0.94f + 0.06f * t;
        const ImVec2 c = page.center();
        const ImVec2 half{page.width() / 2 * s, page.height() / 2 * s};
        frame = {c - half, c + half};
        hero.content_opacity = t;
        hero.frame_opacity = t;
    }
    const float a = hero.content_opacity;
    // In a morph `frame` is the full page, so the parts lie at their final places and the clip
    // uncovers them; only the hero travels.
    const ServerPageLayout layout = server_page_layout(frame, t, pages.pill_room);
    const ui::Rect hero_rect =
        morph ? lerp_rect(pages.detail_source->banner, layout.hero, e) : layout.hero;

    back_button(app, ui, pages, page, a, intents);
    if (clip) ImGui::PushClipRect(clip->min, clip->max, true);
    server_hero_card(app, ui, pages, backdrop, inst, hero_rect, hero, intents);
    if (layout.news) server_news_tab(ui, app, pages, inst, *layout.news, a);
    if (layout.reviews) server_reviews_tab(ui, app, pages, inst, *layout.reviews, a);
    // The body's status row keeps full opacity; under a content that is not
    // shown yet it would stand alone in the growing card.
    if (a > 0.01f) server_body(ui, app, pages, inst, layout.body, a);
    // Popped before the lightbox, which may cover the whole page. A return added between push and
    // pop would leave the clip stack unbalanced.
    if (clip) ImGui::PopClipRect();
    if (pages.lightbox) media_lightbox(ui, pages, page, intents);
}

} // namespace ezu
