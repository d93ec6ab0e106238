/*
 * Draws the scrolling body of a server page: a status row, the description, then the media
 * gallery, a spinner or nothing. One vertical position is carried down through these parts, and
 * its total becomes the scroll area's content height at the end. The gallery is a strip of tiles
 * scrolled sideways, which asks the image cache only for tiles in sight; a click on one fills the
 * page's lightbox state, and that tile then draws as an empty outline. The strip's offset and the
 * timing of the reveal live in the interface's temporary storage, since nothing here outlasts a
 * frame. The rules for texts, display choice and reveal are plain functions without drawing.
 */
#include "ui/catalogue/server_body.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/paths.h"
#include "ui/catalogue/media_lightbox.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/look/spinner.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;

// Matched as substrings of the lower-cased absolute address: the watch page
// and the short links of one video host, and a second host.
constexpr std::array<std::string_view, 3> kVideoFragments = {
    "youtube.com/watch",
    "youtu.be/",
    "vimeo.com/",
};
// Compared with the end of the lower-cased address only, while the fragments above may stand
// anywhere in it.
constexpr std::array<std::string_view, 3> kVideoExtensions = {".mp4", ".webm", ".mov"};

const ImVec2 kTileSize{320, 180};
constexpr float kTileRadius = 12;
constexpr float kTileGap = 12;
// 24 more than a tile's height: 12 above and 12 below the centred tiles, and the scroll bar lives
// in the lower 12.
constexpr float kStripHeight = 204;
constexpr float kSpinnerRowHeight = 40;
constexpr float kWheelStep = 48;

constexpr float kRevealStagger = 0.08f;
constexpr float kRevealSeconds = 0.45f;
constexpr float kRevealGap = 0.25f;

constexpr Color32 kStatusText = colors::muted;
constexpr Color32 kCheckingDot = Color32::premultiplied(161, 161, 161, 200);
constexpr Color32 kDescription = Color32::hex(0xEEF0EF);
constexpr Color32 kNoDescription = colors::muted;

// True for an empty string too. Only ASCII white space counts, so a non-breaking space makes the
// text non-blank.
bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

ui::Mesh triangle(ImVec2 a, ImVec2 b, ImVec2 c, Color32 color) {
    ui::Mesh m;
    m.vertices = {{a, {}, color}, {b, {}, color}, {c, {}, color}};
    m.indices = {0, 1, 2};
    return m;
}

// The status row at the top of the body, `height` high from y.
void server_status_line(ui::Ui&, const ui::Painter& p, const app::LauncherApp& app,
                        const InstanceInfo& instance, ImVec2 at, float height) {
    const auto it = app.instances().server_status.find(instance.id);
    // No entry for this instance is passed on as null, which gives the "checking" line rather than
    // the "unavailable" one.
    const StatusLine line = server_status_line_text(
        it == app.instances().server_status.end() ? nullptr : &it->second, instance.server_addr);
    const float cy = at.y + height / 2;
    // A soft dark backing under the row: the hero card's glow above it
    // lights the page there, and the grey text fell under 2:1 over it.
    const ui::FontId font = monospace(12);
    // Measured ahead of drawing because the backing has to be painted first, under the dot and the
    // text, and its width depends on the text.
    const float text_w =
        ui::Galley::text_width(p.fonts() ? p.fonts()->get(font) : nullptr, font.size, line.text);
    p.rect_filled({{at.x - 4, cy - 10}, {at.x + 14 + 2 + text_w + 8, cy + 10}}, ui::Radii::same(10),
                  Color32::premultiplied(0, 0, 0, 140));
    const ImVec2 dot{at.x + 7, cy};
    // A dark disc 1.5 larger in radius than the dot gives it a rim that sets it off from the page.
    p.circle_filled(dot, 6.5f, Color32::premultiplied(0, 0, 0, 120));
    p.circle_filled(dot, 5, line.dot);
    // The text starts 2 px after the dot's 14 px square, with no item
    // spacing around that gap.
    p.text({at.x + 14 + 2, cy}, ui::Align2::left_center(), line.text, font, kStatusText);
}

// Everything a tile needs from the gallery.
struct TileContext {
    // Mostly references, one of them to a local string of server_body, so a context must not be
    // kept past the call that built it. The lightbox is the one member a tile writes to.
    const app::LauncherApp& app;
    const ui::RemoteImageCache* images;
    std::optional<LightboxState>& lightbox;
    float now;
    float start;
    const InstanceInfo& instance;
    const std::string& name_part;
};

// One tile in `slot`, the place the layout gave it.
void media_tile(ui::Ui& ui, const ui::Painter& strip_painter, const TileContext& cx,
                const MediaItem& item, size_t index, const ui::Rect& slot) {
    const std::string url = app::content_picture_url(cx.app, item.url);
    const bool video = is_video_media(item.kind, url);
    const TileReveal rv = tile_reveal(cx.now, cx.start, index);
    const uint8_t alpha = rv.alpha;

    const ui::Id id = ui::uid("pd_media_tile", cx.name_part, item.id);
    // The pointer is tested against the resting slot, not the moved rectangle. Otherwise the hover
    // lift would pull the tile's lower edge away from the pointer and the hover would flicker
    // there.
    const ui::Response resp = ui.interact(slot, id, ui::Sense::click_only());
    const float hv =
        ui.animate_bool(ui::uid("pd_media_hover", cx.name_part, item.id), resp.hovered, 0.12f);
    // Slides in from the right as it is revealed and rises by up to 4 under the pointer.
    const ui::Rect r = slot.translate({rv.slide, -4 * hv});
    const ui::Radii radii = ui::Radii::same(kTileRadius);

    // The item open in the lightbox leaves only its place behind.
    if (cx.lightbox && cx.lightbox->instance_id == cx.instance.id &&
        cx.lightbox->media_id == item.id) {
        strip_painter.rect_stroke(r, radii,
                                  {1.0f, Color32::white().at_alpha(uint8_t(30 * alpha / 255))});
        // Leaving here also keeps the tile out of the keyboard focus, asks for no picture and
        // ignores clicks while its item is open.
        return;
    }
    ui.focusable(id);
    if (resp.hovered) ui.set_pointer_hand();

    // Wider than the tile, so that its shadow and lift are not cut off.
    const ui::Painter p = strip_painter.with_clip(r.expand(20));
    // The shadow fades with the tile. At alpha 2 the integer division already gives 0 (240 / 255),
    // and at 3 it gives 1.
    p.rect_filled(r.translate({0, 5}), radii,
                  alpha > 2 ? Color32::premultiplied(0, 0, 0, uint8_t(120 * alpha / 255))
                            : Color32::transparent());

    const ui::Id fade_id = ui::uid("pd_media_img_fade", cx.name_part, item.id);
    std::optional<ui::RemoteTexture> tex;
    if (cx.images)
        // Decoded at the tile's size: the full picture is the lightbox's.
        tex = cx.images->texture(ui.textures(), url,
                                 fmt::format("media-{}-{}", cx.name_part, item.id), false,
                                 ui::drawn_pixels(kTileSize));
    if (!tex) {
        // Held at 0 while there is no texture, so the picture fades in from nothing when it
        // arrives, also when it was let go and fetched again.
        ui.set_animated_value(fade_id, 0);
        p.rect_filled(r, radii, Color32::rgb(20, 20, 22).at_alpha(alpha));
        // Has to use the same key as the request above and come after it: the cache notes a
        // picture as over budget during that request, and forgets it at the next frame.
        const ui::RemoteImageState state =
            cx.images ? cx.images->state(fmt::format("media-{}-{}", cx.name_part, item.id))
                      : ui::RemoteImageState::Loading;
        if (const auto words = media_tile_placeholder(state))
            p.text(r.center(), ui::Align2::center_center(), *words, proportional(12),
                   Color32::rgb(180, 180, 180).at_alpha(alpha));
    } else {
        const float f = ui.animate_value(fade_id, 1, 0.28f);
        p.rect_filled(r, radii, Color32::rgb(15, 15, 17).at_alpha(alpha));
        // A picture without a size is stretched over the tile.
        const ui::Rect pic =
            fit_picture(r, float(tex->texture->width()), float(tex->texture->height())).value_or(r);
        // The picture's own fade is multiplied by the tile's reveal, so a picture that arrives
        // mid-reveal is never more opaque than its tile.
        p.rect_textured(pic, ui::Radii::same(kTileRadius / 2), tex->texture->id(), {{0, 0}, {1, 1}},
                        Color32::white().at_alpha(ui::u8(f * float(alpha))));
    }
    // 40 at rest and 140 under the pointer, but capped by the reveal so that the border does not
    // show before the tile does.
    p.rect_stroke(r, radii,
                  {1.0f, Color32::white().at_alpha(std::min(ui::u8(40 + 100 * hv), alpha))});
    if (video) {
        const ImVec2 c = r.center();
        // Clamped before the cast: at alpha 30 the difference is -10, which would wrap to 246 and
        // flash a nearly opaque disc at the start of the reveal.
        p.circle_filled(c, 22, Color32::premultiplied(0, 0, 0, uint8_t(std::max(alpha - 40, 0))));
        p.mesh(triangle({c.x - 8.8f, c.y - 12.1f}, {c.x - 8.8f, c.y + 12.1f}, {c.x + 12.1f, c.y},
                        Color32::white().at_alpha(alpha)));
    }

    // The lightbox gets the rectangle as drawn now, with slide and lift, and the resolved address
    // rather than the item's own.
    if (resp.clicked || ui::keyboard_activated(ui, id))
        cx.lightbox = LightboxState{cx.instance.id, url, item.caption, item.id, r,
                                    ui.time(),      0.0, video,        false};
}

// What the strip keeps between frames.
struct StripState {
    float offset = 0;
};

// The strip of tiles over `strip`, scrolling sideways. The ordinary wheel
// moves the strip until it reaches an end, then the page.
void media_gallery(ui::Ui& ui, ui::ScrollArea& page_scroll, const ui::Rect& strip,
                   const std::vector<MediaItem>& items, const TileContext& cx) {
    const ui::Id id = ui::uid("media_scroll", cx.name_part);
    StripState state = ui.temp().get_or<StripState>(id, StripState{});
    // Each tile brings its gap, the last one too: 5 tiles make 1660, so a strip 800 wide scrolls
    // by up to 860.
    const float content_width = float(items.size()) * (kTileSize.x + kTileGap);
    const float max_offset = std::max(content_width - strip.width(), 0.0f);
    // The kept offset may come from a wider range: the window may have grown or the list become
    // shorter since.
    state.offset = std::clamp(state.offset, 0.0f, max_offset);
    if (max_offset > 0) {
        const ui::Response wheel = ui.interact(strip, id, ui::Sense::wheel());
        state.offset = std::clamp(state.offset - wheel.scroll.x * kWheelStep, 0.0f, max_offset);
        if (wheel.scroll.y != 0) {
            // A step that moves the strip at all is used up by it. With a limit of 860 and an
            // offset of 840, one step of 48 moves the strip by 20 and leaves the page still; the
            // next one finds the strip at its end and scrolls the page.
            const float moved =
                std::clamp(state.offset - wheel.scroll.y * kWheelStep, 0.0f, max_offset);
            if (moved != state.offset)
                state.offset = moved;
            else
                page_scroll.scroll_to(page_scroll.offset() - wheel.scroll.y * kWheelStep, true);
        }
    }
    // Whole values keep the tiles from landing between pixels and blurring as the strip moves.
    state.offset = std::round(state.offset);

    const ui::Painter p = page_scroll.painter().with_clip(strip);
    // Paired with PopClipRect at the end of the function, so nothing in between may return early.
    ImGui::PushClipRect(strip.min, strip.max, true);
    const float top = strip.min.y + (strip.height() - kTileSize.y) / 2;
    // Only the tiles within the strip's sight are drawn, and only their
    // pictures asked for: a gallery of any length costs a few tiles. The
    // margin holds a tile still sliding in.
    const float stride = kTileSize.x + kTileGap;
    const ui::Band band = ui::visible_band();
    const bool strip_seen = strip.max.y >= band.top && strip.min.y <= band.bottom;
    const float margin = 80;
    // Clamped at 0 before the cast, since converting a negative float to size_t is undefined. At
    // offset 400 in a strip 800 wide, first is floor(320 / 332) = 0 and last is ceil(1280 / 332) =
    // 4. The margin of 80 exceeds the slide's 60.
    const auto first = size_t(std::max(0.0f, std::floor((state.offset - margin) / stride)));
    const auto last =
        size_t(std::max(0.0f, std::ceil((state.offset + strip.width() + margin) / stride)));
    for (size_t i = first; strip_seen && i < items.size() && i <= last; ++i) {
        const float x = strip.min.x - state.offset + float(i) * stride;
        media_tile(ui, p, cx, items[i], i, ui::Rect::from_min_size({x, top}, kTileSize));
    }

    // A thin bar under the tiles, dragged sideways.
    if (max_offset > 0) {
        const ui::Rect track{{strip.min.x + 3, strip.max.y - 7},
                             {strip.max.x - 3, strip.max.y - 3}};
        // The thumb's share of the track is the strip's share of the content, but at least 24 so
        // it can be grabbed. The inner min keeps the lower bound from passing the upper one on a
        // very narrow track, which std::clamp does not allow.
        const float thumb_w = std::clamp(track.width() * strip.width() / content_width,
                                         std::min(24.0f, track.width()), track.width());
        const float travel = track.width() - thumb_w;
        const float tx = track.min.x + travel * state.offset / max_offset;
        const ui::Rect thumb{{tx, track.min.y}, {tx + thumb_w, track.max.y}};
        // The grab area is 12 high, against the 4 of the painted bar.
        const ui::Response r =
            ui.interact({{thumb.min.x, strip.max.y - 12}, {thumb.max.x, strip.max.y}},
                        id.with("bar"), ui::Sense::drag_only());
        // One pixel of thumb is worth max_offset / travel of strip: about 2.1 with 5 tiles in a
        // strip 800 wide. The tiles are already drawn, so the drag shows in the next frame.
        if (r.dragged && travel > 0)
            state.offset =
                std::clamp(state.offset + r.drag_delta.x * max_offset / travel, 0.0f, max_offset);
        const float hot = ui.animate_bool(id.with("bar_hot"), r.hovered || r.pressed, 0.12f);
        const uint8_t a = uint8_t(60 + hot * 80);
        p.rect_filled(thumb, ui::Radii::same(2), Color32::premultiplied(a, a, a, a));
    }
    ImGui::PopClipRect();
    // Stored last, so that it includes both the wheel and the drag.
    ui.temp().insert(id, state);
}

} // namespace

StatusLine server_status_line_text(const ServerStatus* status, std::string_view server_addr) {
    if (!status) return {fmt::format("Проверка статуса · {}", server_addr), kCheckingDot};
    if (status->ok)
        return {fmt::format("Онлайн · {} / {} · {} мс · {}", status->online, status->max,
                            status->latency_ms, server_addr),
                colors::accent};
    return {fmt::format("Сервер недоступен · {}", server_addr), colors::warning};
}

// Items win over everything, so a refetch or a failed one leaves the gallery up. A missing entry
// counts as a running fetch; one that ended without items, by failure or not, takes no room at
// all.
MediaDisplay media_display(const std::optional<app::FetchEntry<MediaItem>>& entry) {
    if (entry && !entry->items.empty()) return MediaDisplay::Gallery;
    const bool in_flight = !entry || entry->in_flight;
    return in_flight ? MediaDisplay::Spinner : MediaDisplay::Nothing;
}

// Keeps the old start while the gallery has been drawn without a break, else starts anew. The
// frame test covers a slow frame: last drawn at 1.5 s in frame 90, a draw at 2.0 s keeps the start
// if it is frame 91 and restarts if it is frame 100. A time before the last one also restarts.
RevealMemory next_reveal(std::optional<RevealMemory> kept, float now, uint64_t frame) {
    float start = now;
    if (kept && kept->last <= now && (now - kept->last <= kRevealGap || kept->frame + 1 == frame))
        start = kept->start;
    return {start, now, frame};
}

// An upper bound, one stagger past the last tile's end: 0.85 s for 5 tiles, whose last one settles
// at 0.77 s. It counts tiles out of sight too.
bool reveal_running(float now, float start, size_t count) {
    return now - start < kRevealStagger * float(count) + kRevealSeconds;
}

TileReveal tile_reveal(float now, float start, size_t index) {
    TileReveal r;
    // Below 0 before the tile's turn and above 1 after it, hence the clamp. Tile 2 at 0.4 s is at
    // (0.4 - 0.16) / 0.45, about 0.53.
    r.progress =
        std::clamp((now - start - kRevealStagger * float(index)) / kRevealSeconds, 0.0f, 1.0f);
    r.eased = ease_out_cubic(r.progress);
    r.alpha = ui::u8(255 * r.eased);
    r.slide = 60 * (1 - r.eased);
    return r;
}

// The item's kind settles it only when it says video; with another kind the address can still make
// it one. Only A to Z are lowered, which leaves the bytes of non-ASCII characters intact.
bool is_video_media(std::string_view kind, std::string_view absolute_url) {
    if (kind == "video") return true;
    std::string lower(absolute_url);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    for (std::string_view f : kVideoFragments)
        if (lower.find(f) != std::string::npos) return true;
    for (std::string_view ext : kVideoExtensions)
        if (lower.ends_with(ext)) return true;
    return false;
}

void server_body(ui::Ui& ui, const app::LauncherApp& app, ServerPages& pages,
                 const InstanceInfo& instance, const ui::Rect& body, float a) {
    const std::string name_part = instance_name_part(instance.id);
    ui::ScrollArea scroll(ui, ui::uid("pd_body_scroll", name_part), body);
    const ui::Painter p = scroll.painter();
    const ImVec2 origin = scroll.content_origin();
    const float spacing = ui.look().item_spacing.y;
    // Room at the right for the scroll bar.
    const float width = std::max(body.width() - 8, 0.0f);
    const float left = body.min.x;
    float y = origin.y;

    // Without an address the row and its gaps are left out together, and the description moves to
    // the top.
    if (!is_blank(instance.server_addr)) {
        const float h = ui.look().interact_min_height;
        server_status_line(ui, p, app, instance, {left, y}, h);
        y += h + spacing + 10 + spacing;
    }

    const bool described = !is_blank(instance.description);
    const ui::FontId font = described ? proportional(14) : proportional(13);
    ui::LayoutOptions wrap;
    // A body narrower than the scroll bar's 8 gives a width of 0; the text is still laid out with
    // a positive one.
    wrap.wrap_width = std::max(width, 1.0f);
    const ui::Galley text =
        ui::Galley::layout(ui.font(font), font.size,
                           described ? std::string_view(instance.description)
                                     : std::string_view("Описание сервера не задано."),
                           wrap);
    p.galley({left, y}, text, (described ? kDescription : kNoDescription).times(a));
    y += text.size().y + spacing + 18 + spacing;

    ask_content(app, pages, ContentKind::Media, instance.id);
    const app::FetchEntry<MediaItem>* shown = app.content().media_of(instance.id);
    // A copy, because media_display takes an optional; the gallery below reads its items from this
    // copy.
    const std::optional<app::FetchEntry<MediaItem>> entry =
        shown ? std::optional(*shown) : std::nullopt;
    switch (media_display(entry)) {
    case MediaDisplay::Spinner: {
        const ui::Rect r = ui::Rect::from_min_size({left, y}, {width, kSpinnerRowHeight});
        paint_spinner_dots(p, r.center(), colors::accent, ui.time());
        // The dots move with the clock, so without another frame they would stand still.
        ui.request_repaint();
        y += kSpinnerRowHeight + spacing;
        break;
    }
    case MediaDisplay::Nothing:
        break;
    case MediaDisplay::Gallery: {
        const float now = float(ui.time());
        const ui::Id reveal_id = ui::uid("pd_media_gallery_reveal", name_part);
        const RevealMemory* kept = ui.temp().get<RevealMemory>(reveal_id);
        const RevealMemory reveal =
            next_reveal(kept ? std::optional(*kept) : std::nullopt, now, ui.frame_number());
        // Stored on each frame that shows the gallery, so its age tells the next draw how long the
        // gallery was away.
        ui.temp().insert(reveal_id, reveal);

        const ui::Rect strip = ui::Rect::from_min_size({left, y}, {width, kStripHeight});
        const TileContext cx{app,          pages.images, pages.lightbox, now,
                             reveal.start, instance,     name_part};
        media_gallery(ui, scroll, strip, entry->items, cx);
        // The tiles' reveal is timed by the clock, not eased by the kit: it
        // says itself that the page is still moving, so that nothing reads
        // a tile while it fades in.
        if (reveal_running(now, reveal.start, entry->items.size())) {
            ui.note_motion();
            ui.request_repaint();
        }
        y += kStripHeight + spacing + 12 + spacing;
        break;
    }
    }
    scroll.set_content_height(y - origin.y);
}

// Asked only when the cache returned no texture. The default therefore also covers a decoded
// picture waiting for its turn to upload, and one not yet asked for.
std::optional<std::string_view> media_tile_placeholder(ui::RemoteImageState state) {
    switch (state) {
    case ui::RemoteImageState::Failed:
        return "Не загрузилось";
    case ui::RemoteImageState::OverBudget:
        // Plain until others leave the screen: it is not loading.
        return std::nullopt;
    default:
        return "Загружается…";
    }
}

} // namespace ezu
