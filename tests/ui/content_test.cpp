/*
 * Covers when cached server content is due for another fetch, how strictly the JSON records are
 * read, and how the caches behave between fetches. In the service tests a reply is scripted for a
 * path, then an ask through news_for, media_for or preview_fetch_spawn starts a fetch and returns
 * without waiting for it. The test polls the cache until in_flight clears and only then checks the
 * stored result. Content ages by the fake clock alone, while the polling waits in real time.
 */
#include "ui/catalogue/content.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/devservice.h"

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

TEST(FetchSchedule, DueTable) {
    // Far enough from the clock's zero that the largest age subtracted below, 3000 s, still leaves
    // a time after it.
    const SteadyTime now = SteadyTime() + 10000s;
    struct Case {
        std::string_view name;
        std::optional<SteadyTime> fetched_at;
        bool in_flight;
        std::chrono::nanoseconds age;
        bool due;
    };
    // The age must be exceeded, not just reached: 300 s after the fetch is not due, 300 s and 1 ns
    // is. A running fetch blocks another however old the entry is, and a stamp 1 ns ahead of now
    // must not count as a huge age.
    const Case cases[] = {
        {"no entry", std::nullopt, false, 300s, true},
        {"exactly the age", now - 300s, false, 300s, false},
        {"one nanosecond past", now - 300s - 1ns, false, 300s, true},
        {"a fraction past", now - 300s - 500ms, false, 300s, true},
        {"in flight and old", now - 3000s, true, 300s, false},
        {"stored after now", now + 1ns, false, 0s, false},
        {"preview at 30 s", now - 30s, false, 30s, false},
        {"preview just past 30 s", now - 30s - 1ns, false, 30s, true},
        {"reviews at 180 s", now - 180s, false, 180s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_due(c.fetched_at, c.in_flight, now, c.age), c.due) << c.name;
}

TEST(ContentRecords, ReadingRules) {
    auto news = read_news(R"([{"title":"Hi","id":7}])");
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ(news->at(0), (NewsItem{7, "Hi", "", "", false, 0}));
    // An element may also be an array with its fields by position, in the order of NewsItem's
    // initialiser.
    auto by_position = read_news(R"([[1,"A","b","/i.png",true,5]])");
    ASSERT_TRUE(by_position.has_value());
    EXPECT_EQ(by_position->at(0), (NewsItem{1, "A", "b", "/i.png", true, 5}));
    auto media = read_media(R"([{"id":1,"kind":"image","url":"/m.png"}])");
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(media->at(0).caption, "");
    // An empty list is a valid answer, distinct from a body that could not be read.
    EXPECT_TRUE(read_news("[]").has_value());
    // An unknown key is ignored, and the absent fields keep their defaults.
    auto preview = read_preview(R"({"theme":"dark"})");
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(*preview, PreviewData{});

    struct Bad {
        std::string_view name;
        bool (*read)(std::string_view);
        std::string_view body;
    };
    // The readers return different optional types; these lambdas reduce them to a bool. They
    // capture nothing, so they convert to the plain function pointer in Bad.
    auto n = [](std::string_view b) { return read_news(b).has_value(); };
    auto r = [](std::string_view b) { return read_reviews(b).has_value(); };
    auto m = [](std::string_view b) { return read_media(b).has_value(); };
    auto p = [](std::string_view b) { return read_preview(b).has_value(); };
    // A single bad element rejects the whole list instead of being dropped. The stars value
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
    const Bad bad[] = {
        {"null picture", n, R"([{"id":1,"title":"a","image_url":null}])"},
        {"missing title", n, R"([{"id":1}])"},
        {"id twice", n, R"([{"id":1,"id":2,"title":"a"}])"},
        {"object instead of array", n, R"({"id":1,"title":"a"})"},
        {"trailing data", n, R"([] [])"},
        {"one bad element", n, R"([{"id":1,"title":"a"},{"id":"2","title":"b"}])"},
        {"fractional stars", r, R"([{"user_id":1,"username":"u","stars":4.5,"review":"x"}])"},
        {"quoted stars", r, R"([{"user_id":1,"username":"u","stars":"4","review":"x"}])"},
        {"stars beyond i64", r,
         R"([{"user_id":1,"username":"u","stars":9223372036854775808,"review":"x"}])"},
        {"media without kind", m, R"([{"id":1,"url":"/m.png"}])"},
        {"too many positions", m, R"([[1,"image","/m","c","extra"]])"},
        {"screenshots not strings", p, R"({"screenshots":[1]})"},
        {"null tagline", p, R"({"tagline":null})"},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(b.read(b.body)) << b.name;
}

class ContentService : public ::testing::Test {
protected:
    DevService service;
    FakeClock clock;

    // The source keeps a pointer to the fixture's clock, so it must not outlive the fixture.
    ContentSource source() {
        ContentSource s;
        s.backend_url = service.base_url() + "//";
        s.clock = &clock;
        return s;
    }
    // Calling this again for the same path replaces the reply, which is how a test turns a good
    // answer into a failure.
    void set(const std::string& path, int status, const std::string& body) {
        service.control("POST", "/__content", {{"path", path}, {"status", status}, {"body", body}});
    }
    // Tries up to 500 times with 10 ms between, so it gives up after about five seconds and
    // returns false for the caller's ASSERT to stop on.
    template <class F> bool eventually(F done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(ContentService, NewsFetchKeepsItemsThroughAFailureAndWaitsItsAge) {
    ASSERT_TRUE(service.ok());
    const std::string path = "/api/launcher/instances/srv/news";
    set(path, 200, R"([{"id":1,"title":"Open"}])");
    NewsCache cache;
    auto src = source();
    auto first = news_for(cache, src, "srv");
    ASSERT_TRUE(first.has_value());
    // The ask hands back the entry as the fetch starts: marked as running, with no items yet.
    EXPECT_TRUE(first->in_flight);
    EXPECT_TRUE(first->items.empty());
    // A second ask while it runs starts nothing.
    (void)news_for(cache, src, "srv");
    ASSERT_TRUE(eventually([&] { return !cache.get("srv")->in_flight; }));
    EXPECT_EQ(cache.get("srv")->items.size(), 1u);
    EXPECT_FALSE(cache.get("srv")->error.has_value());
    // The doubled trailing slash of the base became one.
    EXPECT_EQ(service.requests("GET", path).size(), 1u);

    set(path, 404, "{}");
    // The fake clock has stood still since the first ask, so this lands exactly on the 300 s limit
    // and the next ask must not fetch; the extra nanosecond below makes it due.
    clock.advance(300s);
    EXPECT_FALSE(news_for(cache, src, "srv")->in_flight);
    clock.advance(1ns);
    EXPECT_TRUE(news_for(cache, src, "srv")->in_flight);
    ASSERT_TRUE(eventually([&] { return !cache.get("srv")->in_flight; }));
    auto after = cache.get("srv");
    // The failure is recorded beside the old items, so a page can go on showing them.
    EXPECT_EQ(after->error.value_or(""), "HTTP 404");
    EXPECT_EQ(after->items.size(), 1u);

    set(path, 200, R"([{"id":1,"title":null}])");
    clock.advance(301s);
    (void)news_for(cache, src, "srv");
    ASSERT_TRUE(eventually([&] { return !cache.get("srv")->in_flight; }));
    // Only the prefix is compared, since the rest is the parser's wording. With no error, value_or
    // gives an empty string and the check fails cleanly.
    EXPECT_TRUE(cache.get("srv")->error.value_or("").starts_with("bad JSON: "));
    EXPECT_EQ(cache.get("srv")->items.size(), 1u);
}

TEST_F(ContentService, PreviewStartsOneFetchAndKeepsTheLastGoodRecord) {
    ASSERT_TRUE(service.ok());
    const std::string path = "/api/launcher/instances/p1/preview";
    set(path, 200, R"({"banner_url":"/b.png","updated_at":3})");
    PreviewCache cache;
    auto src = source();
    // Unlike news_for, this returns the record itself, which is a default PreviewData until a good
    // reply has arrived.
    EXPECT_EQ(preview_fetch_spawn(cache, src, "p1"), PreviewData{});
    EXPECT_EQ(preview_fetch_spawn(cache, src, "p1"), PreviewData{});
    ASSERT_TRUE(eventually([&] { return !cache.get("p1")->in_flight; }));
    EXPECT_EQ(service.requests("GET", path).size(), 1u);
    EXPECT_EQ(preview_fetch_spawn(cache, src, "p1").updated_at, 3);

    set(path, 500, "{}");
    // One second past the 30 s age of a preview, so the next call fetches again yet still answers
    // with the old record.
    clock.advance(31s);
    EXPECT_EQ(preview_fetch_spawn(cache, src, "p1").updated_at, 3);
    ASSERT_TRUE(eventually([&] { return !cache.get("p1")->in_flight; }));
    EXPECT_EQ(preview_fetch_spawn(cache, src, "p1").banner_url, "/b.png");
}

TEST_F(ContentService, AThreadThatCannotStartRevertsItsEntry) {
    ASSERT_TRUE(service.ok());
    MediaCache cache;
    auto src = source();
    src.fail_thread_start = true;
    (void)media_for(cache, src, "m");
    // The entry must go: left behind as in flight, it would block later fetches for this id.
    EXPECT_FALSE(cache.get("m").has_value());
    src.fail_thread_start = false;
    // The clock has not moved, so this succeeds only because no entry remains to wait out.
    EXPECT_TRUE(media_for(cache, src, "m")->in_flight);
    ASSERT_TRUE(eventually([&] { return !cache.get("m")->in_flight; }));

    PreviewCache previews;
    src.fail_thread_start = true;
    (void)preview_fetch_spawn(previews, src, "m");
    EXPECT_FALSE(previews.get("m").has_value());
}

} // namespace
} // namespace ezu::ui
