// The local test service itself: every other test here leans on its start-up
// line, its fault counts and its request log.
#include <chrono>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

TEST(DevService, StartsWithinASecondAndKeepsItsScriptsAndLog) {
    DevService service;
    ASSERT_TRUE(service.ok());
    EXPECT_LT(service.startup_time(), 1000ms);
    EXPECT_NE(service.mc_port(), 0);

    service.fault({{"path", "/api/health"}, {"status", 503}, {"body", ""}, {"times", 2}});
    httplib::Client client("127.0.0.1", service.port());
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) {
        auto r = client.Get("/api/health", {{"X-Probe", std::to_string(i)}});
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        statuses.push_back(r->status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));

    auto unknown = client.Post("/api/nowhere", "payload", "text/plain");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    auto log = service.log();
    ASSERT_EQ(log.size(), 4u) << log.dump();
    EXPECT_EQ(log[2]["headers"].value("x-probe", ""), "2");
    EXPECT_EQ(log[3]["method"], "POST");
    EXPECT_EQ(log[3]["path"], "/api/nowhere");
    EXPECT_EQ(log[3]["body"], "payload");
    EXPECT_TRUE(service.control("GET", "/__faults").empty()) << "a used-up script is gone";
}

// A Range request gets the rest of the file once: one Content-Range, the
// bytes from the start on, and the log says what the answer carried.
TEST(DevService, ServesARangeOnceAndLogsWhatItSent) {
    DevService service;
    ASSERT_TRUE(service.ok());
    std::string content(1000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    service.control(
        "PUT", "/__packs/p",
        {{"files", nlohmann::json::array({{{"path", "f.txt"}, {"content", content}}})}});
    httplib::Client client("127.0.0.1", service.port());
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        size_t bytes;
    };
    const Case cases[] = {
        {"bytes=100-", 206, "bytes 100-999/1000", 900},
        {"bytes=600-", 206, "bytes 600-999/1000", 400},
        {"bytes=999-", 206, "bytes 999-999/1000", 1},
        {"bytes=1000-", 416, "bytes */1000", 0},
    };
    for (const Case& c : cases) {
        service.clear_log();
        auto r = client.Get("/api/launcher/instances/p/files/f.txt", {{"Range", c.range}});
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << c.range;
        EXPECT_EQ(r->get_header_value_count("Content-Range"), 1u) << c.range;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(r->body.size(), c.bytes) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r->body, content.substr(content.size() - c.bytes)) << c.range;
        }
        auto log = service.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["headers"].value("range", ""), c.range);
        EXPECT_EQ(log[0].value("status", 0), c.status) << c.range;
        EXPECT_EQ(log[0].value("body_bytes", size_t{99999}), c.bytes) << c.range;
    }
}

} // namespace
} // namespace ezu
