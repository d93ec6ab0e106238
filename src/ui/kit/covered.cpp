#include "ui/kit/covered.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <GLFW/glfw3.h>
#include <xcb/xcb.h>

// Last: X11's macros (None, Bool, Status) would break the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace ezu::ui {

struct CoverWatch::Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

CoverWatch::CoverWatch(GLFWwindow* window) {
    const char* display = std::getenv("DISPLAY");
    if (!window || !display || !*display) return;
    const auto id = static_cast<xcb_window_t>(glfwGetX11Window(window));
    if (id == 0) return;
    auto conn = std::make_unique<Connection>();
    conn->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn->c)) return;
    // Event masks are kept per client: asking on our connection leaves
    // GLFW's own selection as it is.
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_void_cookie_t asked =
        xcb_change_window_attributes_checked(conn->c, id, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(conn->c, asked)) {
        std::free(error);
        return;
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return;
    connection_ = std::move(conn);
    reader_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

CoverWatch::~CoverWatch() {
    if (reader_.joinable()) {
        reader_.request_stop();
        const uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        reader_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void CoverWatch::run(const std::stop_token& stop) {
    xcb_connection_t* c = connection_->c;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (!stop.stop_requested() && !xcb_connection_has_error(c)) {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_VISIBILITY_NOTIFY) {
                const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
                const bool now = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
                changed = changed || covered_.exchange(now) != now;
            }
            std::free(event);
        }
        // The frame loop may be asleep in the event wait: a window that
        // comes back into view must draw, one that went out of it may stop.
        if (changed) glfwPostEmptyEvent();
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
    }
}

} // namespace ezu::ui
