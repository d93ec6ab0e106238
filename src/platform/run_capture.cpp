/*
 * Runs a program with both output streams on pipes and gathers what it prints until it ends or the
 * deadline passes. The loop in run_and_capture polls the pipes, lets drain empty them and then
 * asks the ChildProcess for its status, so a child never stays blocked on a full pipe. On a
 * time-out the process group is killed and the child reaped before the error is returned.
 */
#include "platform/run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace ezu {

namespace {

struct Stream {
    UniqueFd fd;
    std::string* into;
};

// Reads what is there now; false once the stream has ended.
bool drain(Stream& s, size_t cap) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            // With a cap of 10 and 8 bytes held, a read of 5 keeps 2 and drops 3. Reading goes on
            // past the cap so that the program can keep writing.
            size_t room = cap > s.into->size() ? cap - s.into->size() : 0;
            s.into->append(buf, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

} // namespace

Result<CapturedRun> run_and_capture(SpawnRequest request, std::chrono::milliseconds timeout,
                                    size_t cap) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno("pipe", errno));
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno("pipe", errno));
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
    request.stdout_fd = out_w.get();
    request.stderr_fd = err_w.get();

    auto spawned = spawn_process(request);
    // The child has its own copies. While this process held a write end, the pipes would never
    // report their end.
    out_w.reset();
    err_w.reset();
    if (!spawned) return std::unexpected(std::move(spawned.error().error));
    ChildProcess child = std::move(*spawned);

    CapturedRun run;
    Stream streams[2] = {{std::move(out_r), &run.out}, {std::move(err_r), &run.err}};
    // drain reads until nothing is left, so on a blocking pipe it would hang there and miss the
    // deadline.
    for (auto& s : streams)
        ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool open[2] = {true, true};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Short slices: a program may end while something it started still
        // holds the pipes open.
        pollfd fds[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!open[i]) continue;
            fds[n] = {streams[i].fd.get(), POLLIN, 0};
            which[n++] = i;
        }
        int slice = static_cast<int>(std::min<int64_t>(left.count(), 50));
        if (n > 0) {
            if (::poll(fds, n, slice) < 0 && errno != EINTR)
                return std::unexpected(Error::from_errno("poll", errno));
            for (nfds_t k = 0; k < n; ++k)
                if (fds[k].revents != 0) open[which[k]] = drain(streams[which[k]], cap);
        }
        // While a pipe is open, poll has already used up the slice, so this only looks. Once both
        // have ended, the wait takes the slice itself, or the loop would spin.
        auto status =
            child.wait_for(n > 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(slice));
        if (!status) return std::unexpected(std::move(status.error()));
        if (*status) {
            // Output written between the last drain and the child's end is still in the pipes and
            // would otherwise be lost.
            for (int i = 0; i < 2; ++i)
                if (open[i]) drain(streams[i], cap);
            run.exit_status = **status;
            return run;
        }
    }
    // Killing comes first because wait has no time-out of its own.
    if (auto killed = child.kill(); !killed) return std::unexpected(std::move(killed.error()));
    if (auto reaped = child.wait(); !reaped) return std::unexpected(std::move(reaped.error()));
    return std::unexpected(
        Error(fmt::format("timed out after {} ms", timeout.count()), ErrorKind::Timeout));
}

} // namespace ezu
