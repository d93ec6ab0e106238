// The retry of a failed instance-list fetch: the error goes at once and a
// new fetch starts in the same frame, well before the periodic refetch.
#include <chrono>

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace ezu::app {
namespace {

using namespace std::chrono_literals;

TEST_F(AppTest, RetryAfterAFailedListFetchAsksAgainAtOnce) {
    publish("alpha");
    list_instances({"alpha"});
    service.fault({{"path", "/api/launcher/instances"}, {"status", 503}, {"times", 1}});
    ASSERT_TRUE(tokens->save(token).has_value());
    start_app();
    ASSERT_TRUE(frames_until(
        [&] { return app->session().session && app->instances().error.has_value(); }, 30s));
    EXPECT_TRUE(app->instances().list.empty());
    EXPECT_FALSE(app->instances().loading);
    // Worded once, when it came: pages draw it every frame.
    EXPECT_EQ(app->instances().error_shown, "Сервис временно недоступен");

    // The clock may not reach the periodic refetch: only the retry can
    // bring the list.
    const TimePoint cap = clock->now() + 1s;
    frame_with(intent::RetryInstances{});
    EXPECT_FALSE(app->instances().error) << "the error goes with the press";
    EXPECT_FALSE(app->instances().error_shown);
    EXPECT_TRUE(app->instances().loading || !app->instances().list.empty()) << "a fetch runs";
    ASSERT_TRUE(frames_until([&] { return !app->instances().list.empty(); }, 30s, {}, cap))
        << app->instances().error.value_or("-");
    EXPECT_EQ(app->instances().list.front().id, "alpha");
    EXPECT_FALSE(app->instances().error);
}

} // namespace
} // namespace ezu::app
