// Scroll areas (wheel, clamping, measured and stated heights, the dragged
// bar and the room kept for it, clipping of content and hit areas, the wheel
// under a dialog) and frames (growing with their content, margins,
// background behind content).
#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/frame.h"
#include "ui/kit/scroll_area.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

const Rect kViewport{{100, 100}, {400, 400}}; // 300 high

struct Seen {
    float offset = 0;
    ScrollState end;
    Response row5;
    ImVec2 origin;
};

// Twenty rows of 50 points laid out with the cursor (1000 in all).
Seen scroll_frame(Headless& h, ScrollOptions opts = {.smooth = false}, bool dialog = false) {
    Seen s;
    h.frame([&] {
        ScrollArea area(h.ui, uid("list"), kViewport, opts);
        s.offset = area.offset();
        s.origin = area.content_origin();
        for (int i = 0; i < 20; ++i) {
            Rect r = h.ui.allocate_space({200, 50});
            ImGui::SetCursorScreenPos({r.min.x, r.max.y});
            Response resp = h.ui.interact(r, uid("row", i));
            if (i == 5) s.row5 = resp;
        }
        s.end = area.end();
        if (dialog) {
            auto layer = h.ui.layer_scope(Layer::Dialog);
            h.ui.interact({{0, 0}, {1000, 700}}, uid("backdrop"));
        }
    });
    return s;
}

// Content laid out in an area that scrolls keeps clear of the bar (its
// width and both margins); content that fits has the whole width.
TEST(ScrollArea, ContentKeepsClearOfTheBarOnlyWhileItScrolls) {
    Headless h(false);
    h.display = {1000, 700};
    auto width_with = [&](float rows) {
        float width = 0;
        h.frame([&] {
            ScrollArea area(h.ui, uid("gutter"), kViewport, {.smooth = false});
            width = h.ui.available_width();
            h.ui.allocate_space({200, rows * 50});
            area.end();
        });
        return width;
    };
    (void)width_with(20); // the first frame measures the content
    const ScrollOptions o;
    EXPECT_EQ(width_with(20), 300 - (o.bar_width + 2 * o.bar_margin));
    (void)width_with(2);
    EXPECT_EQ(width_with(2), 300);
}

TEST(ScrollArea, WheelScrollsWithinTheContentAndClamps) {
    Headless h(false);
    h.display = {1000, 700};
    h.pointer = {200, 200};
    scroll_frame(h);
    Seen s = scroll_frame(h);
    EXPECT_EQ(s.end.content_height, 1000) << "measured from the layout";
    EXPECT_EQ(s.origin.y, 100);

    h.ui.input_queue().scroll({0, -2}); // two notches toward the user: down
    s = scroll_frame(h);
    EXPECT_EQ(s.offset, 96);
    EXPECT_EQ(s.origin.y, 100 - 96);
    h.ui.input_queue().scroll({0, -100});
    s = scroll_frame(h);
    EXPECT_EQ(s.offset, 700) << "clamped to content - viewport";
    h.ui.input_queue().scroll({0, 100});
    s = scroll_frame(h);
    EXPECT_EQ(s.offset, 0);

    // Outside the viewport the wheel does nothing here.
    h.pointer = {600, 200};
    scroll_frame(h);
    h.ui.input_queue().scroll({0, -2});
    s = scroll_frame(h);
    EXPECT_EQ(s.offset, 0);
}

TEST(ScrollArea, ContentOutsideTheViewportIsNeitherDrawnNorHit) {
    Headless h(false);
    // Row 5 lies at 350..400 unscrolled: inside. Scrolled by 300 it is
    // above the viewport and must not take a press there.
    h.pointer = {200, 360};
    scroll_frame(h);
    Seen s = scroll_frame(h);
    EXPECT_TRUE(s.row5.hovered);
    h.ui.input_queue().scroll({0, -300.f / 48});
    s = scroll_frame(h);
    scroll_frame(h);
    h.pointer = {200, 60}; // where row 5 is now, above the viewport
    scroll_frame(h);
    s = scroll_frame(h);
    EXPECT_FALSE(s.row5.hovered);
    EXPECT_LE(s.row5.rect.height(), 0) << "its area was clipped away";
}

TEST(ScrollArea, ADialogAboveTakesTheWheel) {
    Headless h(false);
    h.pointer = {200, 200};
    scroll_frame(h, {.smooth = false}, true);
    scroll_frame(h, {.smooth = false}, true);
    h.ui.input_queue().scroll({0, -2});
    Seen s = scroll_frame(h, {.smooth = false}, true);
    EXPECT_EQ(s.offset, 0);
}

TEST(ScrollArea, DraggingTheBarMovesInProportionAndStatedHeightsWin) {
    Headless h(false);
    auto frame = [&](float stated) {
        ScrollState st;
        h.frame([&] {
            ScrollArea area(h.ui, uid("stated"), kViewport, {.smooth = false});
            area.set_content_height(stated);
            st = area.end();
        });
        return st;
    };
    frame(1200);
    EXPECT_EQ(frame(1200).content_height, 1200);
    // Bar: track 294 high (margins 3), thumb 300/1200 of it = 73.5; travel
    // 220.5 for 900 points of offset.
    h.pointer = {396, 140};
    frame(1200);
    h.button_down = true;
    frame(1200);
    h.pointer = {396, 150}; // past the drag threshold
    frame(1200);
    h.pointer = {396, 150 + 22.05f};
    ScrollState st = frame(1200);
    EXPECT_NEAR(st.offset, (10 + 22.05f) * 900 / 220.5f, 0.5f);
    h.button_down = false;
    frame(1200);

    // The content shrinks: the offset settles within the new range at once.
    st = frame(350);
    EXPECT_EQ(st.offset, 50);
    st = frame(100);
    EXPECT_EQ(st.offset, 0);
}

TEST(ScrollArea, SmoothScrollingEasesOnTheClockAndArrives) {
    Headless h(false);
    h.pointer = {200, 200};
    scroll_frame(h, {});
    scroll_frame(h, {});
    h.ui.input_queue().scroll({0, -4});
    h.advance(std::chrono::milliseconds(16));
    float first = scroll_frame(h, {}).offset;
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 192);
    for (int i = 0; i < 40; ++i) {
        h.advance(std::chrono::milliseconds(16));
        scroll_frame(h, {});
    }
    EXPECT_EQ(scroll_frame(h, {}).offset, 192);
}

TEST(Frame, GrowsWithItsContentAndPaintsBehindIt) {
    Headless h(false);
    Rect outer, content;
    // Colours in the order they are drawn (by index, as the renderer goes).
    std::vector<Color32> drawn;
    h.frame([&] {
        ImGui::SetCursorScreenPos({50, 60});
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int i0 = dl->IdxBuffer.Size;
        {
            Frame f(h.ui,
                    {.fill = Color32::rgb(9, 9, 9),
                     .stroke = {1, Color32::rgb(7, 7, 7)},
                     .radii = Radii::same(10),
                     .inner_margin = {14, 14, 8, 8}},
                    300);
            content = f.content_rect();
            EXPECT_EQ(h.ui.available_width(), 300 - 28);
            h.ui.allocate_space({100, 40});
            h.ui.painter().rect_filled(Rect::from_min_size({64, 68}, {10, 10}), {},
                                       Color32::rgb(5, 5, 5));
            h.ui.allocate_space({100, 30});
            outer = f.end();
        }
        for (int i = i0; i < dl->IdxBuffer.Size; ++i)
            drawn.push_back(Color32::from_packed(dl->VtxBuffer[dl->IdxBuffer[i]].col));
        EXPECT_EQ(ImGui::GetCursorScreenPos().y, outer.max.y + ImGui::GetStyle().ItemSpacing.y)
            << "the layout continues below the frame";
    });
    EXPECT_EQ(content.min.x, 64);
    EXPECT_EQ(content.min.y, 68);
    EXPECT_EQ(outer.min.x, 50);
    EXPECT_EQ(outer.width(), 300);
    // 40 + item spacing + 30 of content, 8 + 8 of margins.
    EXPECT_EQ(outer.height(), 8 + 40 + ImGui::GetStyle().ItemSpacing.y + 30 + 8);
    // The fill comes before the content's square in drawing order.
    int fill_at = -1, content_at = -1;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const Color32 c = drawn[i];
        if (c == Color32::rgb(9, 9, 9) && fill_at < 0) fill_at = int(i);
        if (c == Color32::rgb(5, 5, 5) && content_at < 0) content_at = int(i);
    }
    ASSERT_GE(fill_at, 0);
    ASSERT_GE(content_at, 0);
    EXPECT_LT(fill_at, content_at);
}

} // namespace
} // namespace ezu::ui
