// A real window for the tests that draw on one. Without a display a plain
// test run skips them; under scripts/test or CI (DISPLAY set, or CI=true) a
// window that cannot open is a failure.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace ezu::testing_support
