/*
 * Draws the open payment on each frame: a QR code with its buttons while the money is awaited,
 * then a ring and check mark once the application has marked it paid. The application owns the
 * payment and decides when it ends, so the buttons only append intents. Two clocks are at work:
 * the card's opening runs on the interface's time, remembered per payment in the temporary store,
 * while the paid animation runs on the application's clock from paid_at. Both views share the dim
 * layer and the card frame.
 */
#include "ui/account/pay_modal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Align2;
using ui::Color32;
using ui::Rect;

// When the open payment's card began to open, per payment link.
struct OpenedAt {
    // Compared with the current payment on each frame; a different link means a new payment, which
    // restarts the grow-in.
    std::string payload;
    double at = 0;
};

// Draws a button and returns true on the frame of a click. `salt` seeds both the interaction id
// and the hover fade, so two buttons on screen need different ones.
bool modal_button(ui::Ui& ui, const ui::Painter& p, const Rect& r, std::string_view text,
                  std::string_view salt, bool ghost) {
    const ui::Response resp = ui.interact(r, ui::uid(salt));
    const float h = ui.animate_bool(ui::uid(salt).with("hover"), resp.hovered, 0.12f);
    p.rect_filled(r, ui::Radii::same(10),
                  ghost ? Color32::premultiplied(28, 28, 28, 230)
                        : Color32::premultiplied(10, 36, 14, 42));
    // The fade value serves as a switch here: the lit outline stays until it has dropped to 0.01,
    // a moment after the pointer leaves.
    const Color32 outline =
        h > 0.01f ? (ghost ? colors::muted : colors::accent) : colors::outline_dark;
    p.rect_stroke(r, ui::Radii::same(10), {1.0f, outline});
    p.text(r.center(), Align2::center_center(), text, proportional(13),
           ghost ? colors::muted : colors::accent);
    if (resp.hovered) ui.set_pointer_hand();
    return resp.clicked;
}

float round_half_away(float v) {
    return std::round(v);
}

void qr_view(const app::PendingPayment& pay, ui::Ui& ui, const ui::Painter& p, const Rect& card,
             std::vector<app::Intent>& intents) {
    const float cx = card.center().x;
    p.text({cx, card.min.y + 26}, Align2::center_center(), "Оплата по СБП", proportional(18),
           colors::text);
    p.text({cx, card.min.y + 50}, Align2::center_center(), fmt::format("{} руб", pay.amount_rub),
           proportional(13), colors::muted);
    const Rect box = Rect::from_center_size({cx, card.min.y + 178}, {208, 208});
    const unsigned n = pay.qr_size;
    // The module array must hold exactly n * n entries before it is indexed; otherwise the
    // placeholder is drawn. Widening to size_t first keeps the product from wrapping in unsigned
    // arithmetic.
    if (n > 0 && pay.qr_modules.size() == size_t(n) * n) {
        // The white plate reaches 10 px past the code on all sides, since scanners need a light
        // margin. Light modules are not drawn at all: the plate shows through.
        p.rect_filled(box.expand(10), ui::Radii::same(12), Color32::white());
        // Usually not a whole number: 33 modules give about 6.3 px each.
        const float m = 208.0f / float(n);
        for (unsigned r = 0; r < n; ++r) {
            for (unsigned c = 0; c < n; ++c) {
                if (pay.qr_modules[size_t(r) * n + c] == 0) continue;
                // Both edges are rounded from the module's index rather than adding a rounded
                // size. A cell's right edge is thus the same number as its neighbour's left edge,
                // which leaves no gaps or overlaps: with 33 modules and the box at 0, the first
                // columns span 0..6 and 6..13.
                const Rect cell{{round_half_away(box.min.x + float(c) * m),
                                 round_half_away(box.min.y + float(r) * m)},
                                {round_half_away(box.min.x + float(c + 1) * m),
                                 round_half_away(box.min.y + float(r + 1) * m)}};
                p.rect_filled(cell, ui::Radii::same(0), Color32::black());
            }
        }
    } else {
        p.rect_filled(box, ui::Radii::same(12), Color32::hex(0x0E1011));
        p.text(box.center(), Align2::center_center(), "QR недоступен", proportional(13),
               colors::muted);
    }
    const float y0 = box.max.y;
    p.text({cx, y0 + 22}, Align2::center_center(), "Отсканируйте камерой телефона",
           proportional(12), colors::muted);
    p.text({cx, y0 + 39}, Align2::center_center(), "или приложением банка.", proportional(12),
           colors::muted);
    // The pulse stays between three quarters and full strength: at the 0.55
    // first drawn the line read at 3.9:1 at its faintest.
    const double k = 0.75 + 0.25 * std::abs(std::sin(2.2 * ui.time()));
    p.text({cx, y0 + 64}, Align2::center_center(), "Ждём подтверждение платежа…", proportional(12),
           colors::accent.times(float(k)));
    // The pulse follows the clock, so the waiting view needs new frames even without input.
    ui.request_repaint();
    const Rect open{{cx - 156, card.max.y - 52}, {cx - 6, card.max.y - 18}};
    const Rect close{{cx + 6, card.max.y - 52}, {cx + 156, card.max.y - 18}};
    if (modal_button(ui, p, open, "Открыть в браузере", "pay_open", false))
        intents.push_back(app::intent::OpenPaymentLink{});
    if (modal_button(ui, p, close, "Закрыть", "pay_close", true))
        intents.push_back(app::intent::ClosePayment{});
}

// `s` is the time in seconds since the payment was marked paid, and the whole picture is a
// function of it. The ring fills by 0.5 s, the check mark is drawn from 0.42 to 0.76 s, and a
// brief swell follows.
void paid_view(const app::PendingPayment& pay, double s, ui::Ui& ui, const ui::Painter& p,
               const Rect& card) {
    const ImVec2 c{card.center().x, card.center().y - 18};
    const int n = paid_ring_segments(s);
    auto at = [&](int i) {
        // A full turn has 56 steps, starting at the top. Screen y points down, so growing angles
        // run clockwise: step 14 lies at the right.
        const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / 56;
        return ImVec2{c.x + float(42 * std::cos(a)), c.y + float(42 * std::sin(a))};
    };
    for (int i = 0; i < n; ++i)
        p.line(at(i), at(i + 1), {3.0f, colors::accent});
    // The check mark starts while the ring is still closing, so the two movements overlap by 0.08
    // s.
    const double k = std::clamp((s - 0.42) / 0.34, 0.0, 1.0);
    if (k > 0) {
        const double e = 1 - std::pow(1 - k, 3);
        // After the mark is complete it swells along half a sine: 14 % larger at 0.90 s, back to
        // its size at 1.04 s. The clamp keeps it there afterwards.
        const double g =
            s <= 0.76
                ? 1
                : 1 + 0.14 * std::sin(std::numbers::pi * std::clamp((s - 0.76) / 0.28, 0.0, 1.0));
        auto pt = [&](double x, double y) {
            return ImVec2{c.x + float(g * x), c.y + float(g * y)};
        };
        const ImVec2 a = pt(-20, 2), b = pt(-5, 17), cc = pt(22, -14);
        // The first 38 % of the eased progress draws the short stroke from `a` to `b`, and the
        // rest draws the long one from `b` to `cc`. At e = 0.69 the short stroke is whole and the
        // long one half drawn.
        const float t1 = float(std::min(1.0, e / 0.38));
        p.line(a, {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1}, {4.5f, colors::accent});
        if (e > 0.38) {
            const float t2 = float(std::clamp((e - 0.38) / 0.62, 0.0, 1.0));
            p.line(b, {b.x + (cc.x - b.x) * t2, b.y + (cc.y - b.y) * t2}, {4.5f, colors::accent});
        }
    }
    p.text({card.center().x, card.max.y - 58}, Align2::center_center(), "Оплачено",
           proportional(18), colors::text);
    p.text({card.center().x, card.max.y - 34}, Align2::center_center(), pay.success_text,
           proportional(12), colors::muted);
    // Asked for even after the drawing rests, so that frames keep coming until the payment is
    // gone.
    ui.request_repaint();
    // The tick's last swell ends 1.04 s in; the card then rests until the
    // application closes it.
    if (s < 1.04) ui.note_motion();
}

} // namespace

int paid_ring_segments(double s) {
    // The ring is full after half a second, since time counts double. At s = 0.25, k is 0.5 and
    // the result 0.875 * 56 = 49 segments. The small subtraction keeps a rounding error just above
    // a whole number from adding a segment, and s <= 0 gives none.
    const double k = 1 - std::clamp(2 * s, 0.0, 1.0);
    return int(std::ceil((1 - k * k * k) * 56 - 1e-9));
}

void pay_modal(const app::LauncherApp& app, ui::Ui& ui, const Rect& frame,
               std::vector<app::Intent>& intents) {
    const auto& payment = app.wallet().payment;
    if (!payment) return;
    const app::PendingPayment& pay = *payment;
    // Empty while the payment is awaited; it also chooses the card's height and which view is
    // drawn.
    std::optional<double> paid_s;
    if (pay.paid_at) {
        paid_s = std::chrono::duration<double>(app.clock().now() - *pay.paid_at).count();
        // The application closes it; until then nothing past the end shows.
        if (*paid_s > 2.4) return;
    }
    const ui::Id open_id = ui::uid("pay_modal_open");
    OpenedAt* opened = ui.temp().get<OpenedAt>(open_id);
    // The stored start is replaced when there is none yet or it belongs to another payment. It is
    // then fetched again, because the earlier pointer may be null or refer to the replaced entry.
    if (!opened || opened->payload != pay.qr_payload) {
        ui.temp().insert(open_id, OpenedAt{pay.qr_payload, ui.time()});
        opened = ui.temp().get<OpenedAt>(open_id);
    }
    // Runs linearly from 0 to 1 over 0.18 s and drives both the dimming and the card's height.
    const float t = float(std::clamp((ui.time() - opened->at) / 0.18, 0.0, 1.0));

    auto layer = ui.layer_scope(ui::Layer::Dialog);
    const ui::Painter p = ui.layer_painter(ui::Layer::Dialog);
    // The dim layer takes the pointer: nothing of the page reacts under it.
    (void)ui.interact(frame, ui::uid("pay_modal_dim"), ui::Sense::click_only());
    p.rect_filled(frame, ui::Radii::same(0),
                  Color32::premultiplied(0, 0, 0, uint8_t(std::clamp(170.0f * t, 0.0f, 255.0f))));
    const float height = paid_s ? 300.0f : 470.0f;
    // Only the height grows, from 96 % to 100 %, while the width stays 380 px. The waiting card's
    // half height thus goes from 225.6 to 235 px around the same centre.
    const float half = (0.96f + 0.04f * t) * height / 2;
    const ImVec2 c = frame.center();
    const Rect card{{c.x - 190, c.y - half}, {c.x + 190, c.y + half}};
    p.rect_filled(card, ui::Radii::same(18), Color32::hex(0x111213));
    p.rect_filled(card, ui::Radii::same(18), Color32::premultiplied(13, 14, 15, 168));
    p.rect_stroke(card, ui::Radii::same(18), {1.0f, colors::outline_dark});
    if (paid_s)
        paid_view(pay, *paid_s, ui, p, card);
    else
        qr_view(pay, ui, p, card, intents);
    // Reports the opening as motion; once it is over, the frames still needed are those the two
    // views request for themselves.
    if (t < 1) {
        ui.note_motion();
        ui.request_repaint();
    }
}

} // namespace ezu
