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

} // namespace
} // namespace ezu
