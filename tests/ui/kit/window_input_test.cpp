// The real window's input: pointer, buttons, keys, typed text and the wheel
// made by the X server (the XTest extension, as a user's devices would) reach
// the frame through the window's callbacks and the input queue; events pushed
// by a driver into the same queue drive the same window alike.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "support/no_process_left.h"
#include "support/own_x_server.h"
#include "support/test_home.h"
#include "test_window.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"

// Last: X11's macros (None, Bool, Status) would break the headers above.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ezu::ui {
namespace {

class WindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        // A server of the tests' own: the XTest test moves the real pointer,
        // and a pointer moving (or a window closing) over this window on a
        // shared display would reach it as the user's own motion.
        if (const char* d = std::getenv("DISPLAY"); d != nullptr && *d != '\0') {
            // One for the whole program: the windowing library connects
            // once.
            static testing_support::OwnXServer own;
            if (own.display().empty()) FAIL() << "no X server of the test's own";
            testing_support::lasts_the_run(own.pid());
            env.set("DISPLAY", own.display());
        }
        auto w = testing_support::open_test_window("ezu input test", 400, 300);
        if (!w) {
            if (!testing_support::display_required())
                GTEST_SKIP() << "no display: " << w.error().to_string();
            FAIL() << w.error().to_string();
        }
        window = std::move(*w);
        ui = std::make_unique<Ui>(system_clock(), window->texture_backend(), repainter);
        binding = window->bind(*ui, repainter);
    }
    void TearDown() override {
        binding.reset();
        ui.reset();
        window.reset();
    }

    // One frame: the field at (20,20)-(380,60), a button at (20,80)-(200,120),
    // a scroll area at (20,140)-(380,280) over 1000 points of content.
    void frame() {
        window->wait_events(std::chrono::milliseconds(5));
        window->new_frame();
        ui->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("input", nullptr, ImGuiWindowFlags_NoDecoration);
        TextFieldResponse f = text_field(*ui, uid("field"), text, Rect{{20, 20}, {380, 60}});
        submitted = submitted || f.submitted;
        if (ui->interact({{20, 80}, {200, 120}}, uid("button")).clicked) ++clicks;
        {
            ScrollArea area(*ui, uid("area"), {{20, 140}, {380, 280}}, {.smooth = false});
            area.set_content_height(1000);
            offset = area.offset();
        }
        ImGui::End();
        window->render(ui->end_frame(), Color32::hex(0x101010));
        window->swap_buffers();
    }
    // Frames until `done` holds, for at most three seconds.
    bool frames_until(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            frame();
            if (done()) return true;
        }
        return false;
    }

    // Where the last frame drew a widget: the centre of its area.
    ImVec2 centre(Id id) const {
        const auto at = testing_support::widget_centre(*ui, id);
        EXPECT_TRUE(at) << "not drawn";
        return at.value_or(ImVec2{-1, -1});
    }

    testing_support::ScopedEnv env;
    Repainter repainter{system_clock()};
    std::unique_ptr<Window> window;
    std::unique_ptr<Ui> ui;
    std::unique_ptr<Window::Binding> binding;
    std::string text;
    bool submitted = false;
    int clicks = 0;
    float offset = 0;
};

TEST_F(WindowInput, DriverEventsDriveTheRealWindow) {
    frame();
    InputQueue& q = ui->input_queue();
    q.pointer_move(centre(uid("field")));
    q.pointer_button(PointerButton::Primary, true);
    q.pointer_button(PointerButton::Primary, false);
    q.text("Привет");
    q.key(Key::Enter);
    ASSERT_TRUE(frames_until([&] { return submitted; }));
    EXPECT_EQ(text, "Привет");
    q.pointer_move(centre(uid("button")));
    frame();
    q.pointer_button(PointerButton::Primary, true);
    q.pointer_button(PointerButton::Primary, false);
    ASSERT_TRUE(frames_until([&] { return clicks == 1; }));
    q.pointer_move(centre(uid("area")));
    frame();
    q.scroll({0, -1});
    ASSERT_TRUE(frames_until([&] { return offset > 0; }));
    EXPECT_EQ(offset, 48);
}

TEST_F(WindowInput, TheServersEventsArriveThroughTheCallbacks) {
    Display* dpy = glfwGetX11Display();
    int event_base, error_base, major, minor;
    if (!dpy || !XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
        GTEST_SKIP() << "the X server has no XTest";
    frame();
    int wx = 0, wy = 0;
    glfwGetWindowPos(window->native(), &wx, &wy);
    // The pointer onto a widget, and frames until the window has seen it there.
    auto move = [&](Id id) {
        const ImVec2 at = centre(id);
        XTestFakeMotionEvent(dpy, -1, wx + int(at.x), wy + int(at.y), CurrentTime);
        XFlush(dpy);
        return frames_until([&] { return ui->input().pointer().pos.y == float(int(at.y)); });
    };
    auto click = [&] {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
        frame();
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
    };
    auto key = [&](KeySym sym, bool shift = false) {
        KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
        KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
        XFlush(dpy);
    };
    glfwFocusWindow(window->native());

    ASSERT_TRUE(move(uid("field")));
    click();
    ASSERT_TRUE(frames_until([&] { return ui->has_focus(uid("field")); }));
    key(XK_a);
    key(XK_b, true);
    key(XK_BackSpace);
    key(XK_c);
    ASSERT_TRUE(frames_until([&] { return text == "ac"; })) << "text: " << text;
    key(XK_Return);
    ASSERT_TRUE(frames_until([&] { return submitted; }));

    move(uid("button"));
    click();
    ASSERT_TRUE(frames_until([&] { return clicks == 1; }));

    move(uid("area"));
    frame();
    // Button 5 is the wheel turned toward the user: content moves up.
    XTestFakeButtonEvent(dpy, 5, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 5, False, CurrentTime);
    XFlush(dpy);
    ASSERT_TRUE(frames_until([&] { return offset > 0; }));
    EXPECT_EQ(offset, 48);
}

} // namespace
} // namespace ezu::ui
