// The server page body's rules (status texts, what stands in the gallery's
// place, the tiles' reveal, which items are video links) and the lightbox's
// (its progress, boxes, picture fit and closing rules), then both drawn
// headless: the body against the test service with a real application
// object, the lightbox driven by pointer and keys.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/parts.h"
#include "app_options.h"
#include "backend/content.h"
#include "backend/token_store.h"
#include "core/job.h"
#include "headless.h"
#include "model/paths.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/catalogue/media_lightbox.h"
#include "ui/catalogue/server_body.h"
#include "ui/kit/scroll_area.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// The status pointer carries three states: null while no answer has come, ok false for a server
// that does not answer, and ok true for the full line with players and latency. The address closes
// the line in each state.
TEST(ServerBodyRules, StatusLineTexts) {
    ServerStatus up;
    up.ok = true;
    // Zero players is a real count, so the line still shows "0 / 100" instead of leaving the
    // numbers out.
    up.online = 0;
    up.max = 100;
    up.latency_ms = 35;
    ServerStatus down;
    down.ok = false;
    struct Case {
        const ServerStatus* status;
        std::string_view addr;
        std::string_view text;
        ui::Color32 dot;
    };
    const Case cases[] = {
        {&up, "play.example:25565", "Онлайн · 0 / 100 · 35 мс · play.example:25565",
         ui::Color32::hex(0x3DDC5A)},
        // The address goes in as stored, spaces and all.
        {&up, " a.example ", "Онлайн · 0 / 100 · 35 мс ·  a.example ", ui::Color32::hex(0x3DDC5A)},
        {&down, "b.example", "Сервер недоступен · b.example", ui::Color32::hex(0xE08B6B)},
        {nullptr, "c.example", "Проверка статуса · c.example",
         ui::Color32::premultiplied(161, 161, 161, 200)},
    };
    for (const Case& c : cases) {
        const StatusLine line = server_status_line_text(c.status, c.addr);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.dot, c.dot) << c.text;
    }
}

// Tiles win over everything else: a list with items gives Gallery whether a fetch is running or
// has failed. Only with an empty list does the running flag, the last value of each Entry, decide
// between Spinner and Nothing. An error is never shown in the gallery's place.
TEST(ServerBodyRules, WhatStandsInTheGallerysPlace) {
    using Entry = app::FetchEntry<MediaItem>;
    const std::vector<MediaItem> two = {{1, "image", "/a.png", ""}, {2, "video", "/b", ""}};
    struct Case {
        std::string_view name;
        std::optional<Entry> entry;
        MediaDisplay shown;
    };
    const Case cases[] = {
        {"first visit", std::nullopt, MediaDisplay::Spinner},
        {"running, nothing yet", Entry{{}, std::nullopt, {}, true}, MediaDisplay::Spinner},
        {"empty answer", Entry{{}, std::nullopt, {}, false}, MediaDisplay::Nothing},
        {"failed, nothing before", Entry{{}, "HTTP 503", {}, false}, MediaDisplay::Nothing},
        {"refresh keeps the tiles", Entry{two, std::nullopt, {}, true}, MediaDisplay::Gallery},
        {"failed refresh keeps the tiles", Entry{two, "HTTP 503", {}, false},
         MediaDisplay::Gallery},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media_display(c.entry), c.shown) << c.name;
}

// The start is kept or reset to now. It resets at first sight, when the clock runs backwards, or
// when more than 0.25 s has passed and frames were skipped as well. Time alone is not enough:
// after 3 s with frames 99 and 100 in a row, the start stays at 2.0.
TEST(ServerBodyRules, RevealReplaysOnlyAfterAGap) {
    struct Case {
        std::string_view name;
        std::optional<RevealMemory> kept;
        float now;
        uint64_t frame;
        float start;
    };
    // The values are start, last and frame. 4.75 and 5.0 are exact as floats, so their difference
    // is exactly 0.25 and the boundary row really tests the boundary.
    const Case cases[] = {
        {"first sight", std::nullopt, 5.0f, 100, 5.0f},
        {"every frame", RevealMemory{2.0f, 4.9f, 99}, 5.0f, 100, 2.0f},
        {"a gap of exactly 0.25 s", RevealMemory{2.0f, 4.75f, 90}, 5.0f, 100, 2.0f},
        {"back after more than 0.25 s", RevealMemory{2.0f, 4.5f, 90}, 5.0f, 100, 5.0f},
        {"the clock went back", RevealMemory{2.0f, 6.0f, 99}, 5.0f, 100, 5.0f},
        // The idle window drew nothing for 3 s; the gallery stayed in sight.
        {"no frame drawn meanwhile", RevealMemory{2.0f, 2.0f, 99}, 5.0f, 100, 2.0f},
    };
    for (const Case& c : cases) {
        const RevealMemory next = next_reveal(c.kept, c.now, c.frame);
        EXPECT_EQ(next.start, c.start) << c.name;
        // The last time and frame move on even when the start is kept. If they stayed behind, a
        // gallery in constant sight would look like one coming back after a gap.
        EXPECT_EQ(next.last, c.now) << c.name;
        EXPECT_EQ(next.frame, c.frame) << c.name;
    }
    // Four tiles: the last is in place 0.08 * 4 + 0.45 s after the start.
    EXPECT_TRUE(reveal_running(10.76f, 10.0f, 4));
    // The limit is 10.77. tile_reveal has the fourth tile in place at 0.69 s, so frames keep
    // coming for one more step of 0.08 s after it has settled.
    EXPECT_FALSE(reveal_running(10.78f, 10.0f, 4));
    // With no tiles the same sum gives 0.45 s, which 0.5 s is already past.
    EXPECT_FALSE(reveal_running(10.5f, 10.0f, 0));
}

// Progress is (time since start - 0.08 * index) / 0.45, held within 0 and 1. Alpha and slide
// follow its cubic ease-out. For tile 3 at 0.465 s: 0.225 / 0.45 = 0.5, eased 0.875, so alpha is
// 0.875 * 255 = 223 and the slide 60 * 0.125 = 7.5.
TEST(ServerBodyRules, TilesSlideInOneAfterAnother) {
    struct Case {
        float since_start;
        size_t index;
        float progress;
        uint8_t alpha;
        float slide;
    };
    const Case cases[] = {
        {0.0f, 0, 0.0f, 0, 60.0f},
        {0.45f, 0, 1.0f, 255, 0.0f},
        {2.0f, 0, 1.0f, 255, 0.0f},
        // The fourth tile waits 0.24 s and is in place at 0.69 s.
        {0.24f, 3, 0.0f, 0, 60.0f},
        {0.465f, 3, 0.5f, 223, 7.5f},
        {0.69f, 3, 1.0f, 255, 0.0f},
    };
    for (const Case& c : cases) {
        // The start is 100 and not 0, so the result has to come from the difference of the two
        // times. That difference carries float rounding, hence the tolerances below.
        const TileReveal r = tile_reveal(100.0f + c.since_start, 100.0f, c.index);
        EXPECT_NEAR(r.progress, c.progress, 1e-3) << c.since_start << " tile " << c.index;
        EXPECT_NEAR(r.alpha, c.alpha, 1) << c.since_start << " tile " << c.index;
        EXPECT_NEAR(r.slide, c.slide, 0.05) << c.since_start << " tile " << c.index;
    }
}

// An item is a video if its kind is exactly "video", or if its joined address names a video site
// or ends in a video extension. The kind is compared with case, the address without. The extension
// must be the very end, so a query after ".mp4" makes the item a picture.
TEST(ServerBodyRules, WhichItemsAreVideoLinks) {
    struct Case {
        std::string_view kind;
        std::string_view relative_or_absolute;
        bool video;
    };
    const std::string base = "http://cdn.example/";
    const Case cases[] = {
        {"video", "/media/1.png", true},
        {"Video", "/media/1.png", false},
        {"Video", "https://www.youtube.com/watch?v=abc", true},
        {"image", "https://youtu.be/abc", true},
        {"image", "https://vimeo.com/123", true},
        {"image", "HTTPS://WWW.YOUTUBE.COM/WATCH?V=ABC", true},
        {"image", "/media/clip.mp4", true},
        {"image", "/media/clip.WEBM", true},
        {"image", "/media/clip.Mov", true},
        {"image", "/media/clip.mp4?t=3", false},
        {"image", "/media/clip.mp4.png", false},
        {"image", "/media/picture.png", false},
        // Joined to the base first, so the host is part of the test.
        {"image", "watch", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_video_media(c.kind, absolute_image_url(base, c.relative_or_absolute)), c.video)
            << c.kind << " " << c.relative_or_absolute;
    EXPECT_TRUE(is_video_media("image", absolute_image_url("https://youtu.be", "/abc")))
        << "a relative address is joined before the test";
}

// closing_since is left at its default, which rows of ClosingRules expect to be 0. Whatever else a
// test needs it sets on the returned copy.
LightboxState open_at(double t) {
    LightboxState lb;
    lb.instance_id = "vanilla";
    lb.url = "https://video.example/clip";
    lb.media_id = 7;
    lb.source_rect = {{100, 100}, {420, 280}};
    lb.opened_at = t;
    return lb;
}

// Progress is linear over 0.32 s: 0.16 s after opening gives 0.5, and 0.08 s after the close
// begins gives 1 - 0.25 = 0.75. The easing is a separate step, so the values here are the plain
// ones.
TEST(LightboxRules, ProgressGrowsAndShrinks) {
    LightboxState lb = open_at(10.0);
    EXPECT_EQ(lightbox_progress(lb, 10.0), 0.0f);
    EXPECT_NEAR(lightbox_progress(lb, 10.16), 0.5f, 1e-5);
    EXPECT_EQ(lightbox_progress(lb, 11.0), 1.0f);
    EXPECT_EQ(lightbox_progress(lb, 9.0), 0.0f) << "before the click";
    // From here on only closing_since counts; opened_at no longer has a say.
    lb.closing = true;
    lb.closing_since = 20.0;
    EXPECT_EQ(lightbox_progress(lb, 19.0), 1.0f) << "a start in the future counts as now";
    EXPECT_NEAR(lightbox_progress(lb, 20.08), 0.75f, 1e-5);
    EXPECT_EQ(lightbox_progress(lb, 20.32), 0.0f);
    // 1 - (1 - 0.5)^3 = 0.875.
    EXPECT_NEAR(ease_out_cubic(0.5f), 0.875f, 1e-6);
    EXPECT_EQ(ease_out_cubic(1.0f), 1.0f);
}

// The target takes 86 % of each page side, capped at 1280 by 800, around the page's centre. A 2000
// x 600 page would give 1720 x 516 and ends at 1280 x 516, so the box does not keep the page's
// aspect.
TEST(LightboxRules, TargetBoxAndPictureFit) {
    struct Target {
        ui::Rect page;
        ImVec2 size;
    };
    const Target targets[] = {
        {{{0, 0}, {1000, 600}}, {860, 516}},
        // Each side capped on its own.
        {{{0, 0}, {2000, 600}}, {1280, 516}},
        {{{0, 0}, {1000, 1200}}, {860, 800}},
        {{{100, 50}, {3100, 2050}}, {1280, 800}},
    };
    for (const Target& c : targets) {
        const ui::Rect t = lightbox_target(c.page);
        EXPECT_NEAR(t.width(), c.size.x, 1e-3);
        EXPECT_NEAR(t.height(), c.size.y, 1e-3);
        EXPECT_NEAR(t.center().x, c.page.center().x, 1e-3);
        EXPECT_NEAR(t.center().y, c.page.center().y, 1e-3);
    }

    const ui::Rect box{{0, 0}, {400, 600}};
    struct Fit {
        std::string_view name;
        float w, h;
        std::optional<ui::Rect> pic;
    };
    // The scale is the smaller of the two side ratios, and the rest is split evenly. 800 x 200 in
    // 400 x 600 has ratios 0.5 and 3, so it becomes 400 x 100 with 250 above and below. Small
    // pictures are scaled up too: 200 x 300 doubles. A zero side has no ratio, so there is no
    // rectangle.
    const Fit fits[] = {
        {"wide picture in a tall box fills the width", 800, 200, ui::Rect{{0, 250}, {400, 350}}},
        {"tall picture fills the height", 100, 600, ui::Rect{{150, 0}, {250, 600}}},
        {"same aspect fills the box", 200, 300, box},
        {"zero width", 0, 300, std::nullopt},
        {"zero height", 300, 0, std::nullopt},
    };
    for (const Fit& c : fits) {
        const std::optional<ui::Rect> got = fit_picture(box, c.w, c.h);
        // This has to stop the test on a mismatch, because c.pic is dereferenced below on the
        // strength of got alone.
        ASSERT_EQ(got.has_value(), c.pic.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(*got, *c.pic) << c.name;
        }
    }

    // The two corners move independently, so position and size change together: half way, the
    // lower corner is at ((10 + 300) / 2, (10 + 400) / 2) = (155, 205). Both ends are exact, so
    // the box starts on its source and lands on its target without a jump.
    const ui::Rect a{{0, 0}, {10, 10}}, b{{100, 200}, {300, 400}};
    EXPECT_EQ(lerp_rect(a, b, 0), a);
    EXPECT_EQ(lerp_rect(a, b, 1), b);
    EXPECT_EQ(lerp_rect(a, b, 0.5f), (ui::Rect{{50, 100}, {155, 205}}));
}

// The half itself is excluded. White space around a word does not hide the caption, but a caption
// of nothing else counts as blank.
TEST(LightboxRules, CaptionOnlyInTheSecondHalfAndNotBlank) {
    EXPECT_TRUE(caption_shown("Spawn", 0.51f));
    EXPECT_FALSE(caption_shown("Spawn", 0.5f));
    EXPECT_FALSE(caption_shown("", 1.0f));
    EXPECT_FALSE(caption_shown(" \t\n", 1.0f));
    EXPECT_TRUE(caption_shown("  x ", 1.0f));
}

// A trigger starts the close and stamps it with now, but only if no close is under way; a later
// one leaves the first stamp alone. The play trigger also returns true, even during a close, so
// the link still opens. The state is cleared only when it is closing and t has reached 0; at t 0
// without closing it has just been opened.
TEST(LightboxRules, ClosingRules) {
    struct Case {
        std::string_view name;
        bool closing_before;
        LightboxTriggers triggers;
        float t;
        bool set_after;
        bool closing_after;
        double closing_since_after;
        bool open_link;
    };
    const double now = 50.0;
    const Case cases[] = {
        {"nothing happens", false, {}, 1.0f, true, false, 0.0, false},
        {"close button", false, {.close_button = true}, 1.0f, true, true, now, false},
        {"outside click", false, {.outside_click = true}, 1.0f, true, true, now, false},
        {"escape", false, {.escape = true}, 1.0f, true, true, now, false},
        {"play opens and closes", false, {.play = true}, 1.0f, true, true, now, true},
        {"close during opening", false, {.escape = true}, 0.3f, true, true, now, false},
        {"re-trigger while closing keeps the start",
         true,
         {.close_button = true, .escape = true},
         0.5f,
         true,
         true,
         40.0,
         false},
        {"play while closing still opens", true, {.play = true}, 0.5f, true, true, 40.0, true},
        {"closed at zero", true, {}, 0.0f, false, false, 0.0, false},
        {"not cleared while open at zero", false, {}, 0.0f, true, false, 0.0, false},
    };
    for (const Case& c : cases) {
        // Held in an optional because the rules clear the state themselves at the end of a close.
        // The progress t is handed in separately, so it need not agree with opened_at.
        std::optional<LightboxState> lb = open_at(now - 0.1);
        lb->closing = c.closing_before;
        if (c.closing_before) lb->closing_since = 40.0;
        const bool open = apply_lightbox_rules(lb, c.triggers, c.t, now);
        EXPECT_EQ(open, c.open_link) << c.name;
        ASSERT_EQ(lb.has_value(), c.set_after) << c.name;
        // A cleared state has no fields left to compare.
        if (!lb) continue;
        EXPECT_EQ(lb->closing, c.closing_after) << c.name;
        EXPECT_EQ(lb->closing_since, c.closing_since_after) << c.name;
    }
    // A close during the opening animation starts from the full size.
    LightboxState lb = open_at(now - 0.05);
    lb.closing = true;
    lb.closing_since = now;
    // Only 0.05 s of the 0.32 s opening has passed, a progress of about 0.16, yet the close begins
    // at 1.
    EXPECT_EQ(lightbox_progress(lb, now), 1.0f);

    std::optional<LightboxState> open = open_at(0);
    EXPECT_FALSE(lightbox_wants_frame(open, 1.0f)) << "at rest";
    EXPECT_TRUE(lightbox_wants_frame(open, 0.9f));
    open->closing = true;
    // Closing asks for a frame even at progress 1. The close has only just begun there, and
    // without another frame the shrinking would never be drawn.
    EXPECT_TRUE(lightbox_wants_frame(open, 1.0f));
    EXPECT_TRUE(lightbox_wants_frame(std::nullopt, 0.0f)) << "the frame that cleared it";
}

// The lightbox alone over a 1000 x 700 page, driven by pointer and keys.
class LightboxFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The same size as the page, so pointer positions in the tests are page positions.
        h.display = {1000, 700};
        h.clock.advance(10s);
    }

    // One frame at the pointer; returns the intents it handed in.
    std::vector<app::Intent> frame() {
        // A new list for each frame, so a test sees only what that frame asked for. The lightbox
        // itself lives on in pages between frames.
        std::vector<app::Intent> intents;
        h.frame([&] { media_lightbox(h.ui, pages, page, intents); });
        return intents;
    }
    // Hover, press and release at p; the intents of the release frame.
    std::vector<app::Intent> click(ImVec2 p) {
        // Each button state gets a frame of its own, since a press and release set between two
        // frames would never be seen. Intents of the hover and press frames are dropped.
        h.pointer = p;
        frame();
        h.button_down = true;
        frame();
        h.button_down = false;
        return frame();
    }
    // Puts a whole new state in place, so it also works while an earlier lightbox is still
    // closing. The 400 ms step is longer than the 0.32 s opening, so the second frame draws the
    // box at full size.
    void open(bool video) {
        LightboxState lb;
        lb.instance_id = "vanilla";
        lb.url = "https://video.example/clip";
        lb.caption = "Spawn";
        lb.media_id = 3;
        lb.source_rect = {{40, 400}, {360, 580}};
        // Taken from the UI's own time, the one h.advance moves; progress is measured against it.
        lb.opened_at = h.ui.time();
        lb.is_video = video;
        pages.lightbox = lb;
        frame();
        h.advance(400ms);
        frame();
    }

    testing_support::Headless h;
    ServerPages pages;
    const ui::Rect page{{0, 0}, {1000, 700}};
};

TEST_F(LightboxFrames, InsideClickKeepsItOutsideClickClosesIt) {
    open(false);
    // The box is 860 x 602 around the centre; (200, 200) lies inside it.
    click({200, 200});
    ASSERT_TRUE(pages.lightbox);
    EXPECT_FALSE(pages.lightbox->closing);
    // The box covers x 70 to 930 and y 49 to 651, so this point is on the page but outside the
    // box.
    click({30, 30});
    ASSERT_TRUE(pages.lightbox);
    EXPECT_TRUE(pages.lightbox->closing);
    const double since = pages.lightbox->closing_since;
    h.advance(100ms);
    // 100 ms into a 0.32 s close the lightbox is still there to be clicked. The second click must
    // not set closing_since anew, or repeated clicks would hold the lightbox open.
    click({30, 30});
    ASSERT_TRUE(pages.lightbox);
    EXPECT_EQ(pages.lightbox->closing_since, since) << "not restarted";
    h.advance(400ms);
    frame();
    EXPECT_FALSE(pages.lightbox);
    // One more frame with nothing open: drawing must cope with the empty state and not bring it
    // back.
    frame();
    EXPECT_FALSE(pages.lightbox);
}

TEST_F(LightboxFrames, EscapeAndTheCloseButtonClose) {
    open(false);
    h.ui.input_queue().key(ui::Key::Escape);
    frame();
    ASSERT_TRUE(pages.lightbox);
    EXPECT_TRUE(pages.lightbox->closing);

    open(false);
    // The close button's centre: 34 in from the top-right corner.
    click({1000 - 34, 34});
    ASSERT_TRUE(pages.lightbox);
    EXPECT_TRUE(pages.lightbox->closing);
}

TEST_F(LightboxFrames, PlayOpensTheLinkAsAnIntentAndCloses) {
    open(true);
    // (500, 350) is the centre of the page and so of the box, where a video has its play button.
    const std::vector<app::Intent> intents = click({500, 350});
    ASSERT_EQ(intents.size(), 1u);
    const auto* link = std::get_if<app::intent::OpenLink>(&intents[0]);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->url, "https://video.example/clip");
    ASSERT_TRUE(pages.lightbox);
    EXPECT_TRUE(pages.lightbox->closing);

    // Without a play button the centre is just the box.
    open(false);
    // The same point as before, now without the button: the click lands inside the box, so it
    // neither asks for anything nor closes.
    EXPECT_TRUE(click({500, 350}).empty());
    EXPECT_FALSE(pages.lightbox->closing);
}

// The body with a real application object against the test service.
class BodyFrames : public ::testing::Test {
protected:
    // Builds the application against the test service, then the picture cache on the application's
    // content, then the page state pointing at that cache. Each step needs the one before it.
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        app::AppOptions options =
            testing_support::headless_app_options(clock, window, service.base_url(), home.data());
        // Set before the options are moved into the application, so that a test can hold a job by
        // name before it starts.
        options.job_start_hook = holds.hook();
        app.emplace(std::move(options));
        app::AppParts(*app).core.config.backend_url = service.base_url();
        ui::RemoteImageSettings s;
        s.content = &app->content();
        images.emplace(s);
        pages.images = &*images;
        h.display = {1000, 700};
        h.clock.advance(10s);
        instance.id = "vanilla";
        // A blank address. The positions the tests work with count a single row of 14 above the
        // strip, the description.
        instance.server_addr = "   ";
        instance.description = "Lead";
    }
    // SetUp can stop at its first assertion, before there is an application, and TearDown still
    // runs. Otherwise the jobs are told to stop and waited for first, so none is still running
    // when the application is destroyed.
    void TearDown() override {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
        app.reset();
    }

    // The body is drawn first because a tile click in it can set pages.lightbox; the lightbox is
    // then drawn over it in the same frame. What the two asked for goes to the application after
    // drawing.
    void frame() {
        std::vector<app::Intent> intents;
        h.frame([&] {
            server_body(h.ui, *app, pages, instance, body, 1.0f);
            if (pages.lightbox) media_lightbox(h.ui, pages, {{0, 0}, h.display}, intents);
        });
        hand_in();
    }
    // The application's frame after a drawn one, with what the page asked
    // for handed in.
    void hand_in() {
        // The exchange empties the page's wants, so each is handed in once. The application's
        // frame runs even when there are none, as waiting for a fetch to finish relies on it.
        app::ContentWants wants = std::exchange(pages.wants, {});
        wants.append(images->take_wants());
        std::vector<app::Intent> intents;
        if (!wants.empty()) intents.push_back(app::intent::HandInContent{std::move(wants)});
        (void)app::run_frame(*app, std::move(intents));
    }
    // Null until the first fetch for the instance has been started.
    const app::FetchEntry<MediaItem>* media() const { return app->content().media_of(instance.id); }
    // Gives up after 1000 rounds of 20 ms, at least 20 s of real time; neither test clock is
    // moved. It runs the application's frames but draws nothing, so a condition that depends on
    // drawing must call frame() itself.
    template <class F> bool eventually(F done) {
        for (int i = 0; i < 1000; ++i) {
            hand_in();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Only says that no fetch is running any more. A failed fetch settles too, so a test that
    // needs the items has to check for them.
    bool settled() {
        return eventually([&] { return media() && !media()->in_flight; });
    }

    // Members are destroyed from the last to the first, so the home, service, job holds, clock and
    // window outlive the application built on them. The clock must also come before the window,
    // which is constructed from it.
    testing_support::TestHome home;
    testing_support::DevService service;
    JobHolds holds;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
    std::optional<ui::RemoteImageCache> images;
    testing_support::Headless h;
    ServerPages pages;
    InstanceInfo instance;
    const ui::Rect body{{20, 20}, {1000, 680}};
};

TEST_F(BodyFrames, FetchesOnceAndATileClickOpensTheLightboxFromIt) {
    service.control("POST", "/__content",
                    {{"path", "/api/launcher/instances/vanilla/media"},
                     {"body", R"([{"id":4,"kind":"image","url":"/pictures/64x32-1.png"},
                                {"id":5,"kind":"video","url":"/pictures/32x32-2.png",
                                 "caption":"Trailer"}])"}});
    // The fetch waits at its start until it is let go: on a busy machine an
    // answer over loopback could otherwise be in before the first look.
    const std::string job = fmt::format("ezu-media-{}", instance_name_part(instance.id));
    // Must come before the frame that starts the fetch.
    holds.hold(job);
    frame();
    auto first = media();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->in_flight) << "the first frame starts the fetch";
    holds.release(job);
    ASSERT_TRUE(settled());
    ASSERT_EQ(media()->items.size(), 2u);
    const auto fetched_at = media()->fetched_at;

    // Let the tiles slide in and the pictures arrive.
    for (int i = 0; i < 10; ++i) {
        // Ten steps of 100 ms make 1 s, past the 0.61 s that two tiles need.
        frame();
        h.advance(100ms);
    }
    ASSERT_TRUE(eventually([&] { return app->content().pictures_pending() == 0; }));
    // The description is one row; the strip starts 24 below it and its
    // tiles 12 further down: the first tile spans x 20..340 and about
    // y 70..260.
    h.pointer = {100, 160};
    frame();
    frame();
    h.button_down = true;
    frame();
    h.button_down = false;
    frame();
    ASSERT_TRUE(pages.lightbox);
    EXPECT_EQ(pages.lightbox->instance_id, "vanilla");
    EXPECT_EQ(pages.lightbox->media_id, 4);
    // The service sent a relative address; the lightbox gets it joined to the service's base.
    EXPECT_EQ(pages.lightbox->url, service.base_url() + "/pictures/64x32-1.png");
    EXPECT_FALSE(pages.lightbox->is_video);
    EXPECT_EQ(pages.lightbox->source_rect.min.x, 20);
    // Lifted by the hover, at most 4 points.
    EXPECT_GT(pages.lightbox->source_rect.min.y, 20 + 14 + 24 + 12 - 4);
    EXPECT_LT(pages.lightbox->source_rect.min.y, 100);
    // The hover lift moves the tile without resizing it, so the lightbox grows from the full 320 x
    // 180.
    EXPECT_EQ(pages.lightbox->source_rect.width(), 320);
    EXPECT_EQ(pages.lightbox->source_rect.height(), 180);

    h.ui.input_queue().key(ui::Key::Escape);
    frame();
    h.advance(400ms);
    frame();
    EXPECT_FALSE(pages.lightbox);

    // Within the refetch age nothing new is fetched.
    clock->advance(179s);
    frame();
    EXPECT_EQ(media()->fetched_at, fetched_at);
    EXPECT_FALSE(media()->in_flight);
}

// A picture that cannot come (the service has none, or what it sends is no
// picture, or nothing answers at its address) ends failed and its tile says
// so; the one beside it that came is drawn.
TEST_F(BodyFrames, AFailedPictureSaysSoOnItsTile) {
    // Status and content type both claim a good picture, so this one can fail only when its bytes
    // are decoded.
    service.fault({{"path", "/pictures/32x32-7.png"},
                   {"status", 200},
                   {"body", "no picture here"},
                   {"content_type", "image/png"}});
    service.control("POST", "/__content",
                    {{"path", "/api/launcher/instances/vanilla/media"},
                     {"body", R"([{"id":1,"kind":"image","url":"/pictures/64x32-1.png"},
                                {"id":2,"kind":"image","url":"/pictures/missing.png"},
                                {"id":3,"kind":"image","url":"/pictures/32x32-7.png"},
                                {"id":4,"kind":"image","url":"http://127.0.0.1:9/refused.png"}])"}});
    frame();
    ASSERT_TRUE(settled());
    for (int i = 0; i < 10; ++i) {
        frame();
        h.advance(100ms);
    }
    const auto state = [&](int id) { return images->state(fmt::format("media-vanilla-{}", id)); };
    ASSERT_TRUE(eventually([&] {
        // The pictures' requests come from drawing the tiles and eventually() draws nothing, so
        // each round draws a frame itself.
        frame();
        return state(1) == ui::RemoteImageState::Ready &&
               state(2) == ui::RemoteImageState::Failed &&
               state(3) == ui::RemoteImageState::Failed && state(4) == ui::RemoteImageState::Failed;
    })) << int(state(1))
        << int(state(2)) << int(state(3)) << int(state(4));

    struct Case {
        std::string_view name;
        ui::RemoteImageState state;
        std::optional<std::string_view> words;
    };
    // Absent and Loading read the same to the player. A picture past the budget gets no words,
    // since it has not failed.
    const Case cases[] = {
        {"asked for", ui::RemoteImageState::Absent, "Загружается…"},
        {"on its way", ui::RemoteImageState::Loading, "Загружается…"},
        {"failed", ui::RemoteImageState::Failed, "Не загрузилось"},
        {"past the budget", ui::RemoteImageState::OverBudget, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media_tile_placeholder(c.state), c.words) << c.name;
}

TEST_F(BodyFrames, TheStripScrollsSideways) {
    std::string items = "[";
    // Each item's id matches its picture's number, so the id found in the lightbox tells which
    // tile was hit.
    for (int i = 1; i <= 5; ++i)
        items += fmt::format(R"({}{{"id":{},"kind":"image","url":"/pictures/16x9-{}.png"}})",
                             i > 1 ? "," : "", i, i);
    items += "]";
    service.control("POST", "/__content",
                    {{"path", "/api/launcher/instances/vanilla/media"}, {"body", items}});
    frame();
    ASSERT_TRUE(settled());
    for (int i = 0; i < 10; ++i) {
        frame();
        h.advance(100ms);
    }
    // Five tiles are wider than the 972-point strip: one notch of the
    // ordinary wheel and one sideways notch each move it 48 points.
    h.pointer = {100, 160};
    frame();
    // A plain vertical notch over the strip moves it sideways; the page behind must not take it as
    // well, which the last check covers.
    h.ui.input_queue().scroll({0, -1});
    frame();
    h.ui.input_queue().scroll({-1, 0});
    frame();
    frame();
    h.button_down = true;
    frame();
    h.button_down = false;
    frame();
    ASSERT_TRUE(pages.lightbox);
    EXPECT_EQ(pages.lightbox->media_id, 1);
    // Two notches of 48 put the first tile at x -76 to 244, still under the pointer at 100. The
    // source rectangle keeps the part outside the body, so the lightbox grows from where the tile
    // really is.
    EXPECT_EQ(pages.lightbox->source_rect.min.x, 20 - 96);
    EXPECT_EQ(ui::ScrollArea::state(h.ui, ui::uid("pd_body_scroll", "vanilla")).offset, 0)
        << "the page stays";
}

} // namespace
} // namespace ezu
