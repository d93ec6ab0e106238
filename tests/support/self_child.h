// This test program started again for one of its own tests: a child half
// that runs only when a variable its parent adds is set (it skips
// otherwise). The child's output goes to `out` when one is given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace ezu::testing_support {

// Starts `test` of this program with `env` ("NAME=value") put before this
// process's environment; its pid, or -1 when it could not start.
inline pid_t spawn_self(const std::string& test, const std::vector<std::string>& env,
                        const std::filesystem::path& out = {}) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {self, "--gtest_filter=" + test};
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e)
        vars.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    if (::posix_spawn_file_actions_init(&files) != 0) return -1;
    if (!out.empty() &&
        (::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
         ::posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO) != 0)) {
        ::posix_spawn_file_actions_destroy(&files);
        return -1;
    }
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

} // namespace ezu::testing_support
