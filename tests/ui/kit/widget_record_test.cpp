// What a script driver finds widgets by: the readable names of ids, the
// widgets of the last frame with their rectangles and focus, where a press
// would land, and the focus given from outside a frame.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

// Checks what lets a driver outside the frame find and aim at widgets. The id tests attach a book
// by hand, build ids while it listens and then ask it for their names. The widget tests draw one
// fixed scene through frame() and search the list it leaves through widget(). Recording has to be
// switched on before the frame, since a name is noted while its id is built and an id alone cannot
// give it back.
TEST(IdNames, NamesFollowThePrefixAndTheKeys) {
    IdNames book;
    // attach() hands back the book attached before, kept here so that it can be restored.
    IdNames* outer = IdNames::attach(&book);
    struct Case {
        std::string_view name;
        Id id;
        std::string_view want;
    };
    // The initialisers call uid() and with(), so this table must be built while the book is
    // attached. Keys join with slashes, blanks and tabs become underscores, and a bare number
    // shows as 16 hex digits.
    const Case cases[] = {
        {"a prefix alone", uid("login_submit"), "login_submit"},
        {"a text key", uid("grid_click", "vanilla"), "grid_click/vanilla"},
        {"text and number keys", uid("pd_media_tile", "vanilla", 3), "pd_media_tile/vanilla/3"},
        {"a negative number", uid("row", -2), "row/-2"},
        {"a child of a uid", uid("login_username").with("frame"), "login_username/frame"},
        {"blanks in a key", uid("footer", "Все друзья\tонлайн"), "footer/Все_друзья_онлайн"},
        {"an empty key", uid("x", ""), "x/"},
        {"an id from a number", Id(0x1234), "#0000000000001234"},
        {"a child of an id from a number", Id(0x1234).with("k"), "#0000000000001234/k"},
    };
    // Detaches the local book before it goes out of scope; the returned pointer also proves it was
    // still the attached one. The lookups below then read only what the book has stored.
    EXPECT_EQ(IdNames::attach(outer), &book);
    for (const Case& c : cases)
        EXPECT_EQ(book.name(c.id), c.want) << c.name;
}

TEST(IdNames, NothingIsNotedWithoutABookAttached) {
    IdNames book;
    const Id quiet = uid("quiet", 7);
    EXPECT_EQ(book.name(quiet), IdNames::unnamed(quiet));
    // Would also fail if an earlier test in the same process had left its book attached.
    EXPECT_EQ(IdNames::attached(), nullptr);
}

// One frame: a text field, a button, a hover-only badge on the button, a
// dialog-layer panel over the button's right half, and a scroll area whose
// second row lies below its viewport.
class WidgetRecord : public ::testing::Test {
protected:
    void frame() {
        h.frame([&] {
            text_field(h.ui, uid("w_name"), name, Rect{{20, 20}, {320, 60}});
            if (h.ui.interact(kButton, uid("w_go")).clicked) ++clicks;
            h.ui.interact({{30, 90}, {60, 110}}, uid("w_badge"), Sense::hover());
            {
                // The inner braces end the dialog layer before the scroll area is drawn, so only
                // the panel belongs to it.
                auto layer = h.ui.layer_scope(Layer::Dialog);
                h.ui.interact({{150, 80}, {400, 140}}, uid("w_panel"));
            }
            ScrollArea area(h.ui, uid("w_list"), {{20, 200}, {320, 260}}, {.smooth = false});
            const ImVec2 o = area.content_origin();
            // Rows start 100 points apart in a viewport 60 high: with the first at the top, the
            // second lies wholly outside.
            for (int i = 0; i < 2; ++i)
                h.ui.interact(Rect::from_min_size({o.x, o.y + i * 100.f}, {300, 50}),
                              uid("w_row", i));
            area.set_content_height(200);
        });
    }
    // Copies the record out, or returns empty when no widget has that name. The parameter hides
    // the fixture's text of the same name.
    std::optional<WidgetInfo> widget(std::string_view name) {
        std::optional<WidgetInfo> last;
        // Scans to the end on purpose: of several records with one name, the latest wins.
        for (const WidgetInfo& w : h.ui.widgets())
            if (w.name == name) last = w;
        return last;
    }

    static inline const Rect kButton{{20, 80}, {200, 140}};
    Headless h;
    std::string name;
    int clicks = 0;
};

TEST_F(WidgetRecord, TheLastFrameIsListedByNameWithRectanglesAndFocus) {
    h.ui.record_widgets();
    frame();
    const auto field = widget("w_name");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->id, uid("w_name"));
    // The extra parentheses keep the macro from splitting the rectangle at its commas.
    EXPECT_EQ(field->rect, (Rect{{20, 20}, {320, 60}}));
    EXPECT_TRUE(field->focusable);
    const auto button = widget("w_go");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->rect, kButton);
    EXPECT_FALSE(button->focusable);
    EXPECT_TRUE(button->sense.click);
    ASSERT_TRUE(widget("w_badge"));
    EXPECT_FALSE(widget("w_badge")->sense.interactive());
    ASSERT_TRUE(widget("w_panel"));
    EXPECT_EQ(widget("w_panel")->layer, Layer::Dialog);
    ASSERT_TRUE(widget("w_row/0"));
    EXPECT_TRUE(widget("w_row/0")->rect.is_positive());
    ASSERT_TRUE(widget("w_row/1"));
    // A clipped widget is still listed, so a driver must check the rectangle before aiming at it.
    EXPECT_FALSE(widget("w_row/1")->rect.is_positive()) << "scrolled out of view: clipped away";
}

TEST_F(WidgetRecord, WithoutRecordingIdsStayUnnamed) {
    frame();
    EXPECT_FALSE(widget("w_go"));
    // The widget is listed even without recording, but only under the form derived from its id.
    EXPECT_TRUE(widget(IdNames::unnamed(uid("w_go"))));
}

TEST_F(WidgetRecord, APressLandsOnTheTopmostAreaOfTheTopmostLayer) {
    h.ui.record_widgets();
    frame();
    const auto button = widget("w_go");
    ASSERT_TRUE(button);
    const Interactions& in = h.ui.interactions();
    struct Case {
        std::string_view name;
        ImVec2 at;
        Id want;
    };
    // At (180, 120) both the button, x 20 to 200, and the panel, x 150 to 400, contain the point,
    // so the layer decides. A miss gives the empty id.
    const Case cases[] = {
        {"the button's free left part", {100, 120}, uid("w_go")},
        {"the hover-only badge does not compete", {45, 100}, uid("w_go")},
        {"the dialog layer covers the right half", {180, 120}, uid("w_panel")},
        {"the field", {100, 40}, uid("w_name")},
        {"nothing there", {600, 600}, Id()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(in.press_target(c.at, button->window), c.want) << c.name;

    // A press where press_target says lands there.
    h.pointer = {100, 120};
    // Press and release fall in separate frames, and the click is counted once both have run.
    h.button_down = true;
    frame();
    h.button_down = false;
    frame();
    EXPECT_EQ(clicks, 1);
}

TEST_F(WidgetRecord, FocusSetBetweenFramesTakesTheNextText) {
    frame();
    // Focus is given before the text is queued and without a press; the next frame delivers the
    // text to the field.
    h.ui.set_focus(uid("w_name"));
    h.ui.input_queue().text("hello");
    frame();
    EXPECT_EQ(name, "hello");
    EXPECT_TRUE(h.ui.has_focus(uid("w_name")));
}

} // namespace
} // namespace ezu::ui
