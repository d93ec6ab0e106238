// One running copy: a second copy raises the first and ends with 0, the
// first hears of it on its GUI queue, and a crashed copy blocks nobody.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "platform/run_capture.h"
#include "platform/single_instance.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits (at most 10 s) until the file holds `text`.
bool wait_for_text(const fs::path& p, std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (slurp(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct Probe {
    ChildProcess child;
    fs::path out;
    fs::path err;
};

Probe start_probe(const fs::path& dir, std::vector<std::string> args) {
    Probe p;
    static int n = 0;
    p.out = dir / ("probe-" + std::to_string(++n) + ".out");
    p.err = dir / ("probe-" + std::to_string(n) + ".err");
    auto out = open_for_overwrite(p.out);
    auto err = open_for_overwrite(p.err);
    EXPECT_TRUE(out && err);
    SpawnRequest req;
    req.program = EZU_PLATFORM_PROBE;
    req.args = std::move(args);
    req.stdout_fd = out->get();
    req.stderr_fd = err->get();
    auto child = spawn_process(req);
    EXPECT_TRUE(child) << (child ? "" : child.error().error.to_string());
    if (child) p.child = std::move(*child);
    return p;
}

// A second copy, run to its end.
CapturedRun second_copy(const fs::path& dir) {
    SpawnRequest req;
    req.program = EZU_PLATFORM_PROBE;
    req.args = {"instance", dir.native(), "t", "100"};
    auto run = run_and_capture(req, 20s);
    EXPECT_TRUE(run) << (run ? "" : run.error().to_string());
    return run ? *run : CapturedRun{-1, {}, {}};
}

TEST(SingleInstance, SecondProcessRaisesTheFirstAndExitsZero) {
    TempDir tmp;
    Probe first = start_probe(tmp.path(), {"instance", tmp.path().native(), "t", "20000"});
    ASSERT_TRUE(wait_for_text(first.out, "first\n")) << slurp(first.err);

    CapturedRun second = second_copy(tmp.path());
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.out, "second\n");
    EXPECT_NE(second.err.find("подняли её окно"), std::string::npos) << second.err;

    auto code = first.child.wait_for(10s);
    ASSERT_TRUE(code && code->has_value()) << "the first copy never heard the raise";
    EXPECT_EQ(**code, 0);
    EXPECT_EQ(slurp(first.out), "first\nraised\n");
    EXPECT_NE(slurp(first.err).find("вторая копия попросила показать окно"), std::string::npos)
        << slurp(first.err);
}

TEST(SingleInstance, CrashedHolderLeavesAStaleSocketThatBlocksNobody) {
    TempDir tmp;
    Probe crashed = start_probe(tmp.path(), {"instance-crash", tmp.path().native(), "t"});
    auto code = crashed.child.wait_for(10s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(fs::symlink_status(tmp.path() / "t.sock"))) << "no stale socket to test";

    auto started = std::chrono::steady_clock::now();
    Probe next = start_probe(tmp.path(), {"instance", tmp.path().native(), "t", "20000"});
    ASSERT_TRUE(wait_for_text(next.out, "first\n")) << slurp(next.err);
    // Taking over is immediate: no waiting out the tries for a dead holder.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    CapturedRun second = second_copy(tmp.path());
    EXPECT_EQ(second.out, "second\n") << second.err;
    auto next_code = next.child.wait_for(10s);
    ASSERT_TRUE(next_code && next_code->has_value());
    EXPECT_EQ(**next_code, 0);
}

TEST(SingleInstance, RaiseIsPostedForTheGuiThreadAndWakesIt) {
    TempDir tmp;
    std::atomic<int> wakes{0};
    auto [post, rx] = make_stream_channel<InstanceEvent>([&] { ++wakes; });
    auto first = claim_single_instance(post, {.dir = tmp.path(), .name = "in"});
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(first));
    EXPECT_TRUE(std::get<SingleInstance>(first).holds_lock());
    EXPECT_TRUE(std::get<SingleInstance>(first).listening());

    // flock holds per open file, so a second claim in this process is a
    // second copy as far as the lock is concerned.
    auto [post2, rx2] = make_stream_channel<InstanceEvent>({});
    auto second = claim_single_instance(post2, {.dir = tmp.path(), .name = "in"});
    EXPECT_TRUE(std::holds_alternative<SecondCopy>(second));

    auto got = rx.recv_for(5s);
    ASSERT_TRUE(std::holds_alternative<InstanceEvent>(got));
    EXPECT_EQ(std::get<InstanceEvent>(got), InstanceEvent::Raised);
    // The wake follows the value it announces.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         wakes.load() == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(wakes.load(), 1);

    // Letting go removes the socket and frees the lock for the next start.
    first = SecondCopy{};
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "in.sock")));
    auto third = claim_single_instance(post2, {.dir = tmp.path(), .name = "in"});
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(third));
    EXPECT_TRUE(std::get<SingleInstance>(third).holds_lock());
}

TEST(SingleInstance, HolderThatNeverAnswersIsWaitedForThenStartedAnyway) {
    TempDir tmp;
    // The lock is held, but nobody listens on the socket.
    Fd held(::open((tmp.path() / "h.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    auto [post, rx] = make_stream_channel<InstanceEvent>({});
    auto started = std::chrono::steady_clock::now();
    auto claim =
        claim_single_instance(post, {.dir = tmp.path(), .name = "h", .tries = 5, .pause = 20ms});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(claim));
    EXPECT_FALSE(std::get<SingleInstance>(claim).holds_lock());
    EXPECT_GE(took, 80ms) << "gave up before trying five times";
    EXPECT_LT(took, 5s);
}

TEST(SingleInstance, WithoutRuntimeFolderUsesAPrivateFolderOfThisUser) {
    testing_support::ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    auto dir = default_instance_dir();
    ASSERT_TRUE(dir) << dir.error().to_string();
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    env.set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(default_instance_dir().value(), fs::path("/run/user/4242"));
}

} // namespace
} // namespace ezu
