// Text layout: wrapping at spaces, breaking words only when they cannot fit,
// line feeds, the row limit with its overflow mark, alignment; measured with
// the real built-in fonts.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/galley.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

class GalleyTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.frame([&] { font = h.ui.font(proportional(15)); }); // baked for the next frame
        h.frame([&] { font = h.ui.font(proportional(15)); });
        ASSERT_TRUE(h.ui.fonts().is_baked(proportional(15)));
    }
    float w(std::string_view s) const { return Galley::text_width(font, 15, s); }
    std::vector<std::string> rows(const Galley& g) const {
        std::vector<std::string> out;
        for (const GalleyRow& r : g.rows())
            out.push_back(r.text);
        return out;
    }

    Headless h;
    ImFont* font = nullptr;
};

TEST_F(GalleyTest, BreaksRowsWhereTheRulesSay) {
    using Rows = std::vector<std::string>;
    struct Case {
        std::string_view name;
        std::string text;
        float wrap;
        Rows want;
    };
    const Case cases[] = {
        {"no wrap width: one row", "alpha beta gamma", 1e9f, {"alpha beta gamma"}},
        {"breaks at the last space that fits",
         "alpha beta gamma",
         w("alpha beta") + 0.5f,
         {"alpha beta", "gamma"}},
        {"a row exactly as wide as the wrap fits",
         "alpha beta gamma",
         w("alpha beta"),
         {"alpha beta", "gamma"}},
        {"spaces hang at the row's end", "alpha   beta", w("alpha") + 1, {"alpha", "beta"}},
        {"a word wider than the row is broken",
         "abcdefghij",
         w("abcde") + 0.1f,
         {"abcde", "fghij"}},
        {"at least one character per row", "abc", 1.f, {"a", "b", "c"}},
        {"line feeds start rows, empty ones too", "one\n\ntwo", 1e9f, {"one", "", "two"}},
        {"Cyrillic words wrap whole", "Привет мир", w("Привет") + 1, {"Привет", "мир"}},
        {"spaces inside a row stay", "a  b", 1e9f, {"a  b"}},
    };
    for (const Case& c : cases) {
        LayoutOptions o;
        o.wrap_width = c.wrap;
        Galley g = Galley::layout(font, 15, c.text, o);
        EXPECT_EQ(rows(g), c.want) << c.name;
        for (const GalleyRow& r : g.rows()) {
            // (A row of one character may be wider than a tiny wrap.)
            if (c.want.size() > 1 && c.wrap > 5) {
                EXPECT_LE(r.width, c.wrap + 1e-3f) << c.name << ": " << r.text;
            }
        }
        EXPECT_EQ(g.size().y, 15.f * float(c.want.size())) << c.name;
        EXPECT_FALSE(g.elided()) << c.name;
    }
}

TEST_F(GalleyTest, RowLimitEndsWithTheOverflowMarkInsideTheWidth) {
    LayoutOptions o;
    o.wrap_width = w("alpha beta");
    o.max_rows = 1;
    Galley g = Galley::layout(font, 15, "alpha beta gamma delta", o);
    ASSERT_EQ(g.rows().size(), 1u);
    EXPECT_TRUE(g.elided());
    const std::string& row = g.rows()[0].text;
    EXPECT_TRUE(row.ends_with("…")) << row;
    EXPECT_TRUE(std::string("alpha beta").starts_with(row.substr(0, row.size() - 3))) << row;
    EXPECT_LE(g.rows()[0].width, o.wrap_width);
    EXPECT_FLOAT_EQ(g.rows()[0].width, w(row));

    // Without a wrap width the limit still cuts at whole rows.
    LayoutOptions lines;
    lines.max_rows = 2;
    Galley two = Galley::layout(font, 15, "one\ntwo \nthree", lines);
    EXPECT_EQ(rows(two), (std::vector<std::string>{"one", "two…"}));
    EXPECT_TRUE(two.elided());

    // Within the limit nothing changes.
    Galley fits = Galley::layout(font, 15, "one\ntwo", lines);
    EXPECT_EQ(rows(fits), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(fits.elided());
}

TEST_F(GalleyTest, SizeAlignmentAndAnchors) {
    Galley empty = Galley::layout(font, 15, "");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size().x, 0.f);
    EXPECT_EQ(empty.size().y, 0.f);

    LayoutOptions o;
    o.halign = Align::Max;
    Galley g = Galley::layout(font, 15, "wide row\nx", o);
    ASSERT_EQ(g.rows().size(), 2u);
    EXPECT_FLOAT_EQ(g.size().x, w("wide row"));
    EXPECT_FLOAT_EQ(g.rows()[0].x, 0.f);
    EXPECT_FLOAT_EQ(g.rows()[1].x + g.rows()[1].width, g.size().x);

    Rect r = g.rect_at({100, 50}, Align2::right_center());
    EXPECT_FLOAT_EQ(r.max.x, 100.f);
    EXPECT_FLOAT_EQ(r.center().y, 50.f);
    // A size drawn at twice the size measures twice as wide.
    EXPECT_NEAR(Galley::text_width(font, 30, "wide row"), 2 * w("wide row"), 1e-3);
}

TEST_F(GalleyTest, FitRowKeepsTheLongestPrefixThatFitsWithItsMark) {
    const std::string mark = "…";
    struct Case {
        std::string_view name;
        std::string text;
        float width;
        std::string want;
    };
    const Case cases[] = {
        {"a text that fits stays whole", "alpha beta", w("alpha beta"), "alpha beta"},
        {"cut where the mark still fits", "alpha beta", w("alpha b") + w(mark) + 0.1f,
         "alpha b" + mark},
        {"spaces before the mark are dropped", "alpha beta", w("alpha ") + w(mark) + 0.1f,
         "alpha" + mark},
        {"Cyrillic is cut on whole characters", "Ванилла", w("Ван") + w(mark) + 0.1f, "Ван" + mark},
        {"no room even for one character: the mark alone", "alpha", w(mark), mark},
        {"an empty text stays empty", "", 10, ""},
    };
    for (const Case& c : cases) {
        const std::string got = Galley::fit_row(font, 15, c.text, c.width);
        EXPECT_EQ(got, c.want) << c.name;
        if (got != mark) {
            EXPECT_LE(w(got), c.width) << c.name;
        }
    }
}

// A text of which only the first pages can be read: whatever reads past
// them ends the test with a fault. The rest is there as far as the text's
// length goes, so that a function that walks the whole text (or searches
// it) is caught, where its result alone would look right.
class ReadableHead {
public:
    ReadableHead(size_t readable, size_t length) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        readable_ = (readable + page - 1) / page * page;
        mapped_ = (std::max(length, readable_ + page) + page - 1) / page * page;
        void* at =
            ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        base_ = static_cast<char*>(at);
        length_ = length;
    }
    ~ReadableHead() {
        if (base_) ::munmap(base_, mapped_);
    }
    ReadableHead(const ReadableHead&) = delete;
    ReadableHead& operator=(const ReadableHead&) = delete;

    char* data() { return base_; }
    // Everything past the readable head becomes unreadable.
    bool seal() { return ::mprotect(base_ + readable_, mapped_ - readable_, PROT_NONE) == 0; }
    std::string_view text() const { return {base_, length_}; }

private:
    char* base_ = nullptr;
    size_t readable_ = 0, mapped_ = 0, length_ = 0;
};

// A name of a hundred thousand characters is cut to what one row shows,
// and a row limit stops the breaking of a paragraph that long at the rows
// it keeps: neither reads further into the text than a few rows' worth.
TEST_F(GalleyTest, AVeryLongTextCostsWhatItsRowShows) {
    // "wя" over and over: three bytes a pair, no space and no line feed.
    constexpr size_t kPairs = 50000;
    ReadableHead head(8192, kPairs * 3);
    ASSERT_NE(head.data(), nullptr);
    for (size_t i = 0; i < kPairs; ++i)
        std::memcpy(head.data() + i * 3, "w\xD1\x8F", 3);
    ASSERT_TRUE(head.seal());
    const std::string_view name = head.text();

    const std::string fitted = Galley::fit_row(font, 15, name, 200);
    EXPECT_LT(fitted.size(), 200u);
    EXPECT_LE(w(fitted), 200);
    EXPECT_TRUE(fitted.ends_with("…"));

    LayoutOptions one;
    one.wrap_width = 200;
    one.max_rows = 1;
    const Galley g = Galley::layout(font, 15, name, one);
    ASSERT_EQ(g.rows().size(), 1u);
    EXPECT_TRUE(g.elided());
    EXPECT_LE(g.rows()[0].width, 200);
    EXPECT_TRUE(g.rows()[0].text.starts_with("wяwя"));
}

} // namespace
} // namespace ezu::ui
