#include "backend/endpoint_race.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/worker.h"
#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;
using testing_support::quick;

class EndpointRaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }
    DevService service;
};

TEST_F(EndpointRaceTest, TheLiveCandidateWinsOverADeadOne) {
    auto [tx, rx] = make_channel<EndpointProbeResult>();
    const std::string dead = testing_support::dead_base_url();
    const std::string live = service.base_url() + "/";
    for (const std::string& candidate : {dead, live}) {
        auto probe = spawn_worker("", [tx, candidate] { endpoint_probe(tx, candidate); });
        ASSERT_TRUE(probe) << probe.error().to_string();
    }
    { auto drop = std::move(tx); }

    // The race waits at most 5 s for its first report.
    auto first = rx.recv_for(5s);
    auto* won = std::get_if<EndpointProbeResult>(&first);
    ASSERT_NE(won, nullptr) << "no probe reported";
    EXPECT_EQ(won->candidate, live) << "reported as given, trailing slash kept";
    EXPECT_LT(won->latency_ms, 4000u);
    // The dead candidate never reports; once both probes end the channel closes.
    auto rest = rx.recv_for(5s);
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rest));

    auto sent = service.requests("HEAD", "/api/health");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["target"], "/api/health");
    EXPECT_EQ(sent[0]["headers"].value("user-agent", ""), "ezu-launcher/endpoint-race");
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST_F(EndpointRaceTest, OnlyASuccessIsReported) {
    struct Case {
        std::string_view name;
        nlohmann::json fault;
        bool reported;
    };
    const Case cases[] = {
        {"200", nullptr, true},
        {"204", {{"status", 204}, {"body", ""}}, true},
        {"404", {{"status", 404}, {"body", ""}}, false},
        {"503", {{"status", 503}, {"body", ""}}, false},
        {"no answer in time", {{"stall", true}}, false},
    };
    for (const Case& c : cases) {
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/health";
            service.fault(f);
        }
        auto [tx, rx] = make_channel<EndpointProbeResult>();
        endpoint_probe(tx, service.base_url(), quick(http::family::endpoint_probe(), 300ms));
        auto got = rx.try_recv();
        EXPECT_EQ(std::holds_alternative<EndpointProbeResult>(got), c.reported) << c.name;
    }
}

} // namespace
} // namespace ezu
