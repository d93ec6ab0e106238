// Every test ends each process it started: a game, a service, an X server
// left running outlives the test run (a game the launcher let go is the
// player's from then on, but in a test nobody plays it). The test program
// takes in whatever its children leave behind (it is their subreaper: an
// orphaned grandchild, a game whose launcher ended, a daemon that detached,
// becomes its child), and after each test looks for children still there.
// One that does not end within a few seconds fails the test and is killed,
// so that it cannot fail the next one or outlive the run.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace ezu::testing_support {

struct ChildLeft {
    pid_t pid = 0;
    char state = '?';
    std::string command;
};

// The children of this process: each of its threads lists the children it
// started (and those given to this process as their subreaper) in /proc.
// A child's state is the field after the command in parentheses in its stat
// (the command may hold blanks and parentheses: the last ")" ends it).
inline std::vector<ChildLeft> children_of_this_process() {
    std::vector<ChildLeft> found;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::istringstream pids(read_file(task.path() / "children"));
        for (long pid = 0; pids >> pid;) {
            const std::filesystem::path proc = "/proc/" + std::to_string(pid);
            const std::string stat = read_file(proc / "stat");
            const size_t close = stat.rfind(')');
            char state = '?';
            if (close == std::string::npos ||
                std::sscanf(stat.c_str() + close + 1, " %c", &state) != 1)
                continue;
            std::string cmd = read_file(proc / "cmdline");
            for (char& c : cmd)
                if (c == '\0') c = ' ';
            found.push_back({static_cast<pid_t>(pid), state, cmd});
        }
    }
    return found;
}

// Children one test starts for the tests after it too (an X server kept
// for a whole program, since its windowing library connects once), ended
// when the program ends.
struct KeptForTheRun {
    std::mutex mutex;
    std::set<pid_t> pids;
};
inline KeptForTheRun& kept_for_the_run() {
    static KeptForTheRun kept;
    return kept;
}
inline void lasts_the_run(pid_t pid) {
    std::lock_guard lock(kept_for_the_run().mutex);
    kept_for_the_run().pids.insert(pid);
}

// The children still running (not ended and waiting to be reaped), but
// those kept for the run.
inline std::vector<ChildLeft> running_children() {
    std::vector<ChildLeft> all = children_of_this_process();
    std::lock_guard lock(kept_for_the_run().mutex);
    std::erase_if(all, [](const ChildLeft& c) {
        return c.state == 'Z' || c.state == 'X' || kept_for_the_run().pids.contains(c.pid);
    });
    return all;
}

class NoProcessLeftBehind final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        using namespace std::chrono_literals;
        // What the test ended may still be on its way out (a stop asked,
        // a kill not yet taken effect).
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::vector<ChildLeft> left = running_children();
        while (!left.empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            left = running_children();
        }
        std::string list;
        for (const ChildLeft& c : left) {
            list += std::to_string(c.pid) + " " + c.command + "\n";
            ::kill(c.pid, SIGKILL);
        }
        // The test's objects are gone: what ended of its children is
        // nobody's to wait for any more but this program's.
        reap_ended(left);
        if (!left.empty())
            ADD_FAILURE() << "the test left processes running (killed now):\n" << list;
    }

    // Once the run begins: children left behind come to this process.
    static void install() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::testing::UnitTest::GetInstance()->listeners().Append(new NoProcessLeftBehind);
    }

private:
    static void reap_ended(const std::vector<ChildLeft>& killed) {
        using namespace std::chrono_literals;
        {
            std::lock_guard lock(kept_for_the_run().mutex);
            for (const ChildLeft& c : children_of_this_process())
                if ((c.state == 'Z' || c.state == 'X') && !kept_for_the_run().pids.contains(c.pid))
                    ::waitpid(c.pid, nullptr, WNOHANG);
        }
        // What was killed just now ends at once (a process in an
        // uninterruptible wait a little later).
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (const ChildLeft& c : killed)
            while (::waitpid(c.pid, nullptr, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
    }
};

} // namespace ezu::testing_support
