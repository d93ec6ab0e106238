// Processes a test's children left behind, found by a mark in their
// environment: a daemon that detaches (a D-Bus auto-launch, a keyring
// daemon activated through it) is reparented away from the test, but
// inherits the environment of whoever started it. The test puts a mark of
// its own into the environment of what it runs and looks for it here.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "support/test_files.h"

namespace ezu::testing_support {

// "EZU_TEST_MARK=<random>": a variable no other process has.
inline std::pair<std::string, std::string> fresh_process_mark() {
    std::random_device rd;
    return {"EZU_TEST_MARK", std::to_string(rd()) + "-" + std::to_string(::getpid())};
}

struct MarkedProcess {
    pid_t pid = 0;
    std::string command;
};

// Every process but this one whose environment holds NAME=VALUE.
inline std::vector<MarkedProcess>
processes_marked(const std::pair<std::string, std::string>& mark) {
    const std::string entry = mark.first + "=" + mark.second;
    std::vector<MarkedProcess> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().native();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        const std::string env = read_file(e.path() / "environ");
        size_t at = 0;
        bool hit = false;
        while (at < env.size() && !hit) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            hit = env.compare(at, end - at, entry) == 0;
            at = end + 1;
        }
        if (!hit) continue;
        std::string cmd = read_file(e.path() / "cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        found.push_back({pid, cmd});
    }
    return found;
}

inline std::string describe(const std::vector<MarkedProcess>& list) {
    std::string out;
    for (const auto& p : list)
        out += std::to_string(p.pid) + " " + p.command + "\n";
    return out;
}

// Ends what a failed test left behind, by process id.
inline void kill_marked(const std::vector<MarkedProcess>& list) {
    for (const auto& p : list)
        ::kill(p.pid, SIGKILL);
}

} // namespace ezu::testing_support
