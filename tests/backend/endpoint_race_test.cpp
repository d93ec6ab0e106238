/*
 * Runs probe_endpoint against the local test service and a dead address, and checks what it counts
 * as an answer. Each test gets its own service from the fixture, may script the reply to
 * /api/health with fault(), and then reads the probe's result or the service's request log. Where
 * {} stands for the stop token, nothing can stop the probe; the last test passes a live token
 * instead.
 */
#include "backend/endpoint_race.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::client_of;
using testing_support::DevService;
using testing_support::quick;

class EndpointRaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }
    DevService service;
};

TEST_F(EndpointRaceTest, TheLiveCandidateAnswersAndADeadOneFails) {
    const http::Client client = client_of(http::family::endpoint_probe());
    const std::string dead = testing_support::dead_base_url();
    const std::string live = service.base_url() + "/";

    auto won = probe_endpoint(client, live, {});
    ASSERT_TRUE(won) << won.error().to_string();
    EXPECT_EQ(won->candidate, live) << "reported as given, trailing slash kept";
    EXPECT_LT(won->latency_ms, 4000u);
    auto lost = probe_endpoint(client, dead, {});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind(), ErrorKind::Connect) << lost.error().to_string();

    // One HEAD with this exact target shows that the candidate's trailing slash did not turn into
    // "//api/health" and that the probe was not repeated.
    auto sent = service.requests("HEAD", "/api/health");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["target"], "/api/health");
    EXPECT_EQ(sent[0]["headers"].value("user-agent", ""), "ezu-launcher/endpoint-race");
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST_F(EndpointRaceTest, OnlyASuccessIsAnAnswer) {
    struct Case {
        std::string_view name;
        nlohmann::json fault;
        bool answered;
    };
    const Case cases[] = {
        {"200", nullptr, true},
        {"204", {{"status", 204}, {"body", ""}}, true},
        {"404", {{"status", 404}, {"body", ""}}, false},
        {"503", {{"status", 503}, {"body", ""}}, false},
        {"no answer in time", {{"stall", true}}, false},
    };
    const http::Client client = client_of(quick(http::family::endpoint_probe(), 300ms));
    for (const Case& c : cases) {
        // The service lives through the whole table, so a script left by one row could answer the
        // next row's probe.
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/health";
            service.fault(f);
        }
        auto got = probe_endpoint(client, service.base_url(), {});
        EXPECT_EQ(got.has_value(), c.answered) << c.name;
    }
}

// The race stops the probes it no longer needs: a probe held by its
// candidate ends at once when stopped.
TEST_F(EndpointRaceTest, AStopEndsAProbeUnderWay) {
    service.fault({{"path", "/api/health"}, {"stall", true}});
    // The limits are not shortened here, unlike in the table above, so that the stop ends the
    // stalled probe before a timeout can: Cancelled is expected, not a timeout error.
    const http::Client client = client_of(http::family::endpoint_probe());
    std::stop_source stop;
    auto stopper = testing_support::stop_when_received(service, "HEAD", "/api/health", stop);
    auto got = probe_endpoint(client, service.base_url(), stop.get_token());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled) << got.error().to_string();
}

} // namespace
} // namespace ezu
