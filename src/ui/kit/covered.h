// Whether other windows cover a window whole. GLFW reads the X server's
// events itself and drops the visibility ones, so a connection of our own
// asks for them on the same window and a thread of ours reads them: each
// change wakes the window's event wait, so a covered window that comes back
// into view draws at once.
//
// Where the server cannot tell (a compositing window manager draws every
// window off screen and reports none covered; Wayland; no display) the
// window is never taken for covered and simply keeps drawing.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

struct GLFWwindow;

namespace ezu::ui {

class CoverWatch {
public:
    // Watches the GLFW window's X11 window; a watch that cannot start
    // reports the window uncovered.
    explicit CoverWatch(GLFWwindow* window);
    ~CoverWatch();
    CoverWatch(const CoverWatch&) = delete;
    CoverWatch& operator=(const CoverWatch&) = delete;

    // The last the server said: every pixel of the window is hidden by
    // other windows.
    bool covered() const { return covered_.load(); }

private:
    struct Connection;
    void run(const std::stop_token& stop);
    std::unique_ptr<Connection> connection_;
    std::atomic<bool> covered_{false};
    int stop_fd_ = -1; // an eventfd that ends the reading thread's poll
    std::jthread reader_;
};

} // namespace ezu::ui
