// The X server the tests start stays up for every client: windows open while
// others close, and none is refused. A server that resets when its last
// client leaves drops a client that connects during the reset, which a
// window test then meets as "Failed to open display".
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "support/own_x_server.h"
#include "window_run.h"

namespace ezu::ui {
namespace {

// Connects, shows a small window, waits for the server to have drawn it and
// leaves: one short-lived window. False when the server refused the
// connection or dropped it before the window was shown.
bool open_and_close_window(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(c) == 0;
    bool shown = false;
    if (connected) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 16, 16, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, window);
        // A round trip: the window is on the server once this answers.
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        shown = reply != nullptr;
        free(reply);
    }
    xcb_disconnect(c);
    return connected && shown;
}

TEST(OwnXServerKeeps, WindowsOpenWhileOthersClose) {
    if (testing_support::display_name().empty()) GTEST_SKIP() << "no display";
    testing_support::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // Each opener leaves the server without clients now and then, while the
    // others connect: that is the moment a resetting server refuses.
    constexpr int kOpeners = 4;
    constexpr int kWindowsEach = 250;
    std::atomic<int> refused{0};
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i)
        openers.emplace_back([&] {
            for (int n = 0; n < kWindowsEach; ++n)
                if (!open_and_close_window(server.display())) ++refused;
        });
    for (auto& t : openers)
        t.join();
    EXPECT_EQ(refused.load(), 0) << "of " << kOpeners * kWindowsEach << " windows";
    // And the server still takes the next one.
    EXPECT_TRUE(open_and_close_window(server.display()));
}

} // namespace
} // namespace ezu::ui
