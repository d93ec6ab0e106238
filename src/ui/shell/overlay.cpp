/*
 * Draws the in-game panel and turns its clicks and hide keys into intents. `overlay_window` looks
 * at the keys first: it either hands in the toggle and stops, or paints the frame and calls
 * `overlay_panel`, which works down through header, wallet, friends and footer. Header and footer
 * have fixed heights, and the friend list takes what is left between the wallet and the footer.
 * The functions after the unnamed namespace supply the friends' status text, order and count.
 */
#include "ui/shell/overlay.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/plural.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/look/theme.h"
#include "ui/look/widgets.h"
#include "ui/pages/friends.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

using ui::u8;

// Blends each channel linearly, alpha included: `t` of 0 gives `a`, 1 gives `b`. The difference is
// taken in float because it may be negative. Callers keep `t` within 0..1, so the result lies
// between the two bytes and needs no clamp of its own.
Color32 mix_toward(Color32 a, Color32 b, float t) {
    auto one = [t](uint8_t x, uint8_t y) { return u8(x + (float(y) - float(x)) * t); };
    return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), one(a.a, b.a)};
}

// A pill button of the footer; true when clicked.
bool footer_button(ui::Ui& ui, const Rect& rect, std::string_view caption, bool danger) {
    // The id is made from the caption, so two footer buttons must not share one.
    const ui::Response r = ui.interact(rect, ui::uid("overlay_footer", caption));
    const HoverPress hp = pointer_cursor_on_hover(ui, r);
    // The clamp keeps the colour sums below within a byte: at full hover the neutral fill's alpha
    // is exactly 168 + 87 = 255.
    const float h = std::clamp(hp.hover, 0.0f, 1.0f), p = std::clamp(hp.press, 0.0f, 1.0f);
    const Rect shown = rect.shrink(1.5f * p);
    const ui::Painter painter = ui.painter();
    if (danger) {
        const Color32 fill =
            // Darker than #C25A3A, and lighter only a little on hover: the
            // small white caption, antialiased, stays above 4.5:1 as drawn.
            mix_toward(Color32{u8(150 + 8 * h), u8(66 + 4 * h), u8(42 + 3 * h), 255},
                       Color32::hex(0x934028), p);
        painter.rect_filled(shown, ui::Radii::same(999), fill);
    } else {
        // These colours are premultiplied, so no channel may exceed the alpha. The fill goes from
        // 13, 14, 15 at alpha 168 to an opaque 42, 42, 42 at full hover, and the press then pulls
        // it toward 20, 20, 20.
        const Color32 fill = mix_toward(Color32::premultiplied(u8(13 + 29 * h), u8(14 + 28 * h),
                                                               u8(15 + 27 * h), u8(168 + 87 * h)),
                                        Color32::premultiplied(20, 20, 20, 255), p);
        painter.rect_filled(shown, ui::Radii::same(999), fill);
        painter.rect_stroke(shown, ui::Radii::same(999),
                            {1.0f, Color32::premultiplied(u8(5 + 37 * h), u8(6 + 40 * h),
                                                          u8(7 + 44 * h), u8(156 + 48 * h))});
    }
    painter.text(shown.center(), ui::Align2::center_center(), caption, proportional(11),
                 Color32::white());
    return r.clicked;
}

void overlay_panel(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                   const Rect& panel, std::vector<app::Intent>& intents) {
    const float x0 = panel.min.x, y0 = panel.min.y, x1 = panel.max.x, y1 = panel.max.y;
    const ui::Painter p = ui.painter();
    p.rect_filled({{x0, y0}, {x1, y0 + 50}}, {14, 14, 0, 0}, Color32::hex(0x121212));
    // Without a logo texture the picture is left out and the texts keep their places.
    if (const auto& logo = assets[Asset::Logo])
        p.image(logo->id(), {{x0 + 14, y0 + 11}, {x0 + 42, y0 + 39}}, {{0, 0}, {1, 1}},
                Color32::white());
    p.text({x0 + 52, y0 + 16}, ui::Align2::left_top(), "quorvel · в игре", proportional(14),
           Color32::white());
    p.text({x0 + 52, y0 + 32}, ui::Align2::left_top(), "Shift+Tab — скрыть", proportional(10),
           colors::muted);

    const Rect close = Rect::from_center_size({x1 - 24, y0 + 25}, {28, 28});
    const ui::Response cr = ui.interact(close, ui::uid("overlay_close"));
    const HoverPress chp = pointer_cursor_on_hover(ui, cr);
    // The stronger of hover and press drives the plate's alpha, up to 144; at 0.01 or less no
    // plate is drawn.
    const float t = std::max(chp.hover, chp.press);
    if (t > 0.01f) {
        p.rect_filled(
            close.shrink(1.5f * chp.press), ui::Radii::same(6),
            Color32::from_unmultiplied(0xC2, 0x5A, 0x3A, uint8_t(std::min(t, 1.0f) * 144)));
    }
    p.text(close.center(), ui::Align2::center_center(), "✕", proportional(13 - 0.8f * chp.press),
           Color32::white());
    if (cr.clicked) intents.push_back(app::intent::ToggleOverlayPanel{});

    // Body.
    const Rect body{{x0 + 14, y0 + 60}, {x1 - 14, y1 - 64}};
    const Rect wallet = Rect::from_min_size(body.min, {body.width(), 62});
    p.rect_filled(wallet, ui::Radii::same(10), Color32::premultiplied(13, 14, 15, 168));
    p.rect_stroke(wallet, ui::Radii::same(10), {1.0f, colors::outline_dark});
    const ImVec2 coin{wallet.min.x + 22, wallet.center().y};
    p.circle_filled(coin, 12, Color32::hex(0xFF9A40));
    // A dark mark on the orange coin: white on it read at 2.1:1.
    p.text(coin, ui::Align2::center_center(), "✿", proportional(14), Color32::hex(0x3A1E05));
    // A balance not yet known shows as a dash, so it cannot be mistaken for a known zero.
    const std::string balance =
        app.wallet().balance ? vispa_amount(*app.wallet().balance) : std::string("—");
    p.text({wallet.min.x + 46, wallet.min.y + 12}, ui::Align2::left_top(), balance,
           proportional(16), Color32::white());
    p.text({wallet.min.x + 46, wallet.min.y + 34}, ui::Align2::left_top(),
           "Пополнить через профиль", proportional(10), colors::muted);

    const auto& friends = app.friends().friends;
    float y = wallet.max.y + 12;
    // The drawn label's rectangle is kept so that the list starts below its real height, whatever
    // the font gives.
    const Rect label = p.text({body.min.x, y}, ui::Align2::left_top(),
                              fmt::format("ДРУЗЬЯ · {} В СЕТИ", overlay_online_count(friends)),
                              proportional(10), colors::muted);
    y = label.max.y + 6;
    // At least 1 high, so a panel too short for the list still gives a rectangle that is not
    // inverted.
    const Rect list{{body.min.x, y}, {body.max.x, std::max(y + 1, body.max.y - 8)}};
    {
        ui::ScrollArea scroll(ui, ui::uid("overlay_friends"), list);
        // Where the first row lies after scrolling: it moves above the list's top edge as the
        // offset grows, and the rows are laid out from there.
        const float top = list.min.y - scroll.offset();
        const ui::Painter lp = scroll.painter();
        float row_y = top;
        if (friends.empty()) {
            const Rect r =
                lp.text({list.min.x, row_y}, ui::Align2::left_top(),
                        "Список пуст — добавь друзей в лаунчере", proportional(12), colors::muted);
            row_y = r.max.y;
        } else {
            // Only the rows on screen are drawn, however many the service sent.
            const std::vector<size_t>& order = friends_order_kept(ui, friends);
            row_y = ui::clipped_rows(
                ui, ui::uid("overlay_friend_rows"), order.size(), list.width(), row_y,
                {list.min.y, list.max.y},
                [&](size_t i, float y) {
                    // `i` is the position on screen and `order[i]` the index into `friends`; the
                    // list itself is not rearranged.
                    const Friend& f = friends[order[i]];
                    const float cy = y + 16;
                    const bool here = f.status == "online" || f.status == "playing";
                    lp.circle_filled({list.min.x + 8, cy}, 4,
                                     here ? colors::accent : colors::muted);
                    lp.text({list.min.x + 20, cy - 7}, ui::Align2::left_center(),
                            friend_row_name(f), proportional(12), Color32::white());
                    lp.text({list.min.x + 20, cy + 8}, ui::Align2::left_center(),
                            overlay_friend_status(f), proportional(10), colors::muted);
                    // Must agree with the fixed 32 handed in below as the row height: that figure
                    // stands for a row wherever it is not drawn.
                    return y + 32;
                },
                [](size_t) { return 32.0f; }, [](float) {});
        }
        // Both values carry the scroll offset, so it cancels out and the content height does not
        // change while scrolling.
        scroll.set_content_height(row_y - top);
        scroll.end();
    }

    // Footer.
    p.line({x0 + 14, y1 - 64}, {x1 - 14, y1 - 64}, {1.0f, colors::outline_dark});
    // Two equal buttons with 8 between them inside margins of 14. A panel 348 wide gives (320 - 8)
    // / 2 = 156 each, and the second then runs from 178 to 334, 14 short of the right edge.
    const float w = ((x1 - 14) - (x0 + 14) - 8) / 2;
    if (footer_button(ui, {{x0 + 14, y1 - 56}, {x0 + 14 + w, y1 - 18}}, "Скрыть оверлей", false))
        intents.push_back(app::intent::ToggleOverlayPanel{});
    if (footer_button(ui, {{x0 + 22 + w, y1 - 56}, {x0 + 22 + 2 * w, y1 - 18}}, "Закрыть игру",
                      true))
        intents.push_back(app::intent::Stop{});
}

} // namespace

std::string overlay_friend_status(const Friend& f) {
    if (f.status == "online") return "в лаунчере";
    if (f.status == "playing") {
        // A named string, because `id` below is only a view into it.
        const std::string shown = friend_text(f.instance_id);
        std::string_view id = shown;
        if (id.size() <= 14) return fmt::format("играет · {}", id);
        // Reading `id[14]` is in range, as shorter ids have already returned. In UTF-8, one Latin
        // letter followed by Cyrillic ones has characters starting at bytes 1, 3 and so on to 13;
        // byte 14 is then the second half of one, and the cut moves back to 13.
        size_t cut = 14;
        // Back to the start of the character that byte 14 lies in.
        while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80)
            --cut;
        return fmt::format("играет · {}…", id.substr(0, cut));
    }
    return "оффлайн";
}

std::vector<Friend> overlay_friend_order(std::vector<Friend> friends) {
    return friends_in_order(std::move(friends));
}

size_t overlay_online_count(const std::vector<Friend>& friends) {
    return size_t(std::count_if(friends.begin(), friends.end(),
                                [](const Friend& f) { return f.status != "offline"; }));
}

void overlay_window(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                    const Rect& frame, std::vector<app::Intent>& intents) {
    // Escape and Shift+Tab (which the header names) hide the panel as the
    // hot key does; nothing else this frame.
    if (ui.input().take_key(ui::Key::Escape) ||
        ui.input().take_key(ui::Key::Tab, ui::Mods{.shift = true}, true)) {
        // One toggle is handed in even if both shortcuts were pressed, and returning here keeps
        // the close and footer buttons from adding another in the same frame.
        intents.push_back(app::intent::ToggleOverlayPanel{});
        return;
    }
    const ui::Painter p = ui.painter();
    p.rect_filled(frame, ui::Radii::same(14), Color32::premultiplied(10, 10, 10, 234));
    p.rect_stroke(frame, ui::Radii::same(14), {1.0f, colors::outline_dark});
    overlay_panel(app, ui, assets, frame, intents);
}

} // namespace ezu
