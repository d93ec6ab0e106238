// A window that other windows cover whole is seen as covered, and the frame
// loop draws nothing for it, as for a minimised one; uncovered, it is seen
// again. The
// cover is a plain X window of the test's own mapped over the whole screen.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "test_window.h"
#include "ui/kit/window.h"

// Last: X11's macros (None, Bool, Status) would break the headers above.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;

class WindowCovered : public ::testing::Test {
protected:
    void SetUp() override {
        auto w = testing_support::open_test_window("ezu covered test", 300, 200);
        if (!w) {
            if (!testing_support::display_required())
                GTEST_SKIP() << "no display: " << w.error().to_string();
            FAIL() << w.error().to_string();
        }
        window = std::move(*w);
        x = glfwGetX11Display();
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (cover != 0) XDestroyWindow(x, cover);
        if (x) XFlush(x);
        window.reset();
    }

    // Sleeps in the window's event wait, as the frame loop does when there
    // is nothing to draw, until `done` holds; at most `tries` waits of a
    // second each (a wait the watch wakes ends early).
    bool wait_until(const std::function<bool()>& done, int tries = 20) {
        for (int i = 0; i < tries && !done(); ++i)
            window->wait_events(1s);
        return done();
    }

    std::unique_ptr<Window> window;
    Display* x = nullptr;
    ::Window cover = 0;
};

TEST_F(WindowCovered, ACoveredWindowIsOffScreenUntilUncovered) {
    // Tests running beside this one open their windows at the top left:
    // this one and its cover keep to the bottom right, so no other window
    // is ever covered whole.
    glfwSetWindowPos(window->native(), 940, 560);
    glfwShowWindow(window->native());
    ASSERT_TRUE(wait_until([&] { return window->on_screen() && !window->covered(); }))
        << "shown at first";
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(window->native(), &wx, &wy);
    glfwGetWindowSize(window->native(), &ww, &wh);

    // A window the window manager leaves alone, just over this one.
    const int screen = DefaultScreen(x);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(x, screen);
    cover = XCreateWindow(x, RootWindow(x, screen), wx, wy, unsigned(ww), unsigned(wh), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(x, cover);
    XFlush(x);
    EXPECT_TRUE(wait_until([&] { return window->covered(); })) << "covered whole";
    EXPECT_TRUE(window->on_screen()) << "covered is not minimised";

    // A strip of the window uncovered is a window on screen.
    XMoveWindow(x, cover, wx + 20, wy);
    XFlush(x);
    EXPECT_TRUE(wait_until([&] { return !window->covered(); })) << "partly uncovered";

    XMoveWindow(x, cover, wx, wy);
    XFlush(x);
    ASSERT_TRUE(wait_until([&] { return window->covered(); })) << "covered again";
    XUnmapWindow(x, cover);
    XFlush(x);
    EXPECT_TRUE(wait_until([&] { return !window->covered(); })) << "uncovered";
}

} // namespace
} // namespace ezu::ui
