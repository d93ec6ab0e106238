// Pointer interaction without layout: overlapping areas (the later one wins),
// press, click, drag, areas that only sense hovering, clipping.
#include <gtest/gtest.h>

#include "ui/headless.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

struct Pair {
    Response a, b;
};

// Each test sets the pointer and button on h, runs a frame, then reads the responses. h lives for
// the whole test, so areas and a held press carry over from one frame to the next.
class InteractTest : public ::testing::Test {
protected:
    // A at (100,100)-(300,200); B, registered after it, at (200,150)-(400,250).
    Pair frame(Sense sense_b = Sense::click_only()) {
        Pair p;
        h.frame([&] {
            // Registration order decides the overlap (200,150)-(300,200): swapping these two calls
            // would hand it to A.
            p.a = h.ui.interact({{100, 100}, {300, 200}}, uid("a"));
            p.b = h.ui.interact({{200, 150}, {400, 250}}, uid("b"), sense_b);
        });
        return p;
    }
    Headless h{false};
};

TEST_F(InteractTest, LaterAreaWinsWhereAreasOverlap) {
    h.pointer = {250, 175}; // in both
    Pair first = frame();
    EXPECT_FALSE(first.a.hovered) << "areas are hit-tested against the previous frame's";
    EXPECT_FALSE(first.b.hovered);
    Pair p = frame();
    EXPECT_FALSE(p.a.hovered);
    EXPECT_TRUE(p.b.hovered);

    // One frame is enough after this move, because the areas from the previous frame are still in
    // the same place.
    h.pointer = {150, 120}; // in A only
    p = frame();
    EXPECT_TRUE(p.a.hovered);
    EXPECT_FALSE(p.b.hovered);

    // A click in the overlap belongs to B alone.
    h.pointer = {250, 175};
    frame();
    h.button_down = true;
    p = frame();
    EXPECT_TRUE(p.b.pressed);
    EXPECT_FALSE(p.a.pressed);
    h.button_down = false;
    p = frame();
    EXPECT_TRUE(p.b.clicked);
    EXPECT_FALSE(p.a.clicked);
    EXPECT_FALSE(p.b.pressed);
    p = frame();
    EXPECT_FALSE(p.b.clicked) << "a click lasts one frame";
}

TEST_F(InteractTest, ReleaseElsewhereIsNoClickAndPressFollowsThePointer) {
    h.pointer = {120, 120};
    // Registers the areas first, so that the press in the next frame has something to land on.
    frame();
    h.button_down = true;
    frame();
    // Held down and moved onto B: A stays pressed, B is not even hovered.
    h.pointer = {350, 240};
    Pair p = frame();
    EXPECT_TRUE(p.a.pressed);
    EXPECT_FALSE(p.a.hovered);
    EXPECT_FALSE(p.b.hovered);
    EXPECT_FALSE(p.b.pressed);
    h.button_down = false;
    p = frame();
    EXPECT_FALSE(p.a.clicked);
    EXPECT_FALSE(p.b.clicked);
    // The pointer has not moved, but with the press over B can be hovered again.
    p = frame();
    EXPECT_TRUE(p.b.hovered);
}

TEST_F(InteractTest, MovingBeyondTheThresholdIsADragNotAClick) {
    h.pointer = {120, 120};
    frame();
    h.button_down = true;
    frame();
    h.pointer = {124, 120}; // within the threshold
    Pair p;
    // The same uid lets the press begun in frame() carry on here, now with dragging sensed.
    h.frame([&] {
        p.a = h.ui.interact({{100, 100}, {300, 200}}, uid("a"), Sense::click_and_drag());
    });
    EXPECT_FALSE(p.a.dragged);
    h.pointer = {140, 130};
    h.frame([&] {
        p.a = h.ui.interact({{100, 100}, {300, 200}}, uid("a"), Sense::click_and_drag());
    });
    EXPECT_TRUE(p.a.dragged);
    EXPECT_TRUE(p.a.drag_started);
    // The delta counts from the previous frame's pointer, 140 - 124 = 16, not from the press at
    // 120, which would give 20.
    EXPECT_FLOAT_EQ(p.a.drag_delta.x, 16.f);
    h.pointer = {150, 130};
    h.frame([&] {
        p.a = h.ui.interact({{100, 100}, {300, 200}}, uid("a"), Sense::click_and_drag());
    });
    EXPECT_TRUE(p.a.dragged);
    EXPECT_FALSE(p.a.drag_started);
    // The release at (150,130) is still inside A, so only the drag before it rules out a click.
    h.button_down = false;
    h.frame([&] {
        p.a = h.ui.interact({{100, 100}, {300, 200}}, uid("a"), Sense::click_and_drag());
    });
    EXPECT_FALSE(p.a.clicked);
    EXPECT_TRUE(p.a.drag_stopped);
}

TEST_F(InteractTest, HoverOnlyAreasDoNotCompete) {
    h.pointer = {250, 175};
    frame(Sense::hover());
    Pair p = frame(Sense::hover());
    EXPECT_TRUE(p.a.hovered) << "a hover-only area on top must not hide the button beneath";
    EXPECT_TRUE(p.b.hovered);
    h.button_down = true;
    p = frame(Sense::hover());
    EXPECT_TRUE(p.a.pressed);
    EXPECT_FALSE(p.b.hovered) << "nothing else is hovered while a press goes on";
    h.button_down = false;
    p = frame(Sense::hover());
    EXPECT_TRUE(p.a.clicked);
    EXPECT_FALSE(p.b.clicked);
}

TEST_F(InteractTest, ClippedPartOfAnAreaIsNotThere) {
    Response r;
    auto draw = [&] {
        // Passing true intersects with the current clip, leaving x 100 to 200 of the area.
        ImGui::PushClipRect({0, 0}, {200, 700}, true);
        r = h.ui.interact({{100, 100}, {300, 200}}, uid("clipped"));
        ImGui::PopClipRect();
    };
    h.pointer = {250, 150};
    h.frame(draw);
    // The second frame matters: in the first nothing is hovered anyway, so the check below would
    // prove nothing about clipping.
    h.frame(draw);
    EXPECT_FALSE(r.hovered);
    EXPECT_EQ(r.rect.max.x, 200.f);
    h.pointer = {150, 150};
    h.frame(draw);
    EXPECT_TRUE(r.hovered);
}

} // namespace
} // namespace ezu::ui
