// An X server of a test's own, for window tests that must not share the
// display with other tests' windows (their focus and exposes reach every
// window on a server without a window manager).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace ezu::testing_support {

// An X server of the test's own: Xvfb picks a free display number and
// writes it on the descriptor given to -displayfd. It never resets when its
// last client leaves (-noreset): a window connecting during a reset would be
// refused.
class OwnXServer {
public:
    OwnXServer() {
        using namespace std::chrono_literals;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        SpawnRequest request;
        request.program = "Xvfb";
        request.args = {"-displayfd",  "1",         "-screen", "0",
                        "1280x800x24", "-nolisten", "tcp",     "-noreset"};
        request.stdout_fd = fds[1];
        auto child = spawn_process(request);
        ::close(fds[1]);
        if (!child) {
            ::close(fds[0]);
            return;
        }
        server_.emplace(std::move(*child));
        std::string number;
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
        }
        ::close(fds[0]);
        if (const auto nl = number.find('\n'); nl != std::string::npos && nl > 0)
            display_ = ":" + number.substr(0, nl);
    }
    ~OwnXServer() {
        if (server_) {
            (void)server_->kill();
            (void)server_->wait();
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    const std::string& display() const { return display_; }
    // The server's process; 0 when it did not start.
    pid_t pid() const { return server_ ? server_->pid() : 0; }

private:
    std::optional<ChildProcess> server_;
    std::string display_;
};

} // namespace ezu::testing_support
