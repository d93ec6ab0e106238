// Long lists drawn row by row in a scroll area: only the rows that meet the
// viewport are drawn, every row lies where drawing them all would put it,
// the content's height is that of all rows, and rows that wrap are measured
// once seen (the estimate only places the rows not drawn yet). A list as
// long as a service answer at its cap costs the rows on screen.
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

const Rect kViewport{{100, 100}, {400, 400}}; // 300 high

struct Drawn {
    std::vector<size_t> rows;
    std::vector<float> tops;
    float end = 0;
    float content_height = 0;
};

// `count` rows of heights `height(i)` in a scroll area scrolled by `offset`,
// each estimated at `estimate`; laid out with the cursor when `cursor`.
template <class Height>
Drawn draw_list(Headless& h, size_t count, Height height, float estimate, float offset,
                bool cursor) {
    Drawn d;
    h.frame([&] {
        ScrollArea area(h.ui, uid("rows_area"), kViewport, {.smooth = false});
        area.scroll_to(offset);
        const float y0 = area.content_origin().y;
        d.end = clipped_rows(
                    h.ui, uid("rows"), count, 300, y0, visible_band(),
                    [&](size_t i, float y) {
                        d.rows.push_back(i);
                        d.tops.push_back(y - y0);
                        if (cursor) {
                            (void)h.ui.allocate_space(
                                {200, height(i) - ImGui::GetStyle().ItemSpacing.y});
                            return ImGui::GetCursorScreenPos().y;
                        }
                        return y + height(i);
                    },
                    [&](size_t) { return estimate; },
                    [&](float skipped) {
                        if (cursor) h.ui.add_space(skipped);
                    }) -
                y0;
        if (!cursor) area.set_content_height(d.end);
        d.content_height = area.end().content_height;
    });
    return d;
}

TEST(RowClip, FixedRowsDrawOnlyWhatMeetsTheViewport) {
    struct Case {
        const char* name;
        float offset;
        bool cursor;
        size_t first, last;
    };
    // 100 000 rows of 40: the viewport shows 300 of 4 000 000.
    const Case cases[] = {
        {"top", 0, false, 0, 7},
        {"middle", 2'000'020, false, 50'000, 50'008},
        {"end", 4'000'000 - 300, false, 99'992, 99'999},
        {"top, laid out with the cursor", 0, true, 0, 7},
        {"middle, laid out with the cursor", 2'000'020, true, 50'000, 50'008},
    };
    for (const Case& c : cases) {
        Headless h(false);
        auto fixed = [](size_t) { return 40.0f; };
        (void)draw_list(h, 100'000, fixed, 40, 0, c.cursor); // measures the content
        // The area lays out from the offset it had when it began: a scroll
        // moves the cursor's rows from the next frame on.
        (void)draw_list(h, 100'000, fixed, 40, c.offset, c.cursor);
        const Drawn d = draw_list(h, 100'000, fixed, 40, c.offset, c.cursor);
        ASSERT_FALSE(d.rows.empty()) << c.name;
        EXPECT_EQ(d.rows.front(), c.first) << c.name;
        EXPECT_EQ(d.rows.back(), c.last) << c.name;
        for (size_t k = 0; k < d.rows.size(); ++k)
            EXPECT_EQ(d.tops[k], 40.0f * float(d.rows[k])) << c.name << " row " << d.rows[k];
        EXPECT_EQ(d.end, 4'000'000) << c.name;
        EXPECT_EQ(d.content_height, 4'000'000) << c.name;
    }
}

TEST(RowClip, RowsThatWrapAreMeasuredOnceSeen) {
    Headless h(false);
    // Every third row is twice as high as its estimate.
    auto height = [](size_t i) { return i % 3 == 0 ? 60.0f : 30.0f; };
    (void)draw_list(h, 1000, height, 30, 0, false);
    Drawn d = draw_list(h, 1000, height, 30, 0, false);
    // The rows on screen lie where all of them drawn would put them.
    float y = 0;
    for (size_t k = 0; k < d.rows.size(); ++k) {
        EXPECT_EQ(d.rows[k], k);
        EXPECT_EQ(d.tops[k], y) << k;
        y += height(k);
    }
    EXPECT_GE(y, 300.0f);
    EXPECT_LT(d.rows.size(), 20u);
    // Rows never drawn count by their estimate; those drawn by what they took.
    const float drawn = y;
    EXPECT_EQ(d.end, drawn + 30.0f * float(1000 - d.rows.size()));

    // Scrolled to the end every row there is measured too, and the rows
    // already seen keep their heights.
    d = draw_list(h, 1000, height, 30, 1e9f, false);
    d = draw_list(h, 1000, height, 30, 1e9f, false);
    ASSERT_FALSE(d.rows.empty());
    EXPECT_EQ(d.rows.back(), 999u);
    // A new length starts afresh from the estimates.
    d = draw_list(h, 999, height, 30, 0, false);
    EXPECT_EQ(d.end, drawn + 30.0f * float(999 - d.rows.size()));
}

} // namespace
} // namespace ezu::ui
