#include "ui/kit/x11_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// GLFW's X11 handles; Xlib is in already, so its macros cost nothing here.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace ezu::ui::x11 {

namespace {

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

// How far row `y` of a corner of radius r is cut in from the side: the
// circle's edge at the row's middle, rounded to whole pixels.
int corner_inset(int y, int r) {
    const double dy = r - (y + 0.5);
    const double dx = std::sqrt(std::max(0.0, double(r) * r - dy * dy));
    return std::clamp(int(std::lround(r - dx)), 0, r);
}

// A window property of 32-bit items of the type; empty when the window or
// the property is missing.
std::vector<unsigned long> property(Display* d, ::Window w, Atom name, Atom type) {
    std::vector<unsigned long> out;
    Atom got_type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &got_type, &format, &count, &after,
                           &data) == Success &&
        data && got_type == type && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// Whether a window manager runs that follows EWMH: the root names a check
// window that names itself (a window manager that died leaves the root's
// property naming a window that is gone).
bool ewmh_manager_runs(Display* d) {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    const auto from_root = property(d, DefaultRootWindow(d), check, XA_WINDOW);
    if (from_root.size() != 1) return false;
    // A missing window answers with an error, which must not end the
    // program.
    XSync(d, False);
    auto* previous = XSetErrorHandler(ignore_error);
    const auto from_child = property(d, ::Window(from_root[0]), check, XA_WINDOW);
    XSync(d, False);
    XSetErrorHandler(previous);
    return from_child.size() == 1 && from_child[0] == from_root[0];
}

// A client message about the window to the window manager, sent as EWMH
// asks: to the root, for whoever redirects its children.
Status to_manager(Display* d, ::Window window, Atom type, std::array<long, 5> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i)
        e.xclient.data.l[i] = data[i];
    return XSendEvent(d, DefaultRootWindow(d), False,
                      SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

} // namespace

Handles handles(GLFWwindow* window) {
    if (window == nullptr) return {};
    return {glfwGetX11Display(), glfwGetX11Window(window)};
}

int corner_radius(int w, int h) {
    return std::min(std::max(std::min(w / 2, h / 2), 1), 14);
}

std::vector<Span> rounded_rect_spans(int w, int h, int r) {
    std::vector<Span> out;
    if (w <= 0 || h <= 0) return out;
    r = std::clamp(r, 0, std::min(w / 2, h / 2));
    for (int y = 0; y < r; ++y) {
        const int in = corner_inset(y, r);
        if (w - 2 * in > 0) out.push_back({in, y, w - 2 * in, 1});
    }
    if (h - 2 * r > 0) out.push_back({0, r, w, h - 2 * r});
    for (int y = r - 1; y >= 0; --y) {
        const int in = corner_inset(y, r);
        if (w - 2 * in > 0) out.push_back({in, h - 1 - y, w - 2 * in, 1});
    }
    return out;
}

bool set_shape(void* display, unsigned long window, const std::vector<Span>& spans) {
    Display* d = dpy(display);
    int event_base = 0, error_base = 0;
    if (!d || !window || spans.empty() || !XShapeQueryExtension(d, &event_base, &error_base))
        return false;
    std::vector<XRectangle> rects;
    rects.reserve(spans.size());
    for (const Span& s : spans)
        rects.push_back({short(s.x), short(s.y), static_cast<unsigned short>(s.width),
                         static_cast<unsigned short>(s.height)});
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                            ShapeSet, YXBanded);
    // The server answers for the shape only when asked: the window counts as
    // shaped once it has taken it.
    Bool bounding = False, clip = False;
    int bx = 0, by = 0, cx = 0, cy = 0;
    unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
    if (!XShapeQueryExtents(d, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch))
        return false;
    return bounding == True;
}

void clear_shape(void* display, unsigned long window) {
    Display* d = dpy(display);
    int event_base = 0, error_base = 0;
    if (!d || !window || !XShapeQueryExtension(d, &event_base, &error_base)) return;
    XShapeCombineMask(d, window, ShapeBounding, 0, 0, 0, ShapeSet);
    XFlush(d);
}

bool wm_supports(void* display, const char* atom_name) {
    Display* d = dpy(display);
    if (!d || !ewmh_manager_runs(d)) return false;
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    const Atom wanted = XInternAtom(d, atom_name, True);
    if (supported == 0 || wanted == 0) return false;
    const auto atoms = property(d, DefaultRootWindow(d), supported, XA_ATOM);
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

bool request_move(void* display, unsigned long window, int root_x, int root_y, int button) {
    Display* d = dpy(display);
    if (!d || !window) return false;
    const Atom moveresize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    if (moveresize == 0) return false;
    // The press that started the drag grabbed the pointer for this window;
    // the window manager cannot take it while that grab lasts.
    XUngrabPointer(d, CurrentTime);
    const Status sent = to_manager(d, window, moveresize,
                                   {root_x, root_y, 8 /* _NET_WM_MOVERESIZE_MOVE */, button,
                                    1 /* asked by a normal application */});
    XFlush(d);
    return sent != 0;
}

bool restore(void* display, unsigned long window, std::chrono::milliseconds limit) {
    Display* d = dpy(display);
    if (!d || !window) return false;
    const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const auto ask = [&] {
        // A client asks for its iconic window back by mapping it (ICCCM
        // 4.1.4). A window manager that is halfway through minimising it
        // may still hold the window itself mapped, which makes the map a
        // no-op: activation asks once more in words it cannot miss.
        XMapRaised(d, window);
        // Maximised, the window would keep the screen's size and ignore the
        // size asked next. Only then: a state message while the window is
        // away is taken by some managers as its level for when it is back.
        const auto states = property(d, window, wm_state, XA_ATOM);
        if (std::find(states.begin(), states.end(), vert) != states.end() ||
            std::find(states.begin(), states.end(), horz) != states.end())
            to_manager(d, window, wm_state, {0 /* remove */, long(vert), long(horz), 1, 0});
        to_manager(d, window, active, {1 /* a normal application */, CurrentTime, 0, 0, 0});
        XFlush(d);
    };
    ask();
    const auto began = std::chrono::steady_clock::now();
    auto asked = began;
    for (;;) {
        // Asked of the server each time, not read from the event queue: an
        // event that never comes must not hold the GUI thread.
        XWindowAttributes seen{};
        if (XGetWindowAttributes(d, window, &seen) != 0 && seen.map_state == IsViewable)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - began >= limit) return false;
        if (now - asked >= std::chrono::milliseconds(250)) {
            ask();
            asked = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<bool> kept_above(void* display, unsigned long window) {
    Display* d = dpy(display);
    if (!d || !window) return std::nullopt;
    XWindowAttributes seen{};
    if (XGetWindowAttributes(d, window, &seen) == 0 || seen.map_state != IsViewable)
        return std::nullopt;
    const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const auto states = property(d, window, wm_state, XA_ATOM);
    return std::find(states.begin(), states.end(), above) != states.end();
}

bool ask_above(void* display, unsigned long window, bool above) {
    Display* d = dpy(display);
    if (!d || !window) return false;
    const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom level = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Status sent = to_manager(d, window, wm_state,
                                   {above ? 1 : 0 /* add or remove */, long(level), 0,
                                    1 /* asked by a normal application */, 0});
    XFlush(d);
    return sent != 0;
}

bool to_root(void* display, unsigned long window, int x, int y, int& root_x, int& root_y) {
    Display* d = dpy(display);
    if (!d || !window) return false;
    ::Window child = 0;
    return XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child) !=
           0;
}

} // namespace ezu::ui::x11
