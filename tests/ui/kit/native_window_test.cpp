// The window as the X server and a window manager see it, read back with
// Xlib as xprop would: the rounded shape (set again after a resize), the
// WM_CLASS the desktop entry names, the icon, and the window manager's move
// asked for by a drag on the title bar. The program runs on an X server of
// the test's own, on which the test plays a window manager that offers the
// move, so nothing it announces reaches the other tests' windows.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/devservice.h"
#include "support/own_x_server.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "ui/kit/image.h"
#include "ui/kit/x11_window.h"
#include "window_run.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowCorners, RadiusIsFourteenUnlessTheWindowIsSmall) {
    struct Case {
        int w, h, r;
    };
    const Case cases[] = {
        {1180, 700, 14}, {420, 64, 14}, {28, 28, 14}, {27, 200, 13}, {200, 27, 13},
        {20, 100, 10},   {3, 3, 1},     {1, 1, 1},    {0, 50, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::x11::corner_radius(c.w, c.h), c.r) << c.w << "x" << c.h;
}

// Whether (x, y) lies in one of the spans.
bool covered(const std::vector<ui::x11::Span>& spans, int x, int y) {
    for (const auto& s : spans)
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) return true;
    return false;
}

TEST(WindowCorners, SpansCoverTheRoundedRectangleOnceAndNothingElse) {
    struct Case {
        int w, h, r;
    };
    for (const Case& c : {Case{1180, 700, 14}, Case{900, 600, 14}, Case{20, 100, 10}, Case{3, 3, 1},
                          Case{40, 40, 0}}) {
        const auto spans = ui::x11::rounded_rect_spans(c.w, c.h, c.r);
        SCOPED_TRACE(fmt::format("{}x{} r={}", c.w, c.h, c.r));
        int area = 0;
        for (const auto& s : spans) {
            EXPECT_GE(s.x, 0);
            EXPECT_GE(s.y, 0);
            EXPECT_LE(s.x + s.width, c.w);
            EXPECT_LE(s.y + s.height, c.h);
            area += s.width * s.height;
        }
        // Bands top to bottom without overlap (the order YXBanded promises).
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_EQ(spans[i].y, spans[i - 1].y + spans[i - 1].height);
        // The quarter circles cut (4 - pi) r^2 off the rectangle, to within
        // the rounding of each row.
        const double expected = double(c.w) * c.h - (4 - std::numbers::pi) * c.r * c.r;
        EXPECT_NEAR(area, expected, 4.0 * c.r + 1);
        // The middle and the edges' midpoints are in, and with a radius the
        // corner pixels are out; the shape is symmetric.
        EXPECT_TRUE(covered(spans, c.w / 2, c.h / 2));
        EXPECT_TRUE(covered(spans, c.w / 2, 0));
        EXPECT_TRUE(covered(spans, 0, c.h / 2));
        EXPECT_TRUE(covered(spans, c.w - 1, c.h / 2));
        EXPECT_TRUE(covered(spans, c.w / 2, c.h - 1));
        for (int y = 0; y < c.h; ++y)
            for (int x : {0, 1, 2, c.r, c.w - 1}) {
                if (x >= c.w) continue;
                EXPECT_EQ(covered(spans, x, y), covered(spans, c.w - 1 - x, y));
                EXPECT_EQ(covered(spans, x, y), covered(spans, x, c.h - 1 - y));
            }
        if (c.r > 1) {
            EXPECT_FALSE(covered(spans, 0, 0));
            EXPECT_FALSE(covered(spans, c.w - 1, c.h - 1));
        } else {
            EXPECT_TRUE(covered(spans, 0, 0));
        }
    }
    EXPECT_TRUE(ui::x11::rounded_rect_spans(0, 10, 14).empty());
}

// The test's side of the X server: a window manager that announces the
// move (EWMH) and listens for what clients ask of it, and xprop's reads.
class Xprop {
public:
    explicit Xprop(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~Xprop() {
        if (d_) XCloseDisplay(d_);
    }
    Xprop(const Xprop&) = delete;
    Xprop& operator=(const Xprop&) = delete;

    bool ok() const { return d_ != nullptr; }
    Display* display() const { return d_; }
    ::Window root() const { return DefaultRootWindow(d_); }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    void announce_window_manager() {
        const ::Window check = XCreateSimpleWindow(d_, root(), 0, 0, 1, 1, 0, 0, 0);
        const Atom supporting = atom("_NET_SUPPORTING_WM_CHECK");
        XChangeProperty(d_, root(), supporting, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        XChangeProperty(d_, check, supporting, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
        const Atom supported[] = {atom("_NET_WM_MOVERESIZE")};
        XChangeProperty(d_, root(), atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 1);
        // What clients send the window manager arrives with this mask.
        XSelectInput(d_, root(), SubstructureNotifyMask);
        XSync(d_, False);
    }

    // Owns the compositing manager's selection of screen 0, as a running
    // compositor does.
    void become_compositor() {
        const ::Window owner = XCreateSimpleWindow(d_, root(), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, atom("_NET_WM_CM_S0"), owner, CurrentTime);
        XSync(d_, False);
    }

    // The top-level window whose name is `title`.
    std::optional<::Window> find(const std::string& title) const {
        ::Window root_back = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        std::optional<::Window> found;
        if (!XQueryTree(d_, root(), &root_back, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(d_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    std::vector<long> cardinals(::Window w, const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(d_, w, atom(name), 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* v = reinterpret_cast<const long*>(data);
            out.assign(v, v + count);
        }
        if (data) XFree(data);
        return out;
    }

    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0;
    };
    Geometry geometry(::Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(d_, w, root(), 0, 0, &rx, &ry, &child);
        return {rx, ry, a.width, a.height};
    }

    std::vector<XRectangle> shape(::Window w) const {
        int count = 0, ordering = 0;
        XRectangle* r = XShapeGetRectangles(d_, w, ShapeBounding, &count, &ordering);
        std::vector<XRectangle> out(r, r + (r ? count : 0));
        if (r) XFree(r);
        return out;
    }

    // The client messages sent to the root window so far.
    std::vector<XClientMessageEvent> messages() {
        std::vector<XClientMessageEvent> out;
        XSync(d_, False);
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ClientMessage) out.push_back(e.xclient);
        }
        return out;
    }

private:
    Display* d_;
};

bool in_shape(const std::vector<XRectangle>& rects, int x, int y) {
    for (const XRectangle& r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

// Waits for the program to print the mark; false when it ends or time runs out.
bool wait_for_mark(const fs::path& out, const std::string& mark) {
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
        if (testing_support::read_file(out).find("mark: " + mark) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The class the desktop entry of the install script names.
std::string startup_wm_class() {
    const std::string script = testing_support::read_file(EZU_INSTALL_SCRIPT);
    const std::string key = "StartupWMClass=";
    const size_t at = script.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return script.substr(from, script.find('\n', from) - from);
}

void expect_rounded(const std::vector<XRectangle>& shape, int w, int h) {
    ASSERT_FALSE(shape.empty());
    EXPECT_FALSE(in_shape(shape, 0, 0));
    EXPECT_FALSE(in_shape(shape, w - 1, 0));
    EXPECT_FALSE(in_shape(shape, 0, h - 1));
    EXPECT_FALSE(in_shape(shape, w - 1, h - 1));
    EXPECT_TRUE(in_shape(shape, 14, 0)) << "the arc ends 14 px in";
    EXPECT_TRUE(in_shape(shape, 0, 14));
    EXPECT_TRUE(in_shape(shape, 4, 4));
    EXPECT_TRUE(in_shape(shape, w / 2, h / 2));
    EXPECT_TRUE(in_shape(shape, w - 1, h / 2));
    EXPECT_TRUE(in_shape(shape, w / 2, h - 1));
    EXPECT_FALSE(in_shape(shape, w, h / 2)) << "nothing beyond the window";
}

TEST(NativeWindow, ShapeClassIconAndTheWindowManagersMove) {
    if (testing_support::display_name().empty()) GTEST_SKIP() << "no display";
    testing_support::OwnXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Xprop x(server.display());
    ASSERT_TRUE(x.ok());
    x.announce_window_manager();

    testing_support::TestHome home;
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    service.set_instances(nlohmann::json::array());

    testing_support::StartedWindow started = testing_support::start_window(
        home, server.display(), service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait size=1180x700 20000
        wait corners=shape 20000
        mark full
        idle 8000
        resize 900 600
        wait size=900x600 20000
        mark resized
        idle 8000
        hover-id title_bar_drag
        # the drag: the press, then the move, each in a frame of its own
        press
        frames 1
        move 400 60
        frames 3
        release
        wait wm_move=asked 20000
        mark dragged
        click-id sidebar_nav_btn/settings
        wait page=settings 10000
        mark clicked
        idle 3000
        wait corners=transparent 20000
        wait settled=yes 20000
        screenshot native_corners_composited
        mark composited
        idle 3000
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw"))),
        "native");

    ASSERT_TRUE(wait_for_mark(started.out_file, "full"))
        << testing_support::read_file(started.out_file);
    const auto window = x.find("quorvel");
    ASSERT_TRUE(window) << "no top-level window named quorvel";
    {
        const auto g = x.geometry(*window);
        EXPECT_EQ(g.w, 1180);
        EXPECT_EQ(g.h, 700);
        expect_rounded(x.shape(*window), g.w, g.h);

        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(x.display(), *window, &hint));
        const std::string name = hint.res_name ? hint.res_name : "";
        const std::string cls = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        EXPECT_EQ(name, "quorvel");
        EXPECT_FALSE(startup_wm_class().empty());
        EXPECT_EQ(cls, startup_wm_class()) << "the desktop entry would not match the window";

        // _NET_WM_ICON: width, height, then ARGB rows.
        const std::vector<long> icon = x.cardinals(*window, "_NET_WM_ICON");
        ASSERT_EQ(icon.size(), 2u + 64u * 64u);
        EXPECT_EQ(icon[0], 64);
        EXPECT_EQ(icon[1], 64);
        const auto alpha = [&](int px, int py) {
            return (unsigned long)(icon[2 + size_t(py) * 64 + size_t(px)]) >> 24 & 0xFF;
        };
        EXPECT_EQ(alpha(0, 0), 0u) << "the round logo leaves its corners clear";
        EXPECT_EQ(alpha(32, 32), 255u);
    }

    ASSERT_TRUE(wait_for_mark(started.out_file, "resized"))
        << testing_support::read_file(started.out_file);
    {
        const auto g = x.geometry(*window);
        EXPECT_EQ(g.w, 900);
        EXPECT_EQ(g.h, 600);
        expect_rounded(x.shape(*window), g.w, g.h);
    }
    (void)x.messages();

    ASSERT_TRUE(wait_for_mark(started.out_file, "dragged"))
        << testing_support::read_file(started.out_file);
    const auto g = x.geometry(*window);
    std::optional<XClientMessageEvent> move;
    for (const XClientMessageEvent& m : x.messages())
        if (m.message_type == x.atom("_NET_WM_MOVERESIZE")) move = m;
    ASSERT_TRUE(move) << "no _NET_WM_MOVERESIZE reached the window manager";
    EXPECT_EQ(move->window, *window);
    EXPECT_EQ(move->format, 32);
    EXPECT_EQ(move->data.l[2], 8) << "_NET_WM_MOVERESIZE_MOVE";
    EXPECT_EQ(move->data.l[3], 1) << "the primary button";
    EXPECT_EQ(move->data.l[4], 1) << "a normal application asks";
    // The pointer's place on the screen, inside the window.
    EXPECT_GE(move->data.l[0], g.x);
    EXPECT_LT(move->data.l[0], g.x + g.w);
    EXPECT_GE(move->data.l[1], g.y);
    EXPECT_LT(move->data.l[1], g.y + g.h);

    // The window manager took the release: the next click still lands.
    ASSERT_TRUE(wait_for_mark(started.out_file, "clicked"))
        << testing_support::read_file(started.out_file);
    // A compositing manager starts: the framebuffer's own corners turn
    // clear and the shape goes, so the compositor's shadow and blending
    // follow the drawn corners.
    x.become_compositor();
    ASSERT_TRUE(wait_for_mark(started.out_file, "composited"))
        << testing_support::read_file(started.out_file);
    {
        const auto now = x.geometry(*window);
        const auto shape = x.shape(*window);
        EXPECT_TRUE(in_shape(shape, 0, 0)) << "the shape was not given back";
        EXPECT_TRUE(in_shape(shape, now.w - 1, now.h - 1));
        const std::string bytes = testing_support::read_file(fs::path(EZU_SCREENSHOT_DIR) /
                                                             "native_corners_composited.png");
        auto img = decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(img);
        const auto alpha = [&](int px, int py) {
            return img->pixels[(size_t(py) * size_t(img->width) + size_t(px)) * 4 + 3];
        };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(img->width - 1, 0), 0);
        EXPECT_EQ(alpha(0, img->height - 1), 0);
        EXPECT_EQ(alpha(img->width - 1, img->height - 1), 0);
        EXPECT_EQ(alpha(img->width / 2, img->height / 2), 255);
        EXPECT_EQ(alpha(14, 2), 255) << "the arc ends 14 px in";
    }
    const testing_support::WindowRun run = testing_support::finish_window(started);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("[dpi] frame=0 "), std::string::npos) << run.output;
}

} // namespace
} // namespace ezu
