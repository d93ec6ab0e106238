/*
 * Runs run_play_session on a thread of its own against a DevService and judges it from outside, by
 * the requests the service logged and the lines written to stderr. A test sets its faults, starts
 * the capture, keeps the session alive until the awaited requests have come in, and reads the
 * capture only after the session has ended. Stopping rests on std::jthread, whose destructor
 * requests the stop and then joins.
 */
#include "backend/play_session.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing_support::DevService;

// Short enough that the two or three heartbeats a test waits for fit well within the ten-second
// deadline.
constexpr PlaySessionTiming kFast{40ms};

class PlaySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        token = service.add_user("player", "pw");
        ASSERT_FALSE(token.empty());
    }

    // Starts the play session, waits (with a deadline) until `enough` holds,
    // stops it and waits for it to end.
    template <class Enough>
    void run_until(Enough enough, const std::string& base, PlaySessionTiming timing = kFast) {
        // No explicit stop is needed: leaving the function destroys `session`, which stops and
        // joins it. That join is also what makes the captures by reference valid for as long as
        // the thread runs.
        std::jthread session([&, base, timing](std::stop_token stop) {
            run_play_session(client, base, token, stop, timing);
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!enough() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        // A non-fatal check, so that after a time-out the caller still goes on to print its log
        // and counts.
        EXPECT_TRUE(enough()) << "not reached within the deadline";
    }

    size_t count(std::string_view path) { return service.requests("POST", path).size(); }

    DevService service;
    std::string token;
    const http::Client client = testing_support::client_of(http::family::play_session());
};

TEST_F(PlaySessionTest, RestartsExactlyOnceAfterAHeartbeat404AndSendsNoUserAgent) {
    // Only the first heartbeat gets the 404; with the fault used up, later ones are answered
    // normally.
    service.fault(
        {{"path", "/api/launcher/play-heartbeat"}, {"status", 404}, {"body", ""}, {"times", 1}});
    CaptureStderr();
    // Three heartbeats are the refused one and at least two after the restart, enough to show that
    // an accepted heartbeat does not start the session again.
    run_until([&] { return count("/api/launcher/play-heartbeat") >= 3; },
              service.base_url() + "///");
    std::string log = GetCapturedStderr();

    auto starts = service.requests("POST", "/api/launcher/play-session");
    auto beats = service.requests("POST", "/api/launcher/play-heartbeat");
    EXPECT_EQ(starts.size(), 2u) << "the first start and one restart after the 404";
    EXPECT_GE(beats.size(), 3u);
    for (const auto& list : {starts, beats}) {
        for (const auto& r : list) {
            EXPECT_FALSE(r["headers"].contains("user-agent")) << r.dump();
            EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer " + token);
            // rfind with position 0 can match only at the start. As the base ends in "///",
            // slashes left on it would make the target begin differently and fail here.
            EXPECT_EQ(r["target"].get<std::string>().rfind("/api/launcher/play-", 0), 0u)
                << r.dump();
        }
    }
    // The restart follows the 404 straight away, before the next heartbeat.
    auto all = service.log();
    std::vector<std::string> order;
    for (const auto& e : all)
        order.push_back(e["path"].get<std::string>());
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "/api/launcher/play-session");
    EXPECT_EQ(order[1], "/api/launcher/play-heartbeat");
    EXPECT_EQ(order[2], "/api/launcher/play-session");

    EXPECT_NE(log.find("play-session started\n"), std::string::npos) << log;
    // The 404 is handled by restarting and is not reported as a heartbeat failure.
    EXPECT_EQ(log.find("play-session heartbeat"), std::string::npos) << log;
}

TEST_F(PlaySessionTest, FailuresAreOneLineEachAndTheHeartbeatGoesOn) {
    struct Case {
        std::string_view name;
        std::string path;
        int status;
        std::string want_line;
    };
    // The text after the number is the status's standard reason phrase. 499 has none, so a fixed
    // placeholder takes its place.
    const Case cases[] = {
        {"start refused", "/api/launcher/play-session", 500,
         "play-session start: HTTP 500 Internal Server Error\n"},
        {"heartbeat refused", "/api/launcher/play-heartbeat", 401,
         "play-session heartbeat: HTTP 401 Unauthorized\n"},
        {"heartbeat with an odd status", "/api/launcher/play-heartbeat", 499,
         "play-session heartbeat: HTTP 499 <unknown status code>\n"},
    };
    for (const Case& c : cases) {
        service.clear_log();
        service.clear_faults();
        // The fault has no "times", so it lasts for the whole case. When the start is the refused
        // path, two heartbeats are still awaited below: a failed start must not end the session.
        service.fault({{"path", c.path}, {"status", c.status}, {"body", ""}});
        CaptureStderr();
        run_until([&] { return count("/api/launcher/play-heartbeat") >= 2; }, service.base_url());
        std::string log = GetCapturedStderr();
        EXPECT_NE(log.find(c.want_line), std::string::npos) << c.name << ": " << log;
    }
}

// A stop while the start is under way aborts it: no heartbeat follows, and
// nothing claims the session started.
TEST_F(PlaySessionTest, AStopDuringTheStartEndsBeforeAnyHeartbeat) {
    service.fault({{"path", "/api/launcher/play-session"}, {"stall", true}});
    CaptureStderr();
    {
        // The inner block ends the session before the capture is read, so the log holds all that
        // it wrote.
        std::jthread session([&](std::stop_token stop) {
            run_play_session(client, service.base_url(), token, stop, PlaySessionTiming{10ms});
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waiting for the start to arrive puts the stop in the middle of that request, not ahead
        // of it.
        while (count("/api/launcher/play-session") == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    std::string log = GetCapturedStderr();
    EXPECT_EQ(count("/api/launcher/play-session"), 1u);
    EXPECT_EQ(count("/api/launcher/play-heartbeat"), 0u);
    // This rules out the started line and a "play-session start:" failure line alike: an aborted
    // start is silent.
    EXPECT_EQ(log.find("play-session"), std::string::npos) << log;
}

} // namespace
} // namespace ezu
