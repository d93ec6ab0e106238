// The content slice: the fetch schedule, the records, and the fetches of
// news, previews, reviews and media as jobs against the test service, with
// the wants handed in as the window hands them in.
#include "app/content.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/parts.h"
#include "backend/content.h"
#include "core/clock.h"
#include "model/content.h"
#include "support/content_rig.h"
#include "support/devservice.h"

namespace ezu::app {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

// Checks when a fetch is due, which record bodies are read or refused and how URLs are joined,
// then runs whole fetches against a local test service. The fixture tests hand wants to the rig
// one step at a time; the fetch runs as a job, and its result is read back through the view from
// rig.content(). Ages are measured on a fake clock that the tests advance, while answers arrive in
// real time and are waited for with `eventually`. A body or fault has to be set before the step
// that starts the fetch it is meant for.
TEST(FetchSchedule, DueTable) {
    // Far enough from the clock's zero that the oldest entry below, now - 3000s, is still a
    // positive time.
    const SteadyTime now = SteadyTime() + 10000s;
    struct Case {
        std::string_view name;
        std::optional<SteadyTime> fetched_at;
        bool in_flight;
        std::chrono::nanoseconds age;
        bool due;
    };
    // Due means strictly older than the age: 300 s against 300 s is not due, 300 s and 1 ns is. A
    // running fetch wins over any age, so 3000 s against 300 s stays false. An entry stored 1 ns
    // after now has an age of -1 ns, which must compare as less than 0 s and not wrap round to a
    // huge value.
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
    // Keys may come in any order, and the fields left out take their defaults; only the id and the
    // title are given here.
    auto news = read_news(R"([{"title":"Hi","id":7}])");
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ(news->at(0), (NewsItem{7, "Hi", "", "", false, 0}));
    // A record may also be an array, its values taken by position in the order of NewsItem's
    // fields.
    auto by_position = read_news(R"([[1,"A","b","/i.png",true,5]])");
    ASSERT_TRUE(by_position.has_value());
    EXPECT_EQ(by_position->at(0), (NewsItem{1, "A", "b", "/i.png", true, 5}));
    auto media = read_media(R"([{"id":1,"kind":"image","url":"/m.png"}])");
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(media->at(0).caption, "");
    // An empty array is a good answer with no items, not a failure.
    EXPECT_TRUE(read_news("[]").has_value());
    // An unknown key is skipped, and a preview with none of its own fields is still a valid,
    // default record.
    auto preview = read_preview(R"({"theme":"dark"})");
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(*preview, PreviewData{});

    struct Bad {
        std::string_view name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each turns
        // its reader's own result type into a bool, so one table can serve all four readers.
        bool (*read)(std::string_view);
        std::string_view body;
    };
    auto n = [](std::string_view b) { return read_news(b).has_value(); };
    auto r = [](std::string_view b) { return read_reviews(b).has_value(); };
    auto m = [](std::string_view b) { return read_media(b).has_value(); };
    auto p = [](std::string_view b) { return read_preview(b).has_value(); };
    // Null is not the same as absent: image_url may be left out, as above, but not be null. One
    // bad element refuses the whole array, even after a good one. 9223372036854775808 is 2^63, one
    // more than a signed 64-bit integer holds, and must be refused, not wrapped or clamped.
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

TEST(ContentUrls, AbsoluteAndInstanceFileRules) {
    EXPECT_EQ(absolute_image_url("http://s//", "/a.png"), "http://s/a.png");
    EXPECT_EQ(absolute_image_url("http://s", "https://c/a.png"), "https://c/a.png");
    // The leading slashes of the file are dropped, while the one inside "bg/x.png" stays a
    // separator, unlike a slash in the id.
    EXPECT_EQ(instance_file_url("http://s/", "i1", "//bg/x.png"),
              "http://s/api/launcher/instances/i1/files/bg/x.png");
    EXPECT_EQ(instance_file_url("http://s/", "i1", "https://c/x.png"), "https://c/x.png");
    // The id stays one path segment: it can neither climb nor start a query.
    EXPECT_EQ(instance_file_url("http://s", "../x?y", "b.png"),
              "http://s/api/launcher/instances/..%2Fx%3Fy/files/b.png");
    EXPECT_EQ(content_url("http://s//", "a b", ContentKind::Reviews),
              "http://s/api/launcher/instances/a%20b/reviews?limit=20");
}

class ContentService : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp, and the test framework then skips the test body, so
        // no test runs without its service.
        ASSERT_TRUE(service.ok());
        rig.start(service.base_url());
        // The doubled trailing slash of the base becomes one.
        AppParts(*rig.app).core.config.backend_url = service.base_url() + "//";
    }
    FakeClock& clock() { return *rig.clock; }
    void set(const std::string& path, int status, const std::string& body) {
        service.control("POST", "/__content", {{"path", path}, {"status", status}, {"body", body}});
    }
    // The want of one kind for one instance, as a page hands it in.
    static ContentWants want(ContentKind kind, const std::string& id) {
        ContentWants w;
        w.content.emplace_back(kind, id);
        return w;
    }
    template <class F> bool eventually(F done) { return rig.until(done); }

    // Declared before the rig, so it is destroyed after it: the application goes away while its
    // service still exists.
    DevService service;
    testing_support::ContentRig rig;
};

TEST_F(ContentService, NewsFetchKeepsItemsThroughAFailureAndWaitsItsAge) {
    const std::string path = "/api/launcher/instances/srv/news";
    set(path, 200, R"([{"id":1,"title":"Open"}])");
    // Slow answers, so that a fetch is still on its way in the frame after
    // the one that started it, however fast the loopback is.
    service.fault({{"path", path}, {"delay_ms", 500}, {"times", 1}});
    const ContentView& view = rig.content();
    // Null means never asked for, which differs from an entry with no items yet.
    EXPECT_EQ(view.news_of("srv"), nullptr);
    rig.step(want(ContentKind::News, "srv"));
    ASSERT_NE(view.news_of("srv"), nullptr);
    EXPECT_TRUE(view.news_of("srv")->in_flight);
    EXPECT_TRUE(view.news_of("srv")->items.empty());
    // A second ask while it runs starts nothing.
    EXPECT_FALSE(view.due(ContentKind::News, "srv", clock().now()));
    rig.step(want(ContentKind::News, "srv"));
    ASSERT_TRUE(eventually([&] { return !view.news_of("srv")->in_flight; }));
    EXPECT_EQ(view.news_of("srv")->items.size(), 1u);
    EXPECT_FALSE(view.news_of("srv")->error.has_value());
    EXPECT_EQ(service.requests("GET", path).size(), 1u);

    set(path, 404, "{}");
    service.fault({{"path", path}, {"delay_ms", 500}, {"times", 1}});
    // At exactly 300 s the entry is still fresh, so the step starts nothing; the 1 ns added
    // afterwards makes it due.
    clock().advance(300s);
    EXPECT_FALSE(view.due(ContentKind::News, "srv", clock().now()));
    rig.step(want(ContentKind::News, "srv"));
    EXPECT_FALSE(view.news_of("srv")->in_flight);
    clock().advance(1ns);
    rig.step(want(ContentKind::News, "srv"));
    EXPECT_TRUE(view.news_of("srv")->in_flight);
    ASSERT_TRUE(eventually([&] { return !view.news_of("srv")->in_flight; }));
    // The error comes from the status, not from the body, and the item of the first fetch stays
    // beside it.
    EXPECT_EQ(view.news_of("srv")->error.value_or(""), "HTTP 404");
    EXPECT_EQ(view.news_of("srv")->items.size(), 1u);

    set(path, 200, R"([{"id":1,"title":null}])");
    clock().advance(301s);
    rig.step(want(ContentKind::News, "srv"));
    ASSERT_TRUE(eventually([&] { return !view.news_of("srv")->in_flight; }));
    // The status is 200, but a null title makes the record unreadable. That counts as a failure
    // too, so the old item is kept again.
    EXPECT_TRUE(view.news_of("srv")->error.value_or("").starts_with("bad JSON: "));
    EXPECT_EQ(view.news_of("srv")->items.size(), 1u);
}

TEST_F(ContentService, PreviewStartsOneFetchAndKeepsTheLastGoodRecord) {
    const std::string path = "/api/launcher/instances/p1/preview";
    set(path, 200, R"({"banner_url":"/b.png","updated_at":3})");
    // A slow answer: the frame after the one that asked still has none.
    service.fault({{"path", path}, {"delay_ms", 500}, {"times", 1}});
    const ContentView& view = rig.content();
    rig.step(want(ContentKind::Preview, "p1"));
    // Without an answer the preview reads as a default record, not as null. The running state
    // therefore has to be read from the entry in `previews`, where at() throws if the step made
    // none.
    EXPECT_EQ(view.preview_of("p1"), PreviewData{});
    rig.step(want(ContentKind::Preview, "p1"));
    ASSERT_TRUE(eventually([&] { return !view.previews.at("p1").in_flight; }));
    EXPECT_EQ(service.requests("GET", path).size(), 1u);
    EXPECT_EQ(view.preview_of("p1").updated_at, 3);

    set(path, 500, "{}");
    clock().advance(31s);
    rig.step(want(ContentKind::Preview, "p1"));
    // The old record is shown while the new fetch is out, and the 500 does not replace it either.
    EXPECT_EQ(view.preview_of("p1").updated_at, 3);
    ASSERT_TRUE(eventually([&] { return !view.previews.at("p1").in_flight; }));
    EXPECT_EQ(view.preview_of("p1").banner_url, "/b.png");
    // The second request proves that the record outlived a real failure, not that no fetch was
    // made.
    EXPECT_EQ(service.requests("GET", path).size(), 2u);
}

TEST_F(ContentService, KindsAndInstancesAreFetchedApartAndAStopEndsThem) {
    set("/api/launcher/instances/m/media", 200, R"([{"id":1,"kind":"image","url":"/m.png"}])");
    set("/api/launcher/instances/m/reviews", 200, "[]");
    ContentWants both = want(ContentKind::Media, "m");
    both.content.emplace_back(ContentKind::Reviews, "m");
    // Media is wanted twice in one step, yet the service must see a single request for it below.
    both.content.emplace_back(ContentKind::Media, "m");
    rig.step(both);
    const ContentView& view = rig.content();
    // Both pointers can be followed at once because the step has already made an entry for each
    // wanted kind.
    ASSERT_TRUE(eventually(
        [&] { return !view.media_of("m")->in_flight && !view.reviews_of("m")->in_flight; }));
    EXPECT_EQ(view.media_of("m")->items.size(), 1u);
    EXPECT_TRUE(view.reviews_of("m")->items.empty());
    EXPECT_FALSE(view.reviews_of("m")->error.has_value());
    EXPECT_EQ(service.requests("GET", "/api/launcher/instances/m/media").size(), 1u);
    EXPECT_EQ(view.news_of("m"), nullptr);
    // The fetches are jobs of the application: a stop of every job leaves
    // none running.
    rig.stop();
}

} // namespace
} // namespace ezu::app
