// The keep-alive's wakes and the global hot key: a real key press under X
// (synthesised with XTest) reaches the GUI queue; Wayland and no display
// give no hot key at all.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/hotkey.h"
#include "platform/keepalive.h"
#include "support/own_x_server.h"
#include "support/test_home.h"

// Last: Xlib's macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

// Exercises two background services, a periodic wake and a global key combination whose presses
// arrive on a stream channel. The environment table needs no display, because its rows change
// variables only and the X11 row stops before a listener is started. The fixture's tests need X:
// they start a private server, point DISPLAY at it before any listener exists, and inject key
// events over a connection of their own. For both services, dropping the returned object ends the
// activity, so the inner blocks mark the moment of release.
TEST(KeepAlive, WakesEveryPeriodAndStopsAtOnce) {
    std::atomic<int> wakes{0};
    {
        auto keepalive = start_keepalive([&] { ++wakes; }, 20ms);
        ASSERT_TRUE(keepalive) << keepalive.error().to_string();
        std::this_thread::sleep_for(300ms);
    }
    // Read after the block has destroyed the keep-alive, so any wake arriving later makes the
    // second load differ from this one.
    int seen = wakes.load();
    // 300 ms at one wake per 20 ms gives about 15; the low floor allows for a busy machine, the
    // ceiling catches a loop that doesn't wait.
    EXPECT_GE(seen, 5);
    EXPECT_LE(seen, 16);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes.load(), seen) << "woke after it was dropped";

    auto started = std::chrono::steady_clock::now();
    {
        // With a period of one hour, the drop finishes within the second allowed only if it
        // interrupts the wait instead of sitting it out.
        auto slow = start_keepalive([] {}, 1h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(Hotkey, NoGlobalHotKeyOnWaylandOrWithoutDisplay) {
    struct Case {
        std::string_view name;
        const char* display;
        const char* wayland;
        const char* session;
        DisplayKind want;
    };
    const Case cases[] = {
        {"no display", nullptr, nullptr, nullptr, DisplayKind::NoDisplay},
        {"wayland socket beside an X server", ":0", "wayland-0", nullptr, DisplayKind::Wayland},
        {"wayland session type", ":0", nullptr, "wayland", DisplayKind::Wayland},
        {"x11", ":0", nullptr, "x11", DisplayKind::X11},
    };
    for (const auto& c : cases) {
        testing_support::ScopedEnv env;
        // A null pointer removes the variable, which is a different state from setting it to an
        // empty string.
        auto put = [&](const char* name, const char* v) { v ? env.set(name, v) : env.unset(name); };
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        put("XDG_SESSION_TYPE", c.session);
        EXPECT_EQ(display_kind(), c.want) << c.name;
        if (c.want == DisplayKind::X11) continue;
        auto [post, rx] = make_stream_channel<HotkeyPressed>({});
        auto hotkey = start_hotkey_listener(post);
        ASSERT_FALSE(hotkey) << c.name;
        EXPECT_EQ(hotkey.error().kind(), ErrorKind::Unavailable) << c.name;
    }
}

class X11Hotkey : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (d == nullptr || *d == '\0') GTEST_SKIP() << "no X display";
        // A server of the test's own: every launcher the window tests start
        // on the shared display grabs the default combination itself.
        server_.emplace();
        ASSERT_FALSE(server_->display().empty()) << "no X server of the test's own";
        // Has to come before XOpenDisplay(nullptr), which takes its server from DISPLAY. The two
        // Wayland variables go as well, since either one can turn the answer to Wayland even with
        // DISPLAY set.
        env_.set("DISPLAY", server_->display());
        env_.unset("WAYLAND_DISPLAY");
        env_.unset("XDG_SESSION_TYPE");
        dpy_ = XOpenDisplay(nullptr);
        if (dpy_ == nullptr) GTEST_SKIP() << "cannot open the display";
        int ev, err, major, minor;
        if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor))
            GTEST_SKIP() << "the display has no XTest";
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the connection may never
        // have been opened.
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }

    // Keys go down in the order given and come up in reverse, so modifiers listed first are held
    // around the main key: Control, Shift, F10 down, then F10, Shift, Control up. XSync returns
    // once the server has processed the events.
    void press(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, CurrentTime);
        XSync(dpy_, False);
    }

    std::optional<testing_support::OwnXServer> server_;
    testing_support::ScopedEnv env_;
    Display* dpy_ = nullptr;
};

TEST_F(X11Hotkey, PressIsPostedWithAWakeOnlyForTheBoundCombination) {
    std::atomic<int> wakes{0};
    auto [post, rx] = make_stream_channel<HotkeyPressed>([&] { ++wakes; });
    auto hotkey =
        start_hotkey_listener(post, {.keysym = XK_F10, .modifiers = kModControl | kModShift});
    ASSERT_TRUE(hotkey) << hotkey.error().to_string();

    // Sent first on purpose: if it counted, the receive below would take it and the real press
    // would still be queued when the channel is expected to be empty.
    press({XK_F10}); // without the modifiers: not ours
    press({XK_Control_L, XK_Shift_L, XK_F10});
    auto got = rx.recv_for(5s);
    ASSERT_TRUE(std::holds_alternative<HotkeyPressed>(got)) << "the press never arrived";
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.recv_for(200ms)))
        << "a press without the modifiers counted";
    EXPECT_EQ(wakes.load(), 1);
}

TEST_F(X11Hotkey, TakenCombinationIsRefusedAndFreedWhenTheHolderGoes) {
    auto [post, rx] = make_stream_channel<HotkeyPressed>({});
    HotkeyBinding binding{.keysym = XK_F9, .modifiers = kModControl | kModAlt};
    {
        auto holder = start_hotkey_listener(post, binding);
        ASSERT_TRUE(holder) << holder.error().to_string();
        auto second = start_hotkey_listener(post, binding);
        EXPECT_FALSE(second) << "two grabs of one combination";
    }
    // Succeeds only if the holder's grab is already gone when its destructor returns; there is no
    // retry here.
    auto again = start_hotkey_listener(post, binding);
    EXPECT_TRUE(again) << "the dropped listener kept its grab: " << again.error().to_string();
}

} // namespace
} // namespace ezu
