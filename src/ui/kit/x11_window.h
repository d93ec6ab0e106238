// What the window asks of the X server and its window manager beyond what
// GLFW offers: a rounded window shape (the Shape extension) for servers
// without a compositor, and the window manager's own move of a frameless
// window (EWMH _NET_WM_MOVERESIZE).
//
// The display and the window are passed as GLFW hands them out (an Xlib
// Display* and a Window id), so no X11 header leaks into the kit's headers.
// Every call is made on the thread that owns the GLFW window.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

struct GLFWwindow;

namespace ezu::ui::x11 {

// The Xlib display and the window id of a GLFW window.
struct Handles {
    void* display = nullptr;
    unsigned long window = 0;
};
Handles handles(GLFWwindow* window);

// The corner radius of a w x h window: 14 px, less for a window under 28 px
// in either direction, at least 1.
int corner_radius(int w, int h);

// One row band of a shape, in window pixels.
struct Span {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Span&) const = default;
};

// A w x h rectangle with circular corners of radius r, as non-overlapping
// bands from top to bottom: one band per row of a corner, one for the rows
// between. Empty for a window without area.
std::vector<Span> rounded_rect_spans(int w, int h, int r);

// Sets the window's bounding shape to the spans; false when the server has no
// Shape extension or did not take the shape.
bool set_shape(void* display, unsigned long window, const std::vector<Span>& spans);
// Gives the window back its full rectangle.
void clear_shape(void* display, unsigned long window);

// Whether an EWMH window manager runs and lists the hint among
// _NET_SUPPORTED.
bool wm_supports(void* display, const char* atom_name);

// Asks the window manager to move the window with the pointer held at
// (root_x, root_y) in root coordinates, by the given pointer button. The
// pointer grab GLFW holds from the press is let go first, so the window
// manager can take the pointer. False when the message could not be sent.
bool request_move(void* display, unsigned long window, int root_x, int root_y, int button);

// Brings the window back from minimised or hidden: maps it over the others,
// asks the window manager to activate it and to take it out of the
// maximised state, and waits until the window is on screen, asking again
// now and then, for at most `limit`. Whatever is asked of the window next
// (its level above the others) is then taken as for a shown window. False
// when it did not come back in time.
bool restore(void* display, unsigned long window, std::chrono::milliseconds limit);

// Whether the window manager keeps the window above the others, as its
// _NET_WM_STATE says; none while the window is not on screen.
std::optional<bool> kept_above(void* display, unsigned long window);
// Asks the window manager to keep the window above the others, or no
// longer. For a window on screen only: a manager takes the window's state
// from a message, not from the property a client writes while it is away.
bool ask_above(void* display, unsigned long window, bool above);

// Where a point of the window lies on the root window.
bool to_root(void* display, unsigned long window, int x, int y, int& root_x, int& root_y);

} // namespace ezu::ui::x11
