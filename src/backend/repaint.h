// The window's repaint request as the service workers hold it. A worker
// that has handed something back calls it so that the window wakes and
// drains its channels even while idle. The handle is a plain callable that
// is safe to call from any thread; an empty handle asks for nothing, which
// is what tests and headless callers pass.
#pragma once

#include <functional>

namespace ezu {

using RepaintHandle = std::function<void()>;

inline void request_repaint(const RepaintHandle& repaint) {
    if (repaint) repaint();
}

} // namespace ezu
