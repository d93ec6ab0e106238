// Runs the current test again, in a child process of this test binary, on a
// private D-Bus session bus (tests/support/private-session), by default with
// gnome-keyring serving the Secret Service there. A process keeps the first
// session bus it connects to, so a test that needs one gets a process of
// its own, while every other test of the binary sees no bus at all.
//
//     TEST_F(Suite, Name) {
//         EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
//         ... runs only in the child, with the store available ...
//     }
//
// In the parent the macro waits for the child (at most two minutes), then
// passes, fails with the child's output, or skips when the session could
// not be started, and returns. Use it after a TestHome exists: the child
// takes that home over.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_home.h"

extern char** environ;

namespace ezu::testing_support {

enum class PrivateSession { SecretService, BusOnly };

struct SessionOutcome {
    bool in_child = false;
    bool passed = false;
    bool skipped = false;
    std::string report;
};

inline SessionOutcome rerun_in_private_session(PrivateSession kind) {
    SessionOutcome out;
    if (in_private_session()) {
        out.in_child = true;
        return out;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").native();
    const std::string script = std::string(EZU_TEST_SUPPORT) + "/private-session";

    std::vector<std::string> args = {"/bin/bash", script};
    if (kind == PrivateSession::BusOnly) args.emplace_back("--bus-only");
    args.insert(args.end(), {self, filter, "--gtest_color=no"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = {std::string(kPrivateSessionEnv) + "=1"};
    for (char** e = environ; *e != nullptr; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        out.report = "pipe failed";
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a child past its deadline goes with
    // everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        out.report = std::string("spawn failed: ") + std::strerror(rc);
        return out;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.report.append(buf, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        out.report = "the child did not finish within two minutes:\n" + out.report;
        return out;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 77) {
        out.skipped = true;
        out.report = "no private session could be started:\n" + out.report;
    } else if (code == 0 && out.report.find("[  SKIPPED ] 1 test") != std::string::npos) {
        out.skipped = true;
    } else if (code == 0 && out.report.find("[  PASSED  ] 1 test") != std::string::npos) {
        out.passed = true;
    } else {
        out.report = "child exited with " + std::to_string(code) + ":\n" + out.report;
    }
    return out;
}

} // namespace ezu::testing_support

#define EZU_RUN_IN_PRIVATE_SESSION(kind)                                                           \
    do {                                                                                           \
        auto ezu_session_ =                                                                        \
            ::ezu::testing_support::rerun_in_private_session(::ezu::testing_support::kind);        \
        if (ezu_session_.in_child) break;                                                          \
        if (ezu_session_.skipped) GTEST_SKIP() << ezu_session_.report;                             \
        if (!ezu_session_.passed) FAIL() << ezu_session_.report;                                   \
        return;                                                                                    \
    } while (0)
