// A GUI context without a window for the ui tests: a fake clock, textures that
// are only numbers, and a function that runs one frame inside a full-window
// ImGui window with the pointer where the test puts it (pushed as events into
// the context's input queue, the road the real window's input takes). Also functions to read
// back what a frame drew (vertex colours, positions, texture coordinates).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "ui/kit/ui.h"
#include "ui/look/theme.h"

namespace ezu::testing_support {

class Headless {
public:
    explicit Headless(bool theme = true) {
        if (theme) install_theme(ui);
    }

    // One frame: pointer state as set, the body drawn in a window covering
    // the display.
    void frame(const std::function<void()>& body) {
        ui.make_current();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
        if (pointer.x != pushed_pointer_.x || pointer.y != pushed_pointer_.y) {
            ui.input_queue().pointer_move(pointer);
            pushed_pointer_ = pointer;
        }
        if (button_down != pushed_down_) {
            ui.input_queue().pointer_button(ui::PointerButton::Primary, button_down);
            pushed_down_ = button_down;
        }
        ui.begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(display);
        ImGui::Begin("root", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ui.end_frame();
    }
    void frame() {
        frame([] {});
    }

    void advance(std::chrono::milliseconds d) { clock.advance(d); }

    // The vertices the body added to the current window's draw list.
    struct Capture {
        std::vector<ImDrawVert> vertices;
        // Draw commands added, with the texture and clip each used.
        std::vector<ImDrawCmd> commands;
    };
    // Runs body inside the current frame and returns what it drew.
    static Capture capture(const std::function<void()>& body) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        int v0 = dl->VtxBuffer.Size;
        unsigned i0 = static_cast<unsigned>(dl->IdxBuffer.Size);
        body();
        Capture c;
        for (int i = v0; i < dl->VtxBuffer.Size; ++i)
            c.vertices.push_back(dl->VtxBuffer[i]);
        for (const ImDrawCmd& cmd : dl->CmdBuffer)
            if (cmd.ElemCount > 0 && cmd.IdxOffset + cmd.ElemCount > i0) c.commands.push_back(cmd);
        return c;
    }

    FakeClock clock;
    ui::Repainter repainter{clock};
    ui::HeadlessTextureBackend backend;
    ui::Ui ui{clock, backend, repainter};
    ImVec2 display{1000, 700};
    ImVec2 pointer{-1e6f, -1e6f};
    bool button_down = false;

private:
    ImVec2 pushed_pointer_{-1e30f, -1e30f};
    bool pushed_down_ = false;
};

inline ui::Color32 color_of(const ImDrawVert& v) {
    return ui::Color32::from_packed(v.col);
}

inline ::testing::AssertionResult has_color(const std::vector<ImDrawVert>& vs, ui::Color32 c) {
    for (const ImDrawVert& v : vs)
        if (color_of(v) == c) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no vertex of colour (" << int(c.r) << "," << int(c.g)
                                         << "," << int(c.b) << "," << int(c.a) << ")";
}

} // namespace ezu::testing_support
