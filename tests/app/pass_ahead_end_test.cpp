// The application's end reaches the sync's hash pass: a play whose
// verification waits for the pass is under way when the application ends,
// and the end stops and waits for the pass with every other job.
#include <fstream>
#include <thread>

#include "app_fixture.h"

namespace ezu::app {
namespace {

// Threads of this process named for the hash pass; one that has ended may
// still be listed for a moment, so the count is awaited.
bool no_hash_pass_thread_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it("/proc/self/task", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::ifstream comm(it->path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.starts_with("ezu-hash-ahead")) ++n;
        }
        if (n == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

TEST_F(AppTest, TheApplicationsEndStopsAndWaitsForTheSyncsPassAhead) {
    publish("alpha");
    list_instances({"alpha"});
    ASSERT_TRUE(tokens->save(token).has_value());
    JobHolds holds;
    job_start_hook = holds.hook();
    start_app();
    logged_in_with_list();
    game_mode("alpha", "exit 0");
    frame_with(intent::Select{"alpha"});
    // A first play leaves the pack's manifest: the next sync hashes ahead.
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
    ASSERT_TRUE(fs::exists(pack("alpha") / "manifest.json"));

    // Held at its start, the pass keeps the verification waiting.
    holds.hold("ezu-hash-ahead");
    ASSERT_TRUE(
        frames_until([&] { return is<play::Verifying>(state()) || is<play::Failed>(state()); },
                     120s, {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Verifying>(state())) << state_text();

    stop_app();
    EXPECT_TRUE(no_hash_pass_thread_within(30s));
}

} // namespace
} // namespace ezu::app
