// One running copy: a second copy raises the first and ends with 0, the
// first hears of it on its GUI queue, and a crashed copy blocks nobody.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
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
CapturedRun second_copy(const fs::path& dir, const std::string& name = "t") {
    SpawnRequest req;
    req.program = EZU_PLATFORM_PROBE;
    req.args = {"instance", dir.native(), name, "100"};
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

// A restart starts the new copy while the old one still holds the lock for
// a moment: the new copy waits for the old one to end and takes over, never
// asking it to raise (which would end both). Twenty restarts in a row, each
// leaving exactly one copy, and the last one is the copy a later start
// raises.
TEST(SingleInstance, ARestartedCopyTakesOverFromTheEndingOne) {
    TempDir tmp;
    const fs::path log = tmp.path() / "chain.log";
    Probe first =
        start_probe(tmp.path(), {"restart", tmp.path().native(), "r", "20", log.native()});
    ASSERT_TRUE(wait_for_text(log, "holder 0\n")) << slurp(log) << slurp(first.err);
    std::string want;
    for (int n = 20; n >= 0; --n)
        want += "holder " + std::to_string(n) + "\n";
    EXPECT_EQ(slurp(log), want);

    CapturedRun later = second_copy(tmp.path(), "r");
    EXPECT_EQ(later.out, "second\n") << later.err;
    EXPECT_TRUE(wait_for_text(log, "raised\n")) << slurp(log);

    // A restart whose old copy never ends is waited for only so long.
    Fd held(::open((tmp.path() / "s.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    auto [post, rx] = make_stream_channel<InstanceEvent>({});
    auto claim = claim_single_instance(post, {.dir = tmp.path(),
                                              .name = "s",
                                              .tries = 2,
                                              .pause = 20ms,
                                              .predecessor = ::getpid() == 2 ? 3 : 2,
                                              .predecessor_wait = 200ms});
    EXPECT_FALSE(std::holds_alternative<SecondCopy>(claim));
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

TEST(SingleInstance, WithoutRuntimeFolderTheLockGoesToTheDataFolder) {
    testing_support::ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    TempDir tmp;
    // Never a name in the shared temporary folder, which another user could
    // make first and so turn the single copy off for both.
    const fs::path data = tmp.path() / "data";
    auto dir = default_instance_dir(data);
    ASSERT_TRUE(dir) << dir.error().to_string();
    EXPECT_EQ(*dir, data);
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());

    // A data folder others may write to, or a link, is not trusted.
    fs::permissions(data, fs::perms(0777));
    EXPECT_FALSE(default_instance_dir(data));
    fs::permissions(data, fs::perms(0755));
    fs::create_directory_symlink(data, tmp.path() / "link");
    EXPECT_FALSE(default_instance_dir(tmp.path() / "link"));
    EXPECT_TRUE(default_instance_dir(data));
    EXPECT_FALSE(default_instance_dir({}));

    // A runtime folder is checked as the data folder is: one that is not
    // safely ours gives way to the private folder.
    const fs::path run = tmp.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms(0700));
    env.set("XDG_RUNTIME_DIR", run.native());
    EXPECT_EQ(default_instance_dir(data).value(), run);
    struct Case {
        std::string_view name;
        std::function<fs::path()> make;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"others may write to it",
         [&] {
             fs::create_directories(tmp.path() / "open");
             fs::permissions(tmp.path() / "open", fs::perms(0777));
             return tmp.path() / "open";
         }},
        {"a link",
         [&] {
             fs::create_directory_symlink(run, tmp.path() / "run-link");
             return tmp.path() / "run-link";
         }},
        {"missing", [&] { return tmp.path() / "missing"; }},
        {"another user's",
         [&] {
             fs::create_directories(tmp.path() / "theirs");
             fs::permissions(tmp.path() / "theirs", fs::perms(0700));
             EXPECT_EQ(::chown((tmp.path() / "theirs").c_str(), 54321, 54321), 0);
             return tmp.path() / "theirs";
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::getuid() != 0) {
            std::cerr << "[ skipped ] " << c.name << ": needs root to give a folder away\n";
            continue;
        }
        env.set("XDG_RUNTIME_DIR", c.make().native());
        auto got = default_instance_dir(data);
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        EXPECT_EQ(*got, data) << c.name;
    }
}

// A child of this process that becomes another user (nobody) and runs `body`.
template <class Body> pid_t as_another_user(Body body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(body());
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size(), sizeof a.sun_path - 1));
    return a;
}

// On a folder every user may write to, another user can hold the lock and
// answer at the socket, or knock at ours: neither ends nor raises this copy.
TEST(SingleInstance, APeerOfAnotherUserNeitherEndsNorRaisesThisCopy) {
    if (::getuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    TempDir tmp;
    const fs::path shared = tmp.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(tmp.path(), fs::perms(0711));
    fs::permissions(shared, fs::perms(01777));

    // Another user holds the lock and says "ok" to whoever asks.
    Fd held(::open((shared / "t.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const sockaddr_un theirs = socket_address((shared / "t.sock").native());
    const pid_t answerer = as_another_user([&] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&theirs), sizeof theirs) != 0 ||
            ::listen(s, 8) != 0)
            return 11;
        for (;;) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c < 0) return 12;
            char buf[16];
            (void)!::read(c, buf, sizeof buf);
            (void)!::send(c, "ok\n", 3, MSG_NOSIGNAL);
            ::close(c);
        }
    });
    ASSERT_GT(answerer, 0);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !fs::exists(fs::symlink_status(shared / "t.sock")) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    auto [post, rx] = make_stream_channel<InstanceEvent>({});
    auto claim =
        claim_single_instance(post, {.dir = shared, .name = "t", .tries = 2, .pause = 20ms});
    ::kill(answerer, SIGKILL);
    ::waitpid(answerer, nullptr, 0);
    EXPECT_TRUE(std::holds_alternative<SingleInstance>(claim))
        << "another user's answer ended this copy";

    // This user's copy holds the lock; another user asks it to raise.
    auto holder = claim_single_instance(post, {.dir = shared, .name = "u"});
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(holder));
    ASSERT_TRUE(std::get<SingleInstance>(holder).listening());
    fs::permissions(shared / "u.sock", fs::perms(0777));
    const sockaddr_un ours = socket_address((shared / "u.sock").native());
    const pid_t asker = as_another_user([&] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&ours), sizeof ours) != 0) return 20;
        // This copy may refuse and close before the knock is written: that
        // must read as "not answered", not kill the asker with SIGPIPE.
        (void)!::send(s, "raise\n", 6, MSG_NOSIGNAL);
        pollfd p{s, POLLIN, 0};
        char buf[16] = {};
        if (::poll(&p, 1, 5000) > 0 && ::read(s, buf, sizeof buf - 1) > 0 &&
            std::string_view(buf).starts_with("ok"))
            return 1;
        return 0;
    });
    ASSERT_GT(asker, 0);
    int status = -1;
    ::waitpid(asker, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered; 20: could not connect; 10: no other user";
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv())) << "raised for a stranger";
}

} // namespace
} // namespace ezu
