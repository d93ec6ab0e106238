// The input road: events pushed to the queue (as the window's callbacks and a
// test driver push them) reach the frame in order, one change of a button per
// frame; keys are taken once; UTF-8 boundaries; layers decide who gets the
// pointer; Tab walks the focus order.
#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/input.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

// Follows input from pushed events to what a frame's widgets see. Events wait in a queue; each
// frame takes a batch in order, and the batch ends before a second change of the button, so a fast
// click is still seen as a press and then a release. On top of that the tests check which area
// gets the pointer and where Tab moves the focus. Those depend on what earlier frames registered,
// so several tests run a frame just to set the scene before the one they check.
TEST(InputQueue, APressAndReleasePushedTogetherLandInTwoFrames) {
    InputQueue q;
    q.pointer_move({10, 10});
    q.pointer_button(PointerButton::Primary, true);
    q.key(Key::Enter);
    q.pointer_button(PointerButton::Primary, false);
    q.text("ё");
    FrameInput in;
    in.begin(q.take_frame());
    EXPECT_TRUE(in.pressed());
    EXPECT_FALSE(in.released());
    EXPECT_TRUE(in.pointer().down[0]);
    EXPECT_TRUE(in.key_pressed(Key::Enter));
    EXPECT_EQ(q.size(), 2u) << "the release and what follows wait";
    // The text waited behind the release although it is no button event: letting it overtake would
    // break the order of the input.
    in.begin(q.take_frame());
    EXPECT_FALSE(in.pressed());
    EXPECT_TRUE(in.released());
    EXPECT_FALSE(in.pointer().down[0]);
    EXPECT_EQ(in.text(), "ё");
    EXPECT_FALSE(in.key_pressed(Key::Enter)) << "a key belongs to one frame";
    EXPECT_EQ(in.pointer().pos.x, 10) << "the pointer stays where the events left it";
}

// key_pressed only looks, while take_key removes the press it matches. Of the three presses
// pushed, taking A leaves two, even though Tab has been asked about several times.
TEST(FrameInput, KeysAreTakenOnceAndModifiersMatch) {
    InputQueue q;
    q.key(Key::Tab, {.shift = true});
    q.key(Key::A, {.ctrl = true});
    q.key(Key::Escape);
    FrameInput in;
    in.begin(q.take_frame());
    EXPECT_TRUE(in.key_pressed(Key::Tab)) << "shift is ignored unless asked for";
    EXPECT_FALSE(in.key_pressed(Key::Tab, {}, true));
    EXPECT_TRUE(in.key_pressed(Key::Tab, {.shift = true}, true));
    EXPECT_FALSE(in.key_pressed(Key::A)) << "ctrl must match";
    EXPECT_TRUE(in.take_key(Key::A, {.ctrl = true}));
    EXPECT_FALSE(in.take_key(Key::A, {.ctrl = true}));
    EXPECT_EQ(in.key_presses().size(), 2u);
    EXPECT_TRUE(in.take_key(Key::Escape));
    EXPECT_FALSE(in.key_pressed(Key::Escape));
}

TEST(Utf8, StepsNeverSplitASequenceAndBadBytesCountAsOne) {
    // The literal is split because a hex escape runs on as long as hex digits follow, and b is
    // one.
    const std::string s = "aё€😀\xff"
                          "b"; // 1, 2, 3, 4 bytes, a stray byte, 1
    std::vector<size_t> fwd;
    for (size_t at = 0; at < s.size(); at = utf8_next(s, at))
        fwd.push_back(at);
    EXPECT_EQ(fwd, (std::vector<size_t>{0, 1, 3, 6, 10, 11}));
    std::vector<size_t> back;
    // The position is recorded before the step, so the walk back lists the end, 12, and not 0,
    // where the walk forward lists 0 and not 12.
    for (size_t at = s.size(); at > 0; at = utf8_prev(s, at))
        back.push_back(at);
    EXPECT_EQ(back, (std::vector<size_t>{12, 11, 10, 6, 3, 1}));
    EXPECT_EQ(utf8_count(s), 6u);
    // A truncated sequence at the end is single bytes, not one character.
    EXPECT_EQ(utf8_count("\xE2\x82"), 2u);
}

// Walks the enum by number, so it relies on the keys from Enter to F12 having consecutive values;
// a key placed outside that range would not be tested.
TEST(KeyNames, EveryKeyHasANameThatReadsBack) {
    for (int k = int(Key::Enter); k <= int(Key::F12); ++k) {
        Key key = static_cast<Key>(k);
        EXPECT_EQ(key_from_name(key_name(key)), key) << key_name(key);
    }
    EXPECT_EQ(key_from_name("enter"), Key::Enter);
    EXPECT_EQ(key_from_name("PAGEDOWN"), Key::PageDown);
    // The whole name has to match; a known name with something after it is refused.
    EXPECT_EQ(key_from_name("Enterr"), std::nullopt);
    EXPECT_EQ(key_from_name(""), std::nullopt);
}

// A page button under a dialog: the dialog's backdrop blocks it.
class LayerTest : public ::testing::Test {
protected:
    // What each area was told in one frame. Without the dialog, backdrop and ok keep their default
    // values.
    struct Seen {
        Response page, page_hover, backdrop, ok, page_late;
    };
    Seen frame(bool dialog) {
        Seen s;
        h.frame([&] {
            s.page = h.ui.interact({{100, 100}, {300, 200}}, uid("page_button"));
            // Covers the button and is registered after it, yet both report hovered when no dialog
            // is open: an area that senses hover alone does not take the pointer from the one
            // beneath.
            s.page_hover = h.ui.interact({{0, 0}, {1000, 700}}, uid("page_hover"), Sense::hover());
            if (dialog) {
                // The layer lasts as long as this object, so the closing brace puts later areas
                // back in the page layer.
                auto layer = h.ui.layer_scope(Layer::Dialog);
                s.backdrop = h.ui.interact({{0, 0}, {1000, 700}}, uid("backdrop"));
                s.ok = h.ui.interact({{400, 300}, {500, 340}}, uid("ok"));
            }
            // Back in the page layer: a page area registered after the
            // dialog is still beneath it.
            s.page_late = h.ui.interact({{150, 150}, {250, 180}}, uid("page_late"));
        });
        return s;
    }
    Headless h{false};
};

// Frames are run in pairs because the page button gets its answer before the same frame has
// registered the backdrop. That answer can therefore only rest on the areas of the frame before,
// and the first frame of a pair supplies them.
TEST_F(LayerTest, TheTopmostLayerUnderThePointerTakesIt) {
    h.pointer = {150, 120};
    frame(false);
    Seen s = frame(false);
    EXPECT_TRUE(s.page.hovered);
    EXPECT_TRUE(s.page_hover.hovered);

    frame(true);
    s = frame(true);
    EXPECT_FALSE(s.page.hovered) << "the backdrop lies over the page button";
    EXPECT_FALSE(s.page_hover.hovered) << "hover-only areas of the page are blocked too";
    h.pointer = {200, 160};
    frame(true);
    s = frame(true);
    EXPECT_FALSE(s.page_late.hovered) << "drawn after the dialog, still in the page layer";
    h.pointer = {150, 120};
    frame(true);
    s = frame(true);
    EXPECT_TRUE(s.backdrop.hovered);
    // Press and release get a frame each, with the pointer already resting on the target; the
    // click is reported in the release frame.
    h.button_down = true;
    s = frame(true);
    EXPECT_FALSE(s.page.pressed);
    EXPECT_TRUE(s.backdrop.pressed);
    h.button_down = false;
    s = frame(true);
    EXPECT_FALSE(s.page.clicked);
    EXPECT_TRUE(s.backdrop.clicked) << "a click on the backdrop is the dialog's to handle";

    // Within the dialog layer the later area wins.
    h.pointer = {450, 320};
    frame(true);
    h.button_down = true;
    frame(true);
    h.button_down = false;
    s = frame(true);
    EXPECT_TRUE(s.ok.clicked);
    EXPECT_FALSE(s.backdrop.clicked);

    // The dialog gone, the page takes the pointer again.
    h.pointer = {150, 120};
    frame(false);
    s = frame(false);
    EXPECT_TRUE(s.page.hovered);
    EXPECT_EQ(h.ui.interactions().pointer_layer(), Layer::Page);
}

// Each layer is tagged by its red value: 1 for the window, 2 for the dialog, 3 for the tooltip.
// Reading the tags back in vertex order gives the drawing order. The frame is driven by hand
// because the test needs the draw data that end_frame returns.
TEST(LayerPainter, LayersAreDrawnAboveWindowsInTheirOrder) {
    Headless h(false);
    ImDrawData* data = nullptr;
    // ImGui::GetIO works on the current context, so this has to come before the display size is
    // set.
    h.ui.make_current();
    ImGui::GetIO().DisplaySize = h.display;
    h.ui.begin_frame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(h.display);
    ImGui::Begin("root");
    h.ui.painter().rect_filled({{0, 0}, {10, 10}}, {}, Color32::rgb(1, 0, 0));
    // Asked for out of order: tooltip first, then dialog.
    h.ui.layer_painter(Layer::Tooltip).rect_filled({{0, 0}, {10, 10}}, {}, Color32::rgb(3, 0, 0));
    h.ui.layer_painter(Layer::Dialog).rect_filled({{0, 0}, {10, 10}}, {}, Color32::rgb(2, 0, 0));
    ImGui::End();
    data = h.ui.end_frame();
    std::vector<int> order;
    int vtx = 0;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        vtx += data->CmdLists[i]->VtxBuffer.Size;
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            // A rectangle has several vertices, so a run of one tag counts once; a layer drawn in
            // two separate places would appear twice. Other red values are skipped.
            int r = Color32::from_packed(v.col).r;
            if (r >= 1 && r <= 3 && (order.empty() || order.back() != r)) order.push_back(r);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Renderers size their buffers by the total, so it has to include the vertices of the added
    // layers.
    EXPECT_EQ(vtx, data->TotalVtxCount);
}

// The focus goes from none to a, b, back to a, round to c, then by two presses through a to b.
TEST(Focus, TabAndShiftTabWalkTheOrderAndAPressElsewhereDropsIt) {
    Headless h(false);
    auto frame = [&] {
        h.frame([&] {
            for (const char* name : {"a", "b", "c"})
                h.ui.focusable(uid(name));
            h.ui.interact({{0, 0}, {50, 50}}, uid("button"));
        });
    };
    frame();
    EXPECT_TRUE(h.ui.focused().is_none());
    h.ui.input_queue().key(Key::Tab);
    frame();
    EXPECT_TRUE(h.ui.has_focus(uid("a")));
    h.ui.input_queue().key(Key::Tab);
    frame();
    EXPECT_TRUE(h.ui.has_focus(uid("b")));
    h.ui.input_queue().key(Key::Tab, {.shift = true});
    frame();
    EXPECT_TRUE(h.ui.has_focus(uid("a")));
    h.ui.input_queue().key(Key::Tab, {.shift = true});
    frame();
    EXPECT_TRUE(h.ui.has_focus(uid("c"))) << "wraps around";
    // Two presses in one frame move twice.
    h.ui.input_queue().key(Key::Tab);
    h.ui.input_queue().key(Key::Tab);
    frame();
    EXPECT_TRUE(h.ui.has_focus(uid("b")));
    h.pointer = {10, 10};
    frame();
    // The button is not in the focus order, so pressing it leaves nothing focused.
    h.button_down = true;
    frame();
    EXPECT_TRUE(h.ui.focused().is_none());

    // With nothing focusable on the page, Tab is the page's.
    bool page_tab = false;
    // A frame without focusable areas empties the order; otherwise the next Tab could still go to
    // a, b or c before the page asks for it.
    h.frame([] {});
    h.ui.input_queue().key(Key::Tab);
    h.frame([&] { page_tab = h.ui.input().take_key(Key::Tab); });
    EXPECT_TRUE(page_tab);
}

} // namespace
} // namespace ezu::ui
