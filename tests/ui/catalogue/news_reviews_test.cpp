// The news and reviews sections of the server page: their rules as tables,
// then the real sections drawn headless against the test service (fetch,
// spinner, cards, pictures, empty and failure texts, refetch ages), and a
// screenshot of both drawn into a real window for a person to look at.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app/window.h"
#include "app_options.h"
#include "backend/token_store.h"
#include "core/fs.h"
#include "core/job.h"
#include "headless.h"
#include "model/paths.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "test_window.h"
#include "ui/catalogue/news_reviews.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/id.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/window.h"
#include "ui/look/names.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::Headless;
using ui::Color32;

// Pins the precedence inside section_body. Items win over both a running fetch and an error, so a
// refetch never blanks a loaded list. Without items, a missing entry or a running fetch gives the
// spinner, then an error gives the failure text, and what remains is the empty text. For example,
// no items with both in_flight and error set gives Spinner, because the retry outranks the old
// failure.
TEST(SectionRules, WhatTheBodyShows) {
    struct Case {
        const char* name;
        // The flags stand in the order section_body takes them; all four are bool, so a swapped
        // pair would still compile.
        bool entry, items, in_flight, error;
        SectionBody shows;
    };
    const Case cases[] = {
        {"before the first fetch", false, false, false, false, SectionBody::Spinner},
        {"first fetch running", true, false, true, false, SectionBody::Spinner},
        {"refetch running keeps the items", true, true, true, false, SectionBody::Items},
        {"failed refetch keeps the items", true, true, false, true, SectionBody::Items},
        {"loaded", true, true, false, false, SectionBody::Items},
        {"empty list", true, false, false, false, SectionBody::Empty},
        {"empty list after a failure", true, false, false, true, SectionBody::Failure},
        {"refetch after a failure, no items", true, false, true, true, SectionBody::Spinner},
    };
    for (const Case& c : cases)
        EXPECT_EQ(section_body(c.entry, c.items, c.in_flight, c.error), c.shows) << c.name;
}

// A pinned item gets the pin sign and a space before its title; the title itself is passed on
// unchanged.
TEST(SectionRules, NewsCardTitleAndHeight) {
    NewsItem item;
    item.title = "Вайп 1 мая";
    EXPECT_EQ(news_card_title(item), "Вайп 1 мая");
    item.pinned = true;
    EXPECT_EQ(news_card_title(item), "📌 Вайп 1 мая");

    struct Case {
        float body;
        bool picture;
        float height;
    };
    // The heights add up from three parts: 70 for the card without body or picture, the body's own
    // height, and 128 more for a picture. A body of 36 with a picture gives 70 + 36 + 128 = 234.
    const Case cases[] = {{0, false, 70}, {0, true, 198}, {36, false, 106}, {36, true, 234}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(news_card_height(c.body, c.picture), c.height)
            << c.body << " picture " << c.picture;
}

// The count stands in the heading only when it is above zero; with no reviews the separator goes
// as well.
TEST(SectionRules, ReviewsHeadingStarsAndText) {
    EXPECT_EQ(reviews_heading(0), "ОТЗЫВЫ");
    EXPECT_EQ(reviews_heading(1), "ОТЗЫВЫ · 1");
    EXPECT_EQ(reviews_heading(20), "ОТЗЫВЫ · 20");

    // What the card draws in gold and what in grey.
    struct Stars {
        int64_t stars;
        const char* filled;
        const char* empty;
    };
    // The star count is clamped to 0..5, and the filled and empty runs together make five stars.
    // The ends of int64_t are here because the clamp has to come before any subtraction: 5 minus
    // the smallest value would overflow. Thus 6 draws as 5 and -1 as 0.
    const Stars stars[] = {
        {std::numeric_limits<int64_t>::min(), "", "★★★★★"},
        {-1, "", "★★★★★"},
        {0, "", "★★★★★"},
        {1, "★", "★★★★"},
        {3, "★★★", "★★"},
        {5, "★★★★★", ""},
        {6, "★★★★★", ""},
        {std::numeric_limits<int64_t>::max(), "★★★★★", ""},
    };
    for (const Stars& s : stars) {
        const ReviewStars got = review_stars(s.stars);
        EXPECT_EQ(got.filled, s.filled) << s.stars;
        EXPECT_EQ(got.empty, s.empty) << s.stars;
    }

    struct Text {
        const char* text;
        bool shown;
    };
    // Blank means blank in Unicode: the no-break space and the ideographic space count as white
    // space too. Both take several bytes in UTF-8, so a test of single bytes with isspace would
    // not recognise them. One visible character, even a lone full stop, makes the text shown.
    const Text texts[] = {
        {"", false},  {" \t\r\n", false},   {"\u00A0\u3000 ", false},
        {"ok", true}, {"  хорошо  ", true}, {"\n.", true},
    };
    for (const Text& t : texts)
        EXPECT_EQ(review_has_text(t.text), t.shown) << '"' << t.text << '"';
}

TEST(SectionRules, NewsHeaderName) {
    struct Case {
        std::optional<std::string> server_name;
        std::string name;
        std::string shown;
    };
    // Falls back in order: the server's display name with its outer white space trimmed, then the
    // instance name, then the id. A display name of only white space counts as missing, so " \t "
    // yields "north", and with both names empty the id "srv-1" is shown.
    const Case cases[] = {
        {"  Северный  ", "north", "Северный"},
        {" \t ", "north", "north"},
        {std::nullopt, "north", "north"},
        {"", "", "srv-1"},
    };
    for (const Case& c : cases) {
        InstanceInfo inst;
        inst.id = "srv-1";
        inst.name = c.name;
        inst.server_display_name = c.server_name;
        EXPECT_EQ(instance_display_name(inst), c.shown) << c.server_name.value_or("<none>");
    }
}

// A real application object and the test service behind the sections.
class Sections : public ::testing::Test {
protected:
    // The order matters: the service must be up before its address goes into the options, and the
    // app must exist before the picture cache is given a pointer to its content. The pages then
    // hold a plain pointer to that cache, which lives in the fixture.
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        app::AppOptions options =
            testing_support::headless_app_options(clock, window, service.base_url(), home.data());
        // Lets a test stop a named job at its start through holds, so that it can look at the
        // in-flight state without racing the answer.
        options.job_start_hook = holds.hook();
        app.emplace(std::move(options));
        // A trailing slash: the picture addresses must still join with one.
        app::AppParts(*app).core.config.backend_url = service.base_url() + "/";
        ui::RemoteImageSettings settings;
        settings.content = &app->content();
        images.emplace(settings);
        pages.images = &*images;
        instance.id = "srv.one";
        instance.name = "Север";
        h.display = {1000, 800};
    }
    void TearDown() override {
        // A failed assertion in SetUp returns before the app is made, yet TearDown still runs, so
        // the app may be absent here.
        if (!app) return;
        // Jobs are told to stop and then waited for before the app is destroyed, so that none is
        // still running when its owner goes. A job that ignores the stop shows up as a failed
        // expectation after 30 seconds.
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
        app.reset();
    }

    // Tells the test service what to answer for a path from now on; it has to come before the
    // frame that starts the fetch.
    void set(const std::string& path, int status, const std::string& body) {
        service.control("POST", "/__content", {{"path", path}, {"status", status}, {"body", body}});
    }
    // Reads instance.id at the moment of the call, so a test that changes the id must do so before
    // it builds the path.
    std::string path(std::string_view kind) const {
        return fmt::format("/api/launcher/instances/{}/{}", instance.id, kind);
    }

    // The application's frame after a drawn one: what the pages asked for
    // handed in, and the answers that came taken.
    static void hand_in(app::LauncherApp& to, ServerPages& from, ui::RemoteImageCache* pictures) {
        // The exchange leaves the page's wants empty for the next drawn frame, so each want is
        // handed in once.
        app::ContentWants wants = std::exchange(from.wants, {});
        if (pictures) wants.append(pictures->take_wants());
        std::vector<app::Intent> intents;
        // With nothing wanted the intent is left out, but the frame below still runs, because
        // finished answers are taken there.
        if (!wants.empty()) intents.push_back(app::intent::HandInContent{std::move(wants)});
        (void)app::run_frame(to, std::move(intents));
    }
    void hand_in() { hand_in(*app, pages, &*images); }

    // One frame of the news panel; what it drew.
    Headless::Capture news(float a = 1) {
        Headless::Capture c;
        // The capture is finished before hand_in runs, so it shows the state as it was when drawn.
        // An answer taken in the same call can be seen only in the next capture.
        h.frame([&] {
            c = Headless::capture(
                [&] { server_news_tab(h.ui, *app, pages, instance, kNewsPanel, a); });
        });
        hand_in();
        return c;
    }
    Headless::Capture reviews(float a = 1) {
        Headless::Capture c;
        h.frame([&] {
            c = Headless::capture(
                [&] { server_reviews_tab(h.ui, *app, pages, instance, kReviewsPanel, a); });
        });
        hand_in();
        return c;
    }
    template <class F> bool eventually(F done) {
        // Up to 1000 rounds with 10 ms of sleep each, so at least ten seconds before it gives up
        // and returns false. It runs application frames but draws nothing: wants must come from a
        // frame drawn earlier, and a decoded picture is not uploaded here.
        for (int i = 0; i < 1000; ++i) {
            hand_in();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    const app::FetchEntry<NewsItem>* news_entry(const std::string& id) const {
        // The result can be null for an instance whose news was never asked for, so tests draw the
        // section before they dereference it.
        return app->content().news_of(id);
    }
    const app::FetchEntry<ReviewItem>* reviews_entry(const std::string& id) const {
        return app->content().reviews_of(id);
    }
    float scroll_height(std::string_view prefix) {
        // The area's id is made from the same prefix and instance part as in the drawing code; a
        // different prefix would look up another area's state. The height is the one left by the
        // frames drawn so far.
        return ui::ScrollArea::state(h.ui, ui::uid(prefix, instance_name_part(instance.id)))
            .content_height;
    }

    // The two panels lie one above the other within the 1000 x 800 display, with 20 points between
    // them, so neither is cut off by its edge.
    inline static const ui::Rect kNewsPanel{{600, 20}, {960, 520}};
    inline static const ui::Rect kReviewsPanel{{600, 540}, {960, 790}};

    // The order of these members is part of the setup. The home, the service, the holds, the clock
    // and the window are all used to build the app's options, so they are declared before it and
    // outlive it. The window also takes a reference to the clock and must follow it.
    testing_support::TestHome home;
    testing_support::DevService service;
    JobHolds holds;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
    std::optional<ui::RemoteImageCache> images;
    ServerPages pages;
    InstanceInfo instance;
    Headless h;
};

// Vertices of colour c whose top lies at or below y.
size_t count_below(const Headless::Capture& c, Color32 colour, float y) {
    // Screen y grows downwards, so a larger y is lower. Colours must match exactly: for a panel
    // drawn at half opacity the caller has to pass the colour already scaled by that opacity.
    size_t n = 0;
    for (const ImDrawVert& v : c.vertices)
        if (testing_support::color_of(v) == colour && v.pos.y >= y) ++n;
    return n;
}

TEST_F(Sections, NewsSpinnerThenCardsThatGrowWhenThePictureArrives) {
    set(path("news"), 200,
        R"([{"id":7,"title":"Открытие","body":"Первая строка\nвторая","image_url":"/pictures/64x32-3.png",
             "pinned":true,"created_at":1709208300},
            {"id":8,"title":"Без даты"}])");

    // The fetch waits at its start until it is let go: on a busy machine an
    // answer over loopback could otherwise be in before the first look.
    const std::string job = fmt::format("ezu-news-{}", instance_name_part(instance.id));
    // The hold is set before the first draw, since that draw is what starts the job; the name must
    // match the job's name exactly.
    holds.hold(job);
    (void)news(); // the first frame starts the fetch and shows the spinner
    auto entry = news_entry(instance.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->in_flight);
    // A wait of zero asks for the next frame at once, which keeps the animation moving without any
    // input.
    EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero()) << "the spinner turns";
    holds.release(job);
    ASSERT_TRUE(eventually([&] { return !news_entry(instance.id)->in_flight; }));
    EXPECT_EQ(service.requests("GET", path("news")).size(), 1u);

    // The first frame with cards asks for the picture and lays the card
    // out without it.
    (void)news();
    const float without = scroll_height("pd_news_scroll");
    // A picture's key is made of the section, the instance part and the item's id, here 7.
    const std::string key = fmt::format("news-{}-7", instance_name_part(instance.id));
    // news() has already handed the want in, so zero pending means that the picture is finished
    // and not that it was still to be asked for.
    ASSERT_TRUE(eventually([&] { return app->content().pictures_pending() == 0; }));
    // Still Decoded, because the texture is made when the card is drawn and eventually() draws
    // nothing; the next news() moves it to Ready.
    EXPECT_EQ(images->state(key), ui::RemoteImageState::Decoded);
    // The configured address ends in a slash and image_url begins with one. Joined carelessly they
    // would give "//pictures/...", which would not be counted under this path.
    EXPECT_EQ(service.requests("GET", "/pictures/64x32-3.png").size(), 1u)
        << "joined with one slash";

    const auto drawn = news();
    (void)news();
    // The same 128 by which news_card_height grows for a picture.
    EXPECT_FLOAT_EQ(scroll_height("pd_news_scroll"), without + 128) << "the picture's room";
    EXPECT_EQ(images->state(key), ui::RemoteImageState::Ready);
    // The pinned card's green outline and both card fills.
    EXPECT_TRUE(
        testing_support::has_color(drawn.vertices, Color32::premultiplied(61, 220, 90, 140)));
    // 90 is the panel's top edge, 20, plus 70 for the header, so only what is drawn in the list
    // area counts.
    EXPECT_GT(count_below(drawn, Color32::premultiplied(20, 20, 24, 220), 90), 0u);
    EXPECT_GT(count_below(drawn, colors::outline_dark, 90), 0u) << "the other card";
    EXPECT_EQ(count_below(drawn, colors::warning, 90), 0u);
    // The picture is drawn with the font atlas's neighbour: some command
    // samples a texture other than the atlas.
    std::set<ImTextureID> textures;
    for (const ImDrawCmd& cmd : drawn.commands)
        textures.insert(cmd.GetTexID());
    EXPECT_GE(textures.size(), 2u);
}

// Runs each answer through both sections at once. An answer of status 200 that is not a list
// counts as a failure just like a 503, while an empty list is a valid answer with its own text.
TEST_F(Sections, EmptyAndFailedAnswers) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool failure;
    };
    const Case cases[] = {
        {"empty list", 200, "[]", false},
        {"server error", 503, "{}", true},
        {"not a list", 200, R"({"id":1})", true},
    };
    // Half opacity also checks that the texts follow the panel's fade: their colours are compared
    // after scaling by this factor.
    const float a = 0.5f;
    int n_case = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case gives it entries of its own. The fake clock stands still here, so
        // under one shared id the first answer would stay fresh and the later cases would never be
        // fetched.
        instance.id = fmt::format("srv-{}", ++n_case);
        set(path("news"), c.status, c.body);
        set(path("reviews"), c.status, c.body);
        (void)news(a);
        (void)reviews(a);
        ASSERT_TRUE(eventually([&] {
            return !news_entry(instance.id)->in_flight && !reviews_entry(instance.id)->in_flight;
        }));
        const auto n = news(a);
        const auto r = reviews(a);
        // Below the rule: the failure line in its colour, or the muted hint.
        const Color32 warn = colors::warning.times(a), muted = colors::muted.times(a);
        // Each pair of checks demands one colour and forbids the other, so a section showing both
        // texts, or neither, fails. The offsets 70 and 48 skip the headers, which differ in height
        // between the two sections.
        EXPECT_EQ(count_below(n, warn, kNewsPanel.min.y + 70) > 0, c.failure);
        EXPECT_EQ(count_below(n, muted, kNewsPanel.min.y + 70) > 0, !c.failure);
        EXPECT_EQ(count_below(r, warn, kReviewsPanel.min.y + 48) > 0, c.failure);
        EXPECT_EQ(count_below(r, muted, kReviewsPanel.min.y + 48) > 0, !c.failure);
        if (!c.failure) {
            // The reviews' empty line is italic: every glyph quad leans
            // right, its top edge further right than its bottom edge.
            std::vector<ImDrawVert> glyphs;
            for (const ImDrawVert& v : r.vertices)
                if (testing_support::color_of(v) == muted && v.pos.y >= kReviewsPanel.min.y + 48)
                    glyphs.push_back(v);
            // A glyph is four vertices in a row, starting at the top left and going clockwise, so
            // index 0 is the top left corner and index 3 the bottom left. A count not divisible by
            // four would mean the filter had split a quad, and the pairs compared below would not
            // belong together.
            ASSERT_EQ(glyphs.size() % 4, 0u);
            for (size_t q = 0; q < glyphs.size(); q += 4)
                EXPECT_GT(glyphs[q].pos.x, glyphs[q + 3].pos.x) << "glyph " << q / 4;
            // The news hint stands upright.
            std::vector<ImDrawVert> upright;
            for (const ImDrawVert& v : n.vertices)
                if (testing_support::color_of(v) == muted && v.pos.y >= kNewsPanel.min.y + 70)
                    upright.push_back(v);
            ASSERT_EQ(upright.size() % 4, 0u);
            // Exact equality holds for upright text because both left corners get the same x.
            for (size_t q = 0; q < upright.size(); q += 4)
                EXPECT_EQ(upright[q].pos.x, upright[q + 3].pos.x) << "glyph " << q / 4;
        }
    }
}

// One review is only white space and the other is empty, so both cards must shrink to the header
// row. The 9 stars and the zero date go through the same drawing path.
TEST_F(Sections, ReviewCardsSpanTheListAndShowTheHeaderAloneWithoutText) {
    set(path("reviews"), 200,
        R"([{"user_id":1,"username":"Алиса","stars":3,"review":"  \n ","created_at":0},
            {"user_id":2,"username":"Боб","stars":9,"review":"","created_at":1709208300}])");
    (void)reviews();
    ASSERT_TRUE(eventually([&] { return !reviews_entry(instance.id)->in_flight; }));
    ASSERT_EQ(reviews_entry(instance.id)->items.size(), 2u);
    (void)reviews();
    const auto drawn = reviews();
    // Two frames of the header row alone (10 + 28 + 10), 8 points plus the
    // layout's spacing apart.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The list's height is exact: were the spacing 4, it would be 48 + 4 + 8 + 48 = 108. Space
    // kept for a blank text would make it larger.
    EXPECT_FLOAT_EQ(scroll_height("pd_reviews_scroll"), 48 + spacing + 8 + 48);
    // Each frame's outline and fill, the full list width: from the child
    // area's left edge to its right edge.
    const Color32 stroke = Color32::white().at_alpha(20);
    // The bounds start inside out so that the first matching vertex replaces both. If the outline
    // colour is never drawn they keep these values and the checks below fail.
    float left = 1e9f, right = -1e9f;
    for (const ImDrawVert& v : drawn.vertices)
        if (testing_support::color_of(v) == stroke) {
            left = std::min(left, v.pos.x);
            right = std::max(right, v.pos.x);
        }
    // The list is inset by 14 points on each side of the panel, so the outlines should run from
    // about 614 to 946.
    EXPECT_NEAR(left, kReviewsPanel.min.x + 14, 2.0f);
    EXPECT_NEAR(right, kReviewsPanel.max.x - 14, 2.0f);
    EXPECT_TRUE(testing_support::has_color(drawn.vertices, colors::premiere));
}

// News stays fresh for 300 seconds and reviews for 180. The limit is exclusive: a draw at exactly
// that age fetches nothing, and one nanosecond later it does.
TEST_F(Sections, EachSectionRefetchesAfterItsOwnAge) {
    set(path("news"), 200, R"([{"id":1,"title":"a"}])");
    set(path("reviews"), 200, R"([{"user_id":1,"username":"u","stars":5,"review":"r"}])");
    struct Kind {
        const char* name;
        std::chrono::seconds age;
        std::function<void()> draw;
        std::function<bool()> in_flight;
        std::string path;
        const char* job;
    };
    // Both rounds share one clock. The news round moves it by more than the reviews' age, which
    // does no harm because the reviews are first fetched in their own round, after that.
    const Kind kinds[] = {
        {"news", 300s, [&] { (void)news(); }, [&] { return news_entry(instance.id)->in_flight; },
         path("news"), "ezu-news"},
        {"reviews", 180s, [&] { (void)reviews(); },
         [&] { return reviews_entry(instance.id)->in_flight; }, path("reviews"), "ezu-reviews"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        k.draw();
        ASSERT_TRUE(eventually([&] { return !k.in_flight(); }));
        clock->advance(k.age);
        k.draw();
        EXPECT_FALSE(k.in_flight()) << "exactly the age is still fresh";
        clock->advance(1ns);
        // The refetch is seen before its answer can come.
        const std::string job = fmt::format("{}-{}", k.job, instance_name_part(instance.id));
        // Held before the draw that starts the refetch; otherwise a quick answer could clear
        // in_flight before it is checked.
        holds.hold(job);
        k.draw();
        EXPECT_TRUE(k.in_flight());
        holds.release(job);
        ASSERT_TRUE(eventually([&] { return !k.in_flight(); }));
        // The first fetch and one refetch. The count also catches a fetch made at exactly the age
        // whose answer came in before in_flight was looked at.
        EXPECT_EQ(service.requests("GET", k.path).size(), 2u);
    }
}

// The display the test run was given, read before any test home hides it.
const std::string g_display = [] {
    // Runs while globals are initialised, before main and so before any fixture. getenv gives null
    // for an unset variable, from which a std::string must not be built.
    const char* d = std::getenv("DISPLAY");
    return std::string(d ? d : "");
}();

// Both sections with cards in a real window, saved for a person to look at.
TEST_F(Sections, ScreenshotOfBothSections) {
    // The test home hid the display from the application; the window needs
    // it (the home puts the variable back when it ends).
    if (!g_display.empty()) ::setenv("DISPLAY", g_display.c_str(), 1);
    auto win = testing_support::open_test_window("ezu news and reviews", 1440, 800);
    if (!win) {
        // Without a display the test is skipped, unless the run declares that one is required;
        // then the missing window is a failure.
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << win.error().to_string();
        FAIL() << win.error().to_string();
    }
    set(path("news"), 200,
        R"([{"id":1,"title":"Большое обновление 1.21","pinned":true,"created_at":1709208300,
             "image_url":"/pictures/320x120-5.png",
             "body":"Новые биомы, переработанная экономика и ивент на выходных. Заходите!"},
            {"id":2,"title":"Технические работы","created_at":1709294700,
             "body":"Сервер будет недоступен с 03:00 до 05:00 по Москве."},
            {"id":3,"title":"Без даты и текста"}])");
    set(path("reviews"), 200,
        R"([{"user_id":1,"username":"Алиса","stars":5,"review":"Лучший сервер, играем всей семьёй.",
             "created_at":1709208300},
            {"user_id":2,"username":"Боб","stars":3,"review":"","created_at":0},
            {"user_id":3,"username":"Вера","stars":4,
             "review":"Админы отвечают быстро, но вечером бывают лаги.","created_at":1709294700}])");
    // The second column: the same server under another id, with empty news above failed reviews.
    InstanceInfo other = instance;
    other.id = "srv-empty";
    set(fmt::format("/api/launcher/instances/{}/news", other.id), 200, "[]");
    set(fmt::format("/api/launcher/instances/{}/reviews", other.id), 503, "{}");

    // The third column swaps the two outcomes, and its name has outer spaces to trim and is too
    // long for the header.
    InstanceInfo third = instance;
    third.id = "srv-third";
    third.server_display_name = "  Очень длинное имя сервера, которое не помещается в заголовок  ";
    set(fmt::format("/api/launcher/instances/{}/news", third.id), 500, "{}");
    set(fmt::format("/api/launcher/instances/{}/reviews", third.id), 200, "[]");

    // The real window runs on the system clock, while the app keeps the fixture's fake one, so the
    // fetched entries do not age during this test.
    ui::Repainter repainter(system_clock());
    auto gui = std::make_unique<ui::Ui>(system_clock(), (*win)->texture_backend(), repainter);
    auto binding = (*win)->bind(*gui, repainter);
    install_theme(*gui);
    ui::RemoteImageSettings window_settings;
    window_settings.content = &app->content();
    // This window has its own picture cache and pages, apart from the fixture's, but both draw on
    // the same app content. That is why news_entry and reviews_entry still work below.
    ui::RemoteImageCache window_images(window_settings);
    ServerPages shown;
    shown.images = &window_images;

    auto draw = [&] {
        testing_support::begin_test_frame(**win, *gui, "sections", {1440, 800});
        server_news_tab(*gui, *app, shown, instance, {{40, 20}, {440, 520}}, 1);
        server_reviews_tab(*gui, *app, shown, instance, {{40, 540}, {440, 780}}, 1);
        server_news_tab(*gui, *app, shown, other, {{520, 20}, {920, 300}}, 1);
        server_reviews_tab(*gui, *app, shown, other, {{520, 320}, {920, 520}}, 1);
        server_news_tab(*gui, *app, shown, third, {{1000, 20}, {1400, 300}}, 1);
        server_reviews_tab(*gui, *app, shown, third, {{1000, 320}, {1400, 520}}, 1);
        // The first frame of a section that has never fetched: its spinner.
        InstanceInfo fresh = instance;
        fresh.id = "srv-never";
        // These pages are local and never passed to hand_in, so the fetch they ask for is dropped.
        // The section therefore stays at its spinner however many frames are drawn.
        ServerPages untouched;
        server_reviews_tab(*gui, *app, untouched, fresh, {{520, 540}, {920, 780}}, 1);
        // Closes the window that begin_test_frame opened; it must come before end_frame.
        ImGui::End();
        ImDrawData* data = gui->end_frame();
        (*win)->render(data, Color32::hex(0x0A0C0B));
    };
    const auto settled = [&] {
        // "srv-never" is left out on purpose: it never gets an entry, and waiting for it would use
        // up all the rounds.
        for (const auto& id : {instance.id, other.id, third.id}) {
            auto n = news_entry(id);
            auto r = reviews_entry(id);
            if (!n || n->in_flight || !r || r->in_flight) return false;
        }
        return true;
    };
    // Settled: both sections answered and the first card's picture decoded
    // (asked for by a drawn frame, then fetched).
    const std::string picture_key = fmt::format("news-{}-1", instance_name_part(instance.id));
    const auto picture_there = [&] {
        const auto state = window_images.state(picture_key);
        // Either state will do, since a drawn frame may already have turned the decoded picture
        // into a texture.
        return state == ui::RemoteImageState::Decoded || state == ui::RemoteImageState::Ready;
    };
    // Each round draws first, so that the pages and the cache have wants to hand in. When the 300
    // rounds run out the loop just ends, and a picture that never came is caught by the colour
    // count at the end.
    for (int i = 0; i < 300 && !(settled() && picture_there()); ++i) {
        draw();
        (*win)->swap_buffers();
        hand_in(*app, shown, &window_images);
        std::this_thread::sleep_for(10ms);
    }
    // The loop above can stop with the picture only decoded, so more frames are drawn to upload it
    // and settle the layout. The last one is not swapped before it is read, because a swap may
    // leave the back buffer's contents undefined.
    for (int i = 0; i < 3; ++i) {
        draw();
        if (i < 2) (*win)->swap_buffers();
    }
    auto shot = (*win)->read_pixels();
    ASSERT_TRUE(shot) << shot.error().to_string();
    (*win)->swap_buffers();
    auto saved = testing_support::save_test_screenshot(*shot, "news_reviews");
    ASSERT_TRUE(saved) << saved.error().to_string();

    // The picture landed in the first card: many colours where it lies.
    auto pixel = [&](int x, int y) {
        // Four bytes per pixel, rows from the top without padding. Alpha is dropped and the rest
        // packed as 0xRRGGBB, so that equal colours count once in the set.
        const uint8_t* p = &shot->pixels[(size_t(y) * shot->width + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    std::set<uint32_t> picture;
    // Counts from the panel's top at 20, past 70 of header, to the picture's 54..174 within the
    // card, less 10 at each end: rows 154 to 253. The columns, 84 to 395, are inset in the same
    // way to stay clear of the edges.
    for (int y = 20 + 70 + 54 + 10; y < 20 + 70 + 174 - 10; ++y)
        for (int x = 40 + 14 + 30; x < 440 - 14 - 30; ++x)
            picture.insert(pixel(x, y));
    // A flat card fill would give a single colour here, so more than 50 shows that the picture
    // itself was drawn.
    EXPECT_GT(picture.size(), 50u);
    // The binding was made for this Ui and goes first. The Ui uses the window's texture backend,
    // so it is destroyed while the window is still open.
    binding.reset();
    gui.reset();
}

} // namespace
} // namespace ezu
