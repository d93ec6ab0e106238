// Child processes: what the child gets, exit codes, waiting and killing.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "platform/process.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Starts real sh and sleep processes through spawn_process and judges them from outside, by their
// exit status, the files they write and their entries in /proc. Scripts report through files that
// are read back whole; a missing file reads as empty text, which the polling loops and the zombie
// check rely on. Effects that come some time after a call are polled for until a deadline instead
// of being expected at once.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a process still runs: it exists and is no zombie.
bool alive(pid_t pid) {
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or parentheses, hence the search from the end. In "42 (sleep) S 1" the match is at 9
    // and the state at 11. A process that is gone gives empty text, so no match and false.
    std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Runs `sh -c script` with both streams into `out`; the exit status.
int run_sh(const std::string& script, const fs::path& out, const fs::path& cwd = {},
           std::vector<std::string> env_remove = {}) {
    auto fd = open_for_overwrite(out);
    EXPECT_TRUE(fd);
    SpawnRequest req;
    req.program = "sh";
    req.args = {"-c", script};
    req.working_dir = cwd;
    req.env_remove = std::move(env_remove);
    // Both streams share one open file and therefore one write position, so output and errors
    // follow each other instead of overwriting.
    req.stdout_fd = fd->get();
    req.stderr_fd = fd->get();
    auto child = spawn_process(req);
    EXPECT_TRUE(child) << (child ? "" : child.error().error.to_string());
    if (!child) return -1;
    auto code = child->wait_for(30s);
    EXPECT_TRUE(code && code->has_value());
    // The outer layer tells whether waiting worked, the inner one is empty on a timeout. -1 covers
    // both as well as a failed start, and can't be mistaken for an exit code.
    return code && code->has_value() ? **code : -1;
}

TEST(Process, WhatTheChildGets) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    env.set("JAVA_TOOL_OPTIONS", "-Dx=1");
    env.set("EZU_PROCESS_TEST_KEEP", "kept");
    // A descriptor this process leaves open across exec on purpose.
    int leaked = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child has open anyway, so one of those
    // would prove nothing about inheritance.
    ASSERT_GE(leaked, 3);
    const fs::path out = tmp / "out.txt";
    std::ostringstream script;
    // The shell's ${X-unset} prints "unset" only when the variable is absent, not when it is
    // empty. $$ is the shell's own pid, even inside $( ), and field 6 of its stat entry is the
    // session id.
    script << "echo \"tool=${JAVA_TOOL_OPTIONS-unset} keep=${EZU_PROCESS_TEST_KEEP-unset}\"; "
           << "echo \"cwd=$(pwd)\"; "
           << "echo \"stdin=$(readlink /proc/$$/fd/0)\"; "
           << "if [ -e /proc/$$/fd/" << leaked << " ]; then echo fd=open; else echo fd=closed; fi; "
           << "echo \"session=$(cut -d' ' -f6 /proc/$$/stat) self=$$\"; "
           << "echo to-stderr >&2";
    int code = run_sh(script.str(), out, tmp.path(), {"JAVA_TOOL_OPTIONS"});
    ::close(leaked);
    EXPECT_EQ(code, 0);
    const std::string text = slurp(out);
    EXPECT_NE(text.find("tool=unset keep=kept\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cwd=" + tmp.path().native() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=/dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fd=closed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("to-stderr\n"), std::string::npos) << text;
    auto at = text.find("session=");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream line(text.substr(at));
    std::string session, self;
    line >> session >> self;
    // Strips "session=" (8 characters) and "self=" (5). A session id equal to the process's own
    // pid marks the session's leader.
    EXPECT_EQ(session.substr(8), self.substr(5)) << "the child leads a session of its own";
}

TEST(Process, ExitCodes) {
    struct Case {
        std::string_view name;
        std::string script;
        int code;
    };
    // The last two scripts signal their own shell, so no exit code exists and one is made from the
    // signal number: SIGTERM is 15, giving 143.
    const Case cases[] = {
        {"zero", "exit 0", 0},
        {"plain code", "exit 3", 3},
        {"killed by a signal", "kill -TERM $$", 128 + SIGTERM},
        {"segfault", "kill -SEGV $$", 128 + SIGSEGV},
    };
    TempDir tmp;
    for (const auto& c : cases)
        EXPECT_EQ(run_sh(c.script, tmp / "o"), c.code) << c.name;
}

TEST(Process, WaitPollAndKill) {
    SpawnRequest req;
    req.program = "sleep";
    req.args = {"60"};
    auto child = spawn_process(req);
    ASSERT_TRUE(child);
    // Success with nothing inside means the child is still running; a failed wait would be the
    // outer error.
    auto now = child->try_wait();
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->has_value());
    auto later = child->wait_for(100ms);
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->has_value());

    // Someone else waits without reaping; the owner still gets the status.
    auto unowned = wait_for_exit_unowned(child->pid(), 50ms);
    ASSERT_TRUE(unowned);
    EXPECT_FALSE(*unowned);
    ASSERT_TRUE(child->kill());
    auto ended = wait_for_exit_unowned(child->pid(), 10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    // The unowned wait above has seen the end but left the status in place, so the owner can still
    // collect it here.
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGKILL);
    // Once reaped, the pid may be given to an unrelated process, so this second kill has to
    // succeed without relying on that number.
    EXPECT_TRUE(child->kill()) << "a reaped child is left alone";
}

TEST(Process, KillReachesTheWholeSession) {
    TempDir tmp;
    const fs::path pid_file = tmp / "grandchild";
    SpawnRequest req;
    req.program = "sh";
    // The shell puts sleep in the background, records its pid from $! and stays in wait, so two
    // processes are alive when the kill comes.
    req.args = {"-c", "sleep 60 & echo $! > " + pid_file.native() + "; wait"};
    auto child = spawn_process(req);
    ASSERT_TRUE(child);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for content, not existence: the redirection creates the file empty before echo writes
    // the pid.
    while (slurp(pid_file).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const pid_t grandchild = std::stoi(slurp(pid_file));
    ASSERT_TRUE(child->kill());
    // value_or folds a failed wait into the timeout result, so either one fails the check.
    EXPECT_TRUE(child->wait_for(10s).value_or(std::nullopt).has_value());
    // The grandchild was re-parented; it ends once the signal is delivered.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (alive(grandchild) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(Process, StartFailuresSayWhetherTheProgramIsUnusable) {
    TempDir tmp;
    {
        SpawnRequest req;
        req.program = "no-such-program-ezu-test";
        auto child = spawn_process(req);
        ASSERT_FALSE(child);
        EXPECT_TRUE(child.error().program_unusable);
    }
    {
        // A file made by ofstream has no execute permission, so the program is found but can't be
        // run.
        std::ofstream(tmp / "not-exec") << "#!/bin/sh\n";
        SpawnRequest req;
        req.program = tmp / "not-exec";
        auto child = spawn_process(req);
        ASSERT_FALSE(child);
        EXPECT_TRUE(child.error().program_unusable);
    }
    {
        SpawnRequest req;
        req.program = "sh";
        // Here the program is fine and only the folder is missing, so the start fails without the
        // program being blamed.
        req.working_dir = tmp / "missing-folder";
        auto child = spawn_process(req);
        ASSERT_FALSE(child);
        EXPECT_FALSE(child.error().program_unusable) << child.error().error.to_string();
    }
}

TEST(Process, AbandonedChildIsReapedNotKilled) {
    TempDir tmp;
    const fs::path marker = tmp / "marker";
    pid_t pid;
    {
        SpawnRequest req;
        req.program = "sh";
        req.args = {"-c", "sleep 0.3; echo done > " + marker.native()};
        auto child = spawn_process(req);
        ASSERT_TRUE(child);
        // Copied out because the handle is destroyed at the end of this block, while the script is
        // still in its 0.3 s sleep.
        pid = child->pid();
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only tests whether the pid exists, which a zombie's still
        // does. The marker shows the script ran to its end, the failing kill that it was also
        // reaped.
        if (slurp(marker) == "done\n" && ::kill(pid, 0) != 0) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(slurp(marker), "done\n") << "left running";
    EXPECT_NE(::kill(pid, 0), 0) << "no zombie left behind";
}

} // namespace
} // namespace ezu
