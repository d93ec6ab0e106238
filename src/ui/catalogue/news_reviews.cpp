/*
 * Draws the news and the reviews panel of a server page. Each tab paints its panel and heading,
 * asks for the server's content, looks up what has come so far and lets one shared rule choose
 * between cards, spinner, empty notice and failure notice. Card lists go through ui::clipped_rows,
 * which gets one callback that draws a row and one that estimates its height. The two must agree
 * on gaps, margins and offsets, so a change to a card's layout has to be made in its estimate as
 * well. The factor a is handed down through the painting helpers and scales opacity.
 */
#include "ui/catalogue/news_reviews.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "model/paths.h"
#include "ui/catalogue/remote_image.h"
#include "ui/catalogue/server_cards.h"
#include "ui/kit/frame.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/look/backdrop.h"
#include "ui/look/date_text.h"
#include "ui/look/names.h"
#include "ui/look/spinner.h"
#include "ui/look/theme.h"

namespace ezu {

// The order of the tests matters. Items win over everything, so cards already fetched stay up
// during a new fetch and after a failed one. A missing entry counts as loading, and a running
// fetch hides an earlier error until it ends.
SectionBody section_body(bool has_entry, bool has_items, bool in_flight, bool has_error) {
    if (has_entry && has_items) return SectionBody::Items;
    if (!has_entry || in_flight) return SectionBody::Spinner;
    return has_error ? SectionBody::Failure : SectionBody::Empty;
}

// The pin put in front here is a marker: paint_news_title cuts it off again and paints a pin in
// its place.
std::string news_card_title(const NewsItem& item) {
    if (!item.pinned) return item.title;
    return std::string(kNewsPin) + item.title;
}

// Must match the offsets in news_card. The body starts at 54, or at 182 below a picture, and 16
// points stay free under it: a body 30 high gives a card of 100 without a picture and 228 with
// one.
float news_card_height(float body_height, bool has_picture) {
    return body_height + (has_picture ? 186.0f : 58.0f) + 12.0f;
}

std::string reviews_heading(size_t count) {
    // Zero also covers reviews that have not come yet, since server_reviews_tab passes 0 when
    // there is no entry.
    if (count == 0) return "ОТЗЫВЫ";
    return fmt::format("ОТЗЫВЫ · {}", count);
}

// The two strings together hold five stars whatever the input: 3 gives three filled and two empty,
// 7 counts as 5, and a negative value as 0.
ReviewStars review_stars(int64_t stars) {
    const int64_t full = std::clamp<int64_t>(stars, 0, 5);
    ReviewStars out;
    for (int64_t k = 1; k <= 5; ++k)
        (k <= full ? out.filled : out.empty) += "★";
    return out;
}

// Both the drawing and the height estimate of a review ask this, so a text of nothing but blanks
// takes no room in either.
bool review_has_text(std::string_view text) {
    return !trim_unicode(text).empty();
}

namespace {

using ui::Color32;

constexpr std::string_view kNewsEmpty =
    "Новостей пока нет.\nКогда сервер что-нибудь объявит, это появится здесь.";
constexpr std::string_view kNewsFailed = "Не удалось загрузить новости";
constexpr std::string_view kReviewsEmpty = "Пока никто не оставил отзыв.";
constexpr std::string_view kReviewsFailed = "Не удалось загрузить отзывы";

// The pin is painted: none of the built-in fonts carries the emoji.
constexpr Color32 kPinHead = Color32::hex(0xD9534F);
constexpr Color32 kPinNeedle = Color32::hex(0x9AA0A2);
constexpr Color32 kEmptyStar = Color32::hex(0x80868A);
// How far an italic row leans: a point to the right per five points up.
constexpr float kSlant = 0.2f;

void paint_panel(const ui::Painter& p, const ui::Rect& r, float a) {
    p.rect_filled(r, ui::Radii::same(14), Color32::premultiplied(14, 14, 16, ui::u8(240 * a)));
    p.rect_stroke(r, ui::Radii::same(14), {1.0f, colors::outline_dark.times(a)});
}

void paint_rule(const ui::Painter& p, float x0, float x1, float y, float a) {
    p.line({x0, y}, {x1, y}, {1.0f, Color32::premultiplied(40, 40, 44, ui::u8(140 * a))});
}

// Leans the glyphs drawn since vertex `from` to the right, each row about
// its own baseline: the fonts have no italic face.
void slant_rows(ImDrawList* list, int from, float top, const ui::Galley& g) {
    const int count = list->VtxBuffer.Size - from;
    // Glyphs are quads; anything else is left upright rather than torn.
    if (count <= 0 || count % 4 != 0 || g.rows().empty()) return;
    const float row_h = g.row_height();
    for (int q = from; q < list->VtxBuffer.Size; q += 4) {
        ImDrawVert* v = &list->VtxBuffer[q];
        // The middle of the quad, from two opposite corners, measured from the top of the text.
        // With rows 16 high a middle at 20 falls in row 1, the second one; the clamp keeps glyphs
        // that stick out above or below within the existing rows.
        const float cy = (v[0].pos.y + v[2].pos.y) / 2 - top;
        const auto row = size_t(
            std::clamp(std::floor(cy / std::max(row_h, 1.0f)), 0.0f, float(g.rows().size() - 1)));
        // The baseline is taken at 0.8 of the row's height. A corner 10 points above it moves 2
        // points right, and one below it moves left, so the foot of the letters stays in place.
        const float baseline = top + g.rows()[row].y + row_h * 0.8f;
        for (int k = 0; k < 4; ++k)
            v[k].pos.x += (baseline - v[k].pos.y) * kSlant;
    }
}

// A label wrapped at the available width, taking its room in the layout.
void wrapped_label(ui::Ui& ui, std::string_view text, const ui::FontId& font, Color32 color,
                   bool italic = false) {
    ui::LayoutOptions options;
    // At least one point, so that a panel with no width left still gives the layout a positive
    // wrap width.
    options.wrap_width = std::max(ui.available_width(), 1.0f);
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, text, options);
    const ui::Rect r = ui.allocate_space(g.size());
    const ui::Painter p = ui.painter();
    ImDrawList* list = p.draw_list();
    // An index rather than a pointer, because the vertex buffer may move in memory as the glyphs
    // are added. It has to be read before they are drawn, or slant_rows would find nothing to
    // lean.
    const int from = list->VtxBuffer.Size;
    p.galley(r.min, g, color);
    if (italic) slant_rows(list, from, r.min.y, g);
}

// A pushpin leaning right, in a box `size` high whose top-left is `at`.
void paint_pin(const ui::Painter& p, ImVec2 at, float size, float a) {
    // The shape is laid out on a grid of 14 units, so a 14-point font draws it at scale 1. The
    // needle goes first and the head covers its upper end.
    const float s = size / 14;
    p.line({at.x + 3 * s, at.y + 12 * s}, {at.x + 8 * s, at.y + 7 * s},
           {1.4f * s, kPinNeedle.times(a)});
    p.circle_filled({at.x + 9 * s, at.y + 5 * s}, 3.8f * s, kPinHead.times(a));
    p.circle_filled({at.x + 8 * s, at.y + 4 * s}, 1.1f * s,
                    Color32::premultiplied(255, 255, 255, 110).times(a));
}

// The card's heading on one row, cut with "…" to `max_width`.
void paint_news_title(ui::Ui& ui, const ui::Painter& p, ImVec2 at, const NewsItem& item,
                      float max_width, float a) {
    const ui::FontId font = proportional(14);
    std::string title = news_card_title(item);
    // The text decides here, not item.pinned: a title that itself begins with the marker gets the
    // painted pin too.
    if (title.starts_with(kNewsPin)) {
        // The pin takes a square of the font's size plus one space. The start moves right and the
        // width shrinks by the same amount, so the title's right limit stays where it was.
        const float pin_w = font.size + ui::Galley::text_width(ui.font(font), font.size, " ");
        paint_pin(p, at, font.size, a);
        at.x += pin_w;
        max_width -= pin_w;
        title.erase(0, kNewsPin.size());
    }
    const ui::Galley g = card_text_fit(ui, title, font, std::max(max_width, 1.0f));
    p.galley(at, g, colors::text.times(a));
}

void news_card(ui::Ui& ui, const NewsItem& item, size_t i, const app::LauncherApp& app,
               const ui::RemoteImageCache* images, const std::string& key_id, float a,
               const ui::FontId& body_font);

// A guess at a wrapped text's height before it is laid out, from its length
// and line feeds: close enough to place the rows that are not drawn.
float estimated_text_height(std::string_view text, float wrap_width, float size) {
    if (text.empty()) return 0;
    // Cyrillic letters take two bytes; a letter is about 0.55 of the size wide.
    const float per_row = std::max(wrap_width / (0.55f * size), 1.0f);
    // Rows are counted for each line of the text. At a width of 330 and size 12 a row holds about
    // 50 letters; a line of 150 bytes counts as 150 / 1.6 = 93.75 letters, so two rows, 24 points.
    float rows = 0;
    size_t start = 0;
    for (;;) {
        // With no further line feed, find returns npos and the minimum turns it into the end of
        // the text, which ends the loop. A text that ends in a line feed gets one more, empty row.
        const size_t end = std::min(text.find('\n', start), text.size());
        // An empty line still takes a full row, hence the lower bound of 1.
        rows += std::max(1.0f, std::ceil(float(end - start) / 1.6f / per_row));
        if (end >= text.size()) break;
        start = end + 1;
    }
    return rows * size;
}

void news_cards(ui::Ui& ui, const std::vector<NewsItem>& items, const app::LauncherApp& app,
                const ui::RemoteImageCache* images, const std::string& key_id, float a) {
    const ui::FontId body_font = proportional(12);
    const float list_w = ui.available_width();
    // Only the cards on screen are drawn (and only their pictures asked
    // for), however many the service sent.
    ui::clipped_rows(
        ui, ui::uid("pd_news_rows", key_id), items.size(), list_w, ImGui::GetCursorScreenPos().y,
        ui::visible_band(),
        [&](size_t i, float) {
            // Drawing a card moves the layout cursor, and its new position is returned as the
            // place where the row really ended.
            news_card(ui, items[i], i, app, images, key_id, a, body_font);
            return ImGui::GetCursorScreenPos().y;
        },
        [&](size_t i) {
            const NewsItem& item = items[i];
            // Uses the same inset of 24 as the wrapping in news_card. Room for a picture is
            // counted as soon as the item names one, while the drawn card makes room once the
            // texture is there. A second card with a 24-point body and no picture comes to 24 + 70
            // + 10, plus the item spacing.
            const float body = estimated_text_height(item.body, list_w - 24, body_font.size);
            return news_card_height(body, !item.image_url.empty()) + (i > 0 ? 10.0f : 0.0f) +
                   ui.look().item_spacing.y;
        },
        [&](float h) { ui.add_space(h); });
}

void news_card(ui::Ui& ui, const NewsItem& item, size_t i, const app::LauncherApp& app,
               const ui::RemoteImageCache* images, const std::string& key_id, float a,
               const ui::FontId& body_font) {
    {
        // The gap belongs to the row itself, so the estimate in news_cards adds the same 10 for
        // each card but the first.
        if (i > 0) ui.add_space(10);
        const float w = ui.available_width();

        // Stays empty without a cache, without an address or while no texture is to be had; the
        // card is then laid out as one without a picture.
        std::optional<ui::RemoteTexture> picture;
        if (images && !item.image_url.empty())
            picture = images->texture(ui.textures(), app::content_picture_url(app, item.image_url),
                                      fmt::format("news-{}-{}", key_id, item.id), false,
                                      ui::drawn_pixels({std::max(w - 24, 1.0f), 120}));

        // The body is laid out before any room is taken, because the card's height depends on how
        // many rows it wraps to.
        ui::Galley body;
        if (!item.body.empty()) {
            ui::LayoutOptions options;
            options.wrap_width = std::max(20.0f, w - 24);
            body = ui::Galley::layout(ui.font(body_font), body_font.size, item.body, options);
        }
        const float g = item.body.empty() ? 0.0f : body.size().y;

        const ui::Rect card = ui.allocate_space({w, news_card_height(g, picture.has_value())});
        const ui::Painter p = ui.painter();
        const float x = card.min.x, y = card.min.y;
        p.rect_filled(card, ui::Radii::same(10),
                      Color32::premultiplied(20, 20, 24, ui::u8(220 * a)));
        const Color32 outline = item.pinned ? Color32::premultiplied(61, 220, 90, ui::u8(140 * a))
                                            : colors::outline_dark.times(a);
        p.rect_stroke(card, ui::Radii::same(10), {1.0f, outline});

        paint_news_title(ui, p, {x + 12, y + 12}, item, w - 24, a);
        // A time of zero or less means no date is shown. Its row stays free, so the body does not
        // move up.
        if (item.created_at > 0)
            p.text({x + 12, y + 36}, ui::Align2::left_top(), format_date_time(item.created_at),
                   monospace(11), colors::muted.times(a));

        if (picture) {
            const ui::Rect r{{x + 12, y + 54}, {x + w - 12, y + 174}};
            // The strip is 12 points in from either side, so a card no wider than 24 leaves
            // nothing to draw on.
            if (r.is_positive()) {
                const ui::Texture& t = *picture->texture;
                const ui::CoverUv uv =
                    ui::cover_uv(float(t.width()), float(t.height()), r.width(), r.height());
                // The tint is premultiplied white: all four channels carry the same value, so
                // colour and opacity fade together.
                const uint8_t v = ui::u8(255 * a);
                p.rect_textured(r, ui::Radii::same(6), t.id(), {{uv.u0, uv.v0}, {uv.u1, uv.v1}},
                                Color32::premultiplied(v, v, v, v));
            }
        }
        // Starts 8 points below the picture's bottom edge at 174, or in the picture's place when
        // there is none.
        if (!body.empty())
            p.galley({x + 12, y + (picture ? 182.0f : 54.0f)}, body, colors::text.times(a));
    }
}

// The first row of a review: its stars and author at the left, its date at
// the right end.
void review_header_row(ui::Ui& ui, const ui::Rect& row, const ReviewItem& item, float a) {
    const ui::Painter p = ui.painter();
    const float cy = row.center().y;
    // The empty stars are whole stars in grey, not outlines: a thin
    // outline in the gold hardly stood out from the card.
    const auto [gold, grey] = review_stars(item.stars);
    // Carries the right edge of what has been drawn so far. With no filled stars the grey ones
    // begin at the row's left edge.
    float stars_end = row.min.x;
    if (!gold.empty())
        stars_end = p.text({stars_end, cy}, ui::Align2::left_center(), gold, proportional(13),
                           colors::premiere.times(a))
                        .max.x;
    if (!grey.empty())
        stars_end = p.text({stars_end, cy}, ui::Align2::left_center(), grey, proportional(13),
                           kEmptyStar.times(a))
                        .max.x;
    const float name_x = stars_end + ui.look().item_spacing.x + 6;
    // The name may run to the end of the row unless a date is drawn. The date therefore goes
    // first: its left edge, less the spacing, becomes the name's limit.
    float name_end = row.max.x;
    if (item.created_at >= 1) {
        const ui::Rect date =
            p.text({row.max.x, cy}, ui::Align2::right_center(), format_date_time(item.created_at),
                   monospace(11), colors::muted.times(a));
        name_end = date.min.x - ui.look().item_spacing.x;
    }
    // A long name is cut to the room between stars and date, and the width never falls below one
    // point even when they meet.
    const ui::Galley name =
        card_text_fit(ui, item.username, proportional(13), std::max(name_end - name_x, 1.0f));
    p.galley(name.rect_at({name_x, cy}, ui::Align2::left_center()).min, name,
             colors::text.times(a));
}

// One header row of the least interactive height, then the text 4 points lower if there is any.
// The estimate in reviews_list repeats these parts one by one.
void review_card(ui::Ui& ui, const ReviewItem& item, float a) {
    const ui::Rect row = ui.allocate_space({ui.available_width(), ui.look().interact_min_height});
    review_header_row(ui, row, item, a);
    if (review_has_text(item.review)) {
        ui.add_space(4);
        wrapped_label(ui, item.review, proportional(13), colors::text.times(0.92f * a));
    }
}

void reviews_list(ui::Ui& ui, const std::vector<ReviewItem>& items, float a) {
    ui::FrameStyle style;
    style.fill = Color32::rgb(20, 22, 18).at_alpha(ui::u8(180 * a));
    style.stroke = {1.0f, Color32::white().at_alpha(ui::u8(20 * a))};
    style.radii = ui::Radii::same(8);
    // The estimate below counts these margins as 24 across, taken from the wrap width, and 20
    // down.
    style.inner_margin = {12, 12, 10, 10};
    const float list_w = ui.available_width();
    const ui::Look& look = ui.look();
    // Only the cards on screen are drawn, however many the service sent.
    ui::clipped_rows(
        ui, ui::uid("pd_reviews_rows"), items.size(), list_w, ImGui::GetCursorScreenPos().y,
        ui::visible_band(),
        [&](size_t i, float) {
            if (i > 0) ui.add_space(8);
            {
                // The available width: every card spans the list.
                ui::Frame frame(ui, style);
                review_card(ui, items[i], a);
            }
            // The frame's scope has closed by now, so the cursor already lies below the finished
            // card, margins included.
            return ImGui::GetCursorScreenPos().y;
        },
        [&](size_t i) {
            const ReviewItem& item = items[i];
            const float text =
                review_has_text(item.review)
                    ? 4 + estimated_text_height(item.review, list_w - 24, 13) + look.item_spacing.y
                    : 0.0f;
            // For a second card with one text row of 13 points: 8 for the gap, 20 for the margins
            // and 4 + 13 for the text make 45, to which the header's height and three item
            // spacings are added.
            return (i > 0 ? 8.0f : 0.0f) + 20 + look.interact_min_height + look.item_spacing.y +
                   text + look.item_spacing.y;
        },
        [&](float h) { ui.add_space(h); });
}

// Without an entry the other tests stop at the null pointer and give false, which section_body
// turns into the spinner.
template <class Item> SectionBody body_of(const app::FetchEntry<Item>* entry) {
    return section_body(entry != nullptr, entry && !entry->items.empty(), entry && entry->in_flight,
                        entry && entry->error.has_value());
}

} // namespace

void server_news_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                     const InstanceInfo& instance, const ui::Rect& panel, float a) {
    const ui::Painter p = ui.painter();
    const float x0 = panel.min.x, y0 = panel.min.y, x1 = panel.max.x, y1 = panel.max.y;
    paint_panel(p, panel, a);
    p.text({x0 + 18, y0 + 16}, ui::Align2::left_top(), "НОВОСТИ", monospace(11),
           colors::muted.times(a));
    // Cut to the panel's width less 18 points on either side, the same inset as the heading and
    // the rule below.
    const ui::Galley name = card_text_fit(ui, instance_display_name(instance), proportional(15),
                                          std::max(panel.width() - 36, 1.0f));
    p.galley({x0 + 18, y0 + 30}, name, colors::text.times(a));
    paint_rule(p, x0 + 18, x1 - 18, y0 + 58, a);

    // Asked for before the size check below, so even a panel too small to show the list has its
    // news requested.
    ask_content(app, pages, ContentKind::News, instance.id);
    const auto* entry = app.content().news_of(instance.id);

    const ui::Rect area{{x0 + 14, y0 + 70}, {x1 - 14, y1 - 14}};
    // The heading takes the top 70 points and the margin the bottom 14: a panel 80 high leaves no
    // body, and neither frame nor scroll area is opened.
    if (!area.is_positive()) return;
    ui::Frame child(ui, {}, area);
    switch (body_of(entry)) {
    case SectionBody::Items: {
        const std::string key_id = instance_name_part(instance.id);
        // The scroll area ends with this case's block and so before the child frame around it,
        // which lasts until the function returns.
        ui::ScrollArea scroll(ui, ui::uid("pd_news_scroll", key_id), area);
        news_cards(ui, entry->items, app, pages.images, key_id, a);
        break;
    }
    case SectionBody::Spinner:
        loading_spinner(ui, a);
        break;
    case SectionBody::Empty:
        ui.add_space(20);
        wrapped_label(ui, kNewsEmpty, proportional(12), colors::muted.times(a));
        break;
    case SectionBody::Failure:
        ui.add_space(20);
        wrapped_label(ui, kNewsFailed, proportional(12), colors::warning.times(a));
        break;
    }
}

void server_reviews_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                        const InstanceInfo& instance, const ui::Rect& panel, float a) {
    const ui::Painter p = ui.painter();
    const float x0 = panel.min.x, y0 = panel.min.y, x1 = panel.max.x, y1 = panel.max.y;
    paint_panel(p, panel, a);

    ask_content(app, pages, ContentKind::Reviews, instance.id);
    const auto* entry = app.content().reviews_of(instance.id);

    // Painted after the lookup, unlike the news heading, because it carries the number of reviews.
    p.text({x0 + 18, y0 + 16}, ui::Align2::left_top(),
           reviews_heading(entry ? entry->items.size() : 0), monospace(11), colors::muted.times(a));
    paint_rule(p, x0 + 18, x1 - 18, y0 + 38, a);

    // Begins at 48 rather than 70, as this panel has no line with the server's name.
    const ui::Rect area{{x0 + 14, y0 + 48}, {x1 - 14, y1 - 14}};
    if (!area.is_positive()) return;
    ui::Frame child(ui, {}, area);
    switch (body_of(entry)) {
    case SectionBody::Items: {
        ui::ScrollArea scroll(ui, ui::uid("pd_reviews_scroll", instance_name_part(instance.id)),
                              area);
        reviews_list(ui, entry->items, a);
        break;
    }
    case SectionBody::Spinner:
        loading_spinner(ui, a);
        break;
    case SectionBody::Empty:
        ui.add_space(10);
        // The last argument leans the text; the failure notice below stays upright and takes the
        // warning colour instead.
        wrapped_label(ui, kReviewsEmpty, proportional(12), colors::muted.times(a), true);
        break;
    case SectionBody::Failure:
        ui.add_space(10);
        wrapped_label(ui, kReviewsFailed, proportional(12), colors::warning.times(a));
        break;
    }
}

} // namespace ezu
