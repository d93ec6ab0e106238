// One running copy per user. The first copy holds an exclusive `flock` on a
// lock file and listens on a Unix socket beside it; a later copy that finds
// the lock taken connects, sends "raise" and is told to end (exit code 0),
// and the running copy gets `InstanceEvent::Raised` posted for its GUI
// thread, which then shows and focuses its window.
//
// Promises:
// - The lock lives as long as the `SingleInstance` object (keep it for the
//   life of the process); the kernel drops it when the process dies, so a
//   crashed copy never blocks the next start. A socket file left behind by a
//   crash is replaced by the next holder of the lock.
// - The folder is $XDG_RUNTIME_DIR, or when that is unset or not safely
//   ours the launcher's own private folder (never a folder in the shared
//   temporary folder, which another user could make first); either is
//   refused unless it is a real folder owned by this user that nobody else
//   can write to.
// - A copy started by a restart is told the process id of the copy it
//   replaces (`restart_env_entry`): it waits for that copy to end and then
//   takes the lock, rather than asking the ending copy to raise its window
//   and ending itself, so a restart never leaves nothing running.
// - Both ends check who is at the other (SO_PEERCRED): only a peer of the
//   same user can raise the window, and only a holder of the same user can
//   tell a second copy to end. Every descriptor is close-on-exec.
// - Claiming never fails outward: when the lock cannot be taken or asked,
//   the start goes on (logged), as one copy too many is better than none.
//
//     auto [post, raised_rx] = make_stream_channel<InstanceEvent>(window.repaint_handle());
//     auto claim = claim_single_instance(post);
//     if (std::holds_alternative<SecondCopy>(claim)) return 0;
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/result.h"
#include "core/wake.h"

namespace ezu {

enum class InstanceEvent : uint8_t {
    // A second copy asked this one to show its window.
    Raised,
};

struct InstanceOptions {
    // Empty: default_instance_dir(private_dir).
    std::filesystem::path dir{};
    // The launcher's private folder: where the lock goes without a runtime
    // folder that is safely ours.
    std::filesystem::path private_dir{};
    // The lock is "{name}.lock" and the socket "{name}.sock" in the folder.
    std::string name = "ezu-launcher";
    // A copy that finds the lock taken but nobody answering tries this many
    // times, pausing between tries (the holder may still be starting).
    int tries = 30;
    std::chrono::milliseconds pause{100};
    // The copy this one replaces (a restart), and how long it may take to
    // end before this copy claims as usual.
    std::optional<pid_t> predecessor{};
    std::chrono::milliseconds predecessor_wait{10000};
};

// The variable through which a restarting copy names itself to the copy it
// starts.
inline constexpr const char* kRestartFromEnv = "EZU_RESTART_FROM";
// The environment entry a restarting copy gives the copy it starts.
std::pair<std::string, std::string> restart_env_entry();
// The process id a restart named (none when unset or not a process id);
// `take` also removes the variable, so that nothing this copy starts later
// inherits it.
std::optional<pid_t> restart_predecessor(bool take);
// Whether a process of this user with that id runs.
bool process_alive(pid_t pid);

// The folder for the lock and the socket (see the header comment). Error
// when the data folder cannot be made or is not safely ours.
Result<std::filesystem::path> default_instance_dir(const std::filesystem::path& private_dir);

// The running copy's hold on the lock and its listener. Dropping it stops
// the listener, removes the socket file and releases the lock.
class SingleInstance {
public:
    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    // False when the start went on without the lock (it could not be taken,
    // or its holder never answered).
    bool holds_lock() const;
    // True while "raise" requests are being accepted.
    bool listening() const;
    const std::filesystem::path& socket_path() const;

    struct State;

private:
    friend struct InstanceClaimer;
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// This copy asked the running one to show its window: end with exit code 0.
struct SecondCopy {};

using InstanceClaim = std::variant<SingleInstance, SecondCopy>;

// Takes the lock, or raises the copy that holds it. Logs "single-instance:
// ок" on every path that goes on, "выход: уже запущена другая копия
// лаунчера, подняли её окно" when this copy should end, and on the running
// copy one line per raise it receives.
InstanceClaim claim_single_instance(StreamSender<InstanceEvent> events,
                                    InstanceOptions options = {});

} // namespace ezu
