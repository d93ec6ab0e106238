/*
 * Runs one GUI frame around an ImGui context and keeps the focus, layers and animations that ImGui
 * does not. begin_frame() bakes fonts, feeds the queued events to ImGui, starts its frame, hands
 * the pointer to the interaction store and lets Tab move the focus. While the page draws, widgets
 * register their areas and focus stops, and layer painters fill separate draw lists. end_frame()
 * settles the focus, renders and splices those lists into ImGui's draw data. The focus order has
 * to outlive the frame, because the next Tab is resolved against it before anything is drawn
 * again.
 */
#include "ui/kit/ui.h"

#include <algorithm>
#include <cfloat>
#include <variant>

namespace ezu::ui {

Ui::Ui(Clock& clock, TextureBackend& backend, Repainter& repainter)
    : clock_(clock), repainter_(repainter), ctx_(ImGui::CreateContext()), textures_(backend) {
    // CreateContext puts back a context that was already current, so without this line GetIO()
    // below could configure another Ui's context.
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
    // Put the outer name table back only while ours is the attached one; a table attached later by
    // someone else stays.
    if (names_ && IdNames::attached() == names_.get()) IdNames::attach(outer_names_);
    // The font book works on the atlas that belongs to the context, so it goes before the context
    // does.
    fonts_.reset();
    ImGui::DestroyContext(ctx_);
}

void Ui::make_current() const {
    ImGui::SetCurrentContext(ctx_);
}

void Ui::begin_frame() {
    make_current();
    repainter_.frame_started();
    animations_moved_ = 0;
    // Textures dropped since the last frame was rendered can go now.
    textures_.collect();
    fonts_->bake();
    // ImGui's own widgets write in the body style (a rebake may have
    // replaced every font, so this is set afresh each frame).
    FontId body = text_style(TextStyle::Body);
    // With a null default, ImGui falls back on the first font of the atlas.
    ImGui::GetIO().FontDefault = fonts_->is_baked(body) ? fonts_->get(body) : nullptr;

    apply_input();

    double now = std::chrono::duration<double>(clock_.now() - start_).count();
    // The first frame has no earlier time to subtract, so it counts as a sixtieth of a second. dt_
    // keeps the true step, even zero; only ImGui's copy is raised below.
    dt_ = frame_ == 0 ? 1.f / 60.f : static_cast<float>(now - time_);
    time_ = now;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui refuses a zero step; a clock standing still still makes frames.
    io.DeltaTime = std::max(dt_, 1e-4f);
    ImGui::NewFrame();

    PointerInput in;
    const PointerState& ptr = input_.pointer();
    if (ptr.inside()) in.pos = ptr.pos;
    in.down = ptr.down[0];
    in.pressed = input_.pressed();
    in.released = input_.released();
    ImVec2 prev = input_.previous_pointer_pos();
    // A previous position near -FLT_MAX means the pointer was outside, and subtracting it would
    // give a huge jump on entry. From (100, 50) to (110, 50) the delta is (10, 0).
    if (ptr.inside() && prev.x > -1e29f && prev.y > -1e29f) in.delta = ptr.pos - prev;
    in.scroll = input_.scroll();
    in.drag_threshold = io.MouseDragThreshold;
    ImGuiContext& g = *ctx_;
    // NewFrame has just worked out the hovered window, so this must follow it. The root's id is
    // used because interact() registers areas under the root too, which lets child windows match;
    // 0 means no window.
    in.hovered_window = g.HoveredWindow ? g.HoveredWindow->RootWindow->ID : 0;
    interactions_.begin_frame(in);

    layer_ = Layer::Page;
    for (auto& [layer, list] : layer_lists_) {
        list->_ResetForNewFrame();
        list->PushTextureID(io.Fonts->TexID);
        list->PushClipRect({0, 0}, io.DisplaySize, false);
    }

    // Tab and Shift+Tab walk the focus order of the last frame.
    previous_focus_order_.swap(focus_order_);
    focus_order_.clear();
    // Tab is left to the page when nothing takes the focus.
    if (!previous_focus_order_.empty()) {
        for (size_t i : input_.key_presses()) {
            const auto& k = std::get<KeyEvent>(input_.events()[i]);
            if (k.key != Key::Tab || k.mods.ctrl || k.mods.alt || k.mods.super) continue;
            // Taken so the page does not see the same Tab. Each press moves one step from where
            // the last left off, so two in a frame move two.
            input_.take(i);
            move_focus(k.mods.shift);
        }
    }
}

void Ui::apply_input() {
    input_.begin(queue_.take_frame());
    // Events beyond this frame's share want the next frame.
    if (!queue_.empty()) repainter_.request_repaint();
    ImGuiIO& io = ImGui::GetIO();
    const PointerState& ptr = input_.pointer();
    io.MousePos = ptr.inside() ? ptr.pos : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i)
        io.MouseDown[i] = ptr.down[i];
    io.MouseWheel = io.MouseWheelH = 0;
    const Mods m = input_.mods();
    io.KeyCtrl = m.ctrl;
    io.KeyShift = m.shift;
    io.KeyAlt = m.alt;
    io.KeySuper = m.super;
}

void Ui::move_focus(bool backward) {
    const std::vector<Id>& order = previous_focus_order_;
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focused_);
    size_t n = order.size(), next;
    if (it == order.end()) {
        next = backward ? n - 1 : 0;
    } else {
        size_t at = size_t(it - order.begin());
        // Adding n before subtracting keeps the unsigned index from wrapping below zero: with
        // three widgets, backward from 0 gives (0 + 3 - 1) % 3 = 2, and forward from 2 gives 0.
        next = backward ? (at + n - 1) % n : (at + 1) % n;
    }
    focused_ = order[next];
    gained_ = focused_;
}

void Ui::set_focus(Id id) {
    focused_ = id;
    gained_ = id;
}

void Ui::record_widgets() {
    // A second attach would overwrite outer_names_ with our own table, and the destructor could no
    // longer restore the outer one.
    if (names_) return;
    names_ = std::make_unique<IdNames>();
    outer_names_ = IdNames::attach(names_.get());
}

std::vector<WidgetInfo> Ui::widgets() const {
    std::vector<WidgetInfo> out;
    const auto& areas = interactions_.last_areas();
    out.reserve(areas.size());
    for (const auto& a : areas) {
        // focus_order_ still holds the last frame's stops here, as begin_frame() is what swaps it
        // out.
        const bool focusable =
            std::find(focus_order_.begin(), focus_order_.end(), a.id) != focus_order_.end();
        out.push_back({a.id, names_ ? names_->name(a.id) : IdNames::unnamed(a.id), a.rect, a.layer,
                       a.sense, a.window, focusable});
    }
    return out;
}

void Ui::focusable(Id id) {
    focus_order_.push_back(id);
}

void Ui::request_focus(Id id) {
    focused_ = id;
    gained_ = id;
    // Without this mark end_frame() would take the press for one that landed elsewhere and drop
    // the focus just given.
    if (input_.pressed()) focus_claimed_by_press_ = true;
}

Painter Ui::layer_painter(Layer layer) {
    if (layer == Layer::Background) {
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        return Painter(dl, Rect{dl->GetClipRectMin(), dl->GetClipRectMax()}, fonts_.get());
    }
    if (layer <= Layer::Page) return painter();
    auto it = std::find_if(layer_lists_.begin(), layer_lists_.end(),
                           [&](const auto& e) { return e.first >= layer; });
    if (it == layer_lists_.end() || it->first != layer) {
        auto list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        list->_ResetForNewFrame();
        list->PushTextureID(ImGui::GetIO().Fonts->TexID);
        list->PushClipRect({0, 0}, ImGui::GetIO().DisplaySize, false);
        // Inserting before the first higher layer keeps the vector sorted, which merge_layers()
        // relies on. Only the owning pointers shift, so draw lists already handed to painters stay
        // where they are.
        it = layer_lists_.insert(it, {layer, std::move(list)});
    }
    ImDrawList* dl = it->second.get();
    return Painter(dl, Rect{dl->GetClipRectMin(), dl->GetClipRectMax()}, fonts_.get());
}

ImDrawData* Ui::end_frame() {
    make_current();
    interactions_.end_frame();
    // A press that no focusable widget took drops the focus; so does the
    // focused widget no longer being drawn.
    if (input_.pressed() && !focus_claimed_by_press_) focused_ = Id();
    if (!focused_.is_none() &&
        std::find(focus_order_.begin(), focus_order_.end(), focused_) == focus_order_.end())
        focused_ = Id();
    focus_claimed_by_press_ = false;
    // Cleared after drawing, so a focus set between frames still reads as gained throughout the
    // next one.
    gained_ = Id();
    ImGui::Render();
    ++frame_;
    // A size drawn with a stand-in font is baked before the next frame; that
    // frame must come.
    if (fonts_->has_pending()) repainter_.request_repaint();
    ImDrawData* data = ImGui::GetDrawData();
    merge_layers(data);
    return data;
}

void Ui::merge_layers(ImDrawData* data) {
    if (!data || layer_lists_.empty()) return;
    // The layers go above every window and below ImGui's foreground list,
    // which ImGui puts last.
    ImDrawList* foreground = ImGui::GetForegroundDrawList();
    // A member, not a local, because the draw data points into it after end_frame() returns. With
    // ImGui's lists A, B and foreground plus one used layer L, it becomes A, B, L, foreground. The
    // totals grow by L alone, as ImGui has already counted the rest.
    merged_lists_.clear();
    for (int i = 0; i < data->CmdListsCount; ++i)
        if (data->CmdLists[i] != foreground) merged_lists_.push_back(data->CmdLists[i]);
    for (auto& [layer, list] : layer_lists_) {
        list->_PopUnusedDrawCmd();
        if (list->CmdBuffer.Size == 0 || list->IdxBuffer.Size == 0) continue;
        merged_lists_.push_back(list.get());
        data->TotalVtxCount += list->VtxBuffer.Size;
        data->TotalIdxCount += list->IdxBuffer.Size;
    }
    for (int i = 0; i < data->CmdListsCount; ++i)
        if (data->CmdLists[i] == foreground) merged_lists_.push_back(foreground);
    data->CmdLists = merged_lists_.data();
    data->CmdListsCount = static_cast<int>(merged_lists_.size());
}

void Ui::set_look(Look look) {
    look_ = std::move(look);
    // The caller may be working in another context, so the current one is put back afterwards.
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

// Clipping keeps parts scrolled out of view from catching the pointer: a rect spanning y 90 to 130
// in a window clipped at 100 answers only from 90 to 100.
Response Ui::interact(const Rect& rect, Id id, Sense sense) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Rect clipped = rect;
    if (w) clipped = rect.intersect(Rect{w->ClipRect.Min, w->ClipRect.Max});
    return interactions_.interact(clipped, id, sense, current_root_window(), layer_);
}

Rect Ui::allocate_space(ImVec2 size) {
    // Read before Dummy, which moves the cursor on to the next item.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    return Rect::from_min_size(pos, size);
}

Response Ui::allocate(ImVec2 size, Id id, Sense sense) {
    return interact(allocate_space(size), id, sense);
}

// Moves the cursor directly, since a Dummy would add item spacing of its own. Raising CursorMaxPos
// makes the space count towards the content size; a negative amount moves up without shrinking it.
void Ui::add_space(float amount) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos.y += amount;
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y);
}

float Ui::available_width() const {
    return ImGui::GetContentRegionAvail().x;
}

// The same salt under the same id stack gives the same id, so siblings need different salts.
Id Ui::auto_id(std::string_view salt) const {
    ImGuiID id = ImGui::GetID(salt.data(), salt.data() + salt.size());
    return uid("imgui").with(static_cast<int64_t>(id));
}

// Uses the frame's fixed time_, so every animation in a frame is sampled at the same moment.
float Ui::animate_bool(Id id, bool target, float duration) {
    Animated a = animations_.animate_bool(id, target, duration, time_);
    if (a.moving) {
        ++animations_moved_;
        repainter_.request_repaint();
    }
    return a.value;
}

float Ui::animate_value(Id id, float target, float duration) {
    Animated a = animations_.animate_value(id, target, duration, time_);
    if (a.moving) {
        ++animations_moved_;
        repainter_.request_repaint();
    }
    return a.value;
}

// ImGui resets the cursor at each NewFrame, so a widget calls this on every frame it wants the
// hand.
void Ui::set_pointer_hand() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

bool keyboard_activated(Ui& ui, Id id) {
    if (!ui.has_focus(id)) return false;
    // Enter is tried first, and when it is taken a Space pressed in the same frame stays in the
    // input.
    return ui.input().take_key(Key::Enter) || ui.input().take_key(Key::Space);
}

} // namespace ezu::ui
