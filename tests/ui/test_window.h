// A real window for the tests that draw on one. Without a display a plain
// test run skips them; under scripts/test or CI (DISPLAY set, or CI=true) a
// window that cannot open is a failure.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/ui.h"
#include "ui/kit/window.h"

namespace ezu::testing_support {

inline bool display_required() {
    const char* ci = std::getenv("CI");
    const char* display = std::getenv("DISPLAY");
    return (ci && std::string(ci) == "true") || (display && *display);
}

inline Result<std::unique_ptr<ui::Window>> open_test_window(std::string title, int width,
                                                            int height) {
    ui::WindowOptions options;
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    return ui::Window::open(options);
}

// Where the pointer reaches a widget drawn in the last frame: the centre of
// its rectangle; none when it was not drawn (or is clipped away).
inline std::optional<ImVec2> widget_centre(const ui::Ui& ui, ui::Id id) {
    std::optional<ImVec2> at;
    for (const ui::WidgetInfo& w : ui.widgets())
        if (w.id == id && w.rect.is_positive()) at = w.rect.center();
    return at;
}

} // namespace ezu::testing_support
