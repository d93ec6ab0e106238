#include "ui/kit/ui.h"

#include <algorithm>

namespace ezu::ui {

Ui::Ui(Clock& clock, TextureBackend& backend, Repainter& repainter)
    : clock_(clock), repainter_(repainter), ctx_(ImGui::CreateContext()), textures_(backend) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the GUI is kept on disk by the toolkit.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Our renderers draw with a vertex offset, so one list may exceed 64K
    // vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    fonts_ = std::make_unique<FontBook>(*io.Fonts, textures_);
    // ImGui's stock colours, premultiplied like everything else drawn.
    for (ImVec4& c : ImGui::GetStyle().Colors)
        c = ImVec4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
    start_ = clock_.now();
}

Ui::~Ui() {
    fonts_.reset();
    ImGui::DestroyContext(ctx_);
}

void Ui::make_current() const {
    ImGui::SetCurrentContext(ctx_);
}

void Ui::begin_frame() {
    make_current();
    repainter_.frame_started();
    // Textures dropped since the last frame was rendered can go now.
    textures_.collect();
    fonts_->bake();
    // ImGui's own widgets write in the body style (a rebake may have
    // replaced every font, so this is set afresh each frame).
    FontId body = text_style(TextStyle::Body);
    ImGui::GetIO().FontDefault = fonts_->is_baked(body) ? fonts_->get(body) : nullptr;

    double now = std::chrono::duration<double>(clock_.now() - start_).count();
    dt_ = frame_ == 0 ? 1.f / 60.f : static_cast<float>(now - time_);
    time_ = now;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui refuses a zero step; a clock standing still still makes frames.
    io.DeltaTime = std::max(dt_, 1e-4f);
    ImGui::NewFrame();

    PointerInput in;
    if (ImGui::IsMousePosValid(&io.MousePos)) in.pos = io.MousePos;
    in.down = io.MouseDown[0];
    in.pressed = io.MouseClicked[0];
    in.released = io.MouseReleased[0];
    in.delta = io.MouseDelta;
    in.drag_threshold = io.MouseDragThreshold;
    ImGuiContext& g = *ctx_;
    in.hovered_window = g.HoveredWindow ? g.HoveredWindow->RootWindow->ID : 0;
    interactions_.begin_frame(in);
}

ImDrawData* Ui::end_frame() {
    make_current();
    interactions_.end_frame();
    ImGui::Render();
    ++frame_;
    // A size drawn with a stand-in font is baked before the next frame; that
    // frame must come.
    if (fonts_->has_pending()) repainter_.request_repaint();
    return ImGui::GetDrawData();
}

void Ui::set_look(Look look) {
    look_ = std::move(look);
    ImGuiContext* prev = ImGui::GetCurrentContext();
    make_current();
    apply_look(look_, ImGui::GetStyle());
    ImGui::SetCurrentContext(prev);
}

FontId Ui::text_style(TextStyle style) const {
    auto it = look_.text_styles.find(style);
    return it != look_.text_styles.end() ? it->second : FontId{};
}

Painter Ui::painter() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    return Painter(dl, Rect{dl->GetClipRectMin(), dl->GetClipRectMax()}, fonts_.get());
}

Painter Ui::foreground_painter() {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    return Painter(dl, Rect{dl->GetClipRectMin(), dl->GetClipRectMax()}, fonts_.get());
}

ImGuiID Ui::current_root_window() const {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    return w && w->RootWindow ? w->RootWindow->ID : 0;
}

Response Ui::interact(const Rect& rect, Id id, Sense sense) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Rect clipped = rect;
    if (w) clipped = rect.intersect(Rect{w->ClipRect.Min, w->ClipRect.Max});
    return interactions_.interact(clipped, id, sense, current_root_window());
}

Rect Ui::allocate_space(ImVec2 size) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    return Rect::from_min_size(pos, size);
}

Response Ui::allocate(ImVec2 size, Id id, Sense sense) {
    return interact(allocate_space(size), id, sense);
}

void Ui::add_space(float amount) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += amount;
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

float Ui::available_width() const {
    return ImGui::GetContentRegionAvail().x;
}

Id Ui::auto_id(std::string_view salt) const {
    ImGuiID id = ImGui::GetID(salt.data(), salt.data() + salt.size());
    return uid("imgui").with(static_cast<int64_t>(id));
}

float Ui::animate_bool(Id id, bool target, float duration) {
    Animated a = animations_.animate_bool(id, target, duration, time_);
    if (a.moving) repainter_.request_repaint();
    return a.value;
}

float Ui::animate_value(Id id, float target, float duration) {
    Animated a = animations_.animate_value(id, target, duration, time_);
    if (a.moving) repainter_.request_repaint();
    return a.value;
}

void Ui::set_pointer_hand() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

} // namespace ezu::ui
