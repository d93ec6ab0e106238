// A real window for the tests that draw on one. Without a display a plain
// test run skips them; under scripts/test or CI (DISPLAY set, or CI=true) a
// window that cannot open is a failure.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "core/fs.h"
#include "ui/kit/image.h"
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

// Starts a frame of a test window whose body is one ImGui window from edge
// to edge, as the launcher draws its pages; the caller ends it with
// ImGui::End and renders.
inline void begin_test_frame(ui::Window& window, ui::Ui& gui, const char* name, ImVec2 size) {
    window.new_frame();
    gui.begin_frame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
}

// Saves a frame read back from a test window as NAME.png among the
// screenshots, for a person to look at.
inline Result<void> save_test_screenshot(const RgbaImage& shot, const std::string& name) {
    const std::filesystem::path dir = EZU_SCREENSHOT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto png = ui::encode_png(shot);
    if (!png) return std::unexpected(std::move(png.error()));
    TRY(write_atomic(dir / (name + ".png"), *png));
    std::cout << "screenshot: " << (dir / (name + ".png")).string() << "\n";
    return {};
}

} // namespace ezu::testing_support
