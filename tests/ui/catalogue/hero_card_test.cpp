// The server page's rules that decide without drawing: the play button's
// label, the speed and time texts of the progress pill, the accent of a
// preview, the access badge's message, the failure pill's line, the play
// button's width, the progress fill's shape, and where the page puts its
// hero, body and side column.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/catalogue/hero_card.h"
#include "ui/catalogue/server_page.h"
#include "ui/headless.h"

namespace ezu {
namespace {

TEST(HeroRules, SpeedAndTimeTexts) {
    const struct {
        uint64_t speed;
        std::string text;
    } speeds[] = {
        {0, "  — КБ/с"},
        {1, "   1 Б/с"},
        {1023, "1023 Б/с"},
        {1024, "   1 КБ/с"},
        {1572864, " 1.5 МБ/с"},
        {uint64_t(3) << 30, " 3.0 ГБ/с"},
        {(uint64_t(1) << 20) - 1, "1023 КБ/с"},
    };
    for (const auto& c : speeds)
        EXPECT_EQ(format_speed(c.speed), c.text) << c.speed;

    const struct {
        uint64_t remaining, speed;
        std::string text;
    } etas[] = {
        {7200, 2, "1 ч 0 мин"}, {60, 1, "1 мин 0 с"}, {59, 1, "59 с"},          {10, 0, "—"},
        {10, 11, "—"},          {0, 0, "—"},          {3599, 1, "59 мин 59 с"},
    };
    for (const auto& c : etas)
        EXPECT_EQ(format_eta(c.remaining, c.speed), c.text) << c.remaining << "/" << c.speed;

    SyncProgress p;
    p.files_total = 6;
    p.files_done = 2;
    p.bytes_total = 1000;
    p.bytes_done = 400;
    EXPECT_EQ(progress_line(p, 100), "2/6  ·   100 Б/с  ·  осталось 6 с");
    p.files_total = 0;
    // More done than announced leaves nothing to wait for, never a wrap.
    p.bytes_done = 2000;
    EXPECT_EQ(progress_line(p, 100), " 100 Б/с  ·  осталось —");
}

// A slow download's speed comes from what arrived over the last seconds:
// 16 KiB every quarter second reads 64 KiB/s once a second is known; a
// stall brings it to 0, and a new download starts from its own bytes.
TEST(HeroRules, ASlowDownloadShowsTheSpeedOfWhatArrives) {
    testing_support::Headless h;
    uint64_t done = 0, speed = 0;
    auto step = [&](std::chrono::milliseconds d, uint64_t more) {
        h.advance(d);
        done += more;
        h.frame([&] { speed = arrival_speed(h.ui, "slow", done); });
    };
    step(std::chrono::milliseconds(0), 0);
    step(std::chrono::milliseconds(250), 16384);
    EXPECT_EQ(speed, 0u) << "less than a second known";
    for (int i = 0; i < 12; ++i)
        step(std::chrono::milliseconds(250), 16384);
    EXPECT_NEAR(double(speed), 65536.0, 65536.0 * 0.05);
    for (int i = 0; i < 30; ++i)
        step(std::chrono::milliseconds(250), 0);
    EXPECT_EQ(speed, 0u) << "nothing arrived for seven seconds";
    done = 0;
    for (int i = 0; i < 12; ++i)
        step(std::chrono::milliseconds(250), 4096);
    EXPECT_NEAR(double(speed), 16384.0, 16384.0 * 0.1) << "a new download, its own figure";
}

TEST(HeroRules, PlayLabelFollowsEveryState) {
    using namespace app::play;
    Downloading unknown;
    Downloading third;
    third.progress.bytes_total = 3;
    third.progress.bytes_done = 1;
    const struct {
        app::PlayState state;
        float q;
        std::string text;
        bool mono, stop;
    } cases[] = {
        {Idle{}, 0, "ИГРАТЬ", true, false},
        {Preparing{"x"}, 0, "ПОДГОТОВКА…", false, false},
        {unknown, 0, "ОТМЕНА", true, false},
        {third, 0.333f, "33%", true, false},
        {third, 0.129f, "12%", true, false}, // whole percents below, as the pill
        {Verifying{}, 0, "ПРОВЕРКА…", false, false},
        {Launching{}, 0, "ЗАПУСК…", false, false},
        {Running{7}, 0, "ОСТАНОВИТЬ", true, true},
        {Failed{"boom", std::nullopt}, 0, "ПОВТОРИТЬ", true, true},
    };
    for (const auto& c : cases) {
        const PlayLabel l = play_label(c.state, c.q);
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.mono, c.mono) << c.text;
        EXPECT_EQ(l.stop, c.stop) << c.text;
    }
}

TEST(HeroRules, PreviewAccent) {
    const struct {
        std::string text;
        std::optional<ui::Color32> colour;
    } cases[] = {
        {"#E0A060", ui::Color32::rgb(0xE0, 0xA0, 0x60)},
        {"##e0a060", ui::Color32::rgb(0xE0, 0xA0, 0x60)},
        {"  E0A060 ", ui::Color32::rgb(0xE0, 0xA0, 0x60)},
        {"+fA060", ui::Color32::rgb(0x0F, 0xA0, 0x60)},
        {"#E0A06", std::nullopt},
        {"#E0A06000", std::nullopt},
        {"#E0A0Ж", std::nullopt}, // a two-byte letter among the six bytes
        {"#GGA060", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        PreviewData p;
        p.accent_color = c.text;
        EXPECT_EQ(preview_accent(p), c.colour) << c.text;
    }
}

TEST(HeroRules, BadgeAndFailureTexts) {
    std::string eighty;
    for (int i = 0; i < 80; ++i)
        eighty += "ж";
    EXPECT_EQ(badge_message(eighty), eighty);
    const std::string cut = badge_message(eighty + "ж");
    EXPECT_EQ(cut, eighty.substr(0, 78 * 2) + "…");
    EXPECT_EQ(badge_message("  Откроемся завтра \n"), "Откроемся завтра");
    // One line, whatever the service put between the words.
    struct Line {
        std::string_view name;
        std::string in;
        std::string_view want;
    };
    const Line lines[] = {
        {"CR LF", "Переезд\r\nвернёмся к вечеру", "Переезд  вернёмся к вечеру"},
        {"tab and LF", "Переезд\tна\nновое", "Переезд на новое"},
        {"escape and DEL", "a\x1b[31mb\x7f", "a [31mb"},
        {"a C1 control",
         "a\xC2\x85"
         "b",
         "a b"},
        {"a non-breaking space stays",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"broken UTF-8",
         "a\xFF"
         "b",
         "a\uFFFDb"},
    };
    for (const Line& l : lines)
        EXPECT_EQ(badge_message(l.in), l.want) << l.name;

    EXPECT_EQ(failure_pill_message("\n  \r\n  Minecraft упал (код 1)\r\nЛог: x"),
              "Minecraft упал (код 1)");
    EXPECT_EQ(failure_pill_message(" \n\t\n"), "Не удалось запустить");
    EXPECT_EQ(failure_pill_message(""), "Не удалось запустить");

    // Where the failed game's log is: the line that says so, else none.
    EXPECT_EQ(failure_log_line("Minecraft упал (код 1)\r\n  Лог: /a/minecraft.log \n\n---\nЛог: b"),
              "Лог: /a/minecraft.log");
    EXPECT_EQ(failure_log_line("Minecraft упал (код 1)\nЛог: \n"), std::nullopt);
    EXPECT_EQ(failure_log_line("Нет сети"), std::nullopt);
}

TEST(HeroRules, PlayButtonWidthAndProgressShape) {
    EXPECT_EQ(play_button_width(248), 120);
    EXPECT_EQ(play_button_width(348), 220);
    EXPECT_EQ(play_button_width(900), 220);
    EXPECT_EQ(play_button_width(100), 120);

    const ui::Rect b{{100, 10}, {320, 66}}; // 220 x 56, caps of radius 28
    EXPECT_TRUE(progress_fill_polygon(b, 0).empty());
    for (const float wf : {2.0f, 20.0f, 28.0f, 100.0f, 192.0f, 210.0f, 220.0f}) {
        const std::vector<ImVec2> poly = progress_fill_polygon(b, wf);
        ASSERT_GE(poly.size(), 3u) << wf;
        float max_x = -1e9f;
        for (const ImVec2& p : poly) {
            max_x = std::max(max_x, p.x);
            // Never outside the button.
            EXPECT_GE(p.x, b.min.x - 0.01f) << wf;
            EXPECT_LE(p.y, b.max.y + 0.01f) << wf;
            EXPECT_GE(p.y, b.min.y - 0.01f) << wf;
        }
        // The fill reaches exactly its edge.
        EXPECT_NEAR(max_x, b.min.x + wf, 0.05f) << wf;
    }
}

// The status dot beside "ИГРАТЬ" lies within the card, glow and all: at
// the card's usual place it was cut by the card's edge. Without the dot the
// button keeps its place.
TEST(HeroRules, TheStatusDotStaysOnTheCard) {
    for (const float width : {260.0f, 420.0f, 776.0f, 1100.0f}) {
        const ui::Rect card{{30, 40}, {30 + width, 320}};
        const ui::Rect plain = play_button_rect(card, false);
        EXPECT_FLOAT_EQ(plain.max.x, card.max.x - 24) << width;
        EXPECT_FLOAT_EQ(plain.max.y, card.max.y - 18) << width;
        EXPECT_FLOAT_EQ(plain.width(), play_button_width(width)) << width;
        const ui::Rect with_dot = play_button_rect(card, true);
        const ui::Rect dot = status_dot_extent(with_dot);
        EXPECT_LE(dot.max.x, card.max.x) << width;
        EXPECT_GT(dot.min.x, with_dot.max.x) << width << ": beside the button, not on it";
        EXPECT_FLOAT_EQ(with_dot.width(), plain.width()) << width;
        EXPECT_FLOAT_EQ(with_dot.min.y, plain.min.y) << width;
    }
}

TEST(ServerPageLayoutRules, WideNarrowAndTheSideColumnSplit) {
    const struct {
        float width, height;
        bool wide, news, reviews;
    } cases[] = {
        {760, 700, false, false, false},
        {761, 700, true, true, true},
        {1112, 432, true, true, true}, // column exactly 360 high
        {1112, 431, true, true, false},
    };
    for (const auto& c : cases) {
        const ServerPageLayout l = server_page_layout({{0, 0}, {c.width, c.height}}, 1);
        EXPECT_EQ(l.wide, c.wide) << c.width << "x" << c.height;
        EXPECT_EQ(l.news.has_value(), c.news) << c.width << "x" << c.height;
        EXPECT_EQ(l.reviews.has_value(), c.reviews) << c.width << "x" << c.height;
    }
    const ServerPageLayout open = server_page_layout({{0, 0}, {1200, 700}}, 1);
    EXPECT_EQ(open.hero, (ui::Rect{{24, 48}, {800, 328}}));
    EXPECT_EQ(open.body, (ui::Rect{{24, 346}, {800, 676}}));
    ASSERT_TRUE(open.news && open.reviews);
    EXPECT_EQ(open.news->min.x, 816);
    EXPECT_EQ(open.news->max.y, 48 + std::floor((628 - 12) * 0.55f));
    EXPECT_EQ(open.reviews->min.y, open.news->max.y + 12);
    // Half open: the column is half way in from the right.
    const ServerPageLayout half = server_page_layout({{0, 0}, {1200, 700}}, 0.5f);
    EXPECT_EQ(half.news->min.x, 816 + 188);
}

} // namespace
} // namespace ezu
