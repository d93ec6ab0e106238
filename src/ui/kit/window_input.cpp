// The window's input: GLFW's key, character, button, pointer and wheel
// callbacks, bound to a Ui, push events into its input queue (input.h).
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstddef>

#include "ui/kit/input.h"
#include "ui/kit/repainter.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/kit/window_registry.h"

namespace ezu::ui {

namespace {

Key key_of(int glfw_key) {
    switch (glfw_key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return Key::Enter;
    case GLFW_KEY_ESCAPE:
        return Key::Escape;
    case GLFW_KEY_TAB:
        return Key::Tab;
    case GLFW_KEY_BACKSPACE:
        return Key::Backspace;
    case GLFW_KEY_DELETE:
        return Key::Delete;
    case GLFW_KEY_LEFT:
        return Key::Left;
    case GLFW_KEY_RIGHT:
        return Key::Right;
    case GLFW_KEY_UP:
        return Key::Up;
    case GLFW_KEY_DOWN:
        return Key::Down;
    case GLFW_KEY_HOME:
        return Key::Home;
    case GLFW_KEY_END:
        return Key::End;
    case GLFW_KEY_PAGE_UP:
        return Key::PageUp;
    case GLFW_KEY_PAGE_DOWN:
        return Key::PageDown;
    case GLFW_KEY_SPACE:
        return Key::Space;
    case GLFW_KEY_A:
        return Key::A;
    case GLFW_KEY_C:
        return Key::C;
    case GLFW_KEY_V:
        return Key::V;
    case GLFW_KEY_X:
        return Key::X;
    case GLFW_KEY_Z:
        return Key::Z;
    case GLFW_KEY_F1:
        return Key::F1;
    case GLFW_KEY_F5:
        return Key::F5;
    case GLFW_KEY_F11:
        return Key::F11;
    case GLFW_KEY_F12:
        return Key::F12;
    default:
        return Key::Unknown;
    }
}

Mods mods_of(int m) {
    return {(m & GLFW_MOD_SHIFT) != 0, (m & GLFW_MOD_CONTROL) != 0, (m & GLFW_MOD_ALT) != 0,
            (m & GLFW_MOD_SUPER) != 0};
}

// The queue of the Ui bound to a GLFW window, if any. A key, a button or
// the wheel means the user sees the window and acts on it; the pointer
// merely passing over or leaving it does not (a minimised window can still
// be told the pointer left it).
InputQueue* queue_of(GLFWwindow* w, bool acting = true) {
    if (acting) Window::note_shown(w);
    auto* self = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    return self ? &self->input_queue() : nullptr;
}

void on_key(GLFWwindow* w, int key, int, int action, int mods) {
    InputQueue* q = queue_of(w);
    Key k = key_of(key);
    if (!q || k == Key::Unknown) return;
    if (action == GLFW_RELEASE) {
        q->key_up(k, mods_of(mods));
    } else {
        q->key_down(k, mods_of(mods), action == GLFW_REPEAT);
    }
}

void on_char(GLFWwindow* w, unsigned int cp) {
    InputQueue* q = queue_of(w);
    // Surrogate halves and values beyond Unicode are no characters.
    if (!q || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20) return;
    char buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = char(0xC0 | (cp >> 6));
        buf[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = char(0xE0 | (cp >> 12));
        buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (cp >> 18));
        buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    q->text({buf, n});
}

void on_mouse_button(GLFWwindow* w, int button, int action, int) {
    InputQueue* q = queue_of(w);
    if (!q || button < 0 || button > 2) return;
    // GLFW numbers the middle button 2 and the right one 1, as we do.
    q->pointer_button(static_cast<PointerButton>(button), action == GLFW_PRESS);
}

void on_cursor_pos(GLFWwindow* w, double x, double y) {
    InputQueue* q = queue_of(w, false);
    if (!q) return;
    // GLFW reports window units; the Ui works in points.
    float k = 1;
    if (auto it = window_registry().find(w); it != window_registry().end())
        k = it->second->units_per_point();
    q->pointer_move({float(x) / k, float(y) / k});
}

void on_cursor_enter(GLFWwindow* w, int entered) {
    if (InputQueue* q = queue_of(w, false); q && !entered) q->pointer_left();
}

void on_scroll(GLFWwindow* w, double dx, double dy) {
    if (InputQueue* q = queue_of(w)) q->scroll({float(dx), float(dy)});
}

} // namespace

std::unique_ptr<Window::Binding> Window::bind(Ui& ui, Repainter& repainter) {
    ui.make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The system clipboard for paste and copy.
    io.ClipboardUserData = window_;
    io.SetClipboardTextFn = [](void* w, const char* text) {
        set_last_copied_text(text != nullptr ? text : "");
        glfwSetClipboardString(static_cast<GLFWwindow*>(w), text);
    };
    io.GetClipboardTextFn = [](void* w) {
        return glfwGetClipboardString(static_cast<GLFWwindow*>(w));
    };
    glfwSetWindowUserPointer(window_, &ui);
    glfwSetKeyCallback(window_, on_key);
    glfwSetCharCallback(window_, on_char);
    glfwSetMouseButtonCallback(window_, on_mouse_button);
    glfwSetCursorPosCallback(window_, on_cursor_pos);
    glfwSetCursorEnterCallback(window_, on_cursor_enter);
    glfwSetScrollCallback(window_, on_scroll);
    repainter.set_waker([] { glfwPostEmptyEvent(); });
    bound_ = &ui;
    return std::unique_ptr<Binding>(new Binding(*this, ui, repainter));
}

Window::Binding::~Binding() {
    repainter_.set_waker(nullptr);
    GLFWwindow* w = window_.window_;
    glfwSetKeyCallback(w, nullptr);
    glfwSetCharCallback(w, nullptr);
    glfwSetMouseButtonCallback(w, nullptr);
    glfwSetCursorPosCallback(w, nullptr);
    glfwSetCursorEnterCallback(w, nullptr);
    glfwSetScrollCallback(w, nullptr);
    glfwSetWindowUserPointer(w, nullptr);
    window_.bound_ = nullptr;
    ui_.make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = nullptr;
    io.SetClipboardTextFn = nullptr;
    io.GetClipboardTextFn = nullptr;
}

} // namespace ezu::ui
