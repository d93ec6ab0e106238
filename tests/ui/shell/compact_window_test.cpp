// The compact in-game window under a real window manager (openbox on an X
// server of the test's own): turned on, the window is 380 x 520 near the
// top right corner of the screen, may be made as small as the player likes
// and is kept above other windows; left at the game's end, it has the full
// window's size again, centred, at the normal level and with the full
// layout's least size. Each is read from the X server, as another program
// would see the window, not from what the program believes it asked for.
//
// Over a running game the player can get rid of it every way the window
// offers, and it stays away until called; a second start of the program
// and "Закрыть игру" bring the full window back.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/view/window.h"
#include "platform/process.h"
#include "support/devservice.h"
#include "support/own_x_server.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

// Last: Xlib's macros (Status, None, Bool) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

// The screen of the test's own X server.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// What the X server tells of the program's window.
struct Seen {
    int x = 0, y = 0, w = 0, h = 0;
    int min_w = 0, min_h = 0;
    bool above = false;
    bool operator==(const Seen&) const = default;
};

std::string show(const Seen& s) {
    return fmt::format("{}x{} at ({}, {}), least {}x{}, {}", s.w, s.h, s.x, s.y, s.min_w, s.min_h,
                       s.above ? "above" : "normal level");
}

class XReader {
public:
    explicit XReader(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XReader() {
        if (d_) XCloseDisplay(d_);
    }
    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;

    bool ok() const { return d_ != nullptr; }

    // A window manager has announced itself on the root window.
    bool managed() const {
        return !windows(DefaultRootWindow(d_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    }

    // The program's window (a window manager puts it inside a frame of its
    // own, so the whole tree is searched), as it stands now.
    std::optional<Seen> look(const std::string& title) const {
        const auto w = find(DefaultRootWindow(d_), title);
        if (!w) return std::nullopt;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, *w, &a) || a.map_state != IsViewable) return std::nullopt;
        Seen s;
        ::Window child = 0;
        XTranslateCoordinates(d_, *w, DefaultRootWindow(d_), 0, 0, &s.x, &s.y, &child);
        s.w = a.width;
        s.h = a.height;
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(d_, *w, &hints, &supplied) && (hints.flags & PMinSize)) {
            s.min_w = hints.min_width;
            s.min_h = hints.min_height;
        }
        const Atom above = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
        for (const unsigned long state : windows(*w, "_NET_WM_STATE", XA_ATOM))
            s.above = s.above || state == above;
        return s;
    }

    // Has the window manager drop the window's level above the others, as
    // a manager may while the window is away.
    bool drop_above(const std::string& title) const {
        const auto w = find(DefaultRootWindow(d_), title);
        if (!w) return false;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = *w;
        e.xclient.message_type = XInternAtom(d_, "_NET_WM_STATE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 0; // remove
        e.xclient.data.l[1] = long(XInternAtom(d_, "_NET_WM_STATE_ABOVE", False));
        e.xclient.data.l[3] = 1;
        const Status sent = XSendEvent(d_, DefaultRootWindow(d_), False,
                                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d_, False);
        return sent != 0;
    }

private:
    std::vector<unsigned long> windows(::Window w, const char* property, Atom type) const {
        Atom got = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, property, False), 0, 1024, False, type, &got,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + count);
        }
        if (data) XFree(data);
        return out;
    }

    std::optional<::Window> find(::Window under, const std::string& title) const {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        std::optional<::Window> found;
        if (!XQueryTree(d_, under, &root, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
            if (!found) found = find(children[i], title);
        }
        if (children) XFree(children);
        return found;
    }

    Display* d_;
};

// Waits for the program's "mark: NAME" line.
bool wait_mark(const std::filesystem::path& output, std::string_view name,
               std::chrono::seconds limit) {
    const std::string mark = fmt::format("mark: {}\n", name);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (testing_support::read_file(output).find(mark) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Reads the window until it is as wanted (a window manager applies what
// it was asked a moment later); the last look either way.
std::optional<Seen> settle(const XReader& x, const Seen& want, std::chrono::seconds limit) {
    std::optional<Seen> last;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        last = x.look("quorvel");
        if (last && *last == want) return last;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// Openbox on the test's own X server, announced and ready.
std::optional<ChildProcess> start_openbox(const std::string& display, const XReader& x) {
    SpawnRequest wm;
    wm.program = "openbox";
    wm.args = {"--sm-disable"};
    wm.env_set = {{"DISPLAY", display}};
    auto openbox = spawn_process(wm);
    EXPECT_TRUE(openbox) << "openbox did not start: " << openbox.error().error.to_string();
    if (!openbox) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!x.managed() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(x.managed()) << "openbox never announced itself";
    return std::move(*openbox);
}

// Waits until the window is off the screen, then watches that it stays
// off for a while: a window only marked hidden came back with the next
// frame. True when it went and stayed away.
bool stays_hidden(const XReader& x, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (x.look("quorvel")) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    const auto watched = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < watched) {
        if (x.look("quorvel")) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Where the compact window stands, and where the full one does, as the X
// server tells them.
const Seen kCompact{kScreenWidth - 404, 60, app::kCompactWidth, app::kCompactHeight, 1, 1, true};
const Seen kFull{(kScreenWidth - 1180) / 2, (kScreenHeight - 700) / 2, 1180, 700,
                 app::kFullWindowMinWidth,  app::kFullWindowMinHeight, false};

// Each test runs the program on an X server of its own that openbox
// manages, and reads the window from there.
class CompactWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        own.emplace();
        ASSERT_FALSE(own->display().empty()) << "Xvfb did not start";
        x.emplace(own->display());
        ASSERT_TRUE(x->ok());
        openbox = start_openbox(own->display(), *x);
        ASSERT_TRUE(openbox && x->managed());
        home.emplace();
    }
    void TearDown() override {
        if (!openbox) return;
        (void)openbox->kill();
        (void)openbox->wait();
    }

    // Read before the test home hides the display from everything else.
    const std::string display = testing_support::display_name();
    std::optional<testing_support::OwnXServer> own;
    std::optional<XReader> x;
    std::optional<ChildProcess> openbox;
    std::optional<testing_support::TestHome> home;
};

TEST_F(CompactWindow, PlacedSizedAndKeptAboveThenRestoredUnderAWindowManager) {
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    auto started = testing_support::start_window(*home, own->display(), service.base_url(), R"(
        wait board=full 20000
        wait settled=yes 20000
        intent overlay
        wait compact=on 20000
        wait size=380x520 20000
        # Still once the video's first frame is decoded behind it, which a
        # busy machine's two cores have taken more than 20 s to do.
        wait still=yes 60000
        screenshot compact_window
        mark compact
        idle 15000
        intent overlay-off
        wait overlay=off 20000
        wait size=1180x700 20000
        mark left
        idle 15000
        quit
    )",
                                                 "compact-window");
    ASSERT_TRUE(started.child);

    std::optional<Seen> seen_compact;
    if (wait_mark(started.out_file, "compact", 120s)) seen_compact = settle(*x, kCompact, 12s);
    std::optional<Seen> seen_full;
    if (wait_mark(started.out_file, "left", 60s)) seen_full = settle(*x, kFull, 12s);

    const auto run = testing_support::finish_window(started, 60s);
    ASSERT_EQ(run.code, 0) << run.output;
    ASSERT_TRUE(seen_compact) << "the compact window was never seen\n" << run.output;
    EXPECT_EQ(*seen_compact, kCompact) << show(*seen_compact);
    ASSERT_TRUE(seen_full) << "the restored window was never seen\n" << run.output;
    EXPECT_EQ(*seen_full, kFull) << show(*seen_full);
}

TEST_F(CompactWindow, OverAGameItHidesEachWayAndLetsThePlayerGo) {
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    service.no_default_video();
    testing_support::write_file(
        home->data() / "instances" / "vanilla" / "profile" / "fakegame-control.txt", "run");

    // Each way the window offers to hide it, after the hot key has called
    // it up; the test looks at the X server between the steps and lets the
    // script go on by a file.
    struct Hide {
        std::string_view name;
        std::string_view lines;
    };
    const std::vector<Hide> hides = {
        {"hotkey", "intent hotkey"},
        {"escape", "key Escape"},
        {"shift-tab", "key Shift+Tab"},
        {"hide-button", "click-id overlay_footer/Скрыть_оверлей"},
        {"cross", "click-id overlay_close"},
    };
    const std::filesystem::path go = home->root() / "go";
    std::string steps;
    for (const Hide& h : hides) {
        steps += fmt::format(R"(
        intent hotkey
        wait compact=on 20000
        wait size=380x520 20000
        mark open {0}
        wait-file {1}-open-{0} 60000
        {2}
        wait compact=off 20000
        mark hidden {0}
        wait-file {1}-hidden-{0} 60000
)",
                             h.name, go.native(), h.lines);
    }
    auto started = testing_support::start_window(
        *home, own->display(), service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        intent select vanilla
        intent play
        wait game_ready=yes 150000
        {steps}
        wait overlay=off 60000
        mark raised
        wait-file {go}-raised 60000
        intent hotkey
        wait compact=on 20000
        wait size=380x520 20000
        mark open stop
        wait-file {go}-open-stop 60000
        click-id overlay_footer/Закрыть_игру
        wait overlay=off 20000
        wait play=idle 30000
        mark stopped
        wait-file {go}-stopped 60000
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("steps", steps), fmt::arg("go", go.native())),
        "compact-game");
    ASSERT_TRUE(started.child);
    const auto let_go = [&](std::string_view step) {
        testing_support::write_file(go.native() + "-" + std::string(step), "go");
    };

    const auto check_open = [&](std::string_view name) {
        SCOPED_TRACE(fmt::format("opened before {}", name));
        if (!wait_mark(started.out_file, fmt::format("open {}", name), 180s)) {
            ADD_FAILURE() << "never opened";
            return false;
        }
        const auto seen = settle(*x, kCompact, 12s);
        EXPECT_TRUE(seen && *seen == kCompact) << (seen ? show(*seen) : "not on screen");
        let_go(fmt::format("open-{}", name));
        return true;
    };
    bool on = true;
    for (const Hide& h : hides) {
        on = on && check_open(h.name);
        if (!on) break;
        SCOPED_TRACE(fmt::format("hidden by {}", h.name));
        on = wait_mark(started.out_file, fmt::format("hidden {}", h.name), 60s);
        EXPECT_TRUE(on) << "never hidden";
        if (!on) break;
        EXPECT_TRUE(stays_hidden(*x, 12s)) << "the compact window stayed on screen or came back";
        // The panel comes back above the game even when the manager let
        // its level go while it was away.
        EXPECT_TRUE(x->drop_above("quorvel"));
        let_go(fmt::format("hidden-{}", h.name));
    }
    // A second start of the program, while the compact window is hidden,
    // raises this one: the full window comes back, the game goes on.
    std::optional<Seen> raised;
    if (on) {
        auto second = testing_support::start_window(*home, own->display(), service.base_url(),
                                                    "quit\n", "compact-second");
        const auto second_run = testing_support::finish_window(second, 60s);
        EXPECT_EQ(second_run.code, 0) << second_run.output;
        on = wait_mark(started.out_file, "raised", 60s);
        EXPECT_TRUE(on) << "the second start did not bring the full window back";
        if (on) raised = settle(*x, kFull, 12s);
        let_go("raised");
    }
    std::optional<Seen> stopped;
    if (on && check_open("stop") && wait_mark(started.out_file, "stopped", 60s)) {
        stopped = settle(*x, kFull, 12s);
        let_go("stopped");
    }

    const auto run = testing_support::finish_window(started, 60s);
    ASSERT_EQ(run.code, 0) << run.output;
    ASSERT_TRUE(raised) << "the raised window was never seen\n" << run.output;
    EXPECT_EQ(*raised, kFull) << show(*raised);
    ASSERT_TRUE(stopped) << "the window after \"Закрыть игру\" was never seen\n" << run.output;
    EXPECT_EQ(*stopped, kFull) << show(*stopped);
}

} // namespace
} // namespace ezu
