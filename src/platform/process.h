// Child processes: starting a program with an argument vector, a working
// folder, an edited copy of this process's environment and its standard
// streams redirected, and then waiting for it, polling it and killing it.
//
// Promises:
// - The child runs in a session (and process group) of its own, its standard
//   input reads /dev/null, and it inherits no descriptor of ours but the
//   ones it was given as standard output and error; signal dispositions and
//   the signal mask start at their defaults.
// - Only the owning `ChildProcess` reaps the child. Anyone else who wants to
//   know when it ends waits through `wait_for_exit_unowned` (a pidfd), which
//   never takes the exit status away from the owner.
// - An exit status is one number: the exit code, or 128 + the signal number
//   for a child ended by a signal.
// - A child whose owner goes away while it still runs is reaped in the
//   background, so it never lingers as a zombie; it is not killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ezu {

// An owned file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The value of an environment variable, removed from this process's
// environment at once so that no child started later inherits it. Call it
// before other threads start: the environment is not thread-safe.
// The value is also overwritten in the environment block the process was
// started with, which /proc/<pid>/environ shows whatever unsetenv did.
std::optional<std::string> take_environment_variable(const char* name);

// Overwrites (with NUL bytes) the value of every "name=" entry in that
// original block.
void wipe_from_original_environment(std::string_view name);

// Opens a file for writing, created (mode 0644) when missing and truncated to
// length 0, close-on-exec. Error: the system's text, errno kept.
Result<UniqueFd> open_for_overwrite(const std::filesystem::path& path);
// A second descriptor for the same open file (shared offset), close-on-exec.
Result<UniqueFd> duplicate_fd(const UniqueFd& fd);

struct SpawnRequest {
    // A name without "/" is looked up in the directories of PATH, as a shell
    // would; anything else is used as it stands.
    std::filesystem::path program;
    // The arguments after argv[0] (which is the program as given).
    std::vector<std::string> args;
    // Empty: the child starts in this process's current folder.
    std::filesystem::path working_dir;
    // Names removed from the child's copy of the environment.
    std::vector<std::string> env_remove;
    // Variables set in the child's copy (replacing those of the same name).
    std::vector<std::pair<std::string, std::string>> env_set;
    // Descriptors that become the child's standard output and error; -1 sends
    // that stream to /dev/null. They stay owned by the caller.
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Why a start failed, for callers that must tell a program that cannot be
// run (missing, not executable, not a program) from everything else; such
// an error also has kind ProgramUnusable, so it stays told apart once
// passed on as a plain `Error`.
struct SpawnError {
    Error error;
    bool program_unusable = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // A child that still runs is left running and reaped in the background.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }

    // The exit status once the child has ended, none while it runs. Never
    // blocks.
    Result<std::optional<int>> try_wait();
    // Waits up to `timeout`; none when the child still runs then.
    Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout);
    // Waits without a time-out.
    Result<int> wait();
    // SIGKILL to the child's process group (the child and whatever it
    // started in its session). A child already reaped is left alone.
    Result<void> kill();
    // SIGTERM to the child's process group: a request to end, which the
    // child may ignore. A child already reaped is left alone.
    Result<void> terminate();

private:
    friend std::expected<ChildProcess, SpawnError> spawn_process(const SpawnRequest& request);
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void abandon();
    Result<void> signal_group(int sig);

    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::expected<ChildProcess, SpawnError> spawn_process(const SpawnRequest& request);

// The program a SpawnRequest would start: the path itself when it holds a
// "/", else the first executable regular file of that name on PATH.
// NotFound error when there is none.
Result<std::filesystem::path> find_program(const std::filesystem::path& program);

// A raw wait status as one number: the exit code, or 128 + the signal.
int exit_status_code(int wait_status);

// Waits until the process `pid` (owned by someone else) has ended, or the
// time-out has passed: true when it ended. Without a time-out it waits as
// long as it takes. Never reaps.
Result<bool> wait_for_exit_unowned(pid_t pid, std::optional<std::chrono::milliseconds> timeout);

} // namespace ezu
