// The kit's open windows by their GLFW window, for the callbacks that
// concern the window rather than its bound Ui. GUI thread only.
#pragma once

#include <map>

struct GLFWwindow;

namespace ezu::ui {

class Window;

std::map<GLFWwindow*, Window*>& window_registry();

} // namespace ezu::ui
